// The synthetic image sprites_text.sfc, compiled with the entry data of the code it holds:
// gm_loadSpriteTile, gm_expandSpriteTile and the nibble writers (pages 2620 and 2621) and
// the glyph row shifts (pages 263a and 263b), gm_loadMode7Scene (page 263b) and
// gm_setupWindowColourMath (page 263c). Its driver loads a raw tile, expands five
// compressed tiles that use every nibble value, runs every row shift, sets up the mode-7
// display with its palette and the window and colour-math registers, and expands one tile
// across the end of bank $7F. The interpreter must produce what the routines are described
// to do, and the page functions must leave the same machine state.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"
#include "ppu.h"

namespace {

// Bank $81 of the LoROM image starts at file offset $8000: $81:aaaa is at offset aaaa.
const uint8_t* bank81(uint16_t addr) { return image().data() + addr; }
uint16_t word81(uint16_t addr) { return static_cast<uint16_t>(bank81(addr)[0] | bank81(addr)[1] << 8); }

constexpr uint16_t kTileData = 0x8100;
constexpr int kTiles = 5;
constexpr uint16_t kRawTile = 0xA000;
constexpr uint16_t kPattern = 0xB000;
constexpr uint16_t kShiftCases = 0xB800;

// A compressed tile as the expander reads it: four mask bytes, then the data bytes in
// output order; each nibble (high first) writes four bytes, a data byte for each set bit
// from bit 3 down, a zero for each clear one.
std::vector<uint8_t> expandTile(const uint8_t* tile) {
  std::vector<uint8_t> out;
  int next = 4;
  for (int k = 0; k < 4; k++)
    for (int half : {tile[k] >> 4, tile[k] & 15})
      for (int b = 3; b >= 0; b--) out.push_back(((half >> b) & 1) ? tile[next++] : 0);
  return out;
}

// One row shift by n pixels of the words at $4010+X, $4020+X and $4030+X of a copy of
// $7E:4000-$43FF.
void shiftRow(std::vector<uint8_t>& buf, int n, int x) {
  auto get = [&](int at) { return static_cast<uint16_t>(buf[at] | buf[at + 1] << 8); };
  auto put = [&](int at, uint32_t v) {
    buf[at] = static_cast<uint8_t>(v);
    buf[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  uint16_t carried = static_cast<uint16_t>(((1 << n) - 1) * 0x0101);
  uint16_t kept = static_cast<uint16_t>(~carried);
  uint16_t p = get(0x10 + x), c = get(0x20 + x), nx = get(0x30 + x);
  p |= (c >> (8 - n)) & carried;
  c = static_cast<uint16_t>((c << n) & kept);
  c |= (nx >> (8 - n)) & carried;
  nx = static_cast<uint16_t>((nx << n) & kept);
  put(0x10 + x, p);
  put(0x20 + x, c);
  put(0x30 + x, nx);
}

uint8_t wram(const Snes* s, uint32_t addr) { return s->ram[addr & 0x1FFFF]; }

// Runs the image from reset until the driver stops (at most 60 frames).
Snes* run(CpuExecHook hook) {
  Snes* s = newConsole(false);
  if (!s) return nullptr;
  cpu_execHook = hook;
  for (int f = 0; f < 60 && !s->cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

// Every run of the fixture's data decodes as stated (a run that didn't would be left
// out): gm_loadSpriteTile 20, the expander and writers 121 + 61, the row shifts 135 + 77,
// gm_loadMode7Scene 29 and the REP #$30 at $EF48, gm_setupWindowColourMath 1 + 34.
TEST(SpritesTextPages, TheFivePagesHoldEveryStatedEntry) {
  EXPECT_EQ(rc_insn_count, 20 + 121 + 61 + 135 + 77 + 29 + 1 + 1 + 34);
  ASSERT_NE(rc_banks[0x98], nullptr);
  for (int p = 0; p < 64; p++) {
    bool present = p == 0x20 || p == 0x21 || p == 0x3A || p == 0x3B || p == 0x3C;
    EXPECT_EQ(rc_banks[0x98][p] != nullptr, present) << p;
  }
}

class SpritesTextRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(image().size(), 0x200000u) << "sprites_text.sfc was not assembled";
    interp_ = run(nullptr);
    uint64_t before = rc_icount;
    native_ = run(hookPages);
    nativeCount_ = rc_icount - before;
  }
  static void TearDownTestSuite() {
    if (interp_) snes_free(interp_);
    if (native_) snes_free(native_);
  }
  static Snes* interp_;
  static Snes* native_;
  static uint64_t nativeCount_;
};
Snes* SpritesTextRun::interp_ = nullptr;
Snes* SpritesTextRun::native_ = nullptr;
uint64_t SpritesTextRun::nativeCount_ = 0;

TEST_F(SpritesTextRun, InterpreterLoadsAndExpandsTheTiles) {
  ASSERT_NE(interp_, nullptr);
  ASSERT_TRUE(interp_->cpu->stopped);
  for (int i = 0; i < 32; i++) EXPECT_EQ(wram(interp_, 0x1F2000 + i), bank81(kRawTile)[i]) << "raw byte " << i;
  for (int j = 0; j < kTiles; j++) {
    std::vector<uint8_t> want = expandTile(bank81(static_cast<uint16_t>(kTileData + 36 * j)));
    for (int i = 0; i < 32; i++)
      EXPECT_EQ(wram(interp_, 0x1F1000 + 0x20 * j + i), want[i]) << "tile " << j << " byte " << i;
  }
  // The tile expanded at $7F:FFF0 goes on at $7E:0000: the port address wraps at 17 bits.
  std::vector<uint8_t> wrap = expandTile(bank81(kTileData + 36 * 3));
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(wram(interp_, 0x1FFFF0 + i), wrap[i]) << i;
    EXPECT_EQ(wram(interp_, 0x000000 + i), wrap[16 + i]) << i;
  }
}

TEST_F(SpritesTextRun, InterpreterShiftsTheGlyphRows) {
  ASSERT_NE(interp_, nullptr);
  std::vector<uint8_t> buf(bank81(kPattern), bank81(kPattern) + 0x400);
  int cases = 0;
  for (uint16_t at = kShiftCases; word81(static_cast<uint16_t>(at + 2)) != 0xFFFF; at += 4, cases++)
    shiftRow(buf, word81(at) / 2 + 1, word81(static_cast<uint16_t>(at + 2)));
  EXPECT_EQ(cases, 15);
  for (int i = 0; i < 0x400; i++) EXPECT_EQ(wram(interp_, 0x4000 + i), buf[i]) << "$7E:" << std::hex << 0x4000 + i;
}

// The mode-7 set-up leaves mode 7 with BG1 alone on the main screen, and the whole
// 256-colour palette of $97:FB17 in CGRAM.
TEST_F(SpritesTextRun, InterpreterLoadsTheMode7Palette) {
  ASSERT_NE(interp_, nullptr);
  EXPECT_EQ(interp_->ppu->mode, 7);
  const uint8_t* palette = image().data() + (0x97 - 0x80) * 0x8000 + (0xFB17 - 0x8000);
  for (int c = 0; c < 256; c++)
    EXPECT_EQ(interp_->ppu->cgram[c], palette[2 * c] | palette[2 * c + 1] << 8) << "colour " << c;
}

// The window and colour-math shadows $1CDC-$1CE4 hold the values written to their
// registers.
TEST_F(SpritesTextRun, InterpreterKeepsTheWindowShadows) {
  ASSERT_NE(interp_, nullptr);
  const uint8_t want[9] = {0xAA, 0x00, 0xA0, 0x00, 0x00, 0x03, 0x00, 0x10, 0x23};
  for (int i = 0; i < 9; i++) EXPECT_EQ(interp_->ram[0x1CDC + i], want[i]) << "$" << std::hex << 0x1CDC + i;
}

TEST_F(SpritesTextRun, PagesLeaveTheInterpretersMachineState) {
  ASSERT_NE(interp_, nullptr);
  ASSERT_NE(native_, nullptr);
  EXPECT_TRUE(native_->cpu->stopped);
  // 5 tiles of 8 writer calls each plus the wrap tile, 15 row shifts: well over a
  // thousand instructions are the pages'.
  EXPECT_GT(nativeCount_, 1500u);
  expectSameMachine(native_, interp_);
}

// Single calls of a page function at the addresses where the descriptions say what it does:
// how far it runs, where it hands over to the next page, and which modes have no entry.
struct Call {
  const char* name;
  uint16_t pc;
  int mode;
  int count;       // instructions the call executes; 0: it returns false
  uint16_t endPc;  // PC afterwards, when fixed by the code (0: whatever the return pulls)
};

const Call kCalls[] = {
    // gm_loadSpriteTile with a compressed tile word: PHX, TAX, BPL to gm_expandSpriteTile
    // in the same page, its ten mode-0 entries, SEP #$20 on into mode 1 and on to the first
    // JSR ($82ED,X), which leaves.
    {"LoadSpriteTileRunsToTheFirstWriterCall", 0x82CA, 0, 3 + 10 + 12, 0},
    // Writer 10: its first data write ends the page; the next step is rc_chunk_2621's.
    {"Writer10LeavesAtThePageEnd", 0x83FA, 1, 3, 0x8400},
    {"Writer10GoesOnInTheNextPage", 0x8400, 1, 6, 0},
    {"ExpanderHasNoMode1Entry", 0x830D, 1, 0, 0},
    {"ExpanderHasNoMode3Entry", 0x830D, 3, 0, 0},
    {"WritersHaveNoMode0Entry", 0x834B, 0, 0, 0},
    // gm_textShiftRowCall: LDA, PHA, RTS.
    {"ShiftRowCallLeavesAtItsRts", 0xEAF5, 0, 3, 0},
    // Row shift 5 up to its LDA $4030,X at $EBFE, the last entry of rc_chunk_263a.
    {"RowShift5LeavesAtThePageEnd", 0xEBE1, 0, 16, 0xEC01},
    {"RowShift5EndsInTheNextPage", 0xEC01, 0, 15, 0},
    {"RowShiftsHaveNoMode1Entry", 0xEC1C, 1, 0, 0},
    // gm_loadMode7Scene: SEP #$20, the register writes, REP #$20 and the JSL that leaves.
    {"Mode7SceneRunsToTheVramClearCall", 0xEE6B, 0, 1 + 10 + 1, 0},
    // From the DMA address: on into mode 1 at the SEP #$20, through the palette DMA and the
    // JMP to $EF48, whose REP #$30 is compiled in mode 1; the next instruction is not.
    {"Mode7SceneJumpsOnToTheGraphics", 0xEE8B, 0, 6 + 11 + 1, 0xEF4A},
    {"Mode7SceneHasNoMode1Entry", 0xEE6B, 1, 0, 0},
    // gm_setupWindowColourMath: SEP #$20, the 33 writes, REP #$20; its RTL is not compiled
    // here.
    {"WindowColourMathRunsToItsRtl", 0xF0B0, 0, 1 + 34, 0xF10B},
};

class SpritesTextCall : public testing::TestWithParam<Call> {};

Snes* consoleAt(const Call& c) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  Cpu* cpu = s->cpu;
  cpu->e = false;
  cpu->mf = c.mode & 1;
  cpu->xf = (c.mode >> 1) & 1;
  cpu->k = 0x98;
  cpu->pc = c.pc;
  cpu->dp = 0x0100;
  cpu->sp = 0x1FF0;
  cpu->db = 0x7E;
  cpu->a = 0x0003;
  cpu->x = 0x0060;
  cpu->y = 0x0040;
  return s;
}

TEST_P(SpritesTextCall, PageFunctionMatchesTheInterpreter) {
  ASSERT_EQ(image().size(), 0x200000u) << "sprites_text.sfc was not assembled";
  const Call& c = GetParam();
  Snes* native = consoleAt(c);
  Snes* interp = consoleAt(c);
  ASSERT_NE(native, nullptr);
  ASSERT_NE(interp, nullptr);
  expectOneCall(native, interp, c.count, c.endPc);
  snes_free(native);
  snes_free(interp);
}

INSTANTIATE_TEST_SUITE_P(Entries, SpritesTextCall, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<Call>& i) { return std::string(i.param.name); });

}  // namespace
