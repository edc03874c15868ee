// The save-state image: its layout, its round trip, and the images it must refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "apu.h"
#include "cart.h"
#include "cpu.h"
#include "dma.h"
#include "dsp.h"
#include "input.h"
#include "ppu.h"
#include "snes.h"
#include "spc.h"
#include "state_console.h"

namespace {

// Checks the save-state image from three sides: where its fields lie, whether a load brings back
// what a save wrote, and how damaged images are treated. Each test gets a fresh console from the
// fixture and works on byte images taken with saveImage. The little-endian helpers read and patch
// those images at fixed offsets, so a change of layout must be carried into the numbers here.
// Comparing two whole images stands for comparing two consoles, which sees only what a save
// covers.
uint32_t le32(const Image& img, size_t at) {
  return img[at] | img[at + 1] << 8 | img[at + 2] << 16 | static_cast<uint32_t>(img[at + 3]) << 24;
}
uint16_t le16(const Image& img, size_t at) { return static_cast<uint16_t>(img[at] | img[at + 1] << 8); }

// Writes the low byte first, whatever the host's byte order; the image must already reach at + 2
// bytes.
void put16(Image& img, size_t at, uint16_t v) {
  img[at] = v & 0xFF;
  img[at + 1] = v >> 8;
}
void put32(Image& img, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) img[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class State : public ::testing::Test {
 protected:
  void SetUp() override {
    snes = gameConsole(40);
    // The macro returns from SetUp, after which the test body is not run.
    if (!snes) TEST_SKIP_WITHOUT_DATA("game.sfc not built");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after SetUp skipped or failed, so the pointer may still be
    // null here.
    if (snes) snes_free(snes);
  }
  Snes* snes = nullptr;
};

// Plants a different value in each block through the console's own structures, then looks for it
// at a literal offset. A block that moved or changed size shows up as a mismatch in its own line
// and in those behind it.
TEST_F(State, BlocksLieAtTheirOffsets) {
  Cpu* cpu = snes->cpu;
  cpu->pc = 0xBEEF;
  cpu->k = 0x9A;
  snes->ramAdr = 0x12345;
  snes->ram[0] = 0xA5;
  snes->dma->channel[1].tableAdr = 0x4321;
  snes->ppu->vram[0] = 0x1357;
  snes->ppu->highOam[31] = 0x66;
  snes->apu->ram[0xFFFF] = 0x77;
  snes->apu->spc->pc = 0x2468;
  snes->apu->dsp->ram[0x7F] = 0x88;
  snes->input2->latchedState = 0xCAFE;
  // The last byte rather than the first, so that the check at 264974 + 8191 also proves the whole
  // 8192 bytes were written.
  snes->cart->ram[snes->cart->ramSize - 1] = 0x99;

  Image img = saveImage(snes);
  ASSERT_EQ(img.size(), static_cast<size_t>(snes_stateFixedSize) + 8192);
  EXPECT_EQ(std::memcmp(img.data(), "WSTF", 4), 0);
  EXPECT_EQ(le32(img, 4), 2u);
  // The length field counts the whole image, its header included.
  EXPECT_EQ(le32(img, 8), img.size());
  EXPECT_EQ(img[12], 1);  // LoROM
  EXPECT_EQ(le32(img, 13), 2u * 1024 * 1024);
  EXPECT_EQ(le32(img, 17), 8192u);
  EXPECT_EQ(le32(img, 58), 0x12345u);                // ramAdr
  EXPECT_EQ(img[90], 0xA5);                          // work RAM
  EXPECT_EQ(img[131177], 0x9A);                      // K
  EXPECT_EQ(le16(img, 131187), 0xBEEF);              // PC
  // Channel records are 21 bytes from 131194 on, with the table address 19 bytes in: 131194 + 21 +
  // 19 = 131234 for channel 1.
  EXPECT_EQ(le16(img, 131194 + 21 + 19), 0x4321);    // channel 1 table address
  EXPECT_EQ(le16(img, 131558), 0x1357);              // VRAM
  EXPECT_EQ(img[198118 + 31], 0x66);                 // high OAM
  EXPECT_EQ(img[198693 + 0xFFFF], 0x77);             // audio RAM
  EXPECT_EQ(le16(img, 264263), 0x2468);              // SPC700 PC
  EXPECT_EQ(img[264818 + 0x7F], 0x88);               // S-DSP register file
  EXPECT_EQ(le16(img, 264968 + 4), 0xCAFE);          // port 2 shift register
  EXPECT_EQ(img[264974 + 8191], 0x99);               // battery RAM
}

TEST_F(State, SaveLoadSaveIsIdenticalAndConsolesStayInStep) {
  Image first = saveImage(snes);
  EXPECT_EQ(saveImage(snes), first);  // saving changes nothing

  // Built with 3 where the fixture uses 40; the equality after the load requires that none of its
  // own saved state survives.
  Snes* other = gameConsole(3);
  ASSERT_TRUE(snes_loadState(other, first.data(), static_cast<int>(first.size())));
  EXPECT_EQ(saveImage(other), first);

  for (int f = 0; f < 30; f++) {
    // A changing pad pattern, one bit a button: frame 5 gives 185, which holds buttons 0, 3, 4, 5
    // and 7. Both consoles must get the same buttons before they run the frame, or they would part
    // for a reason other than the load.
    uint16_t pad = static_cast<uint16_t>(f * 37);
    for (int b = 0; b < 12; b++) {
      snes_setButtonState(snes, 1, b, (pad >> b) & 1);
      snes_setButtonState(other, 1, b, (pad >> b) & 1);
    }
    snes_runFrame(snes);
    snes_runFrame(other);
  }
  // State that steers the console but is missing from the image can pass the comparison right
  // after the load; thirty frames give it time to show.
  EXPECT_EQ(saveImage(other), saveImage(snes));
  snes_free(other);
}

TEST_F(State, LoadLeavesPictureAndSoundRingAlone) {
  Image img = saveImage(snes);
  snes_runFrame(snes);
  // Copied after the extra frame, so the load goes back to an earlier state while the picture and
  // the ring position must stay those of the later one.
  std::vector<uint8_t> before(snes->ppu->pixelBuffer, snes->ppu->pixelBuffer + ppu_pixelBufferSize);
  uint16_t ringPos = snes->apu->dsp->sampleOffset;
  ASSERT_TRUE(snes_loadState(snes, img.data(), static_cast<int>(img.size())));
  EXPECT_EQ(std::memcmp(before.data(), snes->ppu->pixelBuffer, ppu_pixelBufferSize), 0);
  EXPECT_EQ(snes->apu->dsp->sampleOffset, ringPos);
}

// One damaged image and the outcome expected of it: with masked left null it must be refused,
// otherwise it must load.
struct BadImage {
  const char* name;
  std::function<void(Image&)> spoil;
  // Set where the component itself masks the value into range while loading: the image is
  // then taken, and this says whether the value landed in range.
  std::function<bool(const Snes*)> masked = nullptr;
};

// Each of these is refused with the console exactly as it was, or loads with the value
// masked into range.
TEST_F(State, RefusesForeignShortAndOutOfRangeImages) {
  const Image good = saveImage(snes);
  // Shortens the image and rewrites its length field to match, so that the length check alone
  // cannot explain the refusal. n must be at least 12, since the field fills bytes 8 to 11.
  auto cut = [](size_t n) {
    return [n](Image& img) {
      img.resize(n);
      put32(img, 8, static_cast<uint32_t>(n));
    };
  };
  // The offset and value are captured by copy because the returned function runs later, in the
  // loop below.
  auto byteAt = [](size_t at, uint8_t v) { return [at, v](Image& img) { img[at] = v; }; };
  auto wordAt = [](size_t at, uint16_t v) { return [at, v](Image& img) { put16(img, at, v); }; };
  // Starts of two blocks, equal to the cuts after DMA and after the SPC700. The first follows
  // eight channel records: 131194 + 8 * 21 = 131362.
  const size_t ppu = 131362, dsp = 264265;
  // Entries with a third member expect the high bits dropped: port address 0x20005 becomes 5,
  // channel mode 9 becomes 1, noise rate 33 becomes 1.
  std::vector<BadImage> cases = {
      {"empty", [](Image& img) { img.clear(); }},
      {"header only", cut(12)},
      {"cut after the cartridge identity", cut(21)},
      {"cut after the console block", cut(131162)},
      {"cut after the CPU", cut(131191)},
      {"cut after DMA", cut(131362)},
      {"cut after the picture unit", cut(198662)},
      {"cut after the audio unit", cut(264249)},
      {"cut after the SPC700", cut(264265)},
      {"cut after the S-DSP", cut(264962)},
      {"cut before the battery RAM", cut(264974)},
      {"one byte short, length kept", [](Image& img) { img.pop_back(); }},
      {"one byte long, length kept", [](Image& img) { img.push_back(0); }},
      {"wrong magic", byteAt(0, 'X')},
      {"version 1", byteAt(4, 1)},
      {"version 3", byteAt(4, 3)},
      {"length field off by one", [](Image& img) { put32(img, 8, static_cast<uint32_t>(img.size() - 1)); }},
      {"HiROM cartridge", byteAt(12, 2)},
      {"other ROM size", [](Image& img) { put32(img, 13, 1024 * 1024); }},
      {"other RAM size", [](Image& img) { put32(img, 17, 2048); }},
      {"work-RAM port beyond 128 KiB", [](Image& img) { put32(img, 58, 0x20005); },
       [](const Snes* s) { return s->ramAdr == 5; }},
      {"H position odd", wordAt(34, 101)},
      {"H position past the line", wordAt(34, 1368)},
      {"V position past the frame", [](Image& img) { img[28] = 1; put16(img, 36, 400); }},
      {"drawing a line below the picture", [](Image& img) { img[28] = 0; put16(img, 36, 250); }},
      {"H timer beyond 9 bits", wordAt(38, 0x200)},
      {"auto-read timer odd", wordAt(50, 3)},
      {"audio debt not a number", [](Image& img) { double d = std::nan(""); std::memcpy(&img[82], &d, 8); }},
      {"audio debt huge", [](Image& img) { double d = 1e12; std::memcpy(&img[82], &d, 8); }},
      {"DMA state 3", byteAt(131193, 3)},
      {"DMA channel mode 9", byteAt(131194 + 14, 9), [](const Snes* s) { return s->dma->channel[0].mode == 1; }},
      {"picture mode 8", byteAt(ppu + 35 + 22, 8)},
      {"sprite size 8", byteAt(ppu + 35 + 6, 8)},
      {"mosaic size 0", byteAt(ppu + 35 + 9, 0)},
      {"remap mode 4", byteAt(ppu + 35 + 0, 4)},
      {"fixed colour above 31", byteAt(ppu + 35 + 18, 32)},
      {"window logic 4", byteAt(131528 + 4, 4)},
      {"S-DSP counter past its period", wordAt(dsp + 19, 0x7800)},
      {"noise rate 33", byteAt(dsp + 4, 33), [](const Snes* s) { return s->apu->dsp->noiseRate == 1; }},
      {"FIR index 9", byteAt(dsp + 5, 9), [](const Snes* s) { return s->apu->dsp->firBufferIndex == 1; }},
      {"voice buffer offset 12", byteAt(dsp + 73 + 7, 12),
       [](const Snes* s) { return s->apu->dsp->channel[0].bufferOffset <= 8; }},
      {"voice envelope state 6", byteAt(dsp + 73 + 16, 6),
       [](const Snes* s) { return s->apu->dsp->channel[0].adsrState == 2; }},
  };
  for (const BadImage& c : cases) {
    // A fresh copy for each case, so damage never adds up.
    Image img = good;
    c.spoil(img);
    bool loaded = snes_loadState(snes, img.data(), static_cast<int>(img.size()));
    if (c.masked) {
      EXPECT_TRUE(loaded) << c.name;
      EXPECT_TRUE(c.masked(snes)) << c.name << ": not masked into range";
      // The accepted image has altered the console, so the good state is put back; later cases
      // compare against it, hence the ASSERT.
      ASSERT_TRUE(snes_loadState(snes, good.data(), static_cast<int>(good.size())));
    } else {
      EXPECT_FALSE(loaded) << c.name;
      // Catches a load that stored earlier blocks before it met the bad value in a later one.
      EXPECT_EQ(saveImage(snes), good) << c.name << ": the console changed";
    }
  }
  // The undamaged image must still load after all the refusals, which shows they came from the
  // damage.
  EXPECT_TRUE(snes_loadState(snes, good.data(), static_cast<int>(good.size())));
}

}  // namespace
