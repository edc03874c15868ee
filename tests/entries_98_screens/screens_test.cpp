// The synthetic image screens.sfc, compiled with the records of the entry data that
// describe the code it holds: gm_vramRead7E and gm_optionsHdmaInit (page 262b), the
// boot-time defaults and the end of gm_showScreenC6AD with gm_drawTextListB7CD and its
// 8-bit-accumulator decodes (page 262d), gm_soundRequest's first bytes in modes 1, 2 and 3
// (page 262f), gm_initRankTable (page 2631) and the lone BRK of page 2635. The page
// functions must hold exactly the listed entries; the interpreter must do what the
// routines are described to do, and the page functions must leave the same machine state,
// also on the decodes that the game never executes.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entries_common/pages_harness.h"
#include "ppu.h"

namespace {

// A byte of bank $98 as the LoROM image holds it.
uint8_t rom98(uint16_t addr) { return image()[0x18 * 0x8000 + (addr - 0x8000)]; }
uint16_t romWord98(uint16_t addr) { return static_cast<uint16_t>(rom98(addr) | rom98(addr + 1) << 8); }

uint16_t ramWord(const Snes* s, uint32_t addr) {
  return static_cast<uint16_t>(s->ram[addr & 0x1FFFF] | s->ram[(addr + 1) & 0x1FFFF] << 8);
}
void setRamWord(Snes* s, uint32_t addr, uint16_t v) {
  s->ram[addr] = static_cast<uint8_t>(v);
  s->ram[addr + 1] = static_cast<uint8_t>(v >> 8);
}

// A console after the reset sequence, stood at K:PC in the given mode (native, data bank
// $80, direct page $0100, interrupts masked).
struct Start {
  uint8_t k;
  uint16_t pc;
  int mode;
  uint16_t a, x, y;
};

Snes* console(const Start& st) {
  Snes* s = newConsole();
  if (!s) return nullptr;
  Cpu* c = s->cpu;
  c->e = false;
  c->mf = st.mode & 1;
  c->xf = (st.mode >> 1) & 1;
  c->i = true;
  c->k = st.k;
  c->pc = st.pc;
  c->dp = 0x0100;
  c->sp = 0x1FF0;
  c->db = 0x80;
  c->a = st.a;
  c->x = c->xf ? st.x & 0xFF : st.x;
  c->y = c->xf ? st.y & 0xFF : st.y;
  for (int i = 0; i < 0x8000; i++) s->ppu->vram[i] = static_cast<uint16_t>(i * 0x0101 ^ 0x5A3C);
  setRamWord(s, 0x004A, 1);       // gm_specialsOff
  setRamWord(s, 0x004C, 0);       // gm_audioOff
  setRamWord(s, 0x004E, 2);       // gm_levelOption
  setRamWord(s, 0x0050, 0xFFFD);  // handicap of player 1: -3
  setRamWord(s, 0x1D70, 3);       // gm_optionsCursor
  return s;
}

// Runs until the processor stops, at most `frames` frames.
void run(Snes* s, CpuExecHook hook, int frames = 30) {
  cpu_execHook = hook;
  for (int f = 0; f < frames && !s->cpu->stopped; f++) snes_runFrame(s);
  cpu_execHook = nullptr;
}

// Runs the start both ways; returns the interpreted console and the count of natively
// executed instructions, and checks that both leave the same machine.
struct BothWays {
  std::unique_ptr<Snes, void (*)(Snes*)> interp{nullptr, snes_free};
  uint64_t native = 0;
};

// With `stops`, both runs must end at an STP within the frames given.
BothWays runBothWays(const Start& st, bool stops = true, int frames = 30) {
  BothWays out;
  out.interp.reset(console(st));
  Snes* n = console(st);
  if (!out.interp || !n) {
    ADD_FAILURE() << "screens.sfc was not loaded";
    if (n) snes_free(n);
    return out;
  }
  run(out.interp.get(), nullptr, frames);
  if (stops) {
    EXPECT_TRUE(out.interp->cpu->stopped);
  }
  uint64_t before = rc_icount;
  run(n, hookPages, frames);
  out.native = rc_icount - before;
  expectSameMachine(n, out.interp.get());
  snes_free(n);
  return out;
}

// The (address, mode) keys of a page function, found by calling it at each key with an
// NMI requested: a held key executes one instruction and returns, a missing one returns
// false at once.
std::set<uint32_t> keysOf(uint32_t page, uint16_t first, uint16_t last) {
  std::set<uint32_t> keys;
  Snes* s = console({0x98, first, 0, 0, 0, 0});
  RcChunkFn f = rc_banks[0x98] ? rc_banks[0x98][page & 63] : nullptr;
  if (!s || !f) {
    ADD_FAILURE() << "no page function " << std::hex << page;
    if (s) snes_free(s);
    return keys;
  }
  for (int mode = 0; mode < 4; mode++)
    for (uint32_t pc = first; pc <= last; pc++) {
      Cpu* c = s->cpu;
      c->k = 0x98;
      c->pc = static_cast<uint16_t>(pc);
      c->e = false;
      c->mf = mode & 1;
      c->xf = (mode >> 1) & 1;
      c->a = 0;
      c->x = 0;
      c->y = 2;
      c->sp = 0x1F00;
      c->db = 0x80;
      c->dp = 0x0100;
      c->stopped = c->waiting = false;
      c->intWanted = false;
      c->nmiWanted = true;
      if (f(c)) keys.insert(static_cast<uint32_t>(mode) << 16 | pc);
    }
  snes_free(s);
  return keys;
}

std::set<uint32_t> keySet(int mode, std::initializer_list<uint16_t> pcs) {
  std::set<uint32_t> out;
  for (uint16_t pc : pcs) out.insert(static_cast<uint32_t>(mode) << 16 | pc);
  return out;
}

std::set<uint32_t> keysInMode(const std::set<uint32_t>& keys, int mode) {
  std::set<uint32_t> out;
  for (uint32_t k : keys)
    if ((k >> 16) == static_cast<uint32_t>(mode)) out.insert(k);
  return out;
}

size_t distinctPcs(const std::set<uint32_t>& keys) {
  std::set<uint32_t> pcs;
  for (uint32_t k : keys) pcs.insert(k & 0xFFFF);
  return pcs.size();
}

TEST(ScreensPages, OnlyTheFixturePagesAreCompiled) {
  ASSERT_EQ(image().size(), 0x200000u) << "screens.sfc was not assembled";
  EXPECT_EQ(rc_insn_count, 41 + 25 + 53 + 20 + 23 + 7 + 1);
  ASSERT_NE(rc_banks[0x98], nullptr);
  const std::set<int> pages = {0x2b, 0x2d, 0x2e, 0x2f, 0x31, 0x35};
  for (int p = 0; p < 64; p++) EXPECT_EQ(rc_banks[0x98][p] != nullptr, pages.count(p) == 1) << p;
}

// gm_vramRead7E as described (three stores, SEP, five register writes, REP, RTS) and the
// 26-entry run that begins with its RTS.
TEST(ScreensPages, VramReadBackEntries) {
  std::set<uint32_t> keys = keysOf(0x262b, 0xAC00, 0xACFF);
  std::set<uint32_t> m0 = keysInMode(keys, 0);
  EXPECT_EQ(keysInMode(keys, 1),
            keySet(1, {0xAC6B, 0xAC6D, 0xAC70, 0xAC72, 0xAC75, 0xAC77, 0xAC7A, 0xAC7C, 0xAC7F, 0xAC81, 0xAC84}));
  EXPECT_EQ(keysInMode(keys, 2).size() + keysInMode(keys, 3).size(), 0u);
  for (uint32_t k : keySet(0, {0xAC60, 0xAC63, 0xAC66, 0xAC69, 0xAC86, 0xAC87, 0xAC91, 0xACB8}))
    EXPECT_EQ(m0.count(k), 1u) << std::hex << k;
  EXPECT_EQ(m0.size(), 4u + 26u);
  EXPECT_EQ(distinctPcs(keys), 41u);
}

// gm_drawTextListB7CD: 29 mode-0 entries from $B789, the loop's 24 mode-1 decodes, 20 of
// them at addresses that also start a mode-0 entry.
TEST(ScreensPages, TextListEntriesAndTheirEightBitDecodes) {
  std::set<uint32_t> keys = keysOf(0x262d, 0xB780, 0xB7FF);
  EXPECT_EQ(keysInMode(keys, 0).size(), 29u);
  EXPECT_EQ(keysInMode(keys, 1),
            keySet(1, {0xB797, 0xB79A, 0xB79E, 0xB79F, 0xB7A3, 0xB7A5,                          //
                       0xB7A8, 0xB7A9, 0xB7AD, 0xB7AE, 0xB7B0, 0xB7B2, 0xB7B4, 0xB7B6, 0xB7BA,  //
                       0xB7BE, 0xB7BF, 0xB7C0, 0xB7C1, 0xB7C2, 0xB7C5, 0xB7C7, 0xB7C8, 0xB7CC}));
  EXPECT_EQ(keysInMode(keys, 2).size() + keysInMode(keys, 3).size(), 0u);
  EXPECT_EQ(keys.size() - distinctPcs(keys), 20u);
}

// The boot-time defaults: 19 + 6 mode-0 entries in page 262d, the seven of
// gm_initRankTable in page 2631; page 2635 holds only its BRK.
TEST(ScreensPages, DefaultsRankTableAndLoneBrkEntries) {
  std::set<uint32_t> keys = keysOf(0x262d, 0xB500, 0xB5CF);
  EXPECT_EQ(keys.size(), 25u);
  for (uint32_t k : keySet(0, {0xB506, 0xB53C, 0xB5B6, 0xB5C2, 0xB5C6})) EXPECT_EQ(keys.count(k), 1u);
  EXPECT_EQ(keysOf(0x2631, 0xC400, 0xC7FF), keySet(0, {0xC67F, 0xC680, 0xC683, 0xC686, 0xC689, 0xC68C, 0xC68D}));
  EXPECT_EQ(keysOf(0x2635, 0xD400, 0xD7FF), keySet(1, {0xD7B7}));
}

// The head of gm_setupColourGradient: SEP at $BBCD, 13 mode-1 entries to the REP at $BBEE,
// four mode-0 entries to the SEP at $BBF8, then the load and the long store at $BBFC.
TEST(ScreensPages, GradientHeadEntries) {
  std::set<uint32_t> keys = keysOf(0x262e, 0xBB90, 0xBBFF);
  EXPECT_EQ(keysInMode(keys, 0), keySet(0, {0xBBCD, 0xBBF0, 0xBBF3, 0xBBF5, 0xBBF8}));
  std::set<uint32_t> m1 = keysInMode(keys, 1);
  EXPECT_EQ(m1.size(), 15u);
  for (uint32_t k : keySet(1, {0xBBCF, 0xBBEE, 0xBBFA, 0xBBFC})) EXPECT_EQ(m1.count(k), 1u) << std::hex << k;
}

// gm_soundRequest's first bytes: nine mode-1 entries to the BRK at $BF73, seven each in
// modes 2 and 3 to the BRK at $BF6C; 23 entries on 10 addresses, none in mode 0 here.
TEST(ScreensPages, SoundRequestDecodesEndInDifferentBrks) {
  std::set<uint32_t> keys = keysOf(0x262f, 0xBF60, 0xBF7F);
  EXPECT_EQ(keysInMode(keys, 0).size(), 0u);
  EXPECT_EQ(keysInMode(keys, 1), keySet(1, {0xBF65, 0xBF66, 0xBF67, 0xBF68, 0xBF69, 0xBF6A, 0xBF6D, 0xBF71, 0xBF73}));
  for (int m : {2, 3})
    EXPECT_EQ(keysInMode(keys, m), keySet(m, {0xBF65, 0xBF66, 0xBF67, 0xBF68, 0xBF69, 0xBF6A, 0xBF6C})) << m;
  EXPECT_EQ(distinctPcs(keys), 10u);
}

struct ReadBack {
  const char* name;
  uint16_t a, x, y;
};
const ReadBack kReadBacks[] = {
    {"MenuScreens", 0x5452, 0x7000, 0x2000},
    {"FourBytesCopyTheFirstWordTwice", 0x6000, 0x1234, 4},
    {"TwoBytes", 0x6100, 0x0345, 2},
};

class ReadBackFixture : public testing::TestWithParam<ReadBack> {};

// The copy is one word late: words 0 and 1 both hold VRAM word X, word k holds X + k - 1.
TEST_P(ReadBackFixture, CopyIsOneWordLateBothWays) {
  const ReadBack& p = GetParam();
  BothWays r = runBothWays({0x98, 0x9008, 0, p.a, p.x, p.y});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  const uint16_t* vram = s->ppu->vram;
  for (int k = 0; k < p.y / 2; k++) {
    uint16_t want = vram[(p.x + (k == 0 ? 0 : k - 1)) & 0x7FFF];
    ASSERT_EQ(ramWord(s, 0x7E0000 + p.a + 2 * k), want) << "word " << k;
  }
  EXPECT_NE(ramWord(s, 0x7E0000 + p.a + p.y), vram[(p.x + p.y / 2 - 1) & 0x7FFF]);
  EXPECT_EQ(s->cpu->a & 0xFF, 0x01);
  EXPECT_EQ(s->cpu->a >> 8, p.a >> 8);
  EXPECT_EQ(s->cpu->x, p.x);
  EXPECT_EQ(s->cpu->y, p.y);
  EXPECT_FALSE(s->cpu->mf || s->cpu->xf);
  EXPECT_EQ(r.native, 16u);  // 4 + 11 + the RTS
}

INSTANTIATE_TEST_SUITE_P(Screens, ReadBackFixture, testing::ValuesIn(kReadBacks),
                         [](const testing::TestParamInfo<ReadBack>& i) { return std::string(i.param.name); });

// The read-back followed by the HDMA table set-up: the 56 bytes from $98:ACB9 replace words
// 0-2 of the copy, and the four band words land at $7E:5420 + T[e], the fourth through the
// bytes of gm_optionsShowSelection ($72AD) at $7E:C6CD.
TEST(ScreensPages, HdmaTableOverTheReadBack) {
  BothWays r = runBothWays({0x98, 0x9000, 0, 0x5452, 0x7000, 0x2000});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(romWord98(0xACED), 0x72AD);
  std::set<uint16_t> bands;
  for (int e = 0; e < 4; e++) bands.insert(romWord98(0xACE7 + 2 * e));
  for (int i = 0; i < 56; i += 2) {
    if (bands.count(static_cast<uint16_t>(i))) continue;
    EXPECT_EQ(ramWord(s, 0x7E5420 + i), romWord98(0xACB9 + i)) << i;
  }
  const uint16_t values[4] = {1, 0, 2, 0xFFFD};
  for (int e = 0; e < 4; e++)
    EXPECT_EQ(ramWord(s, 0x7E5420 + romWord98(0xACE7 + 2 * e)), static_cast<uint16_t>(16 * values[e] + 0xCE)) << e;
  EXPECT_EQ(ramWord(s, 0x7EC6CD), static_cast<uint16_t>(16 * 0xFFFD + 0xCE));
  EXPECT_EQ(ramWord(s, 0x7E5458), s->ppu->vram[0x7002]);
  EXPECT_EQ(s->cpu->db, 0x80);
  // 16 + the 25 entries of the set-up, the block move counted once per byte (55 more) and
  // the 17-entry band loop three more times.
  EXPECT_EQ(r.native, 16u + 25u + 55u + 3u * 17u);
}

// The fade-out and RTL, then the nine lines: each pass pushes bank $0098 and the text's
// address, sets the line, calls gm_textBlock with the option word, renders with
// attribute $0400 and base $6FC0; then one wait for the transfers and the stack as before.
TEST(ScreensPages, TextListDrawsNineLinesBothWays) {
  BothWays r = runBothWays({0x98, 0x9010, 0, 0, 0, 0});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ramWord(s, 0x0306), 1);  // gm_fadeOut
  EXPECT_EQ(ramWord(s, 0x0300), 18);
  EXPECT_EQ(ramWord(s, 0x0302), 18);
  EXPECT_EQ(ramWord(s, 0x0304), 1);  // gm_waitTransfersFar
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(ramWord(s, 0x0310 + 2 * i), romWord98(0xB7CD + 2 * i)) << i;
    EXPECT_EQ(ramWord(s, 0x0330 + 2 * i), romWord98(0xB7F1 + 2 * i)) << i;
    EXPECT_EQ(ramWord(s, 0x0350 + 2 * i), romWord98(0xB7DF + 2 * i)) << i;
    EXPECT_EQ(ramWord(s, 0x0370 + 2 * i), 0x0010) << i;
    EXPECT_EQ(ramWord(s, 0x0390 + 2 * i), 0x6FC0) << i;
    EXPECT_EQ(ramWord(s, 0x03B0 + 2 * i), 0x0400) << i;
  }
  EXPECT_EQ(ramWord(s, 0x0172), 0x3008);
  EXPECT_EQ(s->cpu->sp, 0x1FF0);
  EXPECT_EQ(r.native, 2u + 4u + 9u * 20u + 3u);
}

// gm_soundRequest entered with 8-bit registers: the pushes, then the BRK at $BF73 (mode 1)
// or $BF6C (modes 2 and 3), which pushes K, the address behind its signature byte and P
// and takes the native vector to the STP at $00:8100.
struct BrkCase {
  const char* name;
  int mode;
  uint16_t ret;
  int pushed;      // bytes from $1FF0 down before the BRK's own four
  uint8_t first;   // the byte at $1FF0: the first PHA's, A's high byte when A is 16-bit
  uint64_t native;
};
const BrkCase kBrkCases[] = {
    {"Mode1", 1, 0xBF75, 7, 0x34, 9},
    {"Mode2", 2, 0xBF6E, 7, 0x12, 7},
    {"Mode3", 3, 0xBF6E, 5, 0x34, 7},
};

class BrkFixture : public testing::TestWithParam<BrkCase> {};

TEST_P(BrkFixture, SoundRequestDecodeStopsAtItsBrk) {
  const BrkCase& c = GetParam();
  BothWays r = runBothWays({0x98, 0xBF65, c.mode, 0x1234, 0x5678, 0x9ABC});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cpu->k, 0x00);
  EXPECT_EQ(s->cpu->pc, 0x8101);
  uint16_t sp = static_cast<uint16_t>(0x1FF0 - c.pushed - 4);
  EXPECT_EQ(s->cpu->sp, sp);
  EXPECT_EQ(ramWord(s, sp + 2u), c.ret);
  EXPECT_EQ(s->ram[sp + 4u], 0x98);
  EXPECT_EQ(s->ram[0x1FF0], c.first);
  EXPECT_EQ(r.native, c.native);
}

INSTANTIATE_TEST_SUITE_P(Screens, BrkFixture, testing::ValuesIn(kBrkCases),
                         [](const testing::TestParamInfo<BrkCase>& i) { return std::string(i.param.name); });

// gm_initDefaults as the boot calls it: both button maps, the options cursor, the level
// option and the ranked table copied byte by byte from $98:C68E.
TEST(ScreensPages, BootDefaultsBothWays) {
  BothWays r = runBothWays({0x98, 0x9020, 0, 0, 0, 0});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  const uint16_t maps[6] = {0x0020, 0x0030, 0x0040, 0x0080, 0x4000, 0x8000};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(ramWord(s, 0x0056 + 2 * i), maps[i]) << i;
    EXPECT_EQ(ramWord(s, 0x0062 + 2 * i), maps[i]) << i;
  }
  EXPECT_EQ(ramWord(s, 0x1D70), 0);
  EXPECT_EQ(ramWord(s, 0x004E), 2);
  for (int i = 0; i < 100; i++) ASSERT_EQ(s->ram[0x0078 + i], rom98(0xC68E + i)) << i;
  EXPECT_EQ(s->cpu->db, 0x80);
  EXPECT_EQ(r.native, 19u + 6u + 7u + 99u);  // the block move counts once per byte
}

// The head of the colour gradient up to the page's end: its last entry, the long store at
// $BBFC, takes $BBFD-$BBFF as its operand, and the routine goes on at $98:BC00 in mode 1
// with A = $00F8, byte 0 of the table $F8 and dp $42 = the base.
TEST(ScreensPages, GradientHeadHandsOverInModeOne) {
  BothWays r = runBothWays({0x98, 0x9028, 0, 0, 0, 0});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cpu->pc, 0xBC01);
  EXPECT_TRUE(s->cpu->mf);
  EXPECT_FALSE(s->cpu->xf);
  EXPECT_EQ(s->cpu->a, 0x00F8);
  EXPECT_EQ(s->ram[0x7452], 0xF8);
  EXPECT_EQ(ramWord(s, 0x0142), 0x0022);
  EXPECT_EQ(s->ram[0x1CE3], 0x00);
  EXPECT_EQ(s->ram[0x1CE4], 0x20);
  EXPECT_EQ(r.native, 20u);
}

// The lone BRK at $98:D7B7 in mode 1 pushes K, $D7B9 and P and takes the native vector.
TEST(ScreensPages, LoneBrkBothWays) {
  BothWays r = runBothWays({0x98, 0xD7B7, 1, 0, 0, 0});
  Snes* s = r.interp.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cpu->sp, 0x1FF0 - 4);
  EXPECT_EQ(ramWord(s, 0x1FF0 - 2), 0xD7B9);
  EXPECT_EQ(r.native, 1u);
}

// The loop of gm_drawTextListB7CD entered at its 8-bit decodes, which no caller reaches:
// whatever the code then does, three frames leave the same machine both ways.
TEST(ScreensPages, EightBitDecodesOfTheTextListMatchTheInterpreter) {
  for (uint16_t pc : {0xB797, 0xB7A8}) {
    BothWays r = runBothWays({0x98, pc, 1, 0x0004, 0x0002, 0x0000}, false, 3);
    ASSERT_NE(r.interp, nullptr);
    EXPECT_GT(r.native, 0u) << std::hex << pc;
  }
}

}  // namespace
