// The synthetic image moves.s, compiled with the runs of the entry data that describe the
// sequences it holds (the thirteen hit reaction entries, gm_aiStampAndHold and the
// character guard of gm_aiReactToOpponent with its BRK), run through its cases. Each case
// runs in the interpreter, where it must do what the described code does, and through the
// page functions, which must execute exactly the compiled entries on the case's path and
// leave the same machine state.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"

namespace {

struct Word {
  uint16_t addr;
  uint16_t value;
};

uint16_t peek(const Snes* s, uint32_t addr) {
  return static_cast<uint16_t>(s->ram[addr] | (s->ram[addr + 1] << 8));
}

void poke(Snes* s, uint32_t addr, uint16_t v) {
  s->ram[addr] = static_cast<uint8_t>(v);
  s->ram[addr + 1] = static_cast<uint8_t>(v >> 8);
}

// The routine numbers the stubs log, in the order of the entries in the reaction block.
const std::vector<uint16_t> kAllReactions = {1, 2, 3, 4, 5, 3, 6, 7, 8, 9, 10, 11, 12};

struct Case {
  const char* name;
  uint16_t drive;  // $00F0: which sequence the driver runs
  std::vector<Word> set;
  std::vector<uint16_t> reactions;  // routine numbers in the log at $0300
  std::vector<Word> expect;
  uint16_t stopK, stopPc;     // where the STP that ended the run lies (PC after it)
  uint64_t compiled;          // instructions that the page functions execute
};

const Case kCases[] = {
    // Twelve entries of two instructions, and JSR, LDA, JMP at $E184.
    {"ReactionEntriesAgainstCharacter3", 0, {{0xF4, 3}}, kAllReactions, {}, 0x80, 0, 12 * 2 + 3},
    // Against characters 7 and 8 the entry at $E184 returns from the abort test.
    {"ReactionEntriesAgainstCharacter7",
     0,
     {{0xF4, 7}},
     std::vector<uint16_t>(kAllReactions.begin(), kAllReactions.end() - 1),
     {},
     0x80,
     0,
     12 * 2 + 1},
    {"ReactionEntriesAgainstCharacter8",
     0,
     {{0xF4, 8}},
     std::vector<uint16_t>(kAllReactions.begin(), kAllReactions.end() - 1),
     {},
     0x80,
     0,
     12 * 2 + 1},
    // Character 8: LDA, CMP, BNE not taken, BRK; the handler in bank $00 stops.
    {"GuardOfCharacter8TakesTheBrk", 1, {{0xF4, 8}}, {}, {{0xF6, 0}}, 0x00, 0xFF01, 4},
    // Any other character: the branch over the BRK to the JSR at $AD4D.
    {"GuardOfCharacter0GoesOn", 1, {{0xF4, 0}}, {}, {{0xF6, 0x1111}}, 0x80, 0xAD51, 3},
    {"GuardOfCharacter7GoesOn", 1, {{0xF4, 7}}, {}, {{0xF6, 0x1111}}, 0x80, 0xAD51, 3},
    // Player 2: its hold stamp becomes the frame count, its hold count 0 wraps to $FFFF.
    {"StampAndHoldPlayer2",
     2,
     {{0xF8, 2}, {0xFA, 0x1234}, {0x1CC0, 0}, {0x1CBE, 5}},
     {},
     {{0x1CC4, 0x1234}, {0x1CC0, 0xFFFF}, {0x1CBE, 5}, {0x1CC2, 0}},
     0x80,
     0x8E65,
     5},
    {"StampAndHoldPlayer1",
     2,
     {{0xF8, 0}, {0xFA, 0xFFFE}, {0x1CBE, 3}},
     {},
     {{0x1CC2, 0xFFFE}, {0x1CBE, 2}, {0x1CC4, 0}},
     0x80,
     0x8E65,
     5},
};

// Runs the case from reset until the processor stops (at most 10 frames) with the hook.
Snes* runCase(const Case& c, CpuExecHook hook) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  poke(s, 0xF0, c.drive);
  for (const Word& w : c.set) poke(s, w.addr, w.value);
  cpu_execHook = hook;
  for (int f = 0; f < 10 && !s->cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

TEST(MovesPages, OnlyTheDescribedSequencesAreCompiled) {
  EXPECT_EQ(rc_insn_count, 9 + 27);
  ASSERT_NE(rc_banks[0x80], nullptr);
  for (int p = 0; p < 64; p++) {
    bool compiled = p == 0x2b || p == 0x38;  // $80:AC00 and $80:E000
    EXPECT_EQ(rc_banks[0x80][p] != nullptr, compiled) << p;
  }
}

// An entry of the pages is found only in mode 0: the reaction entry at $E124 in mode 1
// is a miss that leaves everything as it was.
TEST(MovesPages, OtherModesMiss) {
  ASSERT_EQ(image().size(), 0x200000u) << "moves.sfc was not assembled";
  Snes* s = newConsole();
  ASSERT_NE(s, nullptr);
  Cpu* cpu = s->cpu;
  cpu->e = false;
  cpu->xf = false;
  cpu->mf = true;
  cpu->k = 0x80;
  cpu->pc = 0xE124;
  std::vector<uint8_t> before = machineState(s);
  EXPECT_FALSE(rc_banks[0x80][0x38](cpu));
  cpu->mf = false;
  cpu->pc = 0xE125;  // inside the LDA
  EXPECT_FALSE(rc_banks[0x80][0x38](cpu));
  cpu->mf = true;
  cpu->pc = 0xE124;
  EXPECT_TRUE(machineState(s) == before);
  snes_free(s);
}

class MovesFixture : public testing::TestWithParam<Case> {};

TEST_P(MovesFixture, InterpreterAndPagesAgree) {
  ASSERT_EQ(image().size(), 0x200000u) << "moves.sfc was not assembled";
  const Case& c = GetParam();
  Snes* s = runCase(c, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->cpu->stopped);
  EXPECT_EQ(s->cpu->k, c.stopK);
  if (c.stopPc != 0) {
    EXPECT_EQ(s->cpu->pc, c.stopPc) << std::hex << "pc " << s->cpu->pc;
  }
  ASSERT_EQ(peek(s, 0xF2), c.reactions.size() * 4);
  for (size_t i = 0; i < c.reactions.size(); i++) {
    EXPECT_EQ(peek(s, 0x300 + 4 * i), c.reactions[i]) << "reaction " << i;
    EXPECT_EQ(peek(s, 0x302 + 4 * i), 0x0040) << "X of reaction " << i;
  }
  for (const Word& w : c.expect) EXPECT_EQ(peek(s, w.addr), w.value) << std::hex << "$" << w.addr;
  if (c.stopK == 0x00) {
    // The BRK pushed the program bank, the address after its signature byte and the flags.
    uint16_t sp = s->cpu->sp;
    EXPECT_EQ(s->ram[sp + 4], 0x80);
    EXPECT_EQ(peek(s, sp + 2), 0xAD4E);
  }

  uint64_t before = rc_icount;
  Snes* n = runCase(c, hookPages);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(rc_icount - before, c.compiled);
  expectSameMachine(n, s);
  snes_free(n);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(Sequences, MovesFixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
