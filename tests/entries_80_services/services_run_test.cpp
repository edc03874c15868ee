// The routines of $80:9800-$A7FF and $80:E400-$FFFF whose instruction sequences are known in
// full, in a synthetic image (services.s) compiled with this folder's entry data: the frame
// waits, the forced-blank request, the animation reset and the NMI and IRQ handlers. Each
// case runs once through the page functions (the interpreter running whatever has no entry)
// and once in the interpreter alone, from the same state with the same interrupts at the
// same bus cycles; both must leave the same bus trace and CPU, and the expected results.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/page_hook.h"
#include "rc_diff.h"

namespace {

const char* const kImage = VLT_PAGES_IMAGE;

// On the flat test bus the direct page (D = $0100) and the stack lie in bank 0 and the
// absolute addresses (DB = $80) in bank $80.
constexpr uint32_t dp(uint32_t a) { return 0x000100 + a; }
constexpr uint32_t ab(uint32_t a) { return 0x800000 + a; }

// Counters of the image's stand-ins and hooks.
constexpr uint32_t kNmiHookCalls = ab(0x1F00);
constexpr uint32_t kFlushCalls = ab(0x1F02);
constexpr uint32_t kPadReads = ab(0x1F04);
constexpr uint32_t kIrqHookCalls = ab(0x1F06);

// Drivers of the image.
constexpr uint16_t kWaitOneFrame = 0x8000;  // JSR gm_waitOneFrame; STP
constexpr uint16_t kForcedBlank = 0x8004;   // JSL gm_setForcedBlank; STP
constexpr uint16_t kResetAnim = 0x8009;     // JSR gm_resetAnimAndWins; STP
constexpr uint16_t kIdle = 0x800D;          // NOP; STP: an interrupt is taken before the NOP
constexpr uint16_t kWait8000 = 0x8010;      // gm_waitFramesRandom with A = $8000
constexpr uint16_t kWait0 = 0x8020;         // gm_waitFramesRandom with A = 0

struct Poke {
  uint32_t addr;
  uint32_t value;  // a 16-bit word, or a 24-bit hook address with bytes = 3
  int bytes;
};

enum Pending { kNone, kNmi, kIrq };

struct Case {
  const char* name;
  uint16_t pc;  // in bank $80
  int mode;     // xf * 2 + mf
  uint16_t x;
  std::vector<Poke> ram;
  Pending pending;
  uint64_t nmiEvery;  // bus cycles between NMIs, 0 for none
  std::vector<Poke> expect;
  // Instructions that the page functions run: every instruction of the handlers and of
  // gm_resetAnimAndWins that the case executes (the vector stubs of bank $00, the hooks
  // and the stand-ins run in the interpreter); for the waits, a lower bound.
  uint64_t native;
  bool exactNative = true;
};

// The work RAM of every case: the counting hooks installed, the display on at full
// brightness, no fixed-colour step, the frame count at 5 and the random seed at 1.
const std::vector<Poke> kBase = {
    {0x000000, 0x6B, 1},          // RTL: the empty hook
    {0x0004E5, 0x808030, 3},      // gm_nmiHook
    {0x0004E8, 0x808038, 3},      // gm_irqHook
    {ab(0x0E31), 0x0F, 1},        // gm_inidisp
    {ab(0x0E34), 0x80, 1},        // gm_fixedColour: step off
    {dp(0x02), 5, 2},             // frame count
    {ab(0x00DE), 1, 2},           // gm_randomSeed
    {ab(0x2132), 0x55, 1},        // COLDATA as last written
};

uint32_t peek(const std::vector<uint8_t>& mem, const Poke& p) {
  uint32_t v = 0;
  for (int i = 0; i < p.bytes; i++) v |= static_cast<uint32_t>(mem[p.addr + i]) << (8 * i);
  return v;
}

struct Result {
  bool ok = false;
  Cpu start{};
  Cpu cpu{};
  std::vector<BusCycle> trace;
  std::vector<uint8_t> mem;
  uint64_t native = 0;
};

Result run(const Case& t, bool native) {
  Result r;
  RcMachine m;
  if (!m.loadImage(kImage)) return r;
  m.at(0x800000 | t.pc, t.mode, false);
  Cpu* c = m.bus.cpu;
  c->dp = 0x0100;
  c->db = 0x80;
  c->a = 0xABCD;
  c->x = (t.mode & 2) ? (t.x & 0xFF) : t.x;
  c->y = (t.mode & 2) ? 0x34 : 0x1234;
  c->i = t.pending != kIrq;
  c->nmiWanted = t.pending == kNmi;
  c->irqWanted = t.pending == kIrq;
  c->intWanted = t.pending != kNone;
  for (const std::vector<Poke>* list : {&kBase, &t.ram})
    for (const Poke& p : *list)
      for (int i = 0; i < p.bytes; i++) m.bus.mem[p.addr + i] = static_cast<uint8_t>(p.value >> (8 * i));
  r.start = *c;

  // TIMEUP: reading $4211 acknowledges the timer IRQ.
  m.bus.onRead = [](TestBus& b, uint32_t adr, uint8_t&) {
    if ((adr & 0xFFFF) == 0x4211) b.cpu->irqWanted = false;
    return false;
  };
  uint64_t every = t.nmiEvery, start = m.bus.cycles;
  m.bus.onCycle = [every, start](TestBus& b, const BusCycle&) {
    if (every && (b.cycles - start) % every == 0) b.cpu->nmiWanted = true;
  };
  m.bus.clearTrace();
  uint64_t n0 = rc_icount;
  cpu_execHook = native ? hookPages : nullptr;
  for (int step = 0; step < 100000 && !c->stopped; step++) cpu_runOpcode(c);
  cpu_execHook = nullptr;
  r.native = rc_icount - n0;
  r.ok = c->stopped;
  r.cpu = *c;
  r.trace = m.bus.trace;
  r.mem = m.bus.mem;
  m.bus.onCycle = nullptr;
  m.bus.onRead = nullptr;
  return r;
}

// Both ways from the same state: the same bus trace (every read and write, in order) and the
// same CPU; then the expected memory and registers.
void checkCase(const Case& t) {
  SCOPED_TRACE(t.name);
  Result pages = run(t, true);
  Result interp = run(t, false);
  ASSERT_TRUE(pages.ok) << "the page functions' run did not reach its STP";
  ASSERT_TRUE(interp.ok) << "the interpreter's run did not reach its STP";
  EXPECT_EQ(interp.native, 0u);
  if (t.exactNative) {
    EXPECT_EQ(pages.native, t.native) << "instructions run by the page functions";
  } else {
    EXPECT_GE(pages.native, t.native) << "too little ran in the page functions";
  }
  EXPECT_EQ(rc_cpuDiff(pages.cpu, interp.cpu), "");
  size_t i = 0;
  while (i < pages.trace.size() && i < interp.trace.size() && pages.trace[i] == interp.trace[i]) i++;
  EXPECT_TRUE(i == pages.trace.size() && i == interp.trace.size())
      << "bus traces differ at cycle " << i << " of " << pages.trace.size() << "/" << interp.trace.size() << ": "
      << (i < pages.trace.size() ? pages.trace[i].str() : "end") << " / "
      << (i < interp.trace.size() ? interp.trace[i].str() : "end");
  for (const Poke& p : t.expect) EXPECT_EQ(peek(pages.mem, p), p.value) << "at " << std::hex << p.addr;
  // Every case returns to its caller with the registers and widths it started with.
  const Cpu& s = pages.start;
  const Cpu& e = pages.cpu;
  EXPECT_EQ(e.a, s.a);
  EXPECT_EQ(e.x, s.x);
  EXPECT_EQ(e.y, s.y);
  EXPECT_EQ(e.dp, s.dp);
  EXPECT_EQ(e.db, s.db);
  EXPECT_EQ(e.mf, s.mf);
  EXPECT_EQ(e.xf, s.xf);
  EXPECT_EQ(e.sp, s.sp);
}

// ---------------------------------------------------------------------------------------
// Frame waits and the forced-blank request. The NMI comes every 1000 bus cycles and runs
// the handler natively; gm_waitFramesRandom returns at the first pass after the frame count
// has passed its value at entry + 1, so gm_waitOneFrame returns at the second NMI.

TEST(ServicesRun, FrameWaits) {
  const Case cases[] = {
      {"gm_waitOneFrame with 16-bit A",
       kWaitOneFrame,
       0,
       0x5678,
       {},
       kNone,
       1000,
       {{dp(0x02), 7, 2}, {kNmiHookCalls, 2, 2}, {kPadReads, 2, 2}, {kFlushCalls, 0, 2}},
       200,
       false},
      {"gm_waitOneFrame with 8-bit A",
       kWaitOneFrame,
       1,
       0x5678,
       {},
       kNone,
       1000,
       {{dp(0x02), 7, 2}, {kNmiHookCalls, 2, 2}},
       200,
       false},
      // Across the wrap of the frame count the wait is as long.
      {"gm_waitOneFrame at frame $FFFF",
       kWaitOneFrame,
       0,
       0x5678,
       {{dp(0x02), 0xFFFF, 2}},
       kNone,
       1000,
       {{dp(0x02), 1, 2}, {dp(0x04), 1, 2}, {kNmiHookCalls, 2, 2}},
       200,
       false},
      // n from $8000 on ends at the first pass, after one step of the generator; n = 0 after
      // the next NMI.
      {"gm_waitFramesRandom for $8000 frames",
       kWait8000,
       0,
       0x5678,
       {},
       kNone,
       1000,
       {{dp(0x02), 5, 2}, {ab(0x00DE), 2, 2}, {kNmiHookCalls, 0, 2}},
       18},  // gm_waitFramesRandom and gm_randomNear once
      {"gm_waitFramesRandom for 0 frames",
       kWait0,
       0,
       0x5678,
       {},
       kNone,
       1000,
       {{dp(0x02), 6, 2}, {kNmiHookCalls, 1, 2}},
       100,
       false},
      // The display is kept off from the next NMI on: both NMIs flush the transfer queue
      // instead of calling the hook, and INIDISP stays blanked.
      {"gm_setForcedBlank",
       kForcedBlank,
       0,
       0x5678,
       {},
       kNone,
       1000,
       {{dp(0x02), 7, 2},
        {ab(0x0E31), 0x8F, 1},
        {ab(0x0E32), 0x8F, 1},
        {ab(0x2100), 0x8F, 1},
        {kNmiHookCalls, 0, 2},
        {kFlushCalls, 2, 2},
        {kPadReads, 2, 2}},
       200,
       false},
  };
  for (const Case& t : cases) checkCase(t);
}

// Entered with 8-bit A, gm_waitOneFrame's PHP, REP #$30 and final RTS have entries of their
// own: the whole wait runs natively, exactly as with 16-bit A.
TEST(ServicesRun, WaitOneFrameRunsNativelyInBothWidths) {
  Case wide = {"16-bit A", kWaitOneFrame, 0, 0, {}, kNone, 1000, {}, 0, false};
  Case narrow = wide;
  narrow.mode = 1;
  Result a = run(wide, true), b = run(narrow, true);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(b.native, a.native);
  EXPECT_EQ(b.trace.size(), a.trace.size());
}

TEST(ServicesRun, FrameWaitsAdvanceTheRandomSeed) {
  Case t = {"seed", kWaitOneFrame, 0, 0, {}, kNone, 1000, {}, 1, false};
  Result r = run(t, true);
  ASSERT_TRUE(r.ok);
  // At least one step of the generator per pass of the wait.
  EXPECT_NE(peek(r.mem, {ab(0x00DE), 0, 2}), 1u);
}

// ---------------------------------------------------------------------------------------
// gm_resetAnimAndWins on the working area (X = 0) and on a saved block (X = block offset).

TEST(ServicesRun, ResetAnimAndWins) {
  const std::vector<Poke> fields = {
      {dp(0xED), 0x1111, 2}, {dp(0xE5), 0x2222, 2}, {dp(0xFF), 0x3333, 2}, {dp(0xFD), 0x4444, 2},
      {dp(0xED + 0x190F), 0x1111, 2}, {dp(0xE5 + 0x190F), 0x2222, 2},
      {dp(0xFF + 0x190F), 0x3333, 2}, {dp(0xFD + 0x190F), 0x4444, 2},
  };
  const Case cases[] = {
      {"working area",
       kResetAnim,
       0,
       0,
       fields,
       kNone,
       0,
       {{dp(0xED), 0, 2}, {dp(0xE5), 0xFFFF, 2}, {dp(0xFF), 0, 2}, {dp(0xFD), 0, 2},
        {dp(0xED + 0x190F), 0x1111, 2}},
       6},
      {"player 2's saved block",
       kResetAnim,
       0,
       0x190F,
       fields,
       kNone,
       0,
       {{dp(0xED + 0x190F), 0, 2}, {dp(0xE5 + 0x190F), 0xFFFF, 2}, {dp(0xFF + 0x190F), 0, 2},
        {dp(0xFD + 0x190F), 0, 2}, {dp(0xED), 0x1111, 2}},
       6},
  };
  for (const Case& t : cases) checkCase(t);
}

// ---------------------------------------------------------------------------------------
// The NMI handler, taken at an instruction boundary in each mode and in its special states.

TEST(ServicesRun, NmiHandler) {
  const std::vector<Poke> once = {{dp(0x02), 6, 2}, {dp(0x06), 1, 2}, {ab(0x0006), 0, 1}};
  auto with = [](std::vector<Poke> a, const std::vector<Poke>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Poke> normal = with(once, {{kNmiHookCalls, 1, 2}, {kPadReads, 1, 2}, {kFlushCalls, 0, 2},
                                               {ab(0x2100), 0x0F, 1}, {ab(0x2132), 0x55, 1}});
  const Case cases[] = {
      // 49: the handler without INC dp $04 and without the fixed-colour step, and the
      // trampoline JML [$04E5].
      {"mode 0", kIdle, 0, 0x5678, {}, kNmi, 0, normal, 49},
      {"mode 1", kIdle, 1, 0x5678, {}, kNmi, 0, normal, 49},
      {"mode 2", kIdle, 2, 0x5678, {}, kNmi, 0, normal, 49},
      {"mode 3", kIdle, 3, 0x5678, {}, kNmi, 0, normal, 49},
      // A nested NMI only advances the counters and reads RDNMI.
      {"busy",
       kIdle,
       0,
       0x5678,
       {{ab(0x0006), 0x01, 1}},
       kNmi,
       0,
       {{dp(0x02), 6, 2}, {dp(0x06), 1, 2}, {ab(0x0006), 1, 1}, {kNmiHookCalls, 0, 2}, {kPadReads, 0, 2}},
       33},
      {"frame count wraps",
       kIdle,
       0,
       0x5678,
       {{dp(0x00), 0x1234, 2}, {dp(0x02), 0xFFFF, 2}, {dp(0x04), 3, 2}},
       kNmi,
       0,
       {{dp(0x00), 0x1234, 2}, {dp(0x02), 0, 2}, {dp(0x04), 4, 2}},
       50},
      {"display kept off",
       kIdle,
       0,
       0x5678,
       {{ab(0x0E31), 0x8F, 1}},
       kNmi,
       0,
       {{kNmiHookCalls, 0, 2}, {kFlushCalls, 1, 2}, {kPadReads, 1, 2}, {ab(0x2100), 0x8F, 1}},
       47},
      {"brightness 3 stays blanked", kIdle, 0, 0x5678, {{ab(0x0E31), 0x03, 1}}, kNmi, 0, {{ab(0x2100), 0x80, 1}}, 49},
      {"empty hook",
       kIdle,
       0,
       0x5678,
       {{0x0004E5, 0x000000, 3}},
       kNmi,
       0,
       with(once, {{kNmiHookCalls, 0, 2}, {kPadReads, 1, 2}}),
       49},
      {"fixed colour rises",
       kIdle,
       0,
       0x5678,
       {{ab(0x0E34), 0x05, 1}, {ab(0x0E35), 0x0C, 1}},
       kNmi,
       0,
       {{ab(0x0E34), 0x06, 1}, {ab(0x2132), 0xE6, 1}},
       56},
      {"fixed colour falls",
       kIdle,
       0,
       0x5678,
       {{ab(0x0E34), 0x10, 1}, {ab(0x0E35), 0x0C, 1}},
       kNmi,
       0,
       {{ab(0x0E34), 0x0F, 1}, {ab(0x2132), 0xEF, 1}},
       58},
      {"fixed colour at its target",
       kIdle,
       0,
       0x5678,
       {{ab(0x0E34), 0x0C, 1}, {ab(0x0E35), 0x0C, 1}},
       kNmi,
       0,
       {{ab(0x0E34), 0x0C, 1}, {ab(0x2132), 0x55, 1}},
       51},
  };
  for (const Case& t : cases) checkCase(t);
}

// The IRQ handler: compiled in modes 0, 1 and 3; taken in mode 2 its nine entry
// instructions run in the interpreter and the rest natively. With the display blanked the
// hook is skipped and the SEP #$20 at $FF97 is entered in mode 1.
TEST(ServicesRun, IrqHandler) {
  const std::vector<Poke> called = {{kIrqHookCalls, 1, 2}};
  const Case cases[] = {
      {"mode 0", kIdle, 0, 0x5678, {}, kIrq, 0, called, 27},
      {"mode 1", kIdle, 1, 0x5678, {}, kIrq, 0, called, 27},
      {"mode 2", kIdle, 2, 0x5678, {}, kIrq, 0, called, 18},
      {"mode 3", kIdle, 3, 0x5678, {}, kIrq, 0, called, 27},
      {"display blanked", kIdle, 0, 0x5678, {{ab(0x0E31), 0x8F, 1}}, kIrq, 0, {{kIrqHookCalls, 0, 2}}, 24},
  };
  for (const Case& t : cases) checkCase(t);
}

}  // namespace
