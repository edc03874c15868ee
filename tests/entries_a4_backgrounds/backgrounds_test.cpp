// The synthetic image a4backgrounds.sfc, compiled with the entry data of the code it holds:
// the random step, the random range, multiply and divide (page 292d, modes 0 and 1), the
// fade-in with the head of the VRAM clear (page 292f, modes 0 and 1), the object-speed
// clear, the round bookkeeping, the scanline-room test and the round timer (page 292f,
// modes 0, 1 and 2) and the frame wait (page 2932). Each case runs in the interpreter, where it must do what the routines
// are described to do, and through the page functions, which must run every compiled
// instruction of it natively and leave the same machine state.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"
#include "ppu.h"

namespace {

struct Poke {
  uint16_t addr;  // bank $7E
  uint16_t value;
};

struct Fill {
  uint16_t first, last;  // bytes, inclusive
  uint8_t value;
};

constexpr uint16_t kRandom = 0x8000, kRange = 0x8010, kMultiply = 0x8020, kDivide = 0x8030, kFadeIn = 0x8040,
                   kVramClear = 0x8050, kObjectSpeeds = 0x8060, kBookkeeping = 0x8070, kScanline = 0x8080,
                   kTimer = 0x8090, kWaitFrame = 0x80A0;

struct Case {
  const char* name;
  uint16_t driver;
  int mode;  // xf * 2 + mf
  uint16_t a, x, y;
  std::vector<Fill> fill;
  std::vector<Poke> set;     // words
  std::vector<Poke> expect;  // words
  int aAfter = -1;           // A on return, when checked
  int interpreted = 0;       // bank-$A4 instructions the fixture leaves to the interpreter
  bool vramJunk = false;     // VRAM filled before the call, checked to be clear after it
  bool nmi = false;          // the vertical-blank NMI switched on
};

// Stack at $1F00, data bank $80, direct page $0100; the driver's JSL leaves S at $1EFD.
const Case kCases[] = {
    {"RandomFromZero", kRandom, 0, 0, 0, 0, {}, {{0x00DE, 0}}, {{0x00DE, 0x1D87}}, 0x1D87},
    {"RandomFrom8000", kRandom, 0, 0, 0, 0, {}, {{0x00DE, 0x8000}}, {{0x00DE, 0x1D87}}, 0x1D87},
    {"RandomFrom4000", kRandom, 0, 0, 0, 0, {}, {{0x00DE, 0x4000}}, {{0x00DE, 0x8000}}, 0x8000},
    // New value $1D87: 1 + ($1D * 20 >> 8).
    {"RangeOfTwenty", kRange, 0, 20, 0x1111, 0x2222, {}, {{0x00DE, 0}}, {{0x00DE, 0x1D87}}, 3},
    {"RangeOnlyLowByte", kRange, 0, 0x0100, 0, 0, {}, {{0x00DE, 0}}, {}, 1},
    {"Multiply16", kMultiply, 0, 0x12FF, 0x1234, 0x5678, {}, {{0x03FF, 0x0041}}, {{0x03FF, 0x0042}}, 0x11EE},
    {"MultiplyFFFF", kMultiply, 0, 0xFFFF, 0, 0, {}, {{0x03FF, 0xFFFF}}, {{0x03FF, 0x0000}}, 0xFE01},
    // With 8-bit A the factors are B and A; the product comes back in B and A.
    {"Multiply8BitA", kMultiply, 1, 0x12FF, 0x0102, 0x0304, {}, {}, {{0x03FF, 0x0001}}, 0x11EE},
    {"Divide1000By7", kDivide, 0, 1000, 7, 0x0BCD, {}, {}, {{0x03F9, 6}, {0x03FB, 1000}, {0x03FD, 7}}, 142},
    {"DivideByZeroByte", kDivide, 0, 0xFFFF, 0x0100, 0, {}, {}, {{0x03F9, 0xFFFF}}, 0xFFFF},
    {"FadeIn", kFadeIn, 0, 0xABCD, 0, 0, {}, {{0x0E31, 0x8F0F}, {0x0E33, 0x0000}}, {{0x0E31, 0x8F00}, {0x0E33, 0x0040}},
     0xABCD},
    // The tail from the block move at $BD62 has no entries in the fixture: 4 + 15 passes + 6.
    {"VramClear", kVramClear, 0, 0x1357, 0x2468, 0x3579, {}, {{0x02A8, 0x005A}, {0x02B6, 0x1111}},
     {{0x02A8, 0x5A5A}, {0x02AA, 0x5A5A}, {0x02B6, 0x5A5A}, {0x02B8, 0x0000}}, 0x1357, 25, true},
    {"ObjectSpeeds", kObjectSpeeds, 0, 0, 0, 0, {{0x0380, 0x03D0, 0xFF}}, {},
     {{0x038B, 0xFFFF}, {0x038D, 0}, {0x03AB, 0}, {0x03CB, 0}, {0x03CD, 0xFFFF}}, 0xFFFF},
    // LDX #$8D, ORA $9B,S (the word at $1EFD + $9B, here 0) over the TXY, so Y is the caller's
    // $8D + 1; STZ $008D, then MVN with 8-bit X and Y.
    {"ObjectSpeedsIndex8Bit", kObjectSpeeds, 2, 0, 0, 0x8D, {{0x0080, 0x00D0, 0xFF}, {0x0380, 0x03D0, 0xFF}},
     {{0x1F98, 0}}, {{0x008B, 0xFFFF}, {0x008D, 0}, {0x00CB, 0}, {0x00CD, 0xFFFF}, {0x038D, 0xFFFF}}},
    {"BookkeepingNoMatchWin", kBookkeeping, 0, 0, 0, 0, {},
     {{0x19AA, 1}, {0x1B0C, 1}, {0x04B1, 3}, {0x1989, 0}, {0x1AEB, 5}, {0x000E, 7}, {0x002A, 0x1111}},
     {{0x1989, 1}, {0x1AEB, 6}, {0x000E, 7}, {0x002A, 0x1111}}},
    {"BookkeepingTooEarly", kBookkeeping, 0, 0, 0, 0, {},
     {{0x19AA, 2}, {0x1B0C, 0}, {0x04B1, 2}, {0x001E, 2}, {0x0010, 5}},
     {{0x1989, 1}, {0x1AEB, 1}, {0x0010, 5}}},
    // The insert is a bare RTL here: the ranked position is the A it was called with.
    {"BookkeepingComputerWinner", kBookkeeping, 0, 0, 0, 0, {},
     {{0x19AA, 2}, {0x1B0C, 1}, {0x04B1, 3}, {0x001E, 2}, {0x0022, 0}, {0x0018, 0}, {0x000E, 7}, {0x0010, 5},
      {0x002A, 0x1111}, {0x002C, 0x2222}, {0x002E, 0x3333}, {0x0030, 0x4444}},
     {{0x0076, 3}, {0x000E, 0}, {0x0010, 0}, {0x002A, 0}, {0x002C, 0}, {0x002E, 0}, {0x0030, 0}, {0x1989, 1},
      {0x1AEB, 1}}},
    {"BookkeepingHumanWinner", kBookkeeping, 0, 0, 0, 0, {},
     {{0x19AA, 2}, {0x1B0C, 1}, {0x04B1, 5}, {0x001E, 2}, {0x0022, 0}, {0x0018, 1}, {0x000E, 7}, {0x0010, 5},
      {0x002A, 0x1111}, {0x002C, 0x2222}, {0x002E, 0x3333}, {0x0030, 0x4444}},
     {{0x0076, 5}, {0x000E, 7}, {0x0010, 0}, {0x002A, 0x1111}, {0x002C, 0x2222}, {0x002E, 0}, {0x0030, 0}}},
    {"BookkeepingIndex8Bit", kBookkeeping, 2, 0, 0, 0, {},
     {{0x19AA, 0}, {0x1B0C, 2}, {0x04B1, 6}, {0x001E, 0}, {0x0022, 2}, {0x001A, 0}, {0x000E, 7}, {0x0010, 5},
      {0x002A, 0x1111}, {0x002C, 0x2222}, {0x002E, 0x3333}, {0x0030, 0x4444}},
     {{0x0076, 6}, {0x000E, 0}, {0x0010, 0}, {0x002A, 0}, {0x002C, 0}, {0x002E, 0}, {0x0030, 0}, {0x1989, 1},
      {0x1AEB, 1}}},
    // Outside vertical blank the answer is C = 1 whatever the size; A comes back.
    {"ScanlineRoom", kScanline, 0, 0x2468, 0, 0x0400, {}, {}, {}, 0x2468},
    // Tiles $40 + offset into the table, base $0100: tens 1 at offset 2/3 and 22, units 9 at
    // offset $28 + 18. The digit routine's tail in the next page has no entries here.
    {"TimerTick20", kTimer, 0, 0, 0, 0, {}, {{0x0126, 0x0020}, {0x04B1, 0}, {0x04EF, 0x0100}},
     {{0x0126, 0x0019}, {0x201C, 0x0142}, {0x201E, 0x0143}, {0x205C, 0x0156}, {0x2020, 0x017A}}, -1, 16},
    {"TimerTick21", kTimer, 0, 0, 0, 0, {}, {{0x0126, 0x0021}, {0x04B1, 0}, {0x04EF, 0}},
     {{0x0126, 0x0020}, {0x201C, 0x0044}, {0x2020, 0x0068}}, -1, 16},
    // Entered with 8-bit registers, the REP #$30 at $BF82 runs in the interpreter.
    {"TimerAtZero", kTimer, 1, 0, 0, 0, {}, {{0x0126, 0}, {0x04B1, 0}}, {{0x0126, 0}, {0x201C, 0}}, -1, 1},
    {"TimerAfterRound", kTimer, 3, 0, 0, 0, {}, {{0x0126, 0x0020}, {0x04B1, 1}}, {{0x0126, 0x0020}}, -1, 1},
    // Returns after the next NMI has moved dp $02. With 8-bit A the PHP and the REP run in
    // the interpreter, and so does the RTL once the PLP has brought the 8-bit A back.
    {"WaitFrame", kWaitFrame, 0, 0x4321, 0, 0, {}, {{0x0102, 0x00FF}}, {{0x0102, 0x0100}}, 0x4321, 0, false, true},
    {"WaitFrame8BitA", kWaitFrame, 1, 0x4321, 0, 0, {}, {{0x0102, 0x7FFF}}, {{0x0102, 0x8000}}, 0x4321, 3, false,
     true},
};

uint16_t peekWord(const Snes* s, uint16_t addr) { return static_cast<uint16_t>(s->ram[addr] | s->ram[addr + 1] << 8); }

uint64_t g_bankA4Steps, g_bankA4Misses;

// The interpreter's path, counting the instructions it is offered in bank $A4.
bool hookCount(Cpu* cpu) {
  if (cpu->k == 0xA4) g_bankA4Steps++;
  return false;
}

// The native path, counting the bank-$A4 instructions that it leaves to the interpreter.
bool hookPagesCounting(Cpu* cpu) {
  if (hookPages(cpu)) return true;
  if (cpu->k == 0xA4) g_bankA4Misses++;
  return false;
}

Snes* boot() {
  Snes* s = newConsole();
  if (!s) return nullptr;
  Cpu* cpu = s->cpu;
  cpu->e = false;
  cpu->i = true;
  cpu->dp = 0x0100;
  cpu->sp = 0x1F00;
  cpu->db = 0x80;
  return s;
}

void setMode(Cpu* cpu, int mode) {
  cpu->mf = mode & 1;
  cpu->xf = (mode & 2) != 0;
}

Snes* runCase(const Case& c, CpuExecHook hook) {
  Snes* s = boot();
  if (!s) return nullptr;
  for (const Fill& f : c.fill) std::memset(s->ram + f.first, f.value, f.last - f.first + 1u);
  for (const Poke& p : c.set) {
    s->ram[p.addr] = static_cast<uint8_t>(p.value);
    s->ram[p.addr + 1] = static_cast<uint8_t>(p.value >> 8);
  }
  if (c.vramJunk)
    for (int i = 0; i < 0x8000; i++) s->ppu->vram[i] = static_cast<uint16_t>(0xA500 + i);
  s->nmiEnabled = c.nmi;
  Cpu* cpu = s->cpu;
  setMode(cpu, c.mode);
  cpu->k = 0x80;
  cpu->pc = c.driver;
  cpu->a = c.a;
  cpu->x = c.mode & 2 ? c.x & 0xFF : c.x;
  cpu->y = c.mode & 2 ? c.y & 0xFF : c.y;
  cpu_execHook = hook;
  for (int f = 0; f < 8 && !cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

// Every run given to the generator decoded to its stated count: 52 + 4 + 3 + 3 + 16 in page
// 292d, 4 + 5 + 9 + 16 and 43 + 36 + 7 + 64 in page 292f, 9 in page 2932.
TEST(BackgroundsPages, EveryRunOfTheFixtureIsCompiled) {
  EXPECT_EQ(rc_insn_count, 271);
  ASSERT_NE(rc_banks[0xA4], nullptr);
  for (int p = 0; p < 64; p++)
    EXPECT_EQ(rc_banks[0xA4][p] != nullptr, p == 0x2D || p == 0x2F || p == 0x32) << std::hex << "slot " << p;
}

// Keys without an entry: gm_random is compiled in mode 0 only, $BF04 only in mode 2, and the
// operand bytes of an instruction in no mode. Nothing is done.
TEST(BackgroundsPages, KeysWithoutEntriesMiss) {
  ASSERT_EQ(image().size(), 0x200000u) << "the image was not assembled";
  const struct {
    uint16_t pc;
    int mode;
  } kMisses[] = {{0xB679, 1}, {0xB679, 2}, {0xBF04, 0}, {0xBF05, 2}, {0xB6A5, 2}, {0xB6A8, 0}, {0xBD27, 1}};
  for (const auto& m : kMisses) {
    Snes* s = boot();
    ASSERT_NE(s, nullptr);
    setMode(s->cpu, m.mode);
    s->cpu->k = 0xA4;
    s->cpu->pc = m.pc;
    std::vector<uint8_t> before = machineState(s);
    uint64_t count = rc_icount;
    EXPECT_FALSE(rc_banks[0xA4][m.pc >> 10](s->cpu)) << std::hex << m.pc << " m" << m.mode;
    EXPECT_EQ(rc_icount, count);
    EXPECT_TRUE(machineState(s) == before);
    snes_free(s);
  }
}

// The PLP of gm_fadeIn runs in mode 1 and its successor is compiled in mode 0 only: when the
// pulled P gives mode 0, the call goes on through PLA and the RTL (ten instructions from
// $BD24); when it gives 8-bit A, the call ends at $BD33, which has no mode-1 entry.
TEST(BackgroundsPages, PlpGoesOnInTheOneModeOfItsSuccessor) {
  ASSERT_EQ(image().size(), 0x200000u) << "the image was not assembled";
  for (int entryMode : {0, 1}) {
    Snes* s = boot();
    ASSERT_NE(s, nullptr);
    Cpu* cpu = s->cpu;
    if (entryMode == 1) {
      // Enter behind the PHP with an 8-bit-A P on the stack: the SEP's successor in mode 1.
      setMode(cpu, 1);
      cpu->sp = 0x1EFF;
      s->ram[0x1F00] = 0x20;
      cpu->pc = 0xBD28;
    } else {
      setMode(cpu, 0);
      cpu->pc = 0xBD24;
    }
    cpu->k = 0xA4;
    uint64_t count = rc_icount;
    EXPECT_TRUE(rc_banks[0xA4][0x2F](cpu));
    if (entryMode == 0) {
      EXPECT_EQ(rc_icount - count, 10u);
      EXPECT_FALSE(cpu->mf);
      EXPECT_NE(cpu->k, 0xA4) << "the RTL has run";
    } else {
      EXPECT_EQ(rc_icount - count, 5u);
      EXPECT_EQ(cpu->pc, 0xBD33);
      EXPECT_TRUE(cpu->mf);
      EXPECT_FALSE(rc_banks[0xA4][0x2F](cpu)) << "$BD33 has no entry in mode 1";
    }
    snes_free(s);
  }
}

class BackgroundsFixture : public testing::TestWithParam<Case> {};

TEST_P(BackgroundsFixture, InterpreterAndPagesAgree) {
  ASSERT_EQ(image().size(), 0x200000u) << "the image was not assembled";
  const Case& c = GetParam();
  g_bankA4Steps = 0;
  Snes* s = runCase(c, hookCount);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->cpu->stopped);
  EXPECT_EQ(s->cpu->k, 0x80);
  EXPECT_EQ(s->cpu->pc, c.driver + 5) << std::hex << "pc " << s->cpu->pc;
  EXPECT_EQ(s->cpu->sp, 0x1F00);
  EXPECT_EQ(s->cpu->db, 0x80);
  for (const Poke& p : c.expect) EXPECT_EQ(peekWord(s, p.addr), p.value) << std::hex << "$" << p.addr;
  if (c.aAfter >= 0) {
    EXPECT_EQ(s->cpu->a, c.aAfter) << std::hex << "A " << s->cpu->a;
  }
  // Widths come back as the caller had them, except where a routine sets its own.
  bool ownWidths = c.driver == kTimer;
  EXPECT_EQ(s->cpu->mf, !ownWidths && (c.mode & 1) != 0);
  EXPECT_EQ(s->cpu->xf, !ownWidths && (c.mode & 2) != 0);
  if (c.driver == kMultiply || c.driver == kDivide || c.driver == kVramClear) {
    EXPECT_EQ(s->cpu->x, c.x);
    EXPECT_EQ(s->cpu->y, c.y);
  }
  if (c.driver == kScanline) {
    EXPECT_TRUE(s->cpu->c);
  }
  if (c.vramJunk) {
    for (int i = 0; i < 0x8000; i++) ASSERT_EQ(s->ppu->vram[i], 0) << "VRAM word " << i;
  }
  ASSERT_GT(g_bankA4Steps, 0u);

  g_bankA4Misses = 0;
  uint64_t before = rc_icount;
  Snes* n = runCase(c, hookPagesCounting);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(g_bankA4Misses, static_cast<uint64_t>(c.interpreted)) << "bank-$A4 instructions left to the interpreter";
  EXPECT_EQ(rc_icount - before + g_bankA4Misses, g_bankA4Steps);
  expectSameMachine(n, s);
  snes_free(n);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundsFixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
