// The bank-$00 code whose bytes are known in full, in a synthetic image (e00hi.s) compiled
// with this folder's entry data: the NMI and IRQ entry stubs, the near stubs into bank $98,
// and the decode that starts one byte early at $00:E4EC. Single page calls are checked
// against the interpreter from the same state with the same events (the same bus trace,
// CPU and instruction count); whole interrupts and calls run until the image's STP once
// through the page functions and once in the interpreter alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/page_hook.h"
#include "rc_diff.h"

namespace {

const char* const kImage = VLT_PAGES_IMAGE;

// Counters of the image's stand-ins (bank 0, DB = 0).
constexpr uint32_t kNmiCalls = 0x1F00;
constexpr uint32_t kIrqCalls = 0x1F02;
constexpr uint32_t kSpritesCalls = 0x1F10;
constexpr uint32_t kPaletteCalls = 0x1F12;
constexpr uint32_t kTilesCalls = 0x1F14;
constexpr uint32_t kTextLineCalls = 0x1F16;
constexpr uint16_t kBrkHandler = 0x8012;

RcMachine& machine() {
  static RcMachine* m = [] {
    auto* mm = new RcMachine;
    EXPECT_TRUE(mm->loadImage(kImage)) << kImage;
    return mm;
  }();
  return *m;
}

// A CPU at 24-bit pc in mode, with registers that show what each instruction changes.
Cpu* place(uint32_t pc, int mode, uint16_t x = 0x1234) {
  RcMachine& m = machine();
  m.at(pc, mode, false);
  Cpu* c = m.bus.cpu;
  c->dp = 0x0000;
  c->db = 0x00;
  c->a = 0x5678;
  c->x = (mode & 2) ? (x & 0xFF) : x;
  c->y = (mode & 2) ? 0x9A : 0x9ABC;
  c->c = false;
  c->d = false;
  return c;
}

// One call of the page at the CPU's pc against the interpreter; the page's run.
RcRun callPage(const RcEvents& ev = {}) {
  RcMachine& m = machine();
  RcChunkFn fn = m.pageFn();
  RcRun run;
  EXPECT_NE(fn, nullptr);
  if (!fn) return run;
  EXPECT_EQ(m.compare(fn, ev, &run), "");
  return run;
}

// The stack bytes that a page call pushed, read from its bus trace (the machine undoes its
// writes after the comparison).
std::vector<uint8_t> pushed(const RcRun& r) {
  std::vector<uint8_t> out;
  for (const BusCycle& c : r.trace)
    if (c.kind == BusCycle::Write && (c.adr >> 16) == 0 && (c.adr & 0xFFFF) >= 0x1F00 && (c.adr & 0xFFFF) <= 0x1FFF)
      out.push_back(c.val);
  return out;
}

// ---------------------------------------------------------------------------------------
// Keys without an entry: false, with no bus cycle and no change (compare checks that).

TEST(E00HiRun, KeysWithoutEntriesDecline) {
  struct Key {
    uint16_t pc;
    int modes;  // bit m: no entry in mode m
  };
  const Key keys[] = {
      {0xFEF5, 0xF}, {0xFEF6, 0xF}, {0xFEF7, 0xF},  // the NMI stub's long operand
      {0xFF76, 0xF}, {0xFF77, 0xF}, {0xFF78, 0xF},  // the IRQ stub's long operand
      {0xFF75, 0x4},                                // the IRQ stub in mode 2
      {0xFECB, 0xE}, {0xFED0, 0xE}, {0xFED5, 0xE},  // near stubs: mode 0 only
      {0xFEEB, 0xA},                                // modes 0 and 2
      {0xFEF0, 0xF}, {0xFEF8, 0xF},                 // the hook jump and the handler
      {0xE4ED, 0xF}, {0xE4F0, 0xF}, {0xE4F3, 0xF},  // the stream's own starts
      {0xE4EB, 0xF},                                // the BNE before the early decode
      {0xE400, 0xE}, {0xE4FB, 0x5},                 // the narrow decode's BRK
  };
  for (const Key& k : keys) {
    for (int m = 0; m < 4; m++) {
      if (!(k.modes & (1 << m))) continue;
      SCOPED_TRACE(testing::Message() << std::hex << k.pc << " m" << m);
      place(k.pc, m);
      RcChunkFn fn = machine().pageFn();
      ASSERT_NE(fn, nullptr);
      RcRun r;
      EXPECT_EQ(machine().compare(fn, {}, &r), "");
      EXPECT_FALSE(r.ret);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The entry stubs, one page call each.

TEST(E00HiRun, NmiStubRunsBothInstructionsInEveryMode) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00FEF3, m);
    RcRun r = callPage();
    EXPECT_TRUE(r.ret);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.cpu.k, 0x80);
    EXPECT_EQ(r.cpu.pc, 0xFEF8);
    EXPECT_TRUE(r.cpu.i);
    EXPECT_EQ(r.cpu.mf, (m & 1) != 0);
    EXPECT_EQ(r.cpu.xf, (m & 2) != 0);
    // Opcode, idle (no interrupt wanted), then the JML's four reads.
    EXPECT_EQ(r.trace.size(), 6u);
  }
}

// An interrupt, the start of vertical blank or a new frame during the SEI ends the call at
// $FEF4; the JML entry exists in every mode and runs on the next call.
TEST(E00HiRun, NmiStubExitTestAfterSei) {
  RcEvents nmi, vblank, frame;
  nmi.nmiAt = 1;
  vblank.vblankAt = 1;
  frame.frameAt = 2;
  for (int m = 0; m < 4; m++) {
    for (const RcEvents* ev : {&nmi, &vblank, &frame}) {
      SCOPED_TRACE("m" + std::to_string(m));
      place(0x00FEF3, m);
      RcRun r = callPage(*ev);
      EXPECT_EQ(r.count, 1u);
      EXPECT_EQ(r.cpu.pc, 0xFEF4);
      EXPECT_EQ(r.cpu.k, 0x00);
      EXPECT_EQ(r.cpu.intWanted, ev == &nmi);
      // With an interrupt wanted the implied cycle is a read of $00:FEF4.
      if (ev == &nmi) {
        EXPECT_EQ(r.trace.at(1), busR(0x00FEF4, 0x5C));
      }
    }
    place(0x00FEF4, m);
    RcRun j = callPage();
    EXPECT_EQ(j.count, 1u);
    EXPECT_EQ(j.cpu.k, 0x80);
    EXPECT_EQ(j.cpu.pc, 0xFEF8);
  }
}

TEST(E00HiRun, IrqStubJumpsToTheHandler) {
  for (int m : {0, 1, 3}) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00FF75, m);
    RcRun r = callPage();
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.cpu.k, 0x80);
    EXPECT_EQ(r.cpu.pc, 0xFF79);
    EXPECT_EQ(r.trace.size(), 4u);
  }
}

// An NMI that becomes wanted during the IRQ stub is taken after its JML, with K = $80 and
// PC = $FF79 pushed.
TEST(E00HiRun, NmiDuringTheIrqStubIsTakenAfterItsJml) {
  place(0x00FF75, 0);
  RcEvents ev;
  ev.nmiAt = 2;
  RcRun r = callPage(ev);
  EXPECT_EQ(r.count, 1u);
  EXPECT_TRUE(r.cpu.intWanted);
  EXPECT_EQ(r.cpu.k, 0x80);
  EXPECT_EQ(r.cpu.pc, 0xFF79);
  // Continue from the page's end state in the interpreter: the step takes the NMI.
  RcMachine& m = machine();
  *m.bus.cpu = r.cpu;
  uint16_t sp = r.cpu.sp;
  cpu_runOpcode(m.bus.cpu);
  EXPECT_EQ(m.bus.mem[sp], 0x80);
  EXPECT_EQ(m.bus.mem[(sp - 1) & 0xFFFF], 0xFF);
  EXPECT_EQ(m.bus.mem[(sp - 2) & 0xFFFF], 0x79);
  EXPECT_EQ(m.bus.cpu->k, 0x00);
  EXPECT_EQ(m.bus.cpu->pc, 0xFEF3);
}

// ---------------------------------------------------------------------------------------
// The decode that starts one byte early: ADC ($A9,X), then the JSL into bank $B1 in every
// mode, pushing K = $00 and $E4F1.

TEST(E00HiRun, EarlyDecodeLeavesForBankB1) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00E4EC, m, 0x0010);
    // The pointer at D + X + $A9 = $00B9 names $1E00, the operand.
    RcMachine& mm = machine();
    mm.bus.mem[0x00B9] = 0x00;
    mm.bus.mem[0x00BA] = 0x1E;
    mm.bus.mem[0x1E00] = 0x11;
    mm.bus.mem[0x1E01] = 0x22;
    RcRun r = callPage();
    EXPECT_TRUE(r.ret);
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.cpu.k, 0xB1);
    EXPECT_EQ(r.cpu.pc, 0xAE00);
    EXPECT_EQ(pushed(r), (std::vector<uint8_t>{0x00, 0xE4, 0xF1}));
    uint16_t sum = (m & 1) ? ((0x5600) | ((0x78 + 0x11) & 0xFF)) : 0x5678 + 0x2211;
    EXPECT_EQ(r.cpu.a, sum);
    mm.bus.mem[0x00B9] = mm.bus.mem[0x00BA] = mm.bus.mem[0x1E00] = mm.bus.mem[0x1E01] = 0;
  }
}

// Back from the JSL at $E4F2 with an 8-bit accumulator: TSB, DEX and the two branches, then
// the BRK at $E4FB; or the BEQ to $E4FC and the JSL there; or the BMI to the JMP at $E55D.
TEST(E00HiRun, NarrowDecodeAfterTheJsl) {
  struct Case {
    const char* name;
    uint16_t x;
    uint64_t count;
    uint8_t k;
    uint16_t pc;
    std::vector<uint8_t> push;  // K first; P is not listed
  };
  const Case cases[] = {
      {"X positive: BRK at $E4FB", 5, 6, 0x00, kBrkHandler, {0x00, 0xE4, 0xFD}},
      {"X zero: JSL at $E4FC", 1, 5, 0x98, 0xA00A, {0x00, 0xE4, 0xFF}},
      {"X negative: JMP at $E55D", 0, 4, 0x00, 0xE1DB, {}},
  };
  for (int m : {1, 3}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string(t.name) + " m" + std::to_string(m));
      place(0x00E4F2, m, t.x);
      RcRun r = callPage();
      EXPECT_EQ(r.count, t.count);
      EXPECT_EQ(r.cpu.k, t.k);
      EXPECT_EQ(r.cpu.pc, t.pc);
      std::vector<uint8_t> p = pushed(r);
      if (t.push.size() == 3) {
        ASSERT_GE(p.size(), 3u);
        EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 3), t.push);
        EXPECT_EQ(p.size(), t.k == 0 ? 4u : 3u);  // the BRK pushes P too
      } else {
        EXPECT_TRUE(p.empty());
      }
      if (t.k == 0 && t.pc == kBrkHandler) {
        EXPECT_TRUE(r.cpu.i);
        EXPECT_FALSE(r.cpu.d);
        EXPECT_EQ(r.cpu.a & 0xFF, 0x24);
      }
    }
  }
}

// From the DEX at $E4F4 in modes 0 and 2 the page runs the stream itself.
TEST(E00HiRun, StreamFromTheSecondDex) {
  for (int m : {0, 2}) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00E4F4, m, 2);
    RcRun r = callPage();
    EXPECT_EQ(r.count, 5u);  // DEX, BMI, BEQ, LDA #$0024, JSL
    EXPECT_EQ(r.cpu.a, 0x0024);
    EXPECT_EQ(r.cpu.x, 1);
    EXPECT_EQ(r.cpu.k, 0x98);
    EXPECT_EQ(r.cpu.pc, 0xA00A);
  }
}

// ---------------------------------------------------------------------------------------
// The root at $C403: the same three instructions in every mode, with the widths of the mode;
// the JMP leaves for gm_aiCharEntryOrSkip in the mode it arrived in.

TEST(E00HiRun, RootDecodeAtC403) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00C403, m, 0x0010);
    RcMachine& mm = machine();
    mm.bus.mem[0x0030] = 0xEF;  // dp $20 + X
    mm.bus.mem[0x0031] = 0xBE;
    mm.bus.mem[0x00D4] = 0x0F;  // dp $C4 + X
    mm.bus.mem[0x00D5] = 0x0F;
    RcRun r = callPage();
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.cpu.pc, 0xA96B);
    EXPECT_EQ(r.cpu.k, 0x00);
    EXPECT_EQ(r.cpu.mf, (m & 1) != 0);
    EXPECT_EQ(r.cpu.xf, (m & 2) != 0);
    EXPECT_EQ(r.cpu.y, (m & 2) ? 0x00EF : 0xBEEF);
    EXPECT_EQ(r.cpu.a, (m & 1) ? 0x567F : 0x5F7F);
    mm.bus.mem[0x0030] = mm.bus.mem[0x0031] = mm.bus.mem[0x00D4] = mm.bus.mem[0x00D5] = 0;
  }
}

// With 8-bit index registers gm_aiCharEntryOrSkip decodes as LDX #$03 and an STP.
TEST(E00HiRun, NarrowIndexEntryStops) {
  for (int m : {2, 3}) {
    SCOPED_TRACE("m" + std::to_string(m));
    place(0x00A96B, m);
    RcRun r = callPage();
    EXPECT_EQ(r.count, 2u);
    EXPECT_TRUE(r.cpu.stopped);
    EXPECT_EQ(r.cpu.pc, 0xA96E);
    EXPECT_EQ(r.cpu.x, 0x03);
  }
}

// ---------------------------------------------------------------------------------------
// The root at $CCF1 in mode 3: 17 entries in one call, among them a block move of 256 bytes
// within bank $7F (one count per byte), ending with the BRK at $CD13, which pushes $00, $CD,
// $15 and P after the P of the decoded PHP.

TEST(E00HiRun, ModeThreeDecodeEndsAtItsBrk) {
  Cpu* c = place(0x00CCF1, 3, 0x10);
  c->a = 0x0000;  // B = 0: the block move copies $00FF + 1 bytes
  c->y = 0x20;
  c->sp = 0x1F80;
  RcRun r = callPage();
  EXPECT_TRUE(r.ret);
  EXPECT_EQ(r.count, 16u + 256u);
  EXPECT_EQ(r.cpu.k, 0x00);
  EXPECT_EQ(r.cpu.pc, kBrkHandler);
  EXPECT_TRUE(r.cpu.i);
  EXPECT_FALSE(r.cpu.d);
  EXPECT_EQ(r.cpu.a & 0xFF, 0xF3);
  std::vector<uint8_t> p = pushed(r);
  ASSERT_EQ(p.size(), 5u);  // PHP, then K, PC high, PC low and P of the BRK
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0xCD);
  EXPECT_EQ(p[3], 0x15);
}

// gm_distanceToOpponent with an 8-bit accumulator. Without a borrow the BCS reaches the PLX
// and RTS that the first run decodes as operand bytes; with one the decode runs on through
// the SBC long,X to the RTS at $DE80, which returns to the pushed X plus 1.
TEST(E00HiRun, NarrowDistanceDecode) {
  struct Case {
    const char* name;
    uint8_t opponentX, playerX;
    uint64_t count;
    uint16_t pc;
    uint8_t a;
  };
  const Case cases[] = {
      {"no borrow", 0x50, 0x40, 8, 0x9000, 0x10},
      {"borrow", 0x30, 0x40, 14, 0x1235, 0x10},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Cpu* c = place(0x00DE67, 1, 0x1234);
    RcMachine& m = machine();
    // A return address $8FFF on the stack; dp $7A = $0010, the opponent's block.
    c->sp = 0x1F80;
    m.bus.mem[0x1F81] = 0xFF;
    m.bus.mem[0x1F82] = 0x8F;
    m.bus.mem[0x007A] = 0x10;
    m.bus.mem[0x00F5 + 0x10] = t.opponentX;
    m.bus.mem[0x00F5] = t.playerX;
    m.bus.mem[0x00F7 + 0x10] = 0x30;  // Y positions: $30 - $20, no borrow
    m.bus.mem[0x00F7] = 0x20;
    RcRun r = callPage();
    EXPECT_EQ(r.count, t.count);
    EXPECT_EQ(r.cpu.pc, t.pc);
    EXPECT_EQ(r.cpu.a & 0xFF, t.a);
    EXPECT_EQ(r.cpu.a >> 8, 0x56);  // the high byte is not touched
    for (uint32_t a : {0x1F81u, 0x1F82u, 0x007Au, 0x0105u, 0x00F5u, 0x0107u, 0x00F7u}) m.bus.mem[a] = 0;
  }
}

// ---------------------------------------------------------------------------------------
// Whole interrupts and near calls, run to the image's STP both ways.

enum Pending { kNone, kNmi, kIrq };

struct Whole {
  bool ok = false;
  Cpu cpu{};
  std::vector<BusCycle> trace;
  std::vector<uint8_t> counters;
  uint64_t native = 0;
};

Whole runWhole(uint16_t pc, int mode, Pending pending, bool native) {
  Whole w;
  RcMachine m;
  if (!m.loadImage(kImage)) return w;
  m.at(pc, mode, false);
  Cpu* c = m.bus.cpu;
  c->dp = 0;
  c->db = 0;
  c->a = 0x5678;
  c->x = (mode & 2) ? 0x34 : 0x1234;
  c->y = (mode & 2) ? 0x9A : 0x9ABC;
  c->i = pending != kIrq;
  c->nmiWanted = pending == kNmi;
  c->irqWanted = pending == kIrq;
  c->intWanted = pending != kNone;
  // Reading $4211 acknowledges the timer interrupt.
  m.bus.onRead = [](TestBus& b, uint32_t adr, uint8_t&) {
    if ((adr & 0xFFFF) == 0x4211) b.cpu->irqWanted = false;
    return false;
  };
  m.bus.clearTrace();
  uint64_t n0 = rc_icount;
  cpu_execHook = native ? hookPages : nullptr;
  for (int step = 0; step < 1000 && !c->stopped; step++) cpu_runOpcode(c);
  cpu_execHook = nullptr;
  m.bus.onRead = nullptr;
  w.native = rc_icount - n0;
  w.ok = c->stopped;
  w.cpu = *c;
  w.trace = m.bus.trace;
  for (uint32_t a : {kNmiCalls, kIrqCalls, kSpritesCalls, kPaletteCalls, kTilesCalls, kTextLineCalls})
    w.counters.push_back(m.bus.mem[a]);
  return w;
}

void checkWhole(uint16_t pc, int mode, Pending pending, uint64_t native, const std::vector<uint8_t>& counters) {
  Whole pages = runWhole(pc, mode, pending, true);
  Whole interp = runWhole(pc, mode, pending, false);
  ASSERT_TRUE(pages.ok && interp.ok) << "no STP reached";
  EXPECT_EQ(pages.native, native);
  EXPECT_EQ(interp.native, 0u);
  EXPECT_EQ(rc_cpuDiff(pages.cpu, interp.cpu), "");
  EXPECT_TRUE(pages.trace == interp.trace) << "bus traces differ (" << pages.trace.size() << "/" << interp.trace.size()
                                           << " cycles)";
  EXPECT_EQ(pages.counters, counters);
  EXPECT_EQ(pages.cpu.k, 0x00);
  EXPECT_EQ(pages.cpu.mf, (mode & 1) != 0);
  EXPECT_EQ(pages.cpu.xf, (mode & 2) != 0);
}

// An NMI in any mode runs the stub natively, the handler (a stand-in) in the interpreter,
// and its RTI resumes the interrupted code in bank $00.
TEST(E00HiRun, WholeNmiInEveryMode) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    checkWhole(0x8000, m, kNmi, 2, {1, 0, 0, 0, 0, 0});
  }
}

// An IRQ in modes 0, 1 and 3 runs the stub natively; in mode 2 the interpreter runs it, to
// the same state.
TEST(E00HiRun, WholeIrqInEveryMode) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    checkWhole(0x8000, m, kIrq, m == 2 ? 0 : 1, {0, 1, 0, 0, 0, 0});
  }
}

// The near stubs: JSL then RTS natively in mode 0 (gm_textRenderLineNear also in mode 2);
// the far routine's RTL comes back into the stub's RTS in bank $00. In other modes the
// interpreter runs the stub, with the same result.
TEST(E00HiRun, WholeNearStubs) {
  struct Stub {
    uint16_t driver;
    int counter;
    uint8_t nativeModes;
  };
  const Stub stubs[] = {{0x8002, 2, 0x1}, {0x8006, 3, 0x1}, {0x800A, 4, 0x1}, {0x800E, 5, 0x5}};
  for (const Stub& s : stubs) {
    for (int m = 0; m < 4; m++) {
      SCOPED_TRACE(testing::Message() << std::hex << s.driver << " m" << m);
      std::vector<uint8_t> counters(6, 0);
      counters[s.counter] = 1;
      checkWhole(s.driver, m, kNone, ((s.nativeModes >> m) & 1) ? 2 : 0, counters);
    }
  }
}

// From the root at $C403 to the STP at $A96D: five instructions natively with 8-bit index
// registers. In modes 0 and 1 the image holds only the first instruction of
// gm_aiCharEntryOrSkip, so its runs are not compiled here: the interpreter runs LDX #$DB03,
// the image's NOP and a BRK, whose handler stops.
TEST(E00HiRun, WholeRootDecode) {
  for (int m = 0; m < 4; m++) {
    SCOPED_TRACE("m" + std::to_string(m));
    checkWhole(0xC403, m, kNone, (m & 2) ? 5 : 3, std::vector<uint8_t>(6, 0));
  }
}

}  // namespace
