// The synthetic image scenes98.sfc, compiled with the entry data of the code it holds: the
// scroll-register writes at the start of the order scene's NMI hook (page 2626, modes 0 and
// 3), the player-record selectors (pages 2627 and 2628, in modes 0 and 2, and the LDA #$02 / BRK
// decode of modes 1 and 3), the pump of the stream block transfer (pages 2628 and 2629,
// mode 3, and the pointer advance in mode 2, or in mode 0 for an empty block) and the
// driver's initialisation (page 2629, modes 0 and 1). Each case runs in the interpreter, where it
// must do what the routines are described to do, and through the page functions, which
// must run every bank-$98 instruction of it and leave the same machine state.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "apu.h"
#include "entries_common/pages_harness.h"
#include "ppu.h"

namespace {

struct Poke {
  uint16_t addr;  // low work RAM
  uint16_t value;
};

constexpr uint16_t kForAnim = 0x8000, kPlayer = 0x8010, kOpponent = 0x8020, kPump = 0x8030, kEmptyBlock = 0x8040,
                   kInit = 0x8050, kScroll = 0x8060;

struct Case {
  const char* name;
  uint16_t driver;
  int mode;  // xf * 2 + mf
  uint16_t a, y;
  std::vector<Poke> set;     // words
  std::vector<Poke> expect;  // words
  uint8_t stopK;
  uint16_t stopPc;         // PC after the STP that ended the case
  uint8_t ports[4] = {};   // bytes written to the four audio ports (pump cases)
  int aAfter = -1;         // A on return, when checked
  int scroll = -1;         // gm_orderScroll as the three backgrounds' offsets show it
};

// The record selectors store $9B6A + 8n into gm_objRecord ($03BD + slot offset). The pump
// cases take dp $A4-$A6 as the stream pointer and $1E1A as the length it advances by;
// A = 0 is the sequence number, which port 2 shows at once after reset.
const Case kCases[] = {
    // The low byte is the vertical offset, the high byte (bits 0-1) the horizontal one in
    // 256s; the hold bit drops out.
    {"ScrollWithinTheLeftHalf", kScroll, 0, 0, 0, {{0x0042, 0x0023}}, {}, 0x98, 0x98B1, {}, -1, 0x0023},
    {"ScrollIntoTheRightHalf", kScroll, 0, 0, 0, {{0x0042, 0x0150}}, {}, 0x98, 0x98B1, {}, -1, 0x0150},
    {"ScrollHeld", kScroll, 0, 0, 0, {{0x0042, 0x8000}}, {}, 0x98, 0x98B1, {}, -1, 0x8000},
    // Character 3, animation offset 1: the word at $9F09 is $272E, record $2E.
    {"ForAnimCharacter3", kForAnim, 0, 0, 0, {{0x0201, 3}, {0x01ED, 1}, {0x01DA, 2}}, {{0x03BF, 0x9CDA}}, 0x80, 0x8005},
    {"ForAnimCharacter0", kForAnim, 0, 0, 0, {{0x0201, 0}, {0x01ED, 4}, {0x01DA, 0}}, {{0x03BD, 0x9C3A}}, 0x80, 0x8005},
    {"PlayerRecordIgnoresHighByte", kPlayer, 0, 0x0133, 0, {{0x01DA, 0}}, {{0x03BD, 0x9D02}}, 0x80, 0x8015},
    {"PlayerRecordSlotUnmasked", kPlayer, 0, 0x0001, 0, {{0x01DA, 8}}, {{0x03C5, 0x9B72}}, 0x80, 0x8015},
    {"OpponentOfPlayer1", kOpponent, 0, 0x0021, 0, {{0x01DA, 0}}, {{0x03BF, 0x9C72}, {0x03BD, 0}}, 0x80, 0x8025},
    {"OpponentOfPlayer2", kOpponent, 0, 0x0022, 0, {{0x01DA, 2}}, {{0x03BD, 0x9C7A}, {0x03BF, 0}}, 0x80, 0x8025},
    {"OpponentWithBit3", kOpponent, 0, 0x0023, 0, {{0x01DA, 0x0A}}, {{0x03BD, 0x9C82}}, 0x80, 0x8025},
    {"OpponentIndex8Bit", kOpponent, 2, 0x0024, 0, {{0x01DA, 0}}, {{0x03BF, 0x9C8A}}, 0x80, 0x8025},
    // With an 8-bit accumulator the $00 at $A00D is a BRK: the native vector's STP.
    {"Opponent8BitABreaks", kOpponent, 1, 0x0024, 0, {{0x01DA, 0}}, {{0x03BF, 0}}, 0x00, 0x8101},
    {"Opponent8BitBothBreaks", kOpponent, 3, 0x0024, 0, {{0x01DA, 0}}, {{0x03BF, 0}}, 0x00, 0x8101},
    // Stream bytes at $98:B000 + k are $40 + k; the last group of a count that is not a
    // multiple of 4 is filled from offsets $FF, $FE, $FD.
    {"PumpEightBytes", kPump, 3, 0, 7, {{0x01A4, 0xB000}, {0x01A6, 0x0098}, {0x1E1A, 8}},
     {{0x01A4, 0xB008}, {0x01A6, 0x0098}}, 0x80, 0x8035, {0x43, 0x42, 0x41, 0x40}},
    {"PumpFiveBytes", kPump, 3, 0, 4, {{0x01A4, 0xB000}, {0x01A6, 0x0098}, {0x1E1A, 5}},
     {{0x01A4, 0xB005}, {0x01A6, 0x0098}}, 0x80, 0x8035, {0x40, 0x3F, 0x3E, 0x3D}},
    {"PumpOneByte", kPump, 3, 0, 0, {{0x01A4, 0xB000}, {0x01A6, 0x0098}, {0x1E1A, 1}},
     {{0x01A4, 0xB001}, {0x01A6, 0x0098}}, 0x80, 0x8035, {0x40, 0x3F, 0x3E, 0x3D}},
    // The last eight bytes of the bank: the pointer moves on to $8000 of the next bank.
    {"PumpToTheBankEnd", kPump, 3, 0, 7, {{0x01A4, 0xFFF8}, {0x01A6, 0x0098}, {0x1E1A, 8}},
     {{0x01A4, 0x8000}, {0x01A6, 0x0099}}, 0x80, 0x8035, {0xE4, 0xE3, 0xE2, 0xE1}},
    // An empty block branches to the end in 16-bit widths; the pointer stays.
    {"EmptyBlockKeepsThePointer", kEmptyBlock, 0, 0, 0, {{0x01A4, 0xB000}, {0x01A6, 0x0098}, {0x1E1A, 0}},
     {{0x01A4, 0xB000}, {0x01A6, 0x0098}}, 0x80, 0x8045, {}},
    // Sound-table header N = 5, M = $10, K = $20: offset $9503 + 3 * 6 + $10, flags $20 on.
    // The queue entries but the first word, the last sound and the chunk length are kept.
    {"InitResetsTheStreamState",
     kInit,
     0,
     0x0080,
     0,
     {{0x1E10, 0x8012}, {0x1E0A, 0x0055}, {0x1E0C, 0x00FF}, {0x1E20, 0x00FF}, {0x1E12, 3}, {0x1E22, 2},
      {0x1E1E, 5}, {0x1E1C, 3}, {0x1E24, 0x1234}, {0x1E2C, 0x5678}, {0x1E08, 0x0077}, {0x1E1A, 9},
      {0x01AA, 0xFF00}, {0x0E37, 0x0031}},
     {{0x1E18, 0x0080}, {0x1E10, 0}, {0x1E0A, 0}, {0x1E0C, 0}, {0x1E20, 0}, {0x1E12, 0xFFFF}, {0x1E22, 0xFFFF},
      {0x01A0, 0x9525}, {0x01A8, 0x9545}, {0x01AA, 0xFF01}, {0x1E1E, 0}, {0x1E1C, 0}, {0x1E24, 0},
      {0x1E2C, 0x5678}, {0x1E08, 0x0077}, {0x1E1A, 9}, {0x0E37, 0x0001}},
     0x80,
     0x8055,
     {},
     0x0001},
};

uint16_t peekWord(const Snes* s, uint16_t addr) { return static_cast<uint16_t>(s->ram[addr] | s->ram[addr + 1] << 8); }

uint64_t g_bank98Steps;

// The interpreter's path, counting the instructions it is offered in bank $98 (but the STP
// at $98B0 where the image's copy of the scrolling hook ends, which is not compiled).
bool hookCount(Cpu* cpu) {
  if (cpu->k == 0x98 && cpu->pc != 0x98B0) g_bank98Steps++;
  return false;
}

Snes* runCase(const Case& c, CpuExecHook hook) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  for (const Poke& p : c.set) {
    s->ram[p.addr] = static_cast<uint8_t>(p.value);
    s->ram[p.addr + 1] = static_cast<uint8_t>(p.value >> 8);
  }
  Cpu* cpu = s->cpu;
  cpu->e = false;
  cpu->mf = c.mode & 1;
  cpu->xf = (c.mode & 2) != 0;
  cpu->i = true;
  cpu->k = 0x80;
  cpu->pc = c.driver;
  cpu->dp = 0x0100;
  cpu->sp = 0x1FFF;
  cpu->db = 0x80;
  cpu->a = c.a;
  cpu->x = 0;
  cpu->y = c.y;
  cpu_execHook = hook;
  for (int f = 0; f < 4 && !cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
  return s;
}

// Every run given to the generator decoded to its stated count: 2 + 14 (page 2626),
// 11 + 2 (page 2627),
// 13 + 13 + 3 + 3 + 25 (page 2628), 13 + 9 + 45 + 2 + 4 + 5 + 1 (page 2629).
TEST(Scenes98Pages, EveryRunOfTheFixtureIsCompiled) {
  EXPECT_EQ(rc_insn_count, 165);
  ASSERT_NE(rc_banks[0x98], nullptr);
  for (int p = 0; p < 64; p++)
    EXPECT_EQ(rc_banks[0x98][p] != nullptr, p >= 0x26 && p <= 0x29) << std::hex << "slot " << p;
}

// The record tail is compiled in modes 0 and 2 only: entering it with an 8-bit accumulator
// misses and changes nothing.
TEST(Scenes98Pages, TailMissesInMode1) {
  ASSERT_EQ(image().size(), 0x200000u) << "scenes98.sfc was not assembled";
  Snes* s = newConsole();
  ASSERT_NE(s, nullptr);
  s->cpu->e = false;
  s->cpu->mf = true;
  s->cpu->xf = false;
  s->cpu->k = 0x98;
  s->cpu->pc = 0x9FFC;
  std::vector<uint8_t> before = machineState(s);
  uint64_t count = rc_icount;
  EXPECT_FALSE(rc_banks[0x98][0x27](s->cpu));
  EXPECT_EQ(rc_icount, count);
  EXPECT_TRUE(machineState(s) == before);
  snes_free(s);
}

class Scenes98Fixture : public testing::TestWithParam<Case> {};

TEST_P(Scenes98Fixture, InterpreterAndPagesAgree) {
  ASSERT_EQ(image().size(), 0x200000u) << "scenes98.sfc was not assembled";
  const Case& c = GetParam();
  g_bank98Steps = 0;
  Snes* s = runCase(c, hookCount);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->cpu->stopped);
  EXPECT_EQ(s->cpu->k, c.stopK);
  EXPECT_EQ(s->cpu->pc, c.stopPc) << std::hex << "pc " << s->cpu->pc;
  for (const Poke& p : c.expect) EXPECT_EQ(peekWord(s, p.addr), p.value) << std::hex << "$" << p.addr;
  if (c.driver == kPump) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(s->apu->inPorts[i], c.ports[i]) << "port " << i;
    EXPECT_FALSE(s->cpu->mf);
    EXPECT_TRUE(s->cpu->xf);
  }
  if (c.driver == kEmptyBlock || c.driver == kInit) {
    EXPECT_FALSE(s->cpu->mf);
    EXPECT_FALSE(s->cpu->xf);
  }
  if (c.driver == kInit) {
    EXPECT_TRUE(s->cpu->i) << "the interrupt mask is left set";
  }
  if (c.aAfter >= 0) {
    EXPECT_EQ(s->cpu->a, c.aAfter);
  }
  if (c.scroll >= 0)
    for (int bg = 0; bg < 3; bg++) {
      EXPECT_EQ(s->ppu->bgLayer[bg].vScroll, c.scroll & 0xFF) << "BG" << bg + 1;
      EXPECT_EQ(s->ppu->bgLayer[bg].hScroll, ((c.scroll >> 8) & 3) << 8) << "BG" << bg + 1;
    }
  ASSERT_GT(g_bank98Steps, 0u);

  uint64_t before = rc_icount;
  Snes* n = runCase(c, hookPages);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(rc_icount - before, g_bank98Steps) << "not every bank-$98 instruction ran natively";
  expectSameMachine(n, s);
  snes_free(n);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scenes98Fixture, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
