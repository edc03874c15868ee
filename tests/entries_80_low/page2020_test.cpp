// The synthetic image of page $80:8000-$83FF (page2020.s), compiled with that page's entry
// data, run through the scene loop's cases: credit count, list mode, match count, the
// one-player, versus and extra-match paths, the ending and the hand-over to the ranking or
// next-game scene. Each case runs in the interpreter, where it must do what the scene loop
// does, and through the page functions, which must leave the same machine state.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"

namespace {

struct Poke {
  uint16_t addr;
  uint16_t value;
  int bytes;  // 1 or 2
};

struct Case {
  const char* name;
  bool fromSelect;  // enter at gm_sceneLoopSelect in 16-bit native mode, else from reset
  std::vector<Poke> set;
  std::vector<Poke> expect;
  uint16_t stopPc;  // PC after the STP where the run ended
};

constexpr uint16_t kRanking = 0x8403;   // STP at $8402, after SEI and the JSR of $83FE
constexpr uint16_t kNextGame = 0x8455;  // STP at $8454

// Low work RAM: $0000-$00FF, as the page addresses it.
const Case kCases[] = {
    {"CreditCount20Kept", false, {{0x49, 0x14, 1}}, {{0x49, 0x14, 1}}, kRanking},
    {"CreditCount5Becomes4", false, {{0x49, 0x05, 1}}, {{0x49, 0x04, 1}}, kRanking},
    {"CreditCount0Becomes4", false, {{0x49, 0x00, 1}}, {{0x49, 0x04, 1}}, kRanking},
    {"OptionByteClearKeepsListMode", false, {{0x6F, 0, 1}}, {{0xFA, 0x0000, 2}}, kRanking},
    {"OptionByteSetMakesListModeFFFF", false, {{0x6F, 1, 1}}, {{0xFA, 0xFFFF, 2}}, kRanking},
    // No human player: the one-player path; 9 or more (unsigned) selects background 5.
    {"MatchCount4003", false, {{0x46, 0x4003, 2}}, {{0x46, 0x8003, 2}, {0x0C, 5, 2}}, kRanking},
    {"MatchCount0007", false, {{0x46, 0x0007, 2}}, {{0x46, 0x8000, 2}, {0x0C, 5, 2}}, kRanking},
    {"MatchCountC00A", false, {{0x46, 0xC00A, 2}}, {{0x46, 0x800A, 2}, {0x0C, 5, 2}}, kRanking},
    {"TwoHumansTakeTheVersusPath",
     false,
     {{0x18, 1, 2}, {0x1A, 1, 2}, {0x46, 0x4003, 2}},
     {{0x1C, 2, 2}, {0x46, 0x0003, 2}, {0x0C, 0, 2}},
     kRanking},
    {"EndingClearsScoresAndRestartsAtAttract",
     false,
     {{0xF0, 0xFFFC, 2}, {0x2A, 0x1234, 2}, {0x2C, 1, 2}, {0x2E, 0x9999, 2}, {0x30, 2, 2}, {0x07, 0, 1}},
     {{0x2A, 0, 2}, {0x2C, 0, 2}, {0x2E, 0, 2}, {0x30, 0, 2}, {0x07, 2, 1}, {0xFC, 1, 2}},
     kRanking},
    {"NegativeRankGoesToNextGameScene", false, {{0x76, 0xFFFF, 2}}, {{0x76, 0xFFFF, 2}}, kNextGame},
    // Entered at the selection with background 3 and one human player (player 1).
    {"ExtraMatch",
     true,
     {{0x0C, 3, 2}, {0x18, 1, 2}, {0x22, 0, 2}, {0x24, 0x10, 2}, {0x1E, 2, 2}, {0xF0, 0xFFFD, 2}, {0xF2, 2, 2},
      {0xE4, 4, 2}},
     {{0xE4, 9, 2}, {0xF4, 9, 2}, {0x28, 4, 2}, {0xF6, 2, 2}, {0xF8, 6, 2}, {0x0C, 3, 2}, {0xFC, 0, 2},
      {0x0E, 1, 2}, {0x10, 0, 2}},
     kRanking},
    {"ExtraMatchNeedsCounter2",
     true,
     {{0x0C, 3, 2}, {0x18, 1, 2}, {0x22, 0, 2}, {0x24, 0x10, 2}, {0x1E, 2, 2}, {0xF0, 0xFFFD, 2}, {0xF2, 1, 2},
      {0xE4, 4, 2}},
     {{0xE4, 4, 2}, {0x28, 0, 2}, {0x0C, 3, 2}, {0xFC, 1, 2}},
     kRanking},
    {"ExtraMatchNeedsRoundStateFFFD",
     true,
     {{0x0C, 3, 2}, {0x18, 1, 2}, {0x22, 0, 2}, {0x24, 0x10, 2}, {0x1E, 2, 2}, {0xF0, 0xFFFE, 2}, {0xF2, 2, 2}},
     {{0x28, 0, 2}, {0xFC, 1, 2}},
     kRanking},
    {"ExtraMatchNeedsAHumanWinner",
     true,
     {{0x0C, 3, 2}, {0x18, 1, 2}, {0x22, 2, 2}, {0x24, 0x10, 2}, {0x1E, 0, 2}, {0xF0, 0xFFFD, 2}, {0xF2, 2, 2}},
     {{0x26, 0, 2}, {0xFC, 1, 2}, {0x10, 0, 2}, {0x0E, 0, 2}},
     kRanking},
    {"ExtraMatchNeedsOneHuman",
     true,
     {{0x0C, 3, 2}, {0x18, 1, 2}, {0x1A, 1, 2}, {0x22, 0, 2}, {0x24, 0x10, 2}, {0x1E, 2, 2}, {0xF0, 0xFFFD, 2},
      {0xF2, 2, 2}},
     {{0x28, 0, 2}, {0xFC, 1, 2}},
     kRanking},
    // Versus: the human winner's tally goes up, the loser's is cleared.
    {"VersusTallies",
     true,
     {{0x18, 1, 2}, {0x1A, 1, 2}, {0x22, 2, 2}, {0x1E, 0, 2}, {0x0E, 3, 2}, {0x10, 4, 2}},
     {{0x0E, 0, 2}, {0x10, 5, 2}},
     kRanking},
};

uint16_t peek(const Snes* s, const Poke& p) {
  uint16_t v = s->ram[p.addr];
  if (p.bytes == 2) v |= static_cast<uint16_t>(s->ram[p.addr + 1] << 8);
  return v;
}

// Runs the case until the processor stops (at most 400 frames) with the given hook.
Snes* runCase(const Case& c, CpuExecHook hook) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  for (const Poke& p : c.set) {
    s->ram[p.addr] = static_cast<uint8_t>(p.value);
    if (p.bytes == 2) s->ram[p.addr + 1] = static_cast<uint8_t>(p.value >> 8);
  }
  if (c.fromSelect) {
    Cpu* cpu = s->cpu;
    cpu->e = false;
    cpu->mf = cpu->xf = false;
    cpu->i = true;
    cpu->k = 0x80;
    cpu->pc = 0x8185;
    cpu->dp = 0x0100;
    cpu->sp = 0x1FFF;
    cpu->db = 0x80;
  }
  cpu_execHook = hook;
  for (int f = 0; f < 400 && !s->cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

TEST(Page2020Pages, OnlyTheBootPageIsCompiled) {
  EXPECT_EQ(rc_insn_count, 372);
  ASSERT_NE(rc_banks[0x80], nullptr);
  EXPECT_NE(rc_banks[0x80][0x20], nullptr);
  for (int p = 0x21; p < 64; p++) EXPECT_EQ(rc_banks[0x80][p], nullptr) << p;
  EXPECT_EQ(rc_banks[0x00] ? rc_banks[0x00][0x20] : nullptr, nullptr);
}

// After the reset stub (interpreted: bank $00 has no page here) the first call executes
// REP, LDA, TCS, LDA, TCD and the JSL at $801D, and returns at the JSL's target.
TEST(Page2020Pages, FirstCallRunsSixEntriesToTheJsl) {
  ASSERT_EQ(image().size(), 0x200000u) << "page2020.sfc was not assembled";
  Snes* native = newConsole(false);
  Snes* interp = newConsole(false);
  ASSERT_NE(native, nullptr);
  ASSERT_NE(interp, nullptr);
  for (int i = 0; i < 10; i++) {  // the reset sequence and the nine stub instructions
    cpu_runOpcode(native->cpu);
    cpu_runOpcode(interp->cpu);
  }
  ASSERT_EQ(native->cpu->k, 0x80);
  ASSERT_EQ(native->cpu->pc, 0x8013);
  uint64_t before = rc_icount;
  EXPECT_TRUE(rc_banks[0x80][0x20](native->cpu));
  EXPECT_EQ(rc_icount - before, 6u);
  for (int i = 0; i < 6; i++) cpu_runOpcode(interp->cpu);
  EXPECT_EQ(native->cpu->k, 0xA4);
  EXPECT_EQ(native->cpu->pc, 0xC011);
  EXPECT_EQ(native->cpu->dp, 0x0100);
  EXPECT_EQ(native->cpu->sp, 0x1FFF - 3);
  EXPECT_TRUE(machineState(native) == machineState(interp));
  snes_free(native);
  snes_free(interp);
}

class Page2020Fixture : public testing::TestWithParam<Case> {};

TEST_P(Page2020Fixture, InterpreterAndPagesFollowTheSceneLoop) {
  ASSERT_EQ(image().size(), 0x200000u) << "page2020.sfc was not assembled";
  const Case& c = GetParam();
  Snes* s = runCase(c, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->cpu->stopped);
  EXPECT_EQ(s->cpu->k, 0x80);
  EXPECT_EQ(s->cpu->pc, c.stopPc) << std::hex << "pc " << s->cpu->pc;
  for (const Poke& p : c.expect)
    EXPECT_EQ(peek(s, p), p.value) << std::hex << "$" << p.addr;

  uint64_t before = rc_icount;
  Snes* n = runCase(c, hookPages);
  ASSERT_NE(n, nullptr);
  EXPECT_GT(rc_icount - before, 300u) << "the page functions hardly ran";
  expectSameMachine(n, s);
  snes_free(n);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(SceneLoop, Page2020Fixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
