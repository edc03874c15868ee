// The synthetic image lowpages.s, compiled with the records of the reset stub, of the two
// task yields, of the bank-$B1 runs that hold its WDM and its JSL, and of bank $F9's page:
// the reset stub after a power-on and a soft reset, the yields in all four modes and their
// cost in bank $00, the keys that must miss, the data decodes of bank $B1 in the modes that
// hold them, and bank $F9's overlapping decodes on their three paths. Each case runs once through the page function and once in the
// interpreter alone from the same state; both must leave the same machine state and master
// clock, and the page function must count the instructions that the interpreter steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "entries_common/pages_harness.h"

namespace {

// One call of the page function that the hook would pick; false without a page function.
// The console is settled after it, as the tests read its fields.
bool callPage(Cpu* cpu) {
  bool ran = hookPages(cpu);
  snes_settle(static_cast<Snes*>(cpu->mem));
  return ran;
}

void interpret(Snes* s, uint64_t steps) {
  cpu_execHook = nullptr;
  for (uint64_t i = 0; i < steps; i++) cpu_runOpcode(s->cpu);
  snes_settle(s);
}

class LowPages : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(image().size(), 0x200000u) << "lowpages.sfc was not assembled";
    native = newConsole();
    interp = newConsole();
    ASSERT_NE(native, nullptr);
    ASSERT_NE(interp, nullptr);
  }
  void TearDown() override {
    if (native) snes_free(native);
    if (interp) snes_free(interp);
  }
  // Runs one page call on `native` and as many interpreter steps as it counted on `interp`;
  // returns the page function's result.
  bool runBoth(uint64_t* count) {
    uint64_t before = rc_icount;
    bool ret = callPage(native->cpu);
    *count = rc_icount - before;
    interpret(interp, *count);
    expectSameMachine(native, interp);
    return ret;
  }
  // A console at K:PC in native mode with the widths of `mode`, DB = $80, D = 0 and the
  // stack at sp; X as given (its low byte with 8-bit index registers).
  static void place(Snes* s, uint8_t k, uint16_t pc, int mode, uint16_t x, uint16_t sp) {
    Cpu* c = s->cpu;
    c->e = false;
    c->k = k;
    c->pc = pc;
    c->mf = mode & 1;
    c->xf = (mode & 2) != 0;
    c->x = c->xf ? x & 0xFF : x;
    c->sp = sp;
    c->db = 0x80;
  }
  void placeBoth(uint8_t k, uint16_t pc, int mode, uint16_t x, uint16_t sp) {
    place(native, k, pc, mode, x, sp);
    place(interp, k, pc, mode, x, sp);
  }
  Snes* native = nullptr;
  Snes* interp = nullptr;
};

TEST_F(LowPages, OnlyTheCompiledPagesArePresent) {
  ASSERT_NE(rc_banks[0x00], nullptr);
  EXPECT_NE(rc_banks[0x00][0x20], nullptr);
  ASSERT_NE(rc_banks[0xB1], nullptr);
  EXPECT_NE(rc_banks[0xB1][0x2F], nullptr);
  EXPECT_NE(rc_banks[0xB1][0x30], nullptr);
  ASSERT_NE(rc_banks[0xF9], nullptr);
  EXPECT_NE(rc_banks[0xF9][0x2F], nullptr);
  EXPECT_EQ(rc_banks[0x30], nullptr);
  EXPECT_EQ(rc_banks[0x7E], nullptr);
  // 9 stub entries; the yields' 9 and $B1:AE00-$AE1B's 9 in each mode; WDM in modes 2 and 3; $C013-$C032 in modes 2 and 3; $C01C-$C032 in 0 and
  // 1; bank $F9's four runs, which decode the bytes they share at 54 distinct addresses.
  EXPECT_EQ(rc_insn_count, 9 + 4 * 9 + 4 * 9 + 2 + 2 * 15 + 2 * 11 + 54);
}

// After a power-on reset one call runs all nine stub instructions natively and leaves for
// gm_boot in native mode with 8-bit registers and fast ROM on, with the interpreter's
// master-cycle count: 19 reads, 4 idle cycles and 3 writes.
TEST_F(LowPages, PowerOnResetRunsTheStubInOneCall) {
  for (Snes* s : {native, interp}) {
    ASSERT_EQ(s->cpu->k, 0x00);
    ASSERT_EQ(s->cpu->pc, 0x8000);
    ASSERT_TRUE(s->cpu->e);
    s->ram[0x0E37] = 0x55;  // the shadow that the stub clears
  }
  uint64_t start = native->cycles;
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(native->cycles - start, 196u);
  const Cpu* c = native->cpu;
  EXPECT_EQ(c->k, 0x80);
  EXPECT_EQ(c->pc, 0x8013);
  EXPECT_FALSE(c->e);
  EXPECT_TRUE(c->mf);
  EXPECT_TRUE(c->xf);
  EXPECT_TRUE(c->c);
  EXPECT_TRUE(c->i);
  EXPECT_FALSE(c->d);
  EXPECT_EQ(c->a & 0xFF, 0x01);
  EXPECT_TRUE(native->fastMem);
  EXPECT_EQ(native->ram[0x0E37], 0x00);
}

// A soft reset runs the same stub; DB keeps its value, and with the game's DB = $80 the
// stores reach the same registers and work RAM.
TEST_F(LowPages, SoftResetWithDataBank80) {
  uint64_t count;
  ASSERT_TRUE(runBoth(&count));
  for (Snes* s : {native, interp}) {
    s->cpu->db = 0x80;
    s->ram[0x0E37] = 0xAA;
    snes_reset(s, false);
    cpu_runOpcode(s->cpu);
    snes_settle(s);
    ASSERT_EQ(s->cpu->pc, 0x8000);
    ASSERT_EQ(s->cpu->k, 0x00);
  }
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(native->cpu->db, 0x80);
  EXPECT_EQ(native->cpu->k, 0x80);
  EXPECT_EQ(native->cpu->pc, 0x8013);
  EXPECT_EQ(native->ram[0x0E37], 0x00);
  EXPECT_TRUE(native->fastMem);
}

// Keys the reset page does not hold: the stub in another mode, and every other address of
// the page. Nothing happens, not even a bus cycle.
struct Miss {
  uint8_t k;
  uint16_t pc;
  int mode;
};
const Miss kMisses[] = {
    {0x00, 0x8000, 0}, {0x00, 0x8000, 1}, {0x00, 0x8000, 2}, {0x00, 0x8010, 3}, {0x00, 0x8013, 3},
    {0x00, 0x83FF, 3}, {0xB1, 0xBF71, 0}, {0xB1, 0xBF71, 1}, {0xB1, 0xC013, 0}, {0xB1, 0xC01C, 2},
    {0xB1, 0xC019, 1}, {0xF9, 0xBD00, 1}, {0xF9, 0xBD00, 2}, {0xF9, 0xBD00, 3}, {0xF9, 0xBD04, 0},
    {0xF9, 0xBD40, 0},
};

TEST_F(LowPages, KeysWithoutAnEntryMiss) {
  for (const Miss& m : kMisses) {
    // The key holds no E: mode 3 is tried in native and in emulation mode.
    for (bool emu : {false, true}) {
      if (emu && m.mode != 3) continue;
      place(native, m.k, m.pc, m.mode, 0, emu ? 0x01F0 : 0x1FF0);
      native->cpu->e = emu;
      std::vector<uint8_t> before = machineState(native);
      uint64_t cycles = native->cycles, count = rc_icount;
      EXPECT_FALSE(callPage(native->cpu)) << std::hex << int(m.k) << ":" << m.pc << " mode " << m.mode;
      EXPECT_EQ(native->cycles, cycles);
      EXPECT_EQ(rc_icount, count);
      EXPECT_TRUE(machineState(native) == before) << std::hex << m.pc;
    }
  }
}

// The task yields, entered in bank $00 as a task's JSR from $8A50 leaves them: the pushed
// $8A52 on top of the stack, the frame routine's return address $8A3F below it; player 1's
// context loaded (dp $7A = $190F), D = $0100, X = 4.
struct YieldCase {
  const char* name;
  uint16_t pc;
  int mode;
  uint64_t count;
  uint16_t nextPc;
  uint16_t sp;
  std::vector<std::pair<uint16_t, uint8_t>> ram;  // bytes after the call
};
const YieldCase kYieldCases[] = {
    {"YieldMode0", 0x9684, 0, 3, 0x8A40, 0x1FF4, {{0x01DE, 0x52}, {0x01DF, 0x8A}}},
    // One byte pulled and stored; RTS takes the pushed high byte as its low byte.
    {"YieldMode1", 0x9684, 1, 3, 0x3F8B, 0x1FF3, {{0x01DE, 0x52}, {0x01DF, 0x77}}},
    {"YieldMode2", 0x9684, 2, 3, 0x8A40, 0x1FF4, {{0x01DE, 0x52}, {0x01DF, 0x8A}}},
    {"YieldMode3", 0x9684, 3, 3, 0x3F8B, 0x1FF3, {{0x01DE, 0x52}, {0x01DF, 0x77}}},
    // The opponent's resume word in its saved block; the own one untouched.
    {"OpponentMode0", 0x9688, 0, 6, 0x8A40, 0x1FF4, {{0x1AED, 0x52}, {0x1AEE, 0x8A}, {0x01DE, 0x66}}},
    {"OpponentMode1", 0x9688, 1, 6, 0x3F8B, 0x1FF3, {{0x1AED, 0x52}, {0x1AEE, 0x77}}},
    // An 8-bit index loads only $0F from dp $7A: the word lands in gm_reqAnim at $01ED.
    {"OpponentMode2", 0x9688, 2, 6, 0x8A40, 0x1FF4, {{0x01ED, 0x52}, {0x01EE, 0x8A}, {0x1AED, 0x77}}},
    {"OpponentMode3", 0x9688, 3, 6, 0x3F8B, 0x1FF3, {{0x01ED, 0x52}, {0x01EE, 0x77}, {0x1AED, 0x77}}},
};

class Yields : public LowPages, public testing::WithParamInterface<YieldCase> {
 protected:
  void enter(Snes* s, uint8_t k, uint16_t pc, int mode) {
    place(s, k, pc, mode, 4, 0x1FF0);
    s->cpu->a = 0;
    s->cpu->dp = 0x0100;
    const uint8_t stack[] = {0x52, 0x8A, 0x3F, 0x8A};
    for (int i = 0; i < 4; i++) s->ram[0x1FF1 + i] = stack[i];
    s->ram[0x017A] = 0x0F;
    s->ram[0x017B] = 0x19;
    for (uint16_t a : {0x01DE, 0x01DF, 0x01ED, 0x01EE, 0x1AED, 0x1AEE}) s->ram[a] = 0x77;
    s->ram[0x01DE] = 0x66;
  }
};

TEST_P(Yields, PageAndInterpreterAgree) {
  const YieldCase& y = GetParam();
  enter(native, 0x00, y.pc, y.mode);
  enter(interp, 0x00, y.pc, y.mode);
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, y.count);
  EXPECT_EQ(native->cpu->k, 0x00);
  EXPECT_EQ(native->cpu->pc, y.nextPc);
  EXPECT_EQ(native->cpu->sp, y.sp);
  EXPECT_EQ(native->cpu->x & 0xFF, 4);
  for (const auto& [addr, value] : y.ram) EXPECT_EQ(native->ram[addr], value) << std::hex << "$" << addr;
}

INSTANTIATE_TEST_SUITE_P(TaskYields, Yields, testing::ValuesIn(kYieldCases),
                         [](const testing::TestParamInfo<YieldCase>& i) { return std::string(i.param.name); });

// With fast ROM on, the yield run in bank $00 leaves what the same bytes leave in bank $80
// (run by the interpreter, bank $80 having no pages here) and costs 2 master cycles more for
// each of its 4 ROM fetches.
TEST_F(Yields, BankZeroCostsTwoCyclesMorePerFetch) {
  enter(native, 0x00, 0x9684, 0);
  enter(interp, 0x80, 0x9684, 0);
  native->fastMem = interp->fastMem = true;
  uint64_t n0 = native->cycles, i0 = interp->cycles;
  uint64_t before = rc_icount;
  ASSERT_TRUE(callPage(native->cpu));
  ASSERT_EQ(rc_icount - before, 3u);
  interpret(interp, 3);
  EXPECT_EQ((native->cycles - n0) - (interp->cycles - i0), 8u);
  EXPECT_EQ(native->cpu->pc, interp->cpu->pc);
  EXPECT_EQ(native->cpu->sp, interp->cpu->sp);
  EXPECT_EQ(native->cpu->a, interp->cpu->a);
  EXPECT_EQ(interp->cpu->k, 0x80);
  EXPECT_TRUE(std::equal(std::begin(native->ram), std::end(native->ram), std::begin(interp->ram)));
}

// Entries of the bank-$B1 data decodes, from a native-mode state with DB = $80 and the stack
// at $1FF0.
struct B1Case {
  const char* name;
  uint16_t pc;
  int mode;
  bool negative;  // N before the call
  uint64_t count;
  uint8_t k;      // after the call
  uint16_t nextPc;
};
const B1Case kB1Cases[] = {
    // $AE00 decodes alike in every mode, up to JSR ($FC02,X): X = $12 reads the target at
    // $B1:FC14, zero in this image.
    {"FromAE00Mode0", 0xAE00, 0, false, 8, 0xB1, 0x0000},
    {"FromAE00Mode1", 0xAE00, 1, false, 8, 0xB1, 0x0000},
    {"FromAE00Mode2", 0xAE00, 2, false, 8, 0xB1, 0x0000},
    {"FromAE00Mode3", 0xAE00, 3, false, 8, 0xB1, 0x0000},
    // WDM reads its operand byte and leaves with PC at $BF73, which has no entry.
    {"WdmMode2", 0xBF71, 2, false, 1, 0xB1, 0xBF73},
    {"WdmMode3", 0xBF71, 3, false, 1, 0xB1, 0xBF73},
    // JSL $30:5080 leaves for a bank without pages.
    {"JslMode2", 0xC019, 2, false, 1, 0x30, 0x5080},
    {"JslMode3", 0xC019, 3, false, 1, 0x30, 0x5080},
    // From $C013 the run goes through four entries into the JSL in the same call.
    {"RunToJslMode2", 0xC013, 2, false, 5, 0x30, 0x5080},
    {"RunToJslMode3", 0xC013, 3, false, 5, 0x30, 0x5080},
    // From $C01C with 16-bit index registers: the BMI not taken runs on to COP #$FD, which
    // leaves through the native vector; taken, it lands at $C04E, which this image's build
    // doesn't hold, and the call ends there.
    {"BmiNotTakenRunsToCopMode0", 0xC01C, 0, false, 11, 0x00, 0x8014},
    {"BmiNotTakenRunsToCopMode1", 0xC01C, 1, false, 11, 0x00, 0x8014},
    {"BmiTakenMode0", 0xC01C, 0, true, 1, 0xB1, 0xC04E},
};

class B1Decodes : public LowPages, public testing::WithParamInterface<B1Case> {};

TEST_P(B1Decodes, PageAndInterpreterAgree) {
  const B1Case& bc = GetParam();
  placeBoth(0xB1, bc.pc, bc.mode, 0x0012, 0x1FF0);
  for (Snes* s : {native, interp}) {
    s->cpu->y = 0x0034;
    s->cpu->n = bc.negative;
  }
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, bc.count);
  EXPECT_EQ(native->cpu->k, bc.k);
  EXPECT_EQ(native->cpu->pc, bc.nextPc);
  if (bc.k == 0x30) {
    // K, then the address of the JSL's bank byte, high byte first.
    EXPECT_EQ(native->cpu->sp, 0x1FF0 - 3);
    EXPECT_EQ(native->ram[0x1FF0], 0xB1);
    EXPECT_EQ(native->ram[0x1FEF], 0xC0);
    EXPECT_EQ(native->ram[0x1FEE], 0x1C);
    EXPECT_FALSE(callPage(native->cpu)) << "the hook declines bank $30";
  }
}

// JSR ($FC02,X) with X = $03FE: the pointer wraps inside bank $B1 to $B1:0000-$0001 (low
// work RAM there), and the return address $AE1A is pushed.
TEST_F(LowPages, JsrIndirectPointerWrapsInsideTheBank) {
  placeBoth(0xB1, 0xAE18, 0, 0x03FE, 0x1FF0);
  for (Snes* s : {native, interp}) {
    s->ram[0x0000] = 0x34;
    s->ram[0x0001] = 0x12;
  }
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(native->cpu->k, 0xB1);
  EXPECT_EQ(native->cpu->pc, 0x1234);
  EXPECT_EQ(native->ram[0x1FF0], 0xAE);
  EXPECT_EQ(native->ram[0x1FEF], 0x1A);
}

// COP #$FC at $AE1B in emulation mode: $AE, $1D and P (no K) go down the stack inside page
// $01, wrapping there, and PC comes from the emulation COP vector.
TEST_F(LowPages, CopInEmulationModeWrapsInPageOne) {
  for (Snes* s : {native, interp}) {
    Cpu* c = s->cpu;
    ASSERT_TRUE(c->e);
    c->k = 0xB1;
    c->pc = 0xAE1B;
    c->sp = 0x0101;
    c->n = c->v = c->z = c->c = c->i = false;
    c->d = true;
  }
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(native->cpu->k, 0x00);
  EXPECT_TRUE(native->cpu->i && !native->cpu->d);
  EXPECT_EQ(native->cpu->pc, 0x8014);
  EXPECT_EQ(native->ram[0x0101], 0xAE);
  EXPECT_EQ(native->ram[0x0100], 0x1D);
  EXPECT_EQ(native->ram[0x01FF], 0x38);  // P as it was: d, with bits 5 and 4 set
  EXPECT_EQ(native->cpu->sp, 0x01FE);
}

// Bank $F9 in mode 0 from a native-mode state with DB = $80, where DB:$ECF0 reads 0.
class F9Decodes : public LowPages {
 protected:
  void enter(uint16_t pc, uint16_t x, bool zero) {
    placeBoth(0xF9, pc, 0, x, 0x1FF0);
    for (Snes* s : {native, interp}) {
      s->cpu->z = zero;
      s->ram[0x1FF1] = 0x33;  // a return address for the RTS: $1233
      s->ram[0x1FF2] = 0x12;
    }
  }
};

// X differs from the word at DB:$ECF0: $BD00, $BD02, then the whole third run (neither BEQ
// taken) to COP #$03, which pushes $F9, $BD, $40 and P and leaves through the native vector.
TEST_F(F9Decodes, FromBD00ToTheCop) {
  enter(0xBD00, 0x1234, false);
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 2u + 28u);
  EXPECT_EQ(native->cpu->k, 0x00);
  EXPECT_EQ(native->cpu->pc, 0x8014);
  EXPECT_EQ(native->cpu->sp, 0x1FF0 - 4);
  EXPECT_EQ(native->ram[0x1FF0], 0xF9);
  EXPECT_EQ(native->ram[0x1FEF], 0xBD);
  EXPECT_EQ(native->ram[0x1FEE], 0x40);
}

// X equal to that word: the BEQ at $BD09 goes back to $BCEF, and one call circles until the
// vertical blank begins.
TEST_F(F9Decodes, EqualXCirclesUntilAnExitCondition) {
  enter(0xBCEF, 0x0000, false);
  ASSERT_FALSE(native->inVblank);
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_GT(count, 1000u);
  EXPECT_TRUE(native->inVblank);
  EXPECT_EQ(native->cpu->k, 0xF9);
  EXPECT_GE(native->cpu->pc, 0xBCEF);
  EXPECT_LE(native->cpu->pc, 0xBD0B);
}

// Entered at $BD0B with Z set, the branch takes the fourth run, which ends with the RTS.
TEST_F(F9Decodes, FromBD0BWithZeroSetToTheRts) {
  enter(0xBD0B, 0x1234, true);
  uint64_t count;
  EXPECT_TRUE(runBoth(&count));
  EXPECT_EQ(count, 1u + 14u);
  EXPECT_EQ(native->cpu->k, 0xF9);
  EXPECT_EQ(native->cpu->pc, 0x1234);
  EXPECT_EQ(native->cpu->sp, 0x1FF2);
}

INSTANTIATE_TEST_SUITE_P(DataPages, B1Decodes, testing::ValuesIn(kB1Cases),
                         [](const testing::TestParamInfo<B1Case>& i) { return std::string(i.param.name); });

}  // namespace
