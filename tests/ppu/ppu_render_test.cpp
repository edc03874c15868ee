// Line rendering: small scenes set up through the registers, checked pixel by pixel, and
// the line renderer's cached path checked against the pixel-by-pixel lookups.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <vector>

#include "plain.h"
#include "ppu_fixture.h"

namespace {

class PpuRenderTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    freshRegisters();
  }
  void freshRegisters() {
    ppu_reset(ppu);
    ppu->evenFrame = true;
    w(0x00, 0x0F);  // display on, full brightness
  }
  // Mode-1 BG1 with its map at word $0000, tiles at $1000, every map entry `entry`.
  void bg1Plain(uint16_t entry) {
    w(0x05, 0x01);
    w(0x07, 0x00);
    w(0x0B, 0x01);
    for (int i = 0; i < 0x400; i++) ppu->vram[i] = entry;
    ppu_videoMemoryWritten(ppu);
  }
  void sprite(int n, int x, int y, int tile, int attr, bool large) {
    ppu->oam[2 * n] = static_cast<uint16_t>((x & 0xFF) | (y << 8));
    ppu->oam[2 * n + 1] = static_cast<uint16_t>(tile | (attr << 8));
    int shift = 2 * (n & 3);
    ppu->highOam[n >> 2] &= static_cast<uint8_t>(~(3 << shift));
    ppu->highOam[n >> 2] |= static_cast<uint8_t>((((x >> 8) & 1) | (large ? 2 : 0)) << shift);
    oamWritten();
  }
  // The sprite table written here around its port: the line renderer's sets of the
  // sprites on each line are out of date, as a write through the port would tell it.
  // Each table set up so stands for the upload of a frame of its own.
  void oamWritten() {
    ppu->line.spritesStale = true;
    ppu->line.spriteGathers = 0;
  }
  void hideAllSprites() {
    for (int n = 0; n < 128; n++) sprite(n, 0, 0xE0, 0, 0, false);
  }
  // The bytes in which the line renderer's row of the line differs from the row composed
  // pixel by pixel from the direct lookups. The renderer keeps background lines as colours
  // or as colour indexes by how many tile rows the line before decoded: the line is drawn
  // both ways (as colours first unless `order` says otherwise).
  int mismatchesWithPixelPath(int line, std::initializer_list<int> order = {0, 1000}) {
    int mismatches = 0;
    for (int decodedBefore : order) {
      ppu->line.decodedRows = decodedBefore;
      ppu_runLine(ppu, line);
      uint8_t* row = ppu->pixelBuffer + (ppu->evenFrame ? line - 1 : line + 238) * 2048;
      std::vector<uint8_t> drawn(row, row + 2048);
      std::fill(row, row + 2048, 0);
      for (int x = 0; x < 256; x++) ppu_handlePixel(ppu, x, line);
      for (int i = 0; i < 2048; i++) mismatches += drawn[i] != row[i];
    }
    return mismatches;
  }
  std::vector<int> objColumns(int line) {
    ppu_runLine(ppu, line);
    std::vector<int> cols;
    for (int x = 0; x < 256; x++) {
      if (ppu->objPixelBuffer[x]) cols.push_back(x);
    }
    return cols;
  }
};

}  // namespace

TEST_F(PpuRenderTest, WindowLogic) {
  struct Case {
    bool en1, inv1, en2, inv2;
    uint8_t logic;
    int x;
    bool inside;
  } cases[] = {
      // window 1 = 10-20, window 2 = 15-30
      {false, false, false, false, 0, 12, false}, {true, false, false, false, 0, 10, true},
      {true, false, false, false, 0, 21, false},  {true, true, false, false, 0, 21, true},
      {false, false, true, false, 0, 30, true},   {false, false, true, true, 0, 30, false},
      {true, false, true, false, 0, 12, true},    {true, false, true, false, 0, 25, true},
      {true, false, true, false, 0, 40, false},   {true, false, true, false, 1, 12, false},
      {true, false, true, false, 1, 17, true},    {true, false, true, false, 2, 17, false},
      {true, false, true, false, 2, 12, true},    {true, false, true, false, 3, 17, true},
      {true, false, true, false, 3, 40, true},    {true, false, true, false, 3, 12, false},
      {true, true, true, false, 1, 25, true},     {true, true, true, true, 0, 17, false},
  };
  w(0x26, 10);
  w(0x27, 20);
  w(0x28, 15);
  w(0x29, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "logic " << int(c.logic) << " x " << c.x);
    WindowLayer& wl = ppu->windowLayer[2];
    wl = {c.en1, c.en2, c.inv1, c.inv2, c.logic};
    EXPECT_EQ(ppu_getWindowState(ppu, 2, c.x), c.inside);
  }
  // A window whose left edge lies right of its right edge is empty; inverted it is everything.
  w(0x26, 10);
  w(0x27, 5);
  ppu->windowLayer[0] = {true, false, false, false, 0};
  ppu->windowLayer[1] = {true, false, true, false, 0};
  for (int x : {0, 5, 7, 10, 255}) {
    EXPECT_FALSE(ppu_getWindowState(ppu, 0, x));
    EXPECT_TRUE(ppu_getWindowState(ppu, 1, x));
  }
}

TEST_F(PpuRenderTest, WindowMasksLayerOnOneScreen) {
  bg1Plain(0x0001);
  solidTile(0x1000 + 16, 4, 3);
  setCgram(3, 31, 0, 0);
  setCgram(0, 0, 0, 9);
  w(0x2C, 0x01);
  w(0x2E, 0x01);
  w(0x23, 0x02);  // BG1 window 1
  w(0x26, 100);
  w(0x27, 150);
  ppu_runLine(ppu, 10);
  EXPECT_EQ(outRgb(99, 10), rgb15(31, 0, 0));
  EXPECT_EQ(outRgb(100, 10), rgb15(0, 0, 9));
  EXPECT_EQ(outRgb(150, 10), rgb15(0, 0, 9));
  EXPECT_EQ(outRgb(151, 10), rgb15(31, 0, 0));
}

TEST_F(PpuRenderTest, ColourMath) {
  struct Case {
    const char* name;
    bool subBg2, addSub, subtract, half, math;
    uint8_t clip;
    int main, sub;  // grey levels of BG1 (main) and BG2 (sub)
    uint16_t expected;
  } cases[] = {
      {"add fixed to backdrop, no halving", false, true, false, true, true, 0, 20, 0, rgb15(31, 20, 31)},
      {"add half sub", true, true, false, true, true, 0, 20, 10, rgb15(15, 15, 15)},
      {"subtract sub", true, true, true, false, true, 0, 20, 10, rgb15(10, 10, 10)},
      {"subtract clamps at zero", true, true, true, false, true, 0, 5, 10, rgb15(0, 0, 0)},
      {"add clamps at 31", true, true, false, false, true, 0, 20, 25, rgb15(31, 31, 31)},
      {"fixed colour halved", false, false, false, true, true, 0, 20, 0, rgb15(17, 10, 25)},
      {"clip always gives the sub colour", true, true, false, false, true, 3, 20, 10, rgb15(10, 10, 10)},
      {"clip always, not halved", true, true, false, true, true, 3, 20, 10, rgb15(10, 10, 10)},
      {"clip always, subtract", true, true, true, false, true, 3, 20, 10, rgb15(0, 0, 0)},
      {"clip without math", true, true, false, false, false, 3, 20, 10, rgb15(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRegisters();
    bg1Plain(0x0001);
    w(0x0B, 0x21);  // BG2 tiles at $2000
    w(0x08, 0x08);  // BG2 map at $0800
    for (int i = 0; i < 0x400; i++) ppu->vram[0x800 + i] = 0x0001;
    solidTile(0x1010, 4, 1);
    solidTile(0x2010, 4, 2);
    setCgram(1, c.main, c.main, c.main);
    setCgram(2, c.sub, c.sub, c.sub);
    setCgram(0, 1, 2, 3);
    w(0x32, 0x20 | 15);
    w(0x32, 0x40 | 0);
    w(0x32, 0x80 | 31);
    w(0x2C, 0x01);
    w(0x2D, c.subBg2 ? 0x02 : 0x00);
    w(0x30, static_cast<uint8_t>((c.clip << 6) | (c.addSub ? 2 : 0)));
    w(0x31, static_cast<uint8_t>((c.math ? 0x01 : 0) | (c.half ? 0x40 : 0) | (c.subtract ? 0x80 : 0)));
    ppu_runLine(ppu, 5);
    EXPECT_EQ(outRgb(40, 5), c.expected);
    EXPECT_EQ(outRgb(40, 5, 0), c.expected);  // not hires: both halves alike
  }
}

// Half colour math leaves a main colour clipped to black unhalved, exactly in the columns
// that CGWSEL clips, as the hardware does: math on the backdrop (black) with the fixed
// colour 20 or the sub screen's BG2 at (8, 16, 24), the colour window over 50-60.
TEST_F(PpuRenderTest, HalfMathSkipsColumnsClippedToBlack) {
  struct Case {
    uint8_t cgwsel, cgadsub;
    uint16_t inside, outside;
  } cases[] = {
      {0x00, 0x60, rgb15(10, 10, 10), rgb15(10, 10, 10)},    // no clip: halved
      {0x80, 0x60, rgb15(20, 20, 20), rgb15(10, 10, 10)},    // clipped inside the window
      {0x40, 0x60, rgb15(10, 10, 10), rgb15(20, 20, 20)},    // clipped outside
      {0xC0, 0x60, rgb15(20, 20, 20), rgb15(20, 20, 20)},    // clipped everywhere
      {0xC2, 0x60, rgb15(8, 16, 24), rgb15(8, 16, 24)},      // the sub screen's BG2
      {0x42, 0x60, rgb15(4, 8, 12), rgb15(8, 16, 24)},
      {0x82, 0x60, rgb15(8, 16, 24), rgb15(4, 8, 12)},
      {0x02, 0x60, rgb15(4, 8, 12), rgb15(4, 8, 12)},
      {0xC0, 0xE0, rgb15(0, 0, 0), rgb15(0, 0, 0)},          // subtracted from black
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "CGWSEL " << int(c.cgwsel) << " CGADSUB " << int(c.cgadsub));
    freshRegisters();
    w(0x08, 0x08);  // BG2 map at $0800, tiles at $2000
    w(0x0B, 0x20);
    for (int i = 0; i < 0x400; i++) ppu->vram[0x800 + i] = 0x0001;
    solidTile(0x2010, 4, 2);
    setCgram(2, 8, 16, 24);
    setCgram(0, 0, 0, 0);
    w(0x05, 0x01);
    w(0x2C, 0x00);  // the main screen shows its backdrop
    w(0x2D, 0x02);
    w(0x25, 0x20);  // colour window: window 1 over 50-60
    w(0x26, 50);
    w(0x27, 60);
    w(0x32, 0xE0 | 20);
    w(0x30, c.cgwsel);
    w(0x31, c.cgadsub);
    ppu_runLine(ppu, 7);
    EXPECT_EQ(outRgb(55, 7), c.inside);
    EXPECT_EQ(outRgb(10, 7), c.outside);
    EXPECT_EQ(mismatchesWithPixelPath(7), 0);
  }
}

TEST_F(PpuRenderTest, ColourWindowDrivesClipAndPrevention) {
  bg1Plain(0x0001);
  solidTile(0x1010, 4, 1);
  setCgram(1, 20, 20, 20);
  w(0x2C, 0x01);
  w(0x25, 0x20);  // colour window: window 1
  w(0x26, 50);
  w(0x27, 60);
  w(0x32, 0xE0 | 4);
  struct Case {
    uint8_t c2130;
    uint16_t inside, outside;
  } cases[] = {
      {0x00, rgb15(24, 24, 24), rgb15(24, 24, 24)},  // math everywhere
      {0x10, rgb15(24, 24, 24), rgb15(20, 20, 20)},  // math only inside
      {0x20, rgb15(20, 20, 20), rgb15(24, 24, 24)},  // math only outside
      {0x30, rgb15(20, 20, 20), rgb15(20, 20, 20)},  // never
      {0x40, rgb15(24, 24, 24), rgb15(4, 4, 4)},     // clip where outside the window
      {0x80, rgb15(4, 4, 4), rgb15(24, 24, 24)},     // clip inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.c2130));
    w(0x30, c.c2130);
    w(0x31, 0x01);
    ppu_runLine(ppu, 3);
    EXPECT_EQ(outRgb(55, 3), c.inside);
    EXPECT_EQ(outRgb(10, 3), c.outside);
  }
}

TEST_F(PpuRenderTest, BrightnessAndForcedBlank) {
  setCgram(0, 31, 0, 16);
  w(0x00, 0x08);
  ppu_runLine(ppu, 1);
  const uint8_t* p = ppu->pixelBuffer + ppu->pixelOutputFormat;
  EXPECT_EQ(p[2], 255 * 8 / 15);
  EXPECT_EQ(p[0], ((16 << 3) | (16 >> 2)) * 8 / 15);
  w(0x00, 0x8F);
  ppu_runLine(ppu, 1);
  for (int i = 0; i < 2048; i++) EXPECT_EQ(ppu->pixelBuffer[i], 0) << i;
}

// Forced blank leaves a row it has already cleared alone; whatever draws on the row since
// (a line or a single pixel) makes the next forced blank clear it again.
TEST_F(PpuRenderTest, ForcedBlankClearsARowAgainOnceDrawnOn) {
  setCgram(0, 31, 31, 31);
  auto rowIsBlank = [&] {
    return std::all_of(ppu->pixelBuffer, ppu->pixelBuffer + 2048, [](uint8_t b) { return b == 0; });
  };
  for (int round = 0; round < 2; round++) {
    w(0x00, 0x0F);
    if (round == 0) {
      ppu_runLine(ppu, 1);
    } else {
      ppu_handlePixel(ppu, 100, 1);
    }
    EXPECT_FALSE(rowIsBlank()) << round;
    w(0x00, 0x8F);
    ppu_runLine(ppu, 1);
    EXPECT_TRUE(rowIsBlank()) << round;
    ppu_runLine(ppu, 1);
    EXPECT_TRUE(rowIsBlank()) << round;
  }
}

// A line drawn again from the colours its row was last written from is written again
// whenever anything else has been on the row since, or it would come out otherwise.
TEST_F(PpuRenderTest, ALineDrawnAgainIsWrittenWhenItsRowWouldDiffer) {
  struct Case {
    const char* name;
    std::function<void()> between;
  } cases[] = {
      {"brightness", [&] { w(0x00, 0x08); }},
      {"format", [&] { ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatXBGR); }},
      {"forced blank",
       [&] {
         w(0x00, 0x8F);
         ppu_runLine(ppu, 1);
         w(0x00, 0x0F);
       }},
      {"hires line",
       [&] {
         setCgram(0, 0, 31, 0);
         w(0x05, 0x05);
         ppu_runLine(ppu, 1);
         w(0x05, 0x00);
         setCgram(0, 7, 8, 9);
       }},
      {"single pixel",
       [&] {
         setCgram(0, 0, 31, 0);
         ppu_handlePixel(ppu, 100, 1);
         setCgram(0, 7, 8, 9);
       }},
      // Only the columns 12-19 change, in two of the groups of eight the row is written in.
      {"a sprite on a few columns",
       [&] {
         hideAllSprites();
         sprite(0, 12, 0, 0, 0, false);
         ppu->vram[0] = 0x00FF;
         setCgram(129, 31, 0, 0);
         w(0x2C, 0x10);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppu_reset(ppu);
    ppu->evenFrame = true;  // line 1 in row 0
    w(0x00, 0x0F);
    setCgram(0, 7, 8, 9);
    ppu_runLine(ppu, 1);
    c.between();
    ppu_runLine(ppu, 1);
    // Pixel by pixel over what the line left, the unused bytes kept as they are.
    std::vector<uint8_t> row(ppu->pixelBuffer, ppu->pixelBuffer + 2048);
    for (int x = 0; x < 256; x++) ppu_handlePixel(ppu, x, 1);
    int mismatches = 0;
    for (int i = 0; i < 2048; i++) mismatches += row[i] != ppu->pixelBuffer[i];
    EXPECT_EQ(mismatches, 0);
  }
}

// A line of colour math with the fixed colour drawn again from the same main screen
// colours is composed again when anything else the math looks at has changed.
TEST_F(PpuRenderTest, ALineOfFixedColourMathIsComposedAgainWhenItsMathWouldDiffer) {
  struct Case {
    const char* name;
    std::function<void()> between;
  } cases[] = {
      {"fixed colour", [&] { w(0x32, 0x20 | 9); }},
      {"subtract", [&] { w(0x31, 0xA1); }},
      {"halve", [&] { w(0x31, 0x61); }},
      {"layers", [&] { w(0x31, 0x20); }},
      {"prevention", [&] { w(0x30, 0x20); }},
      {"clip", [&] { w(0x30, 0x50); }},
      {"colour window", [&] { w(0x27, 100); }},
      {"the backdrop behind the same colour", [&] { w(0x2C, 0x00); }},
      {"sub screen", [&] { w(0x30, 0x12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRegisters();
    bg1Plain(0x0001);
    solidTile(0x1010, 4, 1);
    setCgram(0, 10, 10, 10);
    setCgram(1, 10, 10, 10);
    w(0x2C, 0x01);
    w(0x25, 0x20);  // colour window: window 1
    w(0x26, 50);
    w(0x27, 60);
    w(0x30, 0x10);  // math only inside the colour window
    w(0x31, 0x01);
    w(0x32, 0xE0 | 4);
    ppu_runLine(ppu, 1);
    c.between();
    EXPECT_EQ(mismatchesWithPixelPath(1), 0);
  }
}

TEST_F(PpuRenderTest, OutputRowsFormatsAndFourthByte) {
  setCgram(0, 1, 2, 3);
  ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatXBGR);
  ppu->evenFrame = false;
  ppu_runLine(ppu, 2);
  const uint8_t* p = ppu->pixelBuffer + (2 + 238) * 2048;
  EXPECT_EQ(p[0], (3 << 3) | 0);
  EXPECT_EQ(p[1], 2 << 3);
  EXPECT_EQ(p[2], 1 << 3);
  EXPECT_EQ(p[3], 0);
  ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatBGRX);
  ppu->evenFrame = true;
  ppu_runLine(ppu, 239);
  p = ppu->pixelBuffer + 238 * 2048;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 3 << 3);
  EXPECT_EQ(p[3], 1 << 3);
  EXPECT_EQ(p[2044], 0);
  EXPECT_EQ(p[2047], 1 << 3);
}

// After a change of format the byte a pixel leaves unused is where a colour byte was:
// drawing on keeps it, as it keeps the 0 a fresh picture holds there.
TEST_F(PpuRenderTest, FormatChangeKeepsTheUnusedBytes) {
  auto level = [](int c) { return (c << 3) | (c >> 2); };
  ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatXBGR);
  setCgram(0, 1, 2, 3);
  ppu_runLine(ppu, 1);
  const uint8_t* p = ppu->pixelBuffer;
  EXPECT_EQ(p[0], level(3));
  EXPECT_EQ(p[3], 0);
  ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatBGRX);
  setCgram(0, 4, 5, 6);
  for (bool math : {false, true}) {
    SCOPED_TRACE(math);
    w(0x31, math ? 0x20 : 0x00);  // backdrop math with the fixed colour (0): the composing path
    ppu_runLine(ppu, 1);
    for (int i : {0, 4, 2044}) {
      EXPECT_EQ(p[i], level(3)) << i;  // blue of the earlier format, kept
      EXPECT_EQ(p[i + 1], level(6)) << i;
      EXPECT_EQ(p[i + 3], level(4)) << i;
    }
  }
}

TEST_F(PpuRenderTest, LinesOutsideThePictureAreIgnored) {
  setCgram(0, 31, 31, 31);
  std::vector<uint8_t> before(ppu->pixelBuffer, ppu->pixelBuffer + ppu_pixelBufferSize);
  for (int line : {-1, 0, 240, 1000}) ppu_runLine(ppu, line);
  ppu_handlePixel(ppu, 256, 5);
  ppu_handlePixel(ppu, -1, 5);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), ppu->pixelBuffer));
}

TEST_F(PpuRenderTest, SpritePositionsAndRowWrap) {
  hideAllSprites();
  w(0x01, 0x60);  // 16 small, 32 large; tiles at $0000
  for (int t = 0; t < 0x40; t++) solidTile(t * 16, 4, 1 + (t >> 4));
  w(0x2C, 0x10);
  // 16-pixel sprite at X = 500 covers columns 0-3.
  sprite(0, 500, 10, 0, 0x30, false);
  EXPECT_EQ(objColumns(12), (std::vector<int>{0, 1, 2, 3}));
  // At X = 497 it shows in column 0 alone; at 496 it is on no line and not counted.
  sprite(0, 497, 10, 0, 0x30, false);
  EXPECT_EQ(objColumns(12), (std::vector<int>{0}));
  for (int n = 1; n <= 32; n++) sprite(n, 40 + 8 * (n % 4), 10, 0, 0x30, false);
  sprite(0, 496, 10, 0, 0x30, false);
  ppu->rangeOver = false;
  objColumns(12);
  EXPECT_FALSE(ppu->rangeOver);
  sprite(0, 497, 10, 0, 0x30, false);
  objColumns(12);
  EXPECT_TRUE(ppu->rangeOver);
  hideAllSprites();
  // 32-pixel sprite at Y = $F0 shows its rows 16-31 on lines 1-16.
  hideAllSprites();
  sprite(0, 40, 0xF0, 0x00, 0x00, true);
  EXPECT_EQ(objColumns(1).size(), 32u);
  EXPECT_EQ(objColumns(16).size(), 32u);
  EXPECT_TRUE(objColumns(17).empty());
  // Row 16 of a sprite with tile 0 is tile row 2: tile $20.
  ppu_runLine(ppu, 1);
  EXPECT_EQ(ppu->objPixelBuffer[40], 128 + 3);
  ppu_runLine(ppu, 9);
  EXPECT_EQ(ppu->objPixelBuffer[40], 128 + 4);
  // Moved through the sprite table's port between two lines: the next line finds it
  // where it is now.
  w(0x02, 0x00);
  w(0x03, 0x00);
  w(0x04, 40);
  w(0x04, 100);
  EXPECT_TRUE(objColumns(1).empty());
  EXPECT_EQ(objColumns(101).size(), 32u);
}

// Which sprites a line finds, for Y all round the 256 rows (those that wrap past the
// bottom too) and scan starts on and off a multiple of eight sprites: 24 sprites in
// random slots, each in columns of its own, against their rows worked out one by one.
TEST_F(PpuRenderTest, SpritesFoundOnEveryLine) {
  std::mt19937 rng(7);
  w(0x01, 0x00);
  solidTile(0, 4, 1);
  w(0x2C, 0x10);
  for (uint8_t start : {0x00, 0x10, 0x05}) {
    SCOPED_TRACE(int(start));
    w(0x02, start);
    w(0x03, 0x80);  // priority rotation from the OAM address
    for (int round = 0; round < 4; round++) {
      hideAllSprites();
      std::vector<int> slots(128);
      for (int n = 0; n < 128; n++) slots[n] = n;
      std::shuffle(slots.begin(), slots.end(), rng);
      int ys[24];
      for (int k = 0; k < 24; k++) {
        ys[k] = static_cast<int>(rng() % 256);
        sprite(slots[k], 10 * k, ys[k], 0, 0, false);
      }
      for (int line = 1; line <= 224; line++) {  // the hidden sprites show below
        std::vector<int> want;
        for (int k = 0; k < 24; k++) {
          if (((line - 1 - ys[k]) & 0xFF) >= 8) continue;
          for (int c = 0; c < 8; c++) want.push_back(10 * k + c);
        }
        ASSERT_EQ(objColumns(line), want) << "line " << line;
      }
    }
  }
}

// The renderer carries each line's set of sprites over to the next line, and scans a
// sprite table that keeps changing within a frame line by line. Down whole frames, with
// the sprite table (both its tables, through the port), the size setting and sprite interlace
// changed between lines now and then and lines skipped under forced blank, every line
// must find what a renderer that has seen no line before finds.
TEST_F(PpuRenderTest, SpritesCarriedFromLineToLineFollowEveryChange) {
  std::mt19937 rng(2104);
  for (int t = 0; t < 0x100; t++) solidTile(t * 16, 4, 1 + (t & 7));
  Ppu* fresh = static_cast<Ppu*>(std::malloc(sizeof(Ppu)));
  for (int frame = 0; frame < 6; frame++) {
    SCOPED_TRACE(frame);
    w(0x02, 0x00);
    w(0x03, 0x00);
    // Every other frame crowds the sprites onto the top lines, past 32 on a line.
    for (int i = 0; i < 544; i++) {
      bool y = i < 512 && i % 4 == 1;
      w(0x04, static_cast<uint8_t>(y && frame % 2 ? rng() % 40 : rng()));
    }
    w(0x01, static_cast<uint8_t>(rng() & 0xE0));
    w(0x33, static_cast<uint8_t>(rng() & 2));
    w(0x02, static_cast<uint8_t>(rng()));
    w(0x03, static_cast<uint8_t>(rng() & 0x80));  // the scan's first sprite, or none
    ppu_handleFrameStart(ppu);
    for (int line = 1; line <= 239; line++) {
      switch (rng() % 16) {
        case 0: {  // one byte of the low or the high table
          bool high = rng() & 1;
          w(0x02, static_cast<uint8_t>(rng()));
          w(0x03, high);
          if (!high) w(0x04, static_cast<uint8_t>(rng()));
          w(0x04, static_cast<uint8_t>(rng()));
          break;
        }
        case 1: w(0x01, static_cast<uint8_t>(rng() & 0xE0)); break;
        case 2: w(0x33, static_cast<uint8_t>(rng() & 2)); break;
        case 3:
          w(0x00, 0x80);
          ppu_runLine(ppu, line++);
          w(0x00, 0x0F);
          break;
        default: break;
      }
      if (line > 239) break;
      std::fill(std::begin(ppu->objPixelBuffer), std::end(ppu->objPixelBuffer), 0);
      std::memcpy(fresh, ppu, sizeof(Ppu));
      ppu_evaluateSprites(ppu, line);
      fresh->line.spritesStale = true;
      fresh->line.spriteLine = 0;
      fresh->line.spriteGathers = 0;
      ppu_evaluateSprites(fresh, line);
      ASSERT_TRUE(std::equal(std::begin(ppu->objPixelBuffer), std::end(ppu->objPixelBuffer),
                             std::begin(fresh->objPixelBuffer)))
          << "line " << line;
      ASSERT_TRUE(std::equal(std::begin(ppu->objPriorityBuffer), std::end(ppu->objPriorityBuffer),
                             std::begin(fresh->objPriorityBuffer)))
          << "line " << line;
      ASSERT_EQ(ppu->rangeOver, fresh->rangeOver) << "line " << line;
      ASSERT_EQ(ppu->timeOver, fresh->timeOver) << "line " << line;
    }
  }
  std::free(fresh);
}

// What the renderer keeps between lines (the sprites of each line, the window areas, the
// columns sprite pixels lie in) belongs to the state it was kept for: a picture unit that
// has drawn another picture draws the line after a loaded state as the saved one does.
TEST_F(PpuRenderTest, ALoadedStateDrawsItsOwnSpritesAndWindows) {
  bg1Plain(0x0001);
  solidTile(0x1000 + 16, 4, 3);
  solidTile(0x2000 + 16, 4, 1);
  setCgram(3, 31, 0, 0);
  setCgram(128 + 1, 0, 31, 0);
  Ppu* other = ppu_init(snes);
  ppu_reset(other);
  std::memcpy(other->vram, ppu->vram, sizeof(ppu->vram));
  std::memcpy(other->cgram, ppu->cgram, sizeof(ppu->cgram));
  // BG1 windowed from `left` to 150; sprites 0 and 1 at X 60 and 120 and the given Y.
  auto scene = [](Ppu* p, int y0, int y1, int left) {
    const uint8_t writes[][2] = {{0x00, 0x0F}, {0x01, 0x01}, {0x2C, 0x11}, {0x2E, 0x01}, {0x23, 0x02},
                                 {0x26, static_cast<uint8_t>(left)}, {0x27, 150}, {0x02, 0}, {0x03, 0},
                                 {0x04, 60}, {0x04, static_cast<uint8_t>(y0)}, {0x04, 1}, {0x04, 0x30},
                                 {0x04, 120}, {0x04, static_cast<uint8_t>(y1)}, {0x04, 1}, {0x04, 0x30}};
    for (const auto& wr : writes) ppu_write(p, wr[0], wr[1]);
  };
  scene(ppu, 42, 50, 100);  // sprite 0 ends on line 50, sprite 1 starts on line 51
  ppu_runLine(ppu, 50);
  ASSERT_NE(ppu->objPixelBuffer[60], 0);
  StateHandler* sh = sh_init(true, nullptr, 0);
  ppu_handleState(ppu, sh);
  std::vector<uint8_t> image(sh->data, sh->data + sh->offset);
  sh_free(sh);
  scene(other, 90, 90, 20);
  ppu_runLine(other, 50);
  sh = sh_init(false, image.data(), static_cast<int>(image.size()));
  ppu_handleState(other, sh);
  sh_free(sh);
  ppu_runLine(ppu, 51);
  ppu_runLine(other, 51);
  ASSERT_NE(ppu->objPixelBuffer[120], 0);
  const uint8_t* row = ppu->pixelBuffer + 50 * 2048;  // the even field's row of line 51
  const uint8_t* otherRow = other->pixelBuffer + 50 * 2048;
  EXPECT_TRUE(std::equal(row, row + 2048, otherRow));
  EXPECT_TRUE(std::equal(std::begin(ppu->objPixelBuffer), std::end(ppu->objPixelBuffer),
                         std::begin(other->objPixelBuffer)));
  ppu_free(other);
}

// Size settings 6 and 7 draw rectangles: every line of the sprite is its full width, it
// ends after its height, and its lowest line shows the tile row of that height.
TEST_F(PpuRenderTest, RectangularSpriteSizes) {
  struct Shape {
    int setting;
    bool large;
    int width, height;
  };
  const Shape shapes[] = {{6, false, 16, 32}, {6, true, 32, 64}, {7, false, 16, 32}, {7, true, 32, 32}};
  for (int t = 0; t < 0x80; t++) solidTile(t * 16, 4, 1 + (t >> 4));
  w(0x2C, 0x10);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "setting " << s.setting << (s.large ? " large" : " small"));
    hideAllSprites();
    w(0x01, static_cast<uint8_t>(s.setting << 5));
    sprite(0, 40, 20, 0, 0, s.large);
    std::vector<int> cols = objColumns(21);
    ASSERT_EQ(cols.size(), static_cast<size_t>(s.width));
    EXPECT_EQ(cols.front(), 40);
    EXPECT_EQ(objColumns(20 + s.height).size(), static_cast<size_t>(s.width));
    EXPECT_EQ(ppu->objPixelBuffer[40 + s.width - 1], 128 + 1 + (s.height - 1) / 8);
    EXPECT_TRUE(objColumns(21 + s.height).empty());
  }
}

TEST_F(PpuRenderTest, SpritePriorityBetweenSprites) {
  hideAllSprites();
  w(0x01, 0x00);
  solidTile(0x10, 4, 5);
  solidTile(0x20, 4, 9);
  w(0x2C, 0x10);
  setCgram(128 + 5, 31, 0, 0);
  setCgram(128 + 16 + 9, 0, 31, 0);
  sprite(3, 10, 20, 1, 0x20, false);   // found first: drawn over the later one
  sprite(7, 14, 20, 2, 0x32, false);   // palette 1, priority 3
  ppu_runLine(ppu, 22);
  EXPECT_EQ(ppu->objPixelBuffer[12], 128 + 5);
  EXPECT_EQ(ppu->objPriorityBuffer[12], 2);
  EXPECT_EQ(ppu->objPixelBuffer[18], 128 + 16 + 9);
  EXPECT_EQ(ppu->objPixelBuffer[17], 128 + 5);
  EXPECT_EQ(ppu->objPixelBuffer[22], 0);
  EXPECT_EQ(outRgb(12, 22), rgb15(31, 0, 0));
}

TEST_F(PpuRenderTest, SpriteRangeOverAndScanStart) {
  hideAllSprites();
  w(0x01, 0x00);
  solidTile(0x10, 4, 1);
  for (int n = 0; n < 33; n++) sprite(n, n * 7, 50, 1, 0, false);
  std::vector<int> cols = objColumns(52);
  EXPECT_TRUE(ppu->rangeOver);
  EXPECT_EQ(cols.back(), 31 * 7 + 7);  // sprite 32 (the 33rd) is not drawn
  // With priority rotation from OAM address $10 the scan begins at sprite 8 and wraps.
  ppu->rangeOver = false;
  w(0x02, 0x10);
  w(0x03, 0x80);
  cols = objColumns(52);
  EXPECT_TRUE(ppu->rangeOver);
  EXPECT_EQ(cols.back(), 32 * 7 + 7);
  EXPECT_EQ(ppu->objPixelBuffer[7 * 7 + 3], 0);  // sprite 7 would be the 33rd found
  EXPECT_NE(ppu->objPixelBuffer[0], 0);
}

TEST_F(PpuRenderTest, SpriteTimeOver) {
  hideAllSprites();
  w(0x01, 0x20);  // 8 small, 32 large
  for (int t = 0; t < 0x80; t++) solidTile(t * 16, 4, 1 + (t & 3));
  for (int n = 0; n < 9; n++) sprite(n, n * 24, 100, 0, 0, true);
  ppu_runLine(ppu, 101);
  EXPECT_TRUE(ppu->timeOver);
  EXPECT_FALSE(ppu->rangeOver);
  // The first found sprite, drawn last, lost its two rightmost slices; the second covers
  // from column 24 on.
  for (int x = 0; x < 16; x++) EXPECT_NE(ppu->objPixelBuffer[x], 0) << x;
  for (int x = 16; x < 24; x++) EXPECT_EQ(ppu->objPixelBuffer[x], 0) << x;
  EXPECT_EQ(ppu->objPixelBuffer[24], 128 + 1);
  EXPECT_EQ(r(0x3E) & 0xC0, 0x80);
}

TEST_F(PpuRenderTest, SpriteColourMathOnlyForHighPalettes) {
  hideAllSprites();
  w(0x01, 0x00);
  solidTile(0x10, 4, 1);
  w(0x2C, 0x10);
  w(0x31, 0x10);  // math on OBJ
  w(0x32, 0xE0 | 10);
  setCgram(128 + 2 * 16 + 1, 5, 5, 5);
  setCgram(128 + 4 * 16 + 1, 5, 5, 5);
  sprite(0, 0, 0, 1, 2 << 1, false);
  sprite(1, 100, 0, 1, 4 << 1, false);
  ppu_runLine(ppu, 2);
  EXPECT_EQ(outRgb(3, 2), rgb15(5, 5, 5));
  EXPECT_EQ(outRgb(103, 2), rgb15(15, 15, 15));
}

TEST_F(PpuRenderTest, BackgroundScrollTilesAndPalettes) {
  // Mode 1, BG1: tile 1 column 0 has pixel pattern bit 4 set in row (y & 7).
  bg1Plain(0x0000);
  ppu->vram[0] = 0x0001 | (3 << 10);  // map column 0: tile 1, palette 3
  for (int row = 0; row < 8; row++) ppu->vram[0x1010 + row] = row == 5 ? 0x0010 : 0;
  w(0x2C, 0x01);
  w(0x0D, 3);
  w(0x0D, 0);
  w(0x0E, 2);
  w(0x0E, 0);
  ppu_runLine(ppu, 3);  // Y = 3 + 2 = 5
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 3, 0, 0, false), 1 + 3 * 16);
  EXPECT_EQ(ppu_getBgIndex(ppu, 1, 3, 0, 0, false), 0);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 4, 0, 0, false), 0);
  // The entry's priority bit decides which priority shows it.
  ppu->vram[0] |= 0x2000;
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 3, 0, 0, false), 0);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 3, 0, 1, false), 1 + 3 * 16);
  // Mode 0: each background has its own 32 colours.
  w(0x05, 0x00);
  w(0x09, 0x10);  // BG3 map at $1000
  w(0x0C, 0x03);  // BG3 tiles at $3000
  ppu->vram[0x1000] = 0x0001 | (2 << 10);
  for (int row = 0; row < 8; row++) ppu->vram[0x3008 + row] = 0x0080;
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 2, 0, false), 73);
}

// A line whose tiles all have one priority draws nothing at the other, though the line
// before drew tiles of both: with tile rows that repeat along the line and with a
// different one in every column.
TEST_F(PpuRenderTest, ALineOfOnePriorityAfterOneOfBoth) {
  for (bool distinct : {false, true}) {
    SCOPED_TRACE(distinct);
    bg1Plain(0x0000);
    for (int i = 0x1000; i < 0x1400; i++) ppu->vram[i] = 0xFFFF;  // tiles 0-63 opaque
    for (int c = 0; c < 32; c++) {
      int tile = distinct ? 1 + c : 1 + (c & 1);
      int palette = distinct ? c % 5 : c & 1;
      ppu->vram[c] = static_cast<uint16_t>(tile | (c & 1) << 13 | palette << 10);  // map row 0: both
      ppu->vram[32 + c] = static_cast<uint16_t>(tile | (palette ^ 1) << 10);      // map row 1: low only
    }
    for (int i = 0; i < 256; i++) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421 + 1);
    ppu_videoMemoryWritten(ppu);
    w(0x2C, 0x01);
    w(0x0D, 3);  // scrolled by 3: the first tile is cut
    w(0x0D, 0);
    for (int line = 6; line <= 9; line++) {
      SCOPED_TRACE(line);
      // As indexes first, over what the line before left as colours.
      EXPECT_EQ(mismatchesWithPixelPath(line, {1000, 0}), 0);
    }
  }
}

TEST_F(PpuRenderTest, BackgroundMapSizesAndBigTiles) {
  bg1Plain(0x0000);
  w(0x07, 0x03);  // 64x64 map
  w(0x2C, 0x01);
  struct Case {
    int hScroll, vScroll;
    int mapWord;
  } cases[] = {{0, 0, 0x000}, {256, 0, 0x400}, {0, 256, 0x800}, {256, 256, 0xC00}, {264, 264, 0xC21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapWord);
    for (int i = 0; i < 0x1000; i++) ppu->vram[i] = 0;
    ppu->vram[c.mapWord] = 0x0002;
    solidTile(0x1000 + 32, 4, 7);
    ppu->bgLayer[0].hScroll = static_cast<uint16_t>(c.hScroll);
    ppu->bgLayer[0].vScroll = static_cast<uint16_t>((c.vScroll - 1) & 0x3FF);
    EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 0, 0, false), 7);
  }
  // 16x16 tiles: the four quarters are tiles n, n+1, n+16, n+17 (flips swap them).
  w(0x07, 0x00);
  w(0x05, 0x11);
  for (int i = 0; i < 0x1000; i++) ppu->vram[i] = 0;
  ppu->bgLayer[0].hScroll = ppu->bgLayer[0].vScroll = 0;
  ppu->vram[0] = 0x0004;
  solidTile(0x1000 + 16 * 4, 4, 1);
  solidTile(0x1000 + 16 * 5, 4, 2);
  solidTile(0x1000 + 16 * 20, 4, 3);
  solidTile(0x1000 + 16 * 21, 4, 4);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 0, 0, false), 1);
  EXPECT_EQ(ppu_getBgIndex(ppu, 8, 1, 0, 0, false), 2);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 9, 0, 0, false), 3);
  EXPECT_EQ(ppu_getBgIndex(ppu, 15, 15, 0, 0, false), 4);
  ppu->vram[0] = 0xC004;
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 0, 0, false), 4);
}

TEST_F(PpuRenderTest, Mosaic) {
  bg1Plain(0x0000);
  // Tile 0: each column a different colour, each row likewise through the palette.
  for (int row = 0; row < 8; row++) {
    ppu->vram[0x1000 + row] = 0xAA55;
    ppu->vram[0x1008 + row] = static_cast<uint16_t>(row & 1 ? 0x00FF : 0);
  }
  w(0x2C, 0x01);
  snes->vPos = 3;
  w(0x06, 0x31);  // size 4, BG1, start line 3
  ppu_runLine(ppu, 5);
  for (int x = 0; x < 16; x++) {
    // Every column takes the pixel of its block's first column, every line that of line 3.
    EXPECT_EQ(ppu_getBgIndex(ppu, x, 5, 0, 0, false), ppu_getBgIndex(ppu, x & ~3, 3, 0, 0, false)) << x;
    EXPECT_EQ(ppu_getBgIndex(ppu, x, 6, 0, 0, false), ppu_getBgIndex(ppu, x & ~3, 3, 0, 0, false)) << x;
    EXPECT_EQ(ppu_getBgIndex(ppu, x, 7, 0, 0, false), ppu_getBgIndex(ppu, x & ~3, 7, 0, 0, false)) << x;
  }
  // Column 1 of line 5 shows pixel 1 of row 5; under mosaic pixel 0 of row 3.
  w(0x06, 0x00);
  EXPECT_EQ(ppu_getBgIndex(ppu, 1, 5, 0, 0, false), 4 + 1);
  w(0x06, 0x31);
  EXPECT_EQ(ppu_getBgIndex(ppu, 1, 5, 0, 0, false), 4 + 2);
  EXPECT_EQ(ppu_getBgIndex(ppu, 1, 4, 0, 0, false), 4 + 2);
  EXPECT_EQ(ppu_getBgIndex(ppu, 1, 2, 0, 0, false), 4 + 2);  // above the start line the remainder is negative
}

TEST_F(PpuRenderTest, OffsetPerTile) {
  // Mode 2: BG1 map at $0000, BG3 (offsets) map at $0400, BG1 tiles at $1000.
  w(0x05, 0x02);
  w(0x07, 0x00);
  w(0x09, 0x04);
  w(0x0B, 0x01);
  for (int i = 0; i < 0x800; i++) ppu->vram[i] = 0;
  // BG1 map row 0: column n holds tile n (1-31); tile n is colour n & 15 (4 bit).
  for (int n = 1; n < 32; n++) {
    ppu->vram[n] = static_cast<uint16_t>(n);
    solidTile(0x1000 + n * 16, 4, n & 15);
  }
  // BG3 column 0: H offset 64 valid for BG1; row 1 (V): offset 16 valid for BG1.
  ppu->vram[0x400] = 0x2000 | 64;
  ppu->vram[0x420] = 0x2000 | 16;
  // Column 0 never uses offsets.
  EXPECT_EQ(ppu_getBgIndex(ppu, 3, 1, 0, 0, false), 0);
  // Column 1: X = 64 + 8 -> map column 9 ; Y = line + 16 -> map row 2, column 9.
  ppu->vram[64 + 9] = 5;
  solidTile(0x1000 + 5 * 16, 4, 11);
  EXPECT_EQ(ppu_getBgIndex(ppu, 9, 1, 0, 0, false), 11);
  // Without the valid bit for BG2 the BG2 layer is unaffected.
  w(0x08, 0x00);
  w(0x0B, 0x11);
  EXPECT_EQ(ppu_getBgIndex(ppu, 9, 1, 1, 0, false), 1);
  // Mode 4: a word with bit 15 is a vertical offset; X stays.
  w(0x05, 0x04);
  ppu->vram[0x400] = 0xA000 | 16;
  EXPECT_EQ(ppu_getBgIndex(ppu, 9, 1, 1, 0, false), ppu_getPixelForBgLayer(ppu, 9, 1, 1, 0));
  int x = 9, y = 1;
  ppu_handleOPT(ppu, 0, &x, &y);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(y, 17);
  ppu->vram[0x400] = 0xA005;
  x = 9;
  y = 1;
  ppu_handleOPT(ppu, 0, &x, &y);
  EXPECT_EQ(y, 6);
  ppu->vram[0x400] = 0x2000 | 64;
  x = 9;
  y = 1;
  ppu_handleOPT(ppu, 0, &x, &y);
  EXPECT_EQ(x, 64 + 8 + 1);
  EXPECT_EQ(y, 1);
}

TEST_F(PpuRenderTest, Mode7WrapAndFill) {
  w(0x05, 0x07);
  w(0x2C, 0x01);
  // Identity matrix.
  w(0x1B, 0x00);
  w(0x1B, 0x01);
  w(0x1E, 0x00);
  w(0x1E, 0x01);
  // Map: tile (col + row) & 255 at every position; tile t pixel (r, c) = t + c + 1.
  for (int row = 0; row < 128; row++) {
    for (int col = 0; col < 128; col++) ppu->vram[row * 128 + col] = static_cast<uint16_t>((row + col) & 0xFF);
  }
  for (int t = 0; t < 256; t++) {
    for (int p = 0; p < 64; p++) {
      uint16_t& word = ppu->vram[t * 64 + p];
      word = static_cast<uint16_t>((word & 0xFF) | (((t + (p & 7) + 1) & 0xFF) << 8));
    }
  }
  auto pixelAt = [&](int mx, int my) {
    int tile = ppu->vram[((my >> 3) & 127) * 128 + ((mx >> 3) & 127)] & 0xFF;
    return ppu->vram[tile * 64 + (my & 7) * 8 + (mx & 7)] >> 8;
  };
  ppu_calculateMode7Starts(ppu, 20);
  for (int x : {0, 7, 8, 100, 255}) EXPECT_EQ(ppu_getPixelForMode7(ppu, x, 0, 0), pixelAt(x, 20)) << x;
  // Scroll the view 1000 pixels right: map pixel 1000 + x, beyond the 1024 map from x = 24.
  w(0x0D, 1000 & 0xFF);
  w(0x0D, 1000 >> 8);
  int tile0 = ppu->vram[(20 & 7) * 8 + (1040 & 7)] >> 8;
  struct Case {
    uint8_t setting;  // $211A
    int outside;
  } cases[] = {{0x00, pixelAt(1040, 20)}, {0x80, 0}, {0xC0, tile0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.setting));
    w(0x1A, c.setting);
    ppu_calculateMode7Starts(ppu, 20);
    EXPECT_EQ(ppu_getPixelForMode7(ppu, 10, 0, 0), pixelAt(1010, 20));
    EXPECT_EQ(ppu_getPixelForMode7(ppu, 40, 0, 0), c.outside);
  }
  // Flips mirror the screen coordinates.
  w(0x0D, 0);
  w(0x0D, 0);
  w(0x1A, 0x03);
  ppu_calculateMode7Starts(ppu, 20);
  EXPECT_EQ(ppu_getPixelForMode7(ppu, 10, 0, 0), pixelAt(245, 235));
  // EXTBG: BG2 takes bit 7 as its priority and the low 7 bits as its colour.
  w(0x1A, 0x00);
  ppu_calculateMode7Starts(ppu, 20);
  int tile = ppu->vram[(20 >> 3) * 128 + (130 >> 3)] & 0xFF;
  uint16_t& word = ppu->vram[tile * 64 + (20 & 7) * 8 + (130 & 7)];
  word = static_cast<uint16_t>((word & 0xFF) | 0x8500);
  EXPECT_EQ(ppu_getPixelForMode7(ppu, 130, 0, 0), 0x85);
  EXPECT_EQ(ppu_getPixelForMode7(ppu, 130, 1, 1), 0x05);
  EXPECT_EQ(ppu_getPixelForMode7(ppu, 130, 1, 0), 0);
}

TEST_F(PpuRenderTest, HiresTakesLeftPixelFromSubScreen) {
  w(0x05, 0x05);
  w(0x07, 0x00);
  w(0x0B, 0x01);
  for (int i = 0; i < 0x400; i++) ppu->vram[i] = 0;
  ppu->vram[0] = 0x0001;  // 16-wide tile: tiles 1 (left half) and 2 (right half)
  for (int row = 0; row < 8; row++) {
    ppu->vram[0x1010 + row] = 0x00AA;  // tile 1: alternating 1 and 0, 4 bit
    ppu->vram[0x1020 + row] = 0x0055;
  }
  setCgram(1, 31, 31, 31);
  setCgram(0, 0, 0, 0);
  w(0x2C, 0x01);
  w(0x2D, 0x01);
  ppu_runLine(ppu, 1);
  // Console pixel 0: sub reads map column 0 (set), main column 1 (clear).
  EXPECT_EQ(outRgb(0, 1, 0), rgb15(31, 31, 31));
  EXPECT_EQ(outRgb(0, 1, 1), rgb15(0, 0, 0));
  EXPECT_EQ(ppu_getBgIndex(ppu, 4, 1, 0, 0, true), 0);
  EXPECT_EQ(ppu_getBgIndex(ppu, 4, 1, 0, 0, false), 1);
  // With mosaic both screens read the even column.
  w(0x06, 0x01);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 0, 0, false), 1);
  EXPECT_EQ(ppu_getBgIndex(ppu, 0, 1, 0, 0, true), 1);
}

TEST_F(PpuRenderTest, InterlaceDoublesLinesPerField) {
  // Mode 5, BG1 (4 bit, 16 wide): tile 0 row r has colour r + 1 in its leftmost pixel.
  w(0x05, 0x05);
  w(0x07, 0x00);
  w(0x0B, 0x01);
  for (int i = 0; i < 0x400; i++) ppu->vram[i] = 0;
  for (int row = 0; row < 8; row++) {
    int c = row + 1;
    ppu->vram[0x1000 + row] = static_cast<uint16_t>((c & 1 ? 0x80 : 0) | (c & 2 ? 0x8000 : 0));
    ppu->vram[0x1008 + row] = static_cast<uint16_t>((c & 4 ? 0x80 : 0) | (c & 8 ? 0x8000 : 0));
  }
  struct Case {
    bool interlace, even, mosaic;
    int line, expected;
  } cases[] = {
      {false, true, false, 2, 3},  {true, true, false, 2, 5},  {true, false, false, 2, 6},
      {true, false, false, 3, 8},  {true, false, true, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interlace << c.even << c.mosaic << " line " << c.line);
    w(0x33, c.interlace ? 0x01 : 0x00);
    w(0x06, c.mosaic ? 0x01 : 0x00);
    ppu->evenFrame = c.even;
    EXPECT_EQ(ppu_getBgIndex(ppu, 0, c.line, 0, 0, true), c.expected);
  }
  // Sprites in interlace are half as high; each field shows every other row.
  hideAllSprites();
  w(0x06, 0x00);
  w(0x33, 0x02);
  w(0x01, 0x00);
  for (int row = 0; row < 8; row++) ppu->vram[0x10 + row] = static_cast<uint16_t>(row & 1 ? 0x0080 : 0x8000);
  sprite(0, 0, 10, 1, 0, false);
  ppu->evenFrame = true;
  ppu_runLine(ppu, 12);  // row 1, doubled to 2
  EXPECT_EQ(ppu->objPixelBuffer[0], 128 + 2);
  ppu->evenFrame = false;
  ppu_runLine(ppu, 12);  // row 3
  EXPECT_EQ(ppu->objPixelBuffer[0], 128 + 1);
  ppu_runLine(ppu, 15);  // row 4: beyond the half height
  EXPECT_EQ(ppu->objPixelBuffer[0], 0);
}

TEST_F(PpuRenderTest, DirectColour) {
  w(0x05, 0x03);
  w(0x07, 0x00);
  w(0x0B, 0x01);
  for (int i = 0; i < 0x400; i++) ppu->vram[i] = 0x0001 | (5 << 10);
  solidTile(0x1000 + 32, 8, 0xB5);  // bits: red 5, green 6, blue 2
  w(0x2C, 0x01);
  w(0x30, 0x01);
  ppu_runLine(ppu, 1);
  // palette 5 = bits 8 and 10: red +2, blue +4.
  EXPECT_EQ(outRgb(0, 1), rgb15(5 * 4 + 2, 6 * 4, 2 * 8 + 4));
}

// The line renderer fills a per-line cache and keeps parts of it from line to line;
// composing each pixel from the direct lookups must give the same picture for any register
// and memory contents.
TEST_F(PpuRenderTest, CachedLineMatchesPixelByPixelLookups) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 160; round++) {
    SCOPED_TRACE(round);
    for (auto& v : ppu->vram) v = static_cast<uint16_t>(rng());
    // Now and then VRAM from three words only: map entries that repeat, and alternate
    // between two, along a line.
    if (round % 5 == 2) {
      const uint16_t few[3] = {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng())};
      for (auto& v : ppu->vram) v = few[rng() % 3];
    }
    for (auto& v : ppu->cgram) v = static_cast<uint16_t>(rng());
    for (auto& v : ppu->oam) v = static_cast<uint16_t>(rng());
    for (auto& v : ppu->highOam) v = static_cast<uint8_t>(rng());
    oamWritten();
    for (int adr = 0x01; adr <= 0x33; adr++) {
      if (adr == 0x04 || adr == 0x18 || adr == 0x19 || adr == 0x22) continue;
      w(static_cast<uint8_t>(adr), static_cast<uint8_t>(rng()));
    }
    w(0x05, static_cast<uint8_t>((rng() & 0xF8) | (round % 8)));
    w(0x00, static_cast<uint8_t>(rng() % 16));
    // Sparse mode-7 matrices keep the samples inside the map now and then.
    if (round % 3 == 0) {
      for (int adr = 0x1B; adr <= 0x20; adr++) {
        w(static_cast<uint8_t>(adr), static_cast<uint8_t>(rng() & 0x03));
        w(static_cast<uint8_t>(adr), static_cast<uint8_t>(rng() & 0x01));
      }
    }
    // Every fourth line without clip, colour math or hires, the renderer's plainest case.
    if (round % 4 == 1) {
      w(0x30, static_cast<uint8_t>(rng() & 0x0D));
      w(0x31, 0);
      w(0x33, static_cast<uint8_t>(rng() & ~0x08));
      if (ppu->mode == 5 || ppu->mode == 6) w(0x05, static_cast<uint8_t>(ppu->mode - 4));
    }
    ppu->evenFrame = rng() & 1;
    // A few lines in a row, with now and then a register write between them, as HDMA
    // makes them: what the renderer keeps from one line to the next must follow it.
    int line = 1 + static_cast<int>(rng() % 239);
    for (int step = 0; step < 4; step++, line = 1 + line % 239) {
      SCOPED_TRACE(step);
      if (step > 0 && rng() % 2) {
        static const uint8_t kBetweenLines[] = {0x00, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x19, 0x22,
                                                0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x32};
        uint8_t adr = kBetweenLines[rng() % std::size(kBetweenLines)];
        w(adr, static_cast<uint8_t>(adr == 0x00 ? rng() % 16 : rng()));
      }
      if (step > 0 && rng() % 4 == 0) {
        ppu->vram[rng() % 0x8000] = static_cast<uint16_t>(rng());
        ppu_videoMemoryWritten(ppu);
      }
      EXPECT_EQ(mismatchesWithPixelPath(line), 0) << "mode " << int(ppu->mode);
    }
  }
}

// A line drawn again where its map row was decoded before, after each change that leaves
// the kept row out of date, and after a scroll, which does not: the line renderer's row
// against the pixel path each time. The map and the tiles are random: every priority,
// flip and palette shows.
TEST_F(PpuRenderTest, LineDrawnAgainFollowsWhatItsMapRowChanged) {
  const int line = 20;  // map row 2: words $0040-$005F of the map at $0000
  auto mapEntryTile = [&](int column) { return ppu->vram[0x40 + column] & 0x3FF; };
  auto vramWord = [&](uint16_t v) {  // low byte, then the high one, which steps the address
    w(0x18, v & 0xFF);
    w(0x19, v >> 8);
  };
  auto tileRowsThroughPort = [&](int mode) {
    int words = mode == 3 ? 32 : 16;  // BG1 at 8 or 4 bits a pixel
    w(0x15, 0x80);
    setVramAddress(static_cast<uint16_t>(0x1000 + mapEntryTile(5) * words));
    for (int i = 0; i < words; i++) vramWord(static_cast<uint16_t>(0x5A3C + i * 0x0101));
  };
  auto paletteThroughPort = [&](int entry) {
    w(0x21, static_cast<uint8_t>(entry));
    w16(0x22, 0x7C1F);
  };
  struct Change {
    const char* name;
    int mode;
    std::function<void()> apply;
    uint16_t entryBits = 0;  // set in every entry of the row before it is drawn
  };
  const Change changes[] = {
      {"map entry through the port", 1, [&] {
         w(0x15, 0x80);
         setVramAddress(0x45);
         vramWord(static_cast<uint16_t>(ppu->vram[0x45] ^ 0xE007));
       }},
      {"tile rows through the port", 1, [&] { tileRowsThroughPort(1); }},
      {"palette through the port", 1, [&] { for (int e = 1; e < 128; e += 7) paletteThroughPort(e); }},
      {"upper palette at 8 bits a pixel", 3, [&] { for (int e = 129; e < 256; e += 5) paletteThroughPort(e); }},
      // The entries' palette bits name no palette at 8 bits: the row reads the whole one.
      {"palette at 8 bits a pixel, no entry naming palette 0", 3,
       [&] { for (int e = 1; e < 256; e += 9) paletteThroughPort(e); }, 0x0C00},
      {"tile rows at 8 bits a pixel", 3, [&] { tileRowsThroughPort(3); }},
      {"memory written around the ports", 1, [&] {
         for (int c = 0; c < 32; c++) ppu->vram[0x40 + c] = static_cast<uint16_t>(ppu->vram[0x40 + c] + 1);
         ppu->cgram[17] ^= 0x3DEF;
         ppu_videoMemoryWritten(ppu);
       }},
      {"state image loaded", 1, [&] {
         // Saved, then the map row drawn from other tiles, then the image loaded again.
         StateHandler* saved = sh_init(true, nullptr, 0);
         ppu_handleState(ppu, saved);
         tileRowsThroughPort(1);
         EXPECT_EQ(mismatchesWithPixelPath(line), 0);
         StateHandler* loaded = sh_init(false, saved->data, saved->offset);
         ppu_handleState(ppu, loaded);
         EXPECT_FALSE(loaded->refused);
         sh_free(loaded);
         sh_free(saved);
       }},
      {"tile base", 1, [&] { w(0x0B, 0x02); }},
      {"map base", 1, [&] { w(0x07, 0x04); }},
      {"wider map", 1, [&] { w(0x07, 0x01); }},
      {"taller map", 1, [&] { w(0x07, 0x02); }},
      {"16-pixel tiles", 1, [&] { w(0x05, 0x11); }},
      {"BG3 in front", 1, [&] { w(0x05, 0x09); }},
      {"direct colour", 3, [&] { w(0x30, 0x01); }},
      {"horizontal scroll", 1, [&] { w16(0x0D, 0x0123); }},
      {"vertical scroll", 1, [&] { w16(0x0E, 0x0008); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    freshRegisters();
    std::mt19937 rng(4931);
    for (auto& v : ppu->vram) v = static_cast<uint16_t>(rng());
    for (auto& v : ppu->cgram) v = static_cast<uint16_t>(rng() & 0x7FFF);
    for (int col = 0; col < 32; col++) ppu->vram[0x40 + col] |= c.entryBits;
    ppu_videoMemoryWritten(ppu);
    hideAllSprites();
    w(0x05, static_cast<uint8_t>(c.mode));
    w(0x07, 0x00);
    w(0x0B, 0x01);
    w(0x2C, 0x01);
    ASSERT_EQ(mismatchesWithPixelPath(line), 0);
    c.apply();
    EXPECT_EQ(mismatchesWithPixelPath(line), 0);
  }
}

// A write through a port drops the kept map rows that read what it changes, and no others.
// Mode 1 with BG1, BG2 and BG3 on screen, each scrolled plainly and drawn as colour indexes
// and as colours over lines 1-40; after each write every line is drawn again: the rows of
// the case's choice must be decoded anew, every other one copied as kept, and each line must
// match the pixel path. BG1 and BG3 are of one parity, which once shared their rows.
TEST_F(PpuRenderTest, AWriteDropsOnlyTheKeptRowsThatReadIt) {
  constexpr int kFirst = 1, kLast = 40;
  // Maps at $0000, $0400, $0800; tiles (0-255 only) at $1000, $2000, $3000 (2 bits a pixel,
  // so $3000-$37FF); the sprites' tiles at $6000; $5000-$5FFF read by nothing.
  const uint16_t kScroll[3][2] = {{37, 5}, {300, 130}, {9, 250}};
  const int kMap[3] = {0x0000, 0x0400, 0x0800};
  // Map row of each layer on a line, 8 lines a row.
  auto mapRow = [&](int layer, int line) { return ((line + kScroll[layer][1]) & 0xFF) >> 3; };
  auto mapWordOn = [&](int layer, int line) { return kMap[layer] + 32 * mapRow(layer, line) + 7; };
  auto tileOn = [&](int layer, int line, int column) {
    return ppu->vram[kMap[layer] + 32 * mapRow(layer, line) + column] & 0xFF;
  };
  auto onClass = [&](int layer, int line, int r) {
    int y = (line + kScroll[layer][1]) & 7;
    return y == r || y == 7 - r;
  };
  auto port = [&](uint16_t adr, std::initializer_list<uint16_t> words) {
    w(0x15, 0x80);
    setVramAddress(adr);
    for (uint16_t v : words) w16(0x18, v);
  };
  auto palette = [&](int entry) {
    w(0x21, static_cast<uint8_t>(entry));
    w16(0x22, 0x1234);
  };
  // Words as a DMA's run of low-then-high pairs writes them.
  auto run = [&](uint16_t adr, int words) {
    std::vector<uint8_t> bytes(2 * words);
    for (int i = 0; i < 2 * words; i++) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    w(0x15, 0x80);
    setVramAddress(adr);
    ppu_writeVramUnits(ppu, bytes.data(), 1, 2 * words, 0b1010, 0);
  };
  struct Case {
    const char* name;
    std::function<void()> write;
    // Whether the row of `layer` on `line`, as colours or not, must be decoded anew.
    std::function<bool(int layer, int line, bool colors)> redecoded;
  };
  const int kLine = 12, kRow = 3;
  const Case cases[] = {
      {"a map word of BG1 on screen", [&] { port(static_cast<uint16_t>(mapWordOn(0, kLine)), {0x0042}); },
       [&](int layer, int line, bool) { return layer == 0 && mapRow(0, line) == mapRow(0, kLine); }},
      {"a map word of BG3 on screen", [&] { port(static_cast<uint16_t>(mapWordOn(2, kLine)), {0x2011, 0x0403}); },
       [&](int layer, int line, bool) { return layer == 2 && mapRow(2, line) == mapRow(2, kLine); }},
      {"BG2's map off screen", [&] { port(static_cast<uint16_t>(kMap[1] + 32 * mapRow(1, kLast + 24)), {1, 2, 3}); },
       [](int, int, bool) { return false; }},
      {"a tile row of BG1's on screen",
       [&] { port(static_cast<uint16_t>(0x1000 + 16 * tileOn(0, kLine, 4) + kRow), {0xA55A}); },
       [&](int layer, int line, bool) { return layer == 0 && onClass(0, line, kRow); }},
      {"a tile row of BG3's on screen",
       [&] { port(static_cast<uint16_t>(0x3000 + 8 * tileOn(2, kLine, 9) + 7 - kRow), {0x0FF0}); },
       [&](int layer, int line, bool) { return layer == 2 && onClass(2, line, kRow); }},
      {"the sprites' tiles", [&] { for (int i = 0; i < 64; i++) port(static_cast<uint16_t>(0x6000 + 16 * i), {0xFFFF, 0x00FF}); },
       [](int, int, bool) { return false; }},
      {"VRAM nothing reads", [&] { port(0x5000, {1, 2, 3, 4, 5, 6, 7, 8}); }, [](int, int, bool) { return false; }},
      {"BG1's map row on screen and the sprites' tiles by a DMA's run",
       [&] { run(static_cast<uint16_t>(kMap[0] + 32 * mapRow(0, kLine) - 27), 60), run(0x6000, 1024); },
       [&](int layer, int line, bool) { return layer == 0 && std::abs(mapRow(0, line) - mapRow(0, kLine)) <= 1; }},
      {"a colour of BG1's and BG2's palettes", [&] { palette(6 * 16 + 3); },
       [](int layer, int, bool colors) { return colors && layer < 2; }},
      {"a colour of BG3's palettes alone", [&] { palette(1 * 4 + 1); },
       [](int layer, int, bool colors) { return colors && layer == 2; }},
      {"the backdrop and a sprite colour", [&] { palette(0), palette(200); }, [](int, int, bool) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshRegisters();
    std::mt19937 rng(5611);
    for (auto& v : ppu->vram) v = static_cast<uint16_t>(rng() & 0xFCFF);
    // BG1's and BG2's entries take palettes 2-7, so that colours 0-31 are BG3's alone.
    for (int i = 0; i < 0x800; i++) ppu->vram[i] |= 0x0800;
    for (auto& v : ppu->cgram) v = static_cast<uint16_t>(rng() & 0x7FFF);
    ppu_videoMemoryWritten(ppu);
    hideAllSprites();
    w(0x05, 0x01);
    for (int l = 0; l < 3; l++) {
      w(static_cast<uint8_t>(0x07 + l), static_cast<uint8_t>(kMap[l] >> 8));
      w16(static_cast<uint8_t>(0x0D + 2 * l), kScroll[l][0]);
      w16(static_cast<uint8_t>(0x0E + 2 * l), kScroll[l][1]);
    }
    w(0x0B, 0x21);
    w(0x0C, 0x03);
    w(0x01, 0x03);  // sprite tiles at $6000
    w(0x2C, 0x07);
    for (int line = kFirst; line <= kLast; line++) ASSERT_EQ(mismatchesWithPixelPath(line), 0) << "line " << line;
    // A row decoded again takes its count of decoded rows anew: 0xEE marks those kept.
    auto slot = [&](int layer, int line, bool colors) -> PpuMapRow& {
      return ppu->mapRows[ppu_mapRowSlot(layer, line + kScroll[layer][1], colors)];
    };
    // The plain build keeps no rows: there each line must still match the pixel path.
    for (int line = kFirst; kFastPaths && line <= kLast; line++) {
      for (int layer = 0; layer < 3; layer++) {
        for (bool colors : {false, true}) {
          ASSERT_NE(slot(layer, line, colors).key, 0u);
          slot(layer, line, colors).rows = 0xEE;
        }
      }
    }
    c.write();
    for (int line = kFirst; line <= kLast; line++) {
      SCOPED_TRACE(line);
      EXPECT_EQ(mismatchesWithPixelPath(line), 0);
      for (int layer = 0; kFastPaths && layer < 3; layer++) {
        for (bool colors : {false, true}) {
          bool again = slot(layer, line, colors).rows != 0xEE;
          EXPECT_EQ(again, c.redecoded(layer, line, colors)) << "BG" << layer + 1 << (colors ? " colours" : " indexes");
        }
      }
    }
  }
}

// Every colour-math setting on a line under a colour window, against the pixel path: clip
// and prevention modes, adding or subtracting, halving, the fixed colour or the sub screen
// (its backdrop among its pixels), the layers math applies to, every brightness, hires,
// both pixel formats.
TEST_F(PpuRenderTest, ColourMathSettingsMatchPixelByPixel) {
  std::mt19937 rng(2130);
  for (auto& v : ppu->vram) v = static_cast<uint16_t>(rng());
  for (auto& v : ppu->cgram) v = static_cast<uint16_t>(rng());
  for (auto& v : ppu->oam) v = static_cast<uint16_t>(rng());
  for (auto& v : ppu->highOam) v = static_cast<uint8_t>(rng());
  oamWritten();
  // Mode 1; BG1 and BG3 on the main screen, BG2 on the sub screen, sprites on both. Every
  // other map entry of BG1 and BG2 shows their empty tile 0, so the backdrop shows too.
  w(0x05, 0x01);
  w(0x07, 0x00);
  w(0x08, 0x04);
  w(0x09, 0x08);
  w(0x0B, 0x42);
  w(0x0C, 0x06);
  for (int i = 0; i < 0x400; i += 2) ppu->vram[i] = ppu->vram[0x400 + i] = 0;
  for (int i = 0; i < 16; i++) ppu->vram[0x2000 + i] = ppu->vram[0x4000 + i] = 0;
  w(0x2C, 0x15);
  w(0x2D, 0x12);
  // The colour window: window 1 XOR window 2.
  w(0x25, 0xA0);
  w(0x2B, 0x08);
  w(0x26, 40);
  w(0x27, 120);
  w(0x28, 90);
  w(0x29, 200);
  int n = 0;
  for (int clip = 0; clip < 4; clip++) {
    if (clip == 2) {
      // On a cleared picture, so that no byte of the other format is kept.
      std::fill(std::begin(ppu->pixelBuffer), std::end(ppu->pixelBuffer), 0);
      ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatXBGR);
    }
    for (int prevent = 0; prevent < 4; prevent++) {
      for (int addSub = 0; addSub < 2; addSub++) {
        for (int math = 0; math < 4; math++) {
          for (uint8_t layers : {0x3F, 0x21, 0x20, 0x1E}) {
            SCOPED_TRACE(testing::Message() << "clip " << clip << " prevent " << prevent << " sub " << addSub
                                            << " subtract " << (math & 1) << " half " << (math >> 1) << " layers "
                                            << std::hex << int(layers));
            w(0x30, static_cast<uint8_t>(clip << 6 | prevent << 4 | addSub << 1));
            w(0x31, static_cast<uint8_t>((math & 1) << 7 | (math >> 1) << 6 | layers));
            for (uint8_t component : {0x20, 0x40, 0x80}) w(0x32, static_cast<uint8_t>(component | (rng() & 0x1F)));
            w(0x00, static_cast<uint8_t>(n % 16));
            w(0x33, n % 3 == 0 ? 0x08 : 0x00);
            int line = 1 + n % 239;
            n++;
            EXPECT_EQ(mismatchesWithPixelPath(line), 0);
          }
        }
      }
    }
  }
}

TEST_F(PpuRenderTest, FrameOutput) {
  std::vector<uint8_t> surface(512 * 480 * 4, 0xEE);
  // Mark every row of the buffer with its number + 1 (0 stays for black).
  for (int row = 0; row < 478; row++) {
    for (int i = 0; i < 2048; i++) ppu->pixelBuffer[row * 2048 + i] = static_cast<uint8_t>(row + 1);
  }
  auto rowValue = [&](int r) {
    for (int i = 1; i < 2048; i++) {
      if (surface[r * 2048 + i] != surface[r * 2048]) return -2;
    }
    return int(surface[r * 2048]);
  };
  struct Case {
    bool overscan, interlace, even;
    int surfaceRow, bufferRow;  // -1: black
  } cases[] = {
      {false, false, true, 15, -1},    {false, false, true, 16, 0},     {false, false, true, 17, 0},
      {false, false, true, 463, 223},  {false, false, true, 464, -1},   {false, false, true, 479, -1},
      {false, false, false, 16, 239},  {false, false, false, 463, 462}, {true, false, true, 1, -1},
      {true, false, true, 2, 0},       {true, false, true, 479, 238},   {true, false, false, 3, 239},
      {false, true, true, 16, 0},      {false, true, true, 17, 239},    {false, true, false, 19, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.overscan << c.interlace << c.even << " row " << c.surfaceRow);
    ppu->frameOverscan = c.overscan;
    ppu->frameInterlace = c.interlace;
    ppu->evenFrame = c.even;
    std::fill(surface.begin(), surface.end(), 0xEE);
    ppu_putPixels(ppu, surface.data());
    EXPECT_EQ(rowValue(c.surfaceRow), c.bufferRow < 0 ? 0 : (c.bufferRow + 1) & 0xFF);
  }
}
