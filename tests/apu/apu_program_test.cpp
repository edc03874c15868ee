// A 65816 program of ours on the whole console: it uploads an SPC700 program through the boot
// ROM, which plays a BRR voice with an ADSR envelope on the left and a noise voice on the
// right. The samples are checked against values worked by hand from the S-DSP formulas.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "apu.h"
#include "dsp.h"
#include "snes.h"
#include "test_files.h"

namespace {

struct Pair {
  int16_t l, r;
};

class ApuProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> rom = test_readFile(VLT_ASM_DIR "/apu_play.sfc");
    ASSERT_FALSE(rom.empty()) << "test program not assembled";
    snes = snes_init();
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), static_cast<int>(rom.size())));
  }
  void TearDown() override { snes_free(snes); }
  // Runs frames until the program is done, keeping every sample the S-DSP made.
  void runToEnd() {
    // From the first whole sample after power-on, which goes to the ring's pair 0.
    uint16_t seen = 0;
    for (int frame = 0; frame < 300 && snes->ram[0x14] != 0xDD; frame++) {
      snes_runFrame(snes);
      const Dsp* dsp = snes->apu->dsp;
      uint16_t made = dsp->sampleOffset - seen;
      ASSERT_LT(made, 1024) << "frame " << frame;
      for (; seen != dsp->sampleOffset; seen++) {
        int i = (seen & 1023) * 2;
        samples.push_back({dsp->sampleBuffer[i], dsp->sampleBuffer[i + 1]});
      }
    }
    ASSERT_EQ(snes->ram[0x14], 0xDD) << "program did not finish";
  }
  Snes* snes = nullptr;
  std::vector<Pair> samples;
};

TEST_F(ApuProgramTest, UploadPortsTimerAndSamples) {
  runToEnd();
  EXPECT_EQ(snes->ram[0x10], 0xA5);
  EXPECT_EQ(snes->ram[0x11], 0x38);
  // 60 frames of 357,366 master cycles at 21,477,272.7 Hz, timer 0 at 100 Hz: 99.8 ticks.
  int ticks = (snes->ram[0x13] - snes->ram[0x12]) & 0xFF;
  EXPECT_GE(ticks, 99);
  EXPECT_LE(ticks, 101);

  size_t first = 0;
  while (first < samples.size() && samples[first].l == 0 && samples[first].r == 0) first++;
  ASSERT_LT(first + 1000, samples.size());

  // Left, voice 0: all four interpolated samples equal 28672, so the Gaussian gives
  // (370 + 1305 + 374) * 28672 >> 11 = 28686 at fraction 0. Attack at rate 31 gives gain 1024
  // and then 2047. The decay's first computed value, 2047 - (2046 >> 8) - 1 = 2039, already
  // has the sustain level 7, so the state turns to sustain before the decay rate fires, and
  // sustain rate 0 holds 2047. Per gain g: (28686 * g >> 11) & ~1, then * 127 >> 7 for the
  // voice volume and again for the main volume:
  //   1024: 14342 -> 14229 -> 14117;  2047: 28670 -> 28446 -> 28223.
  EXPECT_EQ(samples[first].l, 14117);
  for (size_t k = first + 1; k < first + 1000; k++) ASSERT_EQ(samples[k].l, 28223) << "sample " << k - first;

  // Right, voice 1: noise at rate 16, so the generator steps every 64 samples; its first
  // states from $4000 are a single bit moving right. s = int16(state * 2) at gain 2032:
  // (s * 2032 >> 11) & ~1, then the two volumes of 127.
  //   $4000: -32768 -> -32512 -> -32258 -> -32006    $2000: 16384 -> 16256 -> 16129 -> 16002
  //   $1000: 8192 -> 8128 -> 8064 -> 8001            $0800: 4096 -> 4064 -> 4032 -> 4000
  //   $0400: 2048 -> 2032 -> 2016 -> 2000            $0200: 1024 -> 1016 -> 1008 -> 1000
  const int16_t noise[] = {-32006, 16002, 8001, 4000, 2000, 1000};
  ASSERT_NE(samples[first].r, 0);
  int state = samples[first].r == noise[0] ? 0 : 1;
  ASSERT_EQ(samples[first].r, noise[state]);
  size_t k = first;
  for (bool firstRun = true; state < 6; state++, firstRun = false) {
    size_t start = k;
    while (samples[k].r == noise[state]) k++;
    if (firstRun) {
      EXPECT_LE(k - start, 64u);
    } else if (state < 5) {
      EXPECT_EQ(k - start, 64u) << "noise state " << state;
    }
  }
}

}  // namespace

namespace {

// The console pays its debt of audio clocks in whole SPC700 instructions at each port access.
TEST(ApuCatchUp, PortAccessPaysTheDebtInWholeInstructions) {
  Snes* snes = snes_init();
  snes_reset(snes, true);
  snes->apuCatchupCycles = 0.7;
  snes_readBBus(snes, 0x40);
  EXPECT_EQ(snes->apu->cycles, 0u);
  EXPECT_DOUBLE_EQ(snes->apuCatchupCycles, 0.7);
  snes->apuCatchupCycles = 5.2;
  snes_writeBBus(snes, 0x41, 0x12);
  EXPECT_EQ(snes->apu->cycles, 8u);  // the SPC700's reset sequence: one step of 8 clocks
  EXPECT_NEAR(snes->apuCatchupCycles, 5.2 - 8, 1e-9);
  EXPECT_EQ(snes->apu->inPorts[1], 0x12);
  snes->apu->outPorts[2] = 0x34;
  EXPECT_EQ(snes_readBBus(snes, 0x7E), 0x34);  // $2140-$217F mirror the four ports
  snes_free(snes);
}

}  // namespace

namespace {

// Loaders that keep the boot ROM waiting: their 65816 clears the console (and 0, 1 or 3 of
// 64 KiB by DMA) before it takes up the transfer, which the boot ROM has been polling for
// since clock 2,412. Each uploads 348 bytes and starts them at $0200, whose first
// instruction writes port 3 at its fifth clock. Where the upload starts depends on which of
// the boot ROM's polls each 65816 port access lands on, so on where the audio unit's clock
// stands against the 65816's from reset on: with the three clears, the start-up is that of
// public sound demos whose output is recorded from the hardware, and their output equals the
// record only when the upload starts at clock 87,650. The 65816 reaching the transfer before
// the boot ROM does (no clears) moves nothing: the 65816 waits for it.
TEST(UploadStart, ComesAtTheClockTheHardwareHasForIt) {
  struct Case {
    const char* image;
    uint32_t start;
  };
  const Case cases[] = {
      {"paced_upload_0", 11224},
      {"paced_upload_1", 36064},
      {"paced_upload_3", 87650},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> rom = test_readFile(std::string(VLT_ASM_DIR "/") + c.image + ".sfc");
    ASSERT_FALSE(rom.empty()) << c.image << " not assembled";
    Snes* snes = snes_init();
    ASSERT_TRUE(snes_loadRom(snes, rom.data(), static_cast<int>(rom.size())));
    const Apu* apu = snes->apu;
    for (int frame = 0; frame < 10 && apu->outPorts[3] != 0xA5; frame++) snes_runFrame(snes);
    EXPECT_EQ(apu->outPorts[3], 0xA5) << c.image << ": the uploaded program did not run";
    EXPECT_EQ(apu->outPortClock[3] - 4, c.start) << c.image;
    snes_free(snes);
  }
}

}  // namespace
