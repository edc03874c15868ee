// The synthetic image scenes_a4.sfc, compiled with the entry data of the two stretches of
// the match introduction that it holds ($A4:A8A8-$A952 and $A4:ABA8-$AC3A, pages 292a and
// 292b): the page functions hold exactly the stated entries, the decodes of inline
// parameter bytes and of the JSL operands they run into among them; the driver runs both
// stretches in the interpreter, where they must do what the scenes are described to do,
// and through the page functions, which must leave the same machine state; and single
// calls at the overlapping decodes match the interpreter.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"

namespace {

// A byte of the LoROM image at bank:addr (addr $8000-$FFFF).
uint8_t rom(int bank, uint16_t addr) { return image()[(bank - 0x80) * 0x8000 + (addr - 0x8000)]; }

uint16_t word(const Snes* s, uint32_t addr) {
  return static_cast<uint16_t>(s->ram[addr & 0x1FFFF] | s->ram[(addr + 1) & 0x1FFFF] << 8);
}
void poke(Snes* s, uint32_t addr, uint16_t v) {
  s->ram[addr & 0x1FFFF] = static_cast<uint8_t>(v);
  s->ram[(addr + 1) & 0x1FFFF] = static_cast<uint8_t>(v >> 8);
}

// The entries of the runs that the fixture takes from the data: $A8A8-$A905 (39), $A906,
// $A907-$A94F (26); $ABA8-$ABBC (10), $ABBE-$ABC3 (3, mode 1), $ABC5-$ABFE (25); $AC02-$AC0E
// (4), $AC10-$AC35 (15, mode 1), $AC37-$AC3A (2).
constexpr int kEntries = 39 + 1 + 26 + 10 + 3 + 25 + 4 + 15 + 2;

TEST(ScenesA4Pages, OnlyTheTwoPagesHoldTheStatedEntries) {
  EXPECT_EQ(rc_insn_count, kEntries);
  ASSERT_NE(rc_banks[0xA4], nullptr);
  for (int p = 0; p < 64; p++) EXPECT_EQ(rc_banks[0xA4][p] != nullptr, p == 0x2A || p == 0x2B) << p;
}

// Sets the CPU to an instruction boundary at $A4:pc in the given mode.
void prime(Cpu* cpu, uint16_t pc, int mode) {
  cpu->e = false;
  cpu->mf = mode & 1;
  cpu->xf = (mode >> 1) & 1;
  cpu->k = 0xA4;
  cpu->pc = pc;
  cpu->dp = 0x0100;
  cpu->sp = 0x1FF0;
  cpu->db = 0x80;
  cpu->a = 0;
  cpu->x = 0x0060;
  cpu->y = 0x0040;
  cpu->i = true;
  cpu->stopped = cpu->waiting = false;
  cpu->nmiWanted = cpu->irqWanted = cpu->intWanted = false;
}

// Every (address, mode) key of the two pages: the page function runs exactly the stated
// entries and declines every other key. Overlapping decodes count as entries of their own.
TEST(ScenesA4Pages, EveryKeyOfThePagesDispatchesAsStated) {
  ASSERT_EQ(image().size(), 0x200000u) << "scenes_a4.sfc was not assembled";
  Snes* s = newConsole();
  ASSERT_NE(s, nullptr);
  int found = 0, byMode[4] = {0, 0, 0, 0};
  for (int page : {0x2A, 0x2B}) {
    RcChunkFn fn = rc_banks[0xA4][page];
    ASSERT_NE(fn, nullptr);
    for (int mode = 0; mode < 4; mode++)
      for (uint32_t pc = page << 10; pc < (page + 1u) << 10; pc++) {
        prime(s->cpu, static_cast<uint16_t>(pc), mode);
        if (fn(s->cpu)) found++, byMode[mode]++;
      }
  }
  EXPECT_EQ(found, kEntries);
  EXPECT_EQ(byMode[0], kEntries - 3 - 15);
  EXPECT_EQ(byMode[1], 3 + 15);
  EXPECT_EQ(byMode[2] + byMode[3], 0);
  snes_free(s);
}

struct Case {
  const char* name;
  uint16_t background;  // $000C
  uint16_t p1, p2;      // sprite entries of the two pictures
  uint16_t wins;        // the winner's run of wins
  uint16_t winner;      // $0022
  uint16_t count;       // gm_matchIntroCount
};

const Case kCases[] = {
    {"NoPicturesOneDigit", 0, 0, 0, 7, 0, 0},
    {"Background9MasksTo1", 9, 16, 24, 12, 2, 5},
    {"PicturesUse127Entries", 7, 40, 87, 65535, 1, 0xFFFF},
    {"ZeroWins", 3, 1, 2, 0, 0, 1},
};

Snes* runCase(const Case& c, CpuExecHook hook) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  poke(s, 0x000C, c.background);
  poke(s, 0x00F0, c.p1);
  poke(s, 0x00F4, c.p2);
  poke(s, 0x00F2, c.wins);
  poke(s, 0x0022, c.winner);
  poke(s, 0x0012, c.count);
  for (int k = 0; k < 128; k++) poke(s, 0x0E62 + 4 * k, 0x1111);
  for (int i = 0; i < 0x20; i += 2) poke(s, 0x1062 + i, 0x5555);
  cpu_execHook = hook;
  for (int f = 0; f < 30 && !s->cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

// The log the stubs write for a case: the calls of both stretches with their inputs.
std::vector<uint16_t> expectedLog(const Case& c) {
  std::vector<uint16_t> log = {8, 9};                              // player contexts
  log.insert(log.end(), {1, 0xA73E, 0x01A4});                      // the fixed line, inline
  log.insert(log.end(), {3, 0x0011, 0x0014, 0x0400});              // rendered on line $14
  log.insert(log.end(), {2, static_cast<uint16_t>(0xA760 + 4 * (c.background & 7)), 0x00A4, 0x0100});
  log.insert(log.end(), {3, 0x0012, 0x0016, 0x1000});              // the background line
  log.insert(log.end(), {6, 5, 0x0001, 5, 0x00F0, 7, 10});         // fade in, waits, audio, fade out
  int digits = 1;
  for (unsigned v = c.wins; v >= 10; v /= 10) digits++;
  log.insert(log.end(), {2, static_cast<uint16_t>(0x04BE - digits), 0x0080, 0x0000});
  log.insert(log.end(), {3, 0x0012, 0x0004, 0x0400});
  log.insert(log.end(), {1, 0xAB9A, 0x01A4, 3, 0x0011, 0x0006, 0x0C00});
  log.insert(log.end(), {1, 0xAB9F, 0x01A4, 3, 0x0011, 0x0008, 0x0C00});
  log.insert(log.end(), {4, 4});                                   // the two waits for the ring
  return log;
}

class ScenesA4Run : public testing::TestWithParam<Case> {};

TEST_P(ScenesA4Run, InterpreterAndPagesBuildTheIntroduction) {
  ASSERT_EQ(image().size(), 0x200000u) << "scenes_a4.sfc was not assembled";
  const Case& c = GetParam();
  Snes* s = runCase(c, nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->cpu->stopped);

  std::vector<uint16_t> want = expectedLog(c);
  ASSERT_EQ(word(s, 0x00FE), 2 * want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(word(s, 0x2000 + 2 * i), want[i]) << "log word " << i;

  for (int i = 0; i < 0x40; i++) EXPECT_EQ(s->ram[0x12A4 + i], rom(0xB4, 0xDE15 + i)) << "colour byte " << i;
  for (int i = 0; i < 0xC0; i++) EXPECT_EQ(s->ram[0x12E4 + i], rom(0xA6, 0xA36E + i)) << "colour byte " << i;
  int n = c.p1 + c.p2;
  EXPECT_EQ(word(s, 0x0134), n);
  for (int k = 0; k < 128; k++) EXPECT_EQ(word(s, 0x0E62 + 4 * k), k < n ? 0x1111 : 0xFFFF) << "sprite " << k;
  for (int i = 0; i < 0x20; i += 2) EXPECT_EQ(word(s, 0x1062 + i), 0) << "high table " << i;
  EXPECT_EQ(s->ram[0x0148], 1);
  EXPECT_EQ(word(s, 0x04F7), 1);
  EXPECT_EQ(word(s, 0x0070), 0x3000);
  EXPECT_EQ(word(s, 0x04C7), 0x0C00);
  EXPECT_EQ(word(s, 0x0012), static_cast<uint16_t>(c.count + 2));
  EXPECT_EQ(s->ram[0x02BA], 2);
  std::string digits = std::to_string(c.wins);
  for (size_t i = 0; i < digits.size(); i++) EXPECT_EQ(s->ram[0x04BE - digits.size() + i], digits[i]) << i;
  EXPECT_EQ(s->ram[0x04BE], 0);

  uint64_t before = rc_icount;
  Snes* p = runCase(c, hookPages);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->cpu->stopped);
  EXPECT_GT(rc_icount - before, 150u) << "the page functions hardly ran";
  expectSameMachine(p, s);
  snes_free(p);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScenesA4Run, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Single calls of a page function where the decodes overlap and at the page boundary: how
// far the call runs, where it leaves, and that the interpreter does the same.
struct Call {
  const char* name;
  uint16_t pc;
  int mode;
  int count;       // instructions the call executes; 0: it declines
  uint16_t endPc;  // PC afterwards (0: not fixed by the code)
};

const Call kCalls[] = {
    {"TextBlockInlineCallAtA8FE", 0xA8FE, 0, 1, 0xE942},
    // ROL $A4A7,X and ORA ($22,X) decode the inline bytes; STA ($EC) and TYA the operand of
    // the JSL at $A906; from $A90A on both alignments are one, up to the JSL at $A928.
    {"DecodeFromA902MeetsTheCodeAtA90A", 0xA902, 0, 17, 0xE927},
    {"OraAtA905TakesTheJslOpcode", 0xA905, 0, 16, 0xE927},
    {"StaInsideTheJslOperand", 0xA907, 0, 15, 0xE927},
    {"TyaInsideTheJslOperand", 0xA909, 0, 14, 0xE927},
    {"RenderCallAtA906", 0xA906, 0, 1, 0xEC92},
    {"NoEntryInsideTheRolOperand", 0xA903, 0, 0, 0},
    {"NoMode1EntryAtA906", 0xA906, 1, 0, 0},
    {"NoMode3EntryAtA902", 0xA902, 3, 0, 0},
    // TXS, PLB, LDY $01 decode the inline bytes behind the JSL at $ABEE.
    {"DecodeFromABF2", 0xABF2, 0, 4, 0xEC92},
    {"DecodeFromABF3", 0xABF3, 0, 3, 0xEC92},
    {"DecodeFromABF4", 0xABF4, 0, 2, 0xEC92},
    {"NoEntryInsideLdyAtABF5", 0xABF5, 0, 0, 0},
    {"JslAcrossThePageBoundary", 0xABFE, 0, 1, 0xE942},
    {"NoEntryAtAC00", 0xAC00, 0, 0, 0},
    {"NoEntryAtAC01", 0xAC01, 0, 0, 0},
    {"StaLongDecodeAtAC02", 0xAC02, 0, 2, 0xEC92},
    {"NoEntryInsideStaLongAtAC03", 0xAC03, 0, 0, 0},
    // The HDMA channel set-up with winner 0, REP #$30 into mode 0, the count and the RTS.
    {"ChannelSetupInMode1", 0xAC10, 1, 16, 0},
    {"NoMode0EntryAtAC10", 0xAC10, 0, 0, 0},
    // The digit store, REP #$20, and on in mode 0 to the JSL gm_textBlock at $ABDC.
    {"DigitStoreInMode1", 0xABBE, 1, 15, 0xE927},
};

class ScenesA4Call : public testing::TestWithParam<Call> {};

TEST_P(ScenesA4Call, PageFunctionMatchesTheInterpreter) {
  ASSERT_EQ(image().size(), 0x200000u) << "scenes_a4.sfc was not assembled";
  const Call& c = GetParam();
  Snes* native = newConsole();
  Snes* interp = newConsole();
  ASSERT_NE(native, nullptr);
  ASSERT_NE(interp, nullptr);
  prime(native->cpu, c.pc, c.mode);
  prime(interp->cpu, c.pc, c.mode);
  expectOneCall(native, interp, c.count, c.endPc);
  snes_free(native);
  snes_free(interp);
}

INSTANTIATE_TEST_SUITE_P(Entries, ScenesA4Call, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<Call>& i) { return std::string(i.param.name); });

}  // namespace
