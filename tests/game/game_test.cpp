// The synthetic game images: their shape (size, header, checksum, reset stub) and what
// they do on the console (boot, joypad, picture, timer IRQ, sound, battery RAM).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cart.h"
#include "ppu.h"
#include "snes.h"
#include "test_files.h"

namespace {

// Work-RAM and battery-RAM addresses documented at the top of game.s.
constexpr int ramNmiCount = 0x0100;
constexpr int ramFrameCount = 0x0102;
constexpr int ramSpriteX = 0x0108;
constexpr int ramSpriteY = 0x010A;
constexpr int ramIrqCount = 0x010C;
constexpr int ramBootMarker = 0x010E;
constexpr int ramSoundStatus = 0x0110;
constexpr int ramSaveCount = 0x0112;
constexpr int ramWorkResult = 0x0114;
constexpr int ramWorkUnits = 0x0116;
constexpr int ramColourStep = 0x011C;
constexpr int ramTaskResume = 0x01DE;
constexpr uint16_t bootDone = 0xB007;
constexpr int startX = 64, startY = 96, maxX = 240, maxY = 208;

constexpr int sramFrames = 4, sramX = 6, sramY = 8, sramCount = 10, sramResult = 12, sramCheck = 14;

enum { BTN_UP = 4, BTN_DOWN = 5, BTN_LEFT = 6, BTN_RIGHT = 7 };

std::string imagePath(const char* name) { return std::string(VLT_ASM_DIR) + "/" + name + ".sfc"; }

int word(const uint8_t* p, int at) { return p[at] | p[at + 1] << 8; }

void putWord(uint8_t* p, int at, int v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// ---- the image files ----

struct ImageCase {
  const char* name;
  const char* title;
};

class GameImage : public testing::TestWithParam<ImageCase> {};

TEST_P(GameImage, IsA2MiBFastLoRomWithBatteryAndAValidChecksum) {
  std::vector<uint8_t> rom = test_readFile(imagePath(GetParam().name));
  ASSERT_EQ(rom.size(), 2097152u) << imagePath(GetParam().name);
  const uint8_t* h = rom.data() + 0x7FC0;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 21), GetParam().title);
  EXPECT_EQ(h[0x15], 0x30);  // FastROM LoROM
  EXPECT_EQ(h[0x16], 0x02);  // ROM, RAM, battery
  EXPECT_EQ(h[0x17], 0x0B);  // 2 MiB
  EXPECT_EQ(h[0x18], 0x03);  // 8 KiB
  EXPECT_EQ(h[0x19], 0x01);  // NTSC
  EXPECT_EQ(h[0x1B], 0x01);  // version
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = static_cast<uint16_t>(sum + b);
  EXPECT_EQ(word(h, 0x1E), sum);
  EXPECT_EQ(word(h, 0x1C) ^ word(h, 0x1E), 0xFFFF);

  // Reset stub at $00:8000: SEI, CLC, XCE, STZ $4200, STZ $0E37, CLD, LDA #$01,
  // STA $420D, JML $80:8013, then the boot's REP #$30.
  EXPECT_EQ(word(rom.data(), 0x7FFC), 0x8000);
  const std::vector<uint8_t> stub = {0x78, 0x18, 0xFB, 0x9C, 0x00, 0x42, 0x9C, 0x37, 0x0E, 0xD8, 0xA9,
                                     0x01, 0x8D, 0x0D, 0x42, 0x5C, 0x13, 0x80, 0x80, 0xC2, 0x30};
  EXPECT_EQ(std::vector<uint8_t>(rom.begin(), rom.begin() + stub.size()), stub);
  // Native NMI and IRQ vectors lead to JMLs into bank $80.
  for (int vector : {0x7FEA, 0x7FEE}) {
    int at = word(rom.data(), vector);
    ASSERT_GE(at, 0x8000) << std::hex << vector;
    const uint8_t* entry = rom.data() + (at - 0x8000);
    EXPECT_EQ(entry[0], 0x5C) << std::hex << vector;
    EXPECT_EQ(entry[3], 0x80) << std::hex << vector;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, GameImage,
                         testing::Values(ImageCase{"game", "VELTRANE TEST GAME   "},
                                         ImageCase{"game_cpu", "VELTRANE CPU WORKLOAD"},
                                         ImageCase{"game_anim", "VELTRANE TEST GAME   "},
                                         ImageCase{"game_stream", "VELTRANE TEST GAME   "}),
                         [](const testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

// ---- on the console ----

class Console {
 public:
  explicit Console(const char* name, const std::vector<uint8_t>* battery = nullptr) {
    snes = snes_init();
    rom = test_readFile(imagePath(name));
    loaded = !rom.empty() && snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()));
    snes_setPixelFormat(snes, pixelFormatRGBX);
    if (loaded && battery) loaded = snes_loadBattery(snes, battery->data(), static_cast<int>(battery->size()));
  }
  ~Console() { snes_free(snes); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  int ram(int at) const { return word(snes->ram, at); }

  void run(int frames, int button = -1) {
    for (int f = 0; f < frames; f++) {
      for (int b = 0; b < 12; b++) snes_setButtonState(snes, 1, b, b == button);
      snes_runFrame(snes);
    }
  }

  // Runs until the boot marker appears (at most 120 frames); false when it never does.
  bool boot() {
    for (int f = 0; f < 120; f++) {
      if (ram(ramBootMarker) == bootDone) return true;
      run(1);
    }
    return ram(ramBootMarker) == bootDone;
  }

  std::vector<uint8_t> battery() {
    std::vector<uint8_t> data(snes_saveBattery(snes, nullptr));
    snes_saveBattery(snes, data.data());
    return data;
  }

  Snes* snes;
  std::vector<uint8_t> rom;
  bool loaded = false;
};

TEST(GameRun, LoadsAsLoRomNtscWithBatteryAndBoots) {
  Console c("game");
  ASSERT_TRUE(c.loaded);
  EXPECT_EQ(c.snes->cart->type, cartLoRom);
  EXPECT_EQ(c.snes->cart->romSize, 2097152u);
  EXPECT_EQ(c.snes->cart->ramSize, 8192u);
  EXPECT_FALSE(c.snes->palTiming);
  ASSERT_TRUE(c.boot()) << "boot marker " << std::hex << c.ram(ramBootMarker);
  int nmi = c.ram(ramNmiCount), frames = c.ram(ramFrameCount), irqs = c.ram(ramIrqCount);
  c.run(10);
  // One NMI, one pass of the main loop and one timer IRQ per frame.
  EXPECT_EQ(c.ram(ramNmiCount) - nmi, 10);
  EXPECT_EQ(c.ram(ramFrameCount) - frames, 10);
  EXPECT_EQ(c.ram(ramIrqCount) - irqs, 10);
  EXPECT_NE(c.ram(ramWorkResult), 0);
  // The cooperative task is parked in its wait and steps the colour every 8 frames.
  EXPECT_NE(c.ram(ramTaskResume), 0);
  int step = c.ram(ramColourStep);
  c.run(8);
  EXPECT_EQ(c.ram(ramColourStep), (step + 1) % 4);
  // The block-move routine stayed in place (its bank bytes are the last caller's), and
  // the map it staged in bank $7F is the ROM's.
  EXPECT_EQ(c.snes->ram[0], 0x6B);
  EXPECT_EQ(c.snes->ram[2], 0x54);
  EXPECT_EQ(c.snes->ram[5], 0x6B);
  EXPECT_EQ(c.snes->ram[0x10000], 0x01);  // the first map entry: a brick
  EXPECT_EQ(c.snes->ram[0x10001], 0x04);
  EXPECT_EQ(c.snes->ram[0x10000 + 2 * (32 * 12 + 8)], 0x03);  // a block of the band
}

struct MoveCase {
  const char* name;
  int button;
  int frames;
  int minX, maxX, minY, maxY;  // where the sprite may end
};

class GameMove : public testing::TestWithParam<MoveCase> {};

// The button is read in the NMI and applied by the next pass of the main loop, so the
// sprite may lag the pad by up to two frames; at the edges it stops.
TEST_P(GameMove, SpriteFollowsTheJoypad) {
  const MoveCase& m = GetParam();
  Console c("game");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  c.run(4);
  ASSERT_EQ(c.ram(ramSpriteX), startX);
  ASSERT_EQ(c.ram(ramSpriteY), startY);
  c.run(m.frames, m.button);
  c.run(4);
  EXPECT_GE(c.ram(ramSpriteX), m.minX);
  EXPECT_LE(c.ram(ramSpriteX), m.maxX);
  EXPECT_GE(c.ram(ramSpriteY), m.minY);
  EXPECT_LE(c.ram(ramSpriteY), m.maxY);
  EXPECT_EQ(c.snes->ram[0x0600], c.ram(ramSpriteX));  // OAM shadow of sprite 0
  EXPECT_EQ(c.snes->ram[0x0601], c.ram(ramSpriteY));
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, GameMove,
    testing::Values(MoveCase{"None", -1, 30, startX, startX, startY, startY},
                    MoveCase{"Right", BTN_RIGHT, 30, startX + 28, startX + 30, startY, startY},
                    MoveCase{"Left", BTN_LEFT, 30, startX - 30, startX - 28, startY, startY},
                    MoveCase{"Down", BTN_DOWN, 30, startX, startX, startY + 28, startY + 30},
                    MoveCase{"Up", BTN_UP, 30, startX, startX, startY - 30, startY - 28},
                    MoveCase{"RightEdge", BTN_RIGHT, 200, maxX, maxX, startY, startY},
                    MoveCase{"LeftEdge", BTN_LEFT, 80, 0, 0, startY, startY},
                    MoveCase{"BottomEdge", BTN_DOWN, 130, startX, startX, maxY, maxY},
                    MoveCase{"TopEdge", BTN_UP, 110, startX, startX, 0, 0}),
    [](const testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST(GameRun, WritesBatteryRamEvery16Frames) {
  Console c("game");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  c.run(20, BTN_RIGHT);
  c.run(40);  // at least two saves after the sprite stopped
  std::vector<uint8_t> b = c.battery();
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VLT1");
  EXPECT_EQ(word(b.data(), sramX), c.ram(ramSpriteX));
  EXPECT_EQ(word(b.data(), sramY), c.ram(ramSpriteY));
  EXPECT_GT(word(b.data(), sramX), startX);
  EXPECT_EQ(word(b.data(), sramCount), c.ram(ramSaveCount));
  EXPECT_GE(word(b.data(), sramCount), 3);
  EXPECT_EQ(word(b.data(), sramFrames) % 16, 0);
  EXPECT_LE(c.ram(ramFrameCount) - word(b.data(), sramFrames), 15);
  int check = 0x5AA5;
  for (int at = sramFrames; at < sramCheck; at += 2) check ^= word(b.data(), at);
  EXPECT_EQ(word(b.data(), sramCheck), check);
  for (size_t i = 16; i < b.size(); i++) ASSERT_EQ(b[i], 0) << "battery byte " << i;
}

struct RestoreCase {
  const char* name;
  int x, y;
  bool breakCheck;
  int wantX, wantY;
};

class GameRestore : public testing::TestWithParam<RestoreCase> {};

// A valid save puts the sprite back; a save with a wrong check word or a position out
// of the picture is ignored.
TEST_P(GameRestore, StartsFromTheSavedPositionOnlyWhenTheSaveIsValid) {
  const RestoreCase& r = GetParam();
  std::vector<uint8_t> b(8192, 0);
  memcpy(b.data(), "VLT1", 4);
  putWord(b.data(), sramFrames, 0x0120);
  putWord(b.data(), sramX, r.x);
  putWord(b.data(), sramY, r.y);
  putWord(b.data(), sramCount, 18);
  putWord(b.data(), sramResult, 0x1234);
  int check = 0x5AA5;
  for (int at = sramFrames; at < sramCheck; at += 2) check ^= word(b.data(), at);
  putWord(b.data(), sramCheck, r.breakCheck ? check ^ 1 : check);
  Console c("game", &b);
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  EXPECT_EQ(c.ram(ramSpriteX), r.wantX);
  EXPECT_EQ(c.ram(ramSpriteY), r.wantY);
}

INSTANTIATE_TEST_SUITE_P(Saves, GameRestore,
                         testing::Values(RestoreCase{"Valid", 200, 10, false, 200, 10},
                                         RestoreCase{"Corners", maxX, maxY, false, maxX, maxY},
                                         RestoreCase{"BadCheck", 200, 10, true, startX, startY},
                                         RestoreCase{"XOutside", maxX + 1, 10, false, startX, startY},
                                         RestoreCase{"YOutside", 200, maxY + 1, false, startX, startY}),
                         [](const testing::TestParamInfo<RestoreCase>& i) { return std::string(i.param.name); });

struct Rgb {
  int r, g, b;
};

// Pixel (x, y) of the 256-wide picture from the console's 512x480 frame (x, B, G, R).
Rgb pixel(const std::vector<uint8_t>& frame, int x, int y) {
  const uint8_t* p = frame.data() + ((16 + 2 * y) * 512 + 2 * x) * 4;
  return {p[3], p[2], p[1]};
}

TEST(GameRun, DrawsBackgroundSpriteGradientAndTheIrqSplit) {
  Console c("game");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  c.run(10);
  std::vector<uint8_t> frame(512 * 480 * 4);
  snes_setPixels(c.snes, frame.data());
  std::set<int> colours;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      Rgb p = pixel(frame, x, y);
      colours.insert(p.r << 16 | p.g << 8 | p.b);
    }
  EXPECT_GE(colours.size(), 8u) << "the picture is nearly blank";
  // The sprite is drawn one line below its OAM Y, in the colour of the task's step:
  // red 31, blue 0-2 and green 28, 22, 16, 22.
  Rgb s = pixel(frame, startX + 8, startY + 9);
  const int green[4] = {28, 22, 16, 22};
  EXPECT_EQ(s.r >> 3, 31);
  EXPECT_EQ(s.g >> 3, green[c.ram(ramColourStep)]);
  EXPECT_LT(s.b >> 3, 3);
  // Transparent rows show the gradient, darker blue at the top than at the bottom.
  Rgb top = pixel(frame, 128, 28), bottom = pixel(frame, 128, 196);
  EXPECT_LT(top.r, 16);
  EXPECT_LT(bottom.r, 16);
  EXPECT_GT(bottom.b, top.b + 100);
  // Below the timer IRQ's line the background is shifted up by 8. Picture line L shows
  // background line L + 1 + the vertical scroll, so the bricks' last pixel row (all set,
  // background line 223) is at line 214 and line 222 shows the gradient.
  for (int x = 32; x < 224; x += 16) {
    Rgb brick = pixel(frame, x, 214), below = pixel(frame, x, 222);
    EXPECT_GT(brick.r, 180) << x;
    EXPECT_LT(below.r, 16) << x;
  }
}

TEST(GameRun, PlaysASound) {
  Console c("game");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  EXPECT_EQ(c.snes->ram[ramSoundStatus], 0x01) << "the audio program did not start";
  std::vector<int16_t> samples(534 * 2);
  int loud = 0;
  for (int f = 0; f < 60; f++) {
    c.run(1);
    snes_setSamples(c.snes, samples.data(), 534);
    for (int16_t v : samples)
      if (v > 1000 || v < -1000) loud++;
  }
  EXPECT_GT(loud, 60 * 534) << "the note is hardly audible";
}

// The animated image streams its characters' tiles every vertical blank (a new step every
// 4 frames), shows the frame count on BG3 every 16 frames and scrolls BG2 with it.
TEST(GameAnimRun, StreamsTilesAndShowsTheFrameCount) {
  Console c("game_anim");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  c.run(40);
  while (c.ram(ramFrameCount) % 16 != 6) c.run(1);
  const uint16_t* vram = c.snes->ppu->vram;
  std::vector<uint16_t> tiles(vram + 0x4000, vram + 0x4600);
  int shown = c.ram(ramFrameCount) & ~15;
  const uint16_t* status = vram + 0x1800 + 26 * 32 + 2;
  for (int d = 0; d < 4; d++) {
    EXPECT_EQ(status[d], 0x2000 | (((shown >> (12 - 4 * d)) & 15) + 1)) << "digit " << d << " of " << shown;
  }
  c.run(4);
  EXPECT_NE(std::vector<uint16_t>(vram + 0x4000, vram + 0x4600), tiles);
  int behind = (c.ram(ramFrameCount) - c.snes->ppu->bgLayer[1].hScroll) & 0x3FF;  // the last NMI's count
  EXPECT_LE(behind, 1);
}

TEST(GameCpuRun, RunsManyWorkUnitsPerFrameWithTheDisplayOff) {
  Console c("game_cpu");
  ASSERT_TRUE(c.loaded);
  ASSERT_TRUE(c.boot());
  c.run(3);
  int frames = c.ram(ramFrameCount), result = c.ram(ramWorkResult);
  c.run(10);
  EXPECT_EQ(c.ram(ramFrameCount) - frames, 10);
  EXPECT_NE(c.ram(ramWorkResult), result);
  EXPECT_GE(c.ram(ramWorkUnits), 8);
  std::vector<uint8_t> frame(512 * 480 * 4, 0xFF);
  snes_setPixels(c.snes, frame.data());
  for (int y = 0; y < 224; y += 8)
    for (int x = 0; x < 256; x += 8) {
      Rgb p = pixel(frame, x, y);
      ASSERT_EQ(p.r | p.g | p.b, 0) << x << "," << y;
    }
}

// romrun end to end: holding Right moves the sprite in the work-RAM dump.
TEST(GameRomrun, PadRightMovesTheSpriteInTheWorkRamDump) {
  std::string romrun = std::string(VLT_BIN_DIR) + "/tools/romrun/romrun";
  if (test_readFile(romrun).empty()) TEST_SKIP_WITHOUT_DATA("romrun is not built");
  std::string dir = testing::TempDir();
  std::vector<int> xs;
  for (const char* pad : {"0", "80"}) {
    std::string dump = dir + "/game_wram_" + pad + ".bin";
    std::string cmd = romrun + " --frames 90 --pad1 " + pad + " --wram " + dump + " " + imagePath("game") + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> ram = test_readFile(dump);
    ASSERT_EQ(ram.size(), 131072u);
    EXPECT_EQ(word(ram.data(), ramBootMarker), bootDone);
    xs.push_back(word(ram.data(), ramSpriteX));
    remove(dump.c_str());
  }
  EXPECT_EQ(xs[0], startX);
  EXPECT_GT(xs[1], startX + 30);
}

}  // namespace
