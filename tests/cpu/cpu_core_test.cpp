// The core's step: reset, interrupts, wait and stop, the execution hook, address wraps,
// the index cycle, decimal arithmetic and the state image.

#include <gtest/gtest.h>

#include <vector>

#include "cpu.h"
#include "cpu_ops.h"
#include "statehandler.h"
#include "testbus.h"

namespace {

// The two handlers lie in different pages, so PC alone shows which vector an interrupt entry used.
constexpr uint16_t nmiHandler = 0x9000;
constexpr uint16_t irqHandler = 0xa000;

// A native 16-bit CPU at $00:8000 with the program loaded and the interrupt vectors set.
struct Core : ::testing::Test {
  TestBus bus;
  // The initialiser reads bus.cpu, so bus has to stay declared before this member.
  Cpu* cpu = bus.cpu;
  // Fills the native vectors: NMI at $FFEA, IRQ at $FFEE, BRK at $FFE6 and COP at $FFE4. Tests of
  // emulation mode have to set the separate vectors near $FFFE themselves.
  void SetUp() override {
    bus.poke16(0xffea, nmiHandler);
    bus.poke16(0xffee, irqHandler);
    bus.poke16(0xffe6, 0xb000);
    bus.poke16(0xffe4, 0xc000);
    bus.nativeAt(0x008000);
  }
  // Loading does not move PC, so the bytes run only when PC is already $00:8000. Clearing the
  // trace afterwards makes the next expectation begin with the first opcode fetch.
  void program(std::initializer_list<uint8_t> bytes) {
    bus.load(0x008000, bytes);
    bus.clearTrace();
  }
  // Compares the traces as text, so a failure prints readable cycles, then empties the recording.
  // Each call therefore covers only the steps taken since the previous one.
  void expectTrace(const std::vector<BusCycle>& want) {
    EXPECT_EQ(busTraceStr(bus.trace), busTraceStr(want));
    bus.clearTrace();
  }
};

TEST_F(Core, HardResetSequence) {
  bus.poke16(0xfffc, 0x8123);
  cpu->a = 0x1234;
  cpu->dp = 0x4000;
  cpu->db = 0x7e;
  cpu->sp = 0x5555;
  // cpu_reset() only requests the reset sequence; the next step performs it. The trace is cleared
  // in between so that it holds just that step.
  cpu_reset(cpu, true);
  bus.clearTrace();
  bus.step();
  // Reset runs like an interrupt entry whose three stack cycles are reads. S starts at 0 and is
  // used inside page 1, so it visits $0100, wraps to $01FF, then $01FE, and ends at $01FD. The
  // vector supplies $23 and $81, giving PC = $8123.
  expectTrace({busR(0x000000), busI(), busR(0x000100), busR(0x0001ff), busR(0x0001fe), busR(0x00fffc, 0x23),
               busR(0x00fffd, 0x81)});
  EXPECT_EQ(cpu->sp, 0x01fd);
  EXPECT_EQ(cpu->pc, 0x8123);
  EXPECT_TRUE(cpu->e && cpu->mf && cpu->xf && cpu->i);
  EXPECT_FALSE(cpu->d);
  EXPECT_EQ(cpu->k, 0);
  EXPECT_EQ(cpu->dp, 0);
  EXPECT_EQ(cpu->db, 0);
  EXPECT_EQ(cpu->a, 0);
  EXPECT_FALSE(cpu->resetWanted);
}

TEST_F(Core, SoftResetKeepsDirectPageAndDataBankAndLeavesStopAndWait) {
  bus.poke16(0xfffc, 0x8000);
  cpu->dp = 0x4000;
  cpu->db = 0x7e;
  cpu->x = 0x1234;
  cpu->sp = 0x1ff0;
  cpu->stopped = true;
  cpu->nmiWanted = true;
  cpu_reset(cpu, false);
  // These two flags must already be clear before the step. The reset sequence itself has not run
  // yet at this point.
  EXPECT_FALSE(cpu->stopped || cpu->nmiWanted);
  bus.step();
  EXPECT_EQ(cpu->dp, 0x4000);
  EXPECT_EQ(cpu->db, 0x7e);
  EXPECT_EQ(cpu->x, 0x34);  // emulation mode drops the high bytes
  // S keeps its low byte but moves to page 1, then drops by three: $1FF0 becomes $01F0 and ends at
  // $01ED.
  EXPECT_EQ(cpu->sp, 0x01ed);
  EXPECT_EQ(cpu->pc, 0x8000);
}

TEST_F(Core, NmiBeatsIrqAndIrqFollowsAfterRti) {
  bus.load(nmiHandler, {0x40});  // RTI
  program({0xea, 0xea});         // NOP NOP
  cpu->nmiWanted = true;
  cpu->irqWanted = true;
  bus.step();  // the NOP's poll sees the request; its second cycle becomes a read
  expectTrace({busR(0x008000, 0xea), busR(0x008001, 0xea)});
  EXPECT_TRUE(cpu->intWanted);
  // The entry fetches the opcode at $8001 and drops it, then pushes K, PC high, PC low and P from
  // $1FFF downwards. The saved PC is $8001, so the second NOP is still due after RTI.
  bus.step();  // interrupt entry
  expectTrace({busR(0x008001, 0xea), busI(), busW(0x001fff, 0x00), busW(0x001ffe, 0x80), busW(0x001ffd, 0x01),
               busW(0x001ffc, 0x00), busR(0x00ffea, 0x00), busR(0x00ffeb, 0x90)});
  EXPECT_EQ(cpu->pc, nmiHandler);
  EXPECT_FALSE(cpu->nmiWanted);
  // The NMI request is used up by its entry, while the IRQ request is a level that stays raised. i
  // is now set, which holds the IRQ back while the handler runs.
  EXPECT_TRUE(cpu->irqWanted);
  EXPECT_TRUE(cpu->i);
  EXPECT_FALSE(cpu->intWanted);
  bus.step();  // RTI restores i = 0 before its poll
  expectTrace({busR(0x009000, 0x40), busI(), busI(), busR(0x001ffc, 0x00), busR(0x001ffd, 0x01),
               busR(0x001ffe, 0x80), busR(0x001fff, 0x00)});
  EXPECT_TRUE(cpu->intWanted);
  // The IRQ enters straight after RTI, before the interrupted program gets to run its next NOP.
  bus.step();
  EXPECT_EQ(cpu->pc, irqHandler);
  EXPECT_TRUE(cpu->irqWanted);  // the line stays up until its owner lowers it
}

TEST_F(Core, IrqWithIFlagSetIsNeverTakenButEndsWai) {
  program({0xcb, 0xea});  // WAI; NOP
  cpu->i = true;
  bus.step();
  expectTrace({busR(0x008000, 0xcb), busI(), busI()});
  EXPECT_TRUE(cpu->waiting);
  // While waiting, each step costs a single idle cycle and fetches nothing, so time still advances
  // for the rest of the system.
  bus.step();
  bus.step();
  expectTrace({busI(true), busI(true)});
  cpu->irqWanted = true;
  // The waking step spends two ordinary idle cycles and runs no instruction. Because i is set, the
  // request ends the wait without being latched in intWanted.
  bus.step();
  expectTrace({busI(), busI()});
  EXPECT_FALSE(cpu->waiting);
  EXPECT_FALSE(cpu->intWanted);
  bus.step();  // continues after the WAI; the NOP's poll still declines the IRQ
  expectTrace({busR(0x008001, 0xea), busI()});
  EXPECT_FALSE(cpu->intWanted);
  EXPECT_EQ(cpu->pc, 0x8002);
}

TEST_F(Core, NmiWakesWaiAndIsTaken) {
  program({0xcb});
  bus.step();
  cpu->nmiWanted = true;
  // Waking and entering are separate steps: this one ends the wait and latches the request, and
  // the next one pushes the frame and jumps.
  bus.step();
  EXPECT_TRUE(cpu->intWanted);
  bus.step();
  EXPECT_EQ(cpu->pc, nmiHandler);
  // The native frame starts at $1FFF with K, so the saved PC occupies $1FFD and $1FFE. WAI is one
  // byte long, which gives $8001.
  EXPECT_EQ(bus.peek16(0x1ffd), 0x8001);  // returns behind the WAI
}

TEST_F(Core, StopWaitsUntilReset) {
  program({0xdb});
  bus.step();
  expectTrace({busR(0x008000, 0xdb), busI(), busI()});
  // Both requests are raised to show that neither ends a stop, unlike a wait. The three steps
  // below each remain one idle cycle.
  cpu->nmiWanted = true;
  cpu->irqWanted = true;
  for (int n = 0; n < 3; n++) bus.step();
  expectTrace({busI(true), busI(true), busI(true)});
  cpu_reset(cpu, false);
  bus.step();
  EXPECT_FALSE(cpu->stopped);
  EXPECT_TRUE(cpu->e);
}

TEST_F(Core, InterruptDuringTheLastCycleIsTakenOneInstructionLater) {
  program({0x8d, 0x34, 0x12, 0xea});  // STA $1234 (16-bit); NOP
  // The write to $1235 is the high byte of the 16-bit store and its last cycle. The poll has
  // already happened by then, so a request raised here can be seen only by the poll of the
  // following NOP.
  bus.onCycle = [](TestBus& b, const BusCycle& c) {
    if (c.kind == BusCycle::Write && c.adr == 0x001235) b.cpu->irqWanted = true;
  };
  bus.step();
  EXPECT_TRUE(cpu->irqWanted);
  EXPECT_FALSE(cpu->intWanted);
  bus.step();
  EXPECT_TRUE(cpu->intWanted);
  EXPECT_EQ(bus.trace.back(), busR(0x008004, 0x00));  // NOP's second cycle reads K:PC
  bus.step();
  EXPECT_EQ(cpu->pc, irqHandler);
  // The saved address lies behind the NOP at $8003, which proves that exactly one more instruction
  // ran after the store.
  EXPECT_EQ(bus.peek16(0x1ffd), 0x8004);
}

TEST_F(Core, VectorIsChosenAfterThePushes) {
  program({0xea});
  cpu->irqWanted = true;
  // Setting intWanted by hand turns the very next step into an interrupt entry, so the NOP never
  // executes.
  cpu->intWanted = true;
  bus.onCycle = [](TestBus& b, const BusCycle& c) {
    // The NMI is raised while the high byte of PC is being pushed. The entry began for the IRQ,
    // yet it must go to the NMI handler and leave the IRQ pending for later.
    if (c.kind == BusCycle::Write && c.adr == 0x001ffe) b.cpu->nmiWanted = true;
  };
  bus.step();
  EXPECT_EQ(cpu->pc, nmiHandler);
  EXPECT_FALSE(cpu->nmiWanted);
  EXPECT_TRUE(cpu->irqWanted);
}

// SEP makes the load 8 bits wide, so the read of $4211 is its last cycle and comes after the poll.
// A 16-bit load would read $4211 before its poll, and the lowered line would then go unnoticed.
TEST_F(Core, ReadThatLowersTheIrqLineStillLeadsToTheIrq) {
  program({0xe2, 0x20, 0xad, 0x11, 0x42});  // SEP #$20; LDA $4211
  bus.onRead = [](TestBus& b, uint32_t adr, uint8_t& v) {
    if (adr != 0x004211) return false;
    b.cpu->irqWanted = false;
    v = 0x80;
    return true;
  };
  bus.step();
  // Raised only after SEP has finished; otherwise its poll would latch the request before the load
  // runs.
  cpu->irqWanted = true;
  bus.step();
  EXPECT_TRUE(cpu->intWanted);
  EXPECT_FALSE(cpu->irqWanted);
  EXPECT_EQ(cpu->a & 0xff, 0x80);
  // The latched intWanted is enough to start the entry. With no NMI pending the IRQ vector is
  // used, even though the line is low again.
  bus.step();
  EXPECT_EQ(cpu->pc, irqHandler);
}

TEST_F(Core, PlpClearingIStillPollsWithTheOldI) {
  program({0x28, 0xea, 0xea});  // PLP; NOP; NOP
  bus.mem[0x2000] = 0x00;       // P with i clear
  cpu->sp = 0x1fff;
  cpu->i = true;
  cpu->irqWanted = true;
  // PLP polls before its last cycle pulls P, so the old i = 1 still blocks the IRQ. The change
  // takes effect at the poll of the next NOP.
  bus.step();
  EXPECT_FALSE(cpu->i);
  EXPECT_FALSE(cpu->intWanted);
  bus.step();
  EXPECT_TRUE(cpu->intWanted);
  bus.step();
  EXPECT_EQ(cpu->pc, irqHandler);
  // PLP moved S from $1FFF to $2000, so the frame begins one byte higher than in the other tests.
  // The saved PC is $8002, after PLP and one NOP.
  EXPECT_EQ(bus.peek16(0x1ffe), 0x8002);
}

TEST_F(Core, SeiWithPendingIrqStillTakesIt) {
  program({0x78, 0xea});
  cpu->irqWanted = true;
  // The mirror image of the PLP case: SEI polls while i is still 0, so the IRQ is latched before
  // the flag can mask it.
  bus.step();
  EXPECT_TRUE(cpu->i);
  EXPECT_TRUE(cpu->intWanted);
  EXPECT_EQ(bus.trace.back(), busR(0x008001, 0xea));
}

// In emulation mode BRK, COP, IRQ and NMI push PC and P only, inside page 1, and take the
// emulation vectors; bit 4 of the pushed P is set for BRK and COP only.
TEST_F(Core, EmulationModeInterruptFramesAndVectors) {
  bus.poke16(0xfffe, 0xd000);
  bus.poke16(0xfff4, 0xd100);
  bus.poke16(0xfffa, 0xd200);
  // BRK and COP push $8002, skipping the signature byte $55, while IRQ and NMI push $8000. Flags
  // $09 plus bits 5 and 4 give the pushed $39; the hardware interrupts leave bit 4 clear and push
  // $29. All rows push at $0100, $01FF and $01FE, so S ends at $01FD.
  struct {
    const char* name;
    uint8_t op;
    bool irq, nmi;
    std::vector<BusCycle> trace;
    uint16_t pc;
  } cases[] = {
      {"BRK", 0x00, false, false,
       {busR(0x008000, 0x00), busR(0x008001, 0x55), busW(0x000100, 0x80), busW(0x0001ff, 0x02),
        busW(0x0001fe, 0x39), busR(0x00fffe, 0x00), busR(0x00ffff, 0xd0)},
       0xd000},
      {"COP", 0x02, false, false,
       {busR(0x008000, 0x02), busR(0x008001, 0x55), busW(0x000100, 0x80), busW(0x0001ff, 0x02),
        busW(0x0001fe, 0x39), busR(0x00fff4, 0x00), busR(0x00fff5, 0xd1)},
       0xd100},
      {"IRQ", 0xea, true, false,
       {busR(0x008000, 0xea), busI(), busW(0x000100, 0x80), busW(0x0001ff, 0x00), busW(0x0001fe, 0x29),
        busR(0x00fffe, 0x00), busR(0x00ffff, 0xd0)},
       0xd000},
      {"NMI", 0xea, false, true,
       {busR(0x008000, 0xea), busI(), busW(0x000100, 0x80), busW(0x0001ff, 0x00), busW(0x0001fe, 0x29),
        busR(0x00fffa, 0x00), busR(0x00fffb, 0xd2)},
       0xd200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bus.nativeAt(0x008000);
    program({c.op, 0x55});
    cpu->e = true;
    cpu_setFlags(cpu, 0x09);  // d and c set, i clear
    cpu->sp = 0x0100;
    cpu->irqWanted = c.irq;
    cpu->nmiWanted = c.nmi;
    // For IRQ and NMI the request counts as already polled, so the step fetches the NOP only to
    // drop it. BRK and COP leave it false and run as instructions.
    cpu->intWanted = c.irq || c.nmi;
    bus.step();
    expectTrace(c.trace);
    EXPECT_EQ(cpu->sp, 0x01fd);
    EXPECT_EQ(cpu->pc, c.pc);
    EXPECT_EQ(cpu->k, 0);
    EXPECT_TRUE(cpu->i);
    EXPECT_FALSE(cpu->d);
    EXPECT_FALSE(cpu->nmiWanted);
  }
}

TEST_F(Core, EmulationModeRtiPullsPAndPcOnly) {
  program({0x40});
  cpu->e = true;
  cpu_setFlags(cpu, 0x34);
  cpu->sp = 0x01fe;
  bus.load(0x0001ff, {0x03});  // P: z and c, i clear
  // The $05 at $0102 is the byte a native RTI would pull into K. K staying 0 and S ending at $0101
  // show that it was never read.
  bus.load(0x000100, {0x34, 0x12, 0x05});
  cpu->nmiWanted = true;
  bus.clearTrace();
  bus.step();
  expectTrace({busR(0x008000, 0x40), busI(), busI(), busR(0x0001ff, 0x03), busR(0x000100, 0x34),
               busR(0x000101, 0x12)});
  EXPECT_EQ(cpu->pc, 0x1234);
  EXPECT_EQ(cpu->k, 0);
  EXPECT_EQ(cpu->sp, 0x0101);
  EXPECT_TRUE(cpu->c && cpu->z && cpu->mf && cpu->xf && !cpu->i);
  EXPECT_TRUE(cpu->intWanted);  // polled before the last pull
}

// ---- the execution hook ----

int hookCalls;
bool hookResult;
Cpu* hookCpu;
// Keeps its record in file-level variables, since it is a free function that is handed nothing but
// the Cpu. The tests choose its answer through hookResult.
bool countingHook(Cpu* cpu) {
  hookCalls++;
  hookCpu = cpu;
  return hookResult;
}

struct Hook : Core {
  // hookResult is not reset here, so a test has to set it before it steps.
  void SetUp() override {
    Core::SetUp();
    hookCalls = 0;
    hookCpu = nullptr;
    cpu_execHook = countingHook;
  }
  // The hook is one global pointer, not a part of the Cpu. Left installed, it would also be called
  // in tests that run later in the same process.
  void TearDown() override { cpu_execHook = nullptr; }
};

TEST_F(Hook, DecliningHookLetsTheCoreExecuteInTheSameStep) {
  program({0xa9, 0x34, 0x12});  // LDA #$1234
  hookResult = false;
  bus.step();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(hookCpu, cpu);
  EXPECT_EQ(cpu->a, 0x1234);
  // The opcode fetch and two operand bytes make three cycles, so asking the hook adds no bus
  // activity.
  EXPECT_EQ(bus.trace.size(), 3u);
}

TEST_F(Hook, AcceptingHookReplacesTheOpcodeFetch) {
  program({0xa9, 0x34, 0x12});
  hookResult = true;
  bus.step();
  EXPECT_EQ(hookCalls, 1);
  // When the hook accepts, the step performs no bus access at all, not even the opcode fetch. PC
  // stays at $8000 because the core leaves it alone and this hook did not move it.
  EXPECT_TRUE(bus.trace.empty());
  EXPECT_EQ(cpu->pc, 0x8000);
}

TEST_F(Hook, NotOfferedForResetStopWaitOrInterrupt) {
  hookResult = false;
  program({0xea});
  // Covers the kinds of step that do something other than start an instruction. In the waking case
  // the request ends the wait, but that step still executes nothing, so the hook must not be
  // asked.
  struct Case {
    const char* name;
    void (*arm)(Cpu*);
  } cases[] = {
      {"reset", [](Cpu* c) { c->resetWanted = true; }},
      {"stopped", [](Cpu* c) { c->stopped = true; }},
      {"waiting", [](Cpu* c) { c->waiting = true; }},
      {"waking", [](Cpu* c) { c->waiting = true, c->nmiWanted = true; }},
      {"interrupt", [](Cpu* c) { c->intWanted = true; }},
  };
  for (const Case& k : cases) {
    bus.nativeAt(0x008000);
    hookCalls = 0;
    k.arm(cpu);
    bus.step();
    EXPECT_EQ(hookCalls, 0) << k.name;
  }
}

// ---- addresses and cycles ----

// Idle cycles of one instruction, for the index-cycle rule.
int idleCycles(const std::vector<BusCycle>& trace) {
  int n = 0;
  for (const BusCycle& c : trace) n += c.kind == BusCycle::Idle;
  return n;
}

// A read pays the extra cycle only with a 16-bit index or when base plus index leaves the page, as
// in $12F0 + $20 = $1310. Stores and read-modify-write instructions always pay it, even for $1200
// + $20.
TEST_F(Core, IndexCycleRule) {
  struct Case {
    uint8_t op;
    uint16_t base;  // the absolute operand or the (dp) pointer
    uint16_t index;
    bool xf;
    int idles;
    // The sum is made at 24 bits: $12FFF0 + $20 gives $130010, so the index can carry into the
    // bank above DB.
    uint32_t adr;  // the operand address, DB = $12
  } cases[] = {
      {0xbd, 0x12f0, 0x20, true, 1, 0x121310},   // LDA abs,X crossing a page
      {0xbd, 0x1200, 0x20, true, 0, 0x121220},   // same page
      {0xbd, 0x1200, 0x20, false, 1, 0x121220},  // 16-bit index always
      {0xbd, 0xfff0, 0x20, true, 1, 0x130010},   // carry out of bit 15 crosses, into the next bank
      {0x9d, 0x1200, 0x20, true, 1, 0x121220},   // STA abs,X always
      {0xde, 0x1200, 0x20, true, 2, 0x121220},   // DEC abs,X always (+ its modify cycle)
      {0xb9, 0x12f0, 0x20, true, 1, 0x121310},   // LDA abs,Y
      {0xb9, 0x1200, 0x20, true, 0, 0x121220},
      {0x99, 0x1200, 0x20, true, 1, 0x121220},   // STA abs,Y
      {0xbe, 0x12ff, 0x01, true, 1, 0x121300},   // LDX abs,Y
      {0xb1, 0x10f8, 0x08, true, 1, 0x121100},   // LDA (dp),Y
      {0xb1, 0x1000, 0x08, true, 0, 0x121008},
      {0xb1, 0x1000, 0x08, false, 1, 0x121008},
      {0x91, 0x1000, 0x08, true, 1, 0x121008},   // STA (dp),Y
  };
  for (const Case& k : cases) {
    bus.nativeAt(0x008000);
    cpu->db = 0x12;
    // An 8-bit accumulator leaves one data access at the end of each instruction, so the last
    // trace entry is the operand address. For DEC that entry is the write back to the same
    // address.
    cpu->mf = true;
    cpu->xf = k.xf;
    cpu->x = cpu->y = k.index;
    bool indirect = k.op == 0xb1 || k.op == 0x91;
    if (indirect) {
      bus.poke16(0x000040, k.base);
      program({k.op, 0x40});
    } else {
      program({k.op, static_cast<uint8_t>(k.base), static_cast<uint8_t>(k.base >> 8)});
    }
    bus.step();
    EXPECT_EQ(idleCycles(bus.trace), k.idles) << std::hex << int(k.op) << " " << k.base;
    EXPECT_EQ(bus.trace.back().adr, k.adr) << std::hex << int(k.op) << " " << k.base;
  }
}

// Addresses of the operand bytes for accesses at the wrap points.
TEST_F(Core, AddressWraps) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    void (*setup)(Cpu*);
    // Direct page and stack accesses wrap at $FFFF inside bank 0, whereas absolute ones carry into
    // the next bank. For example $FFE0 + $10 + $0F is $FFFF and its high byte comes from $0000,
    // but $12:FFFF continues at $13:0000. Long addresses wrap at 24 bits, so $FFFFFF + 2 is
    // $000001.
    uint32_t low, high;  // the two data accesses (16-bit)
  } cases[] = {
      {"abs at bank end", {0x8d, 0xff, 0xff}, [](Cpu* c) { c->db = 0x12; }, 0x12ffff, 0x130000},
      {"dp at $FFFF", {0xa5, 0xff}, [](Cpu* c) { c->dp = 0xff00; }, 0x00ffff, 0x000000},
      {"dp,X past $FFFF", {0xb5, 0x10}, [](Cpu* c) { c->dp = 0xffe0, c->x = 0x0f; }, 0x00ffff, 0x000000},
      {"dp,X no page wrap", {0xb5, 0xff}, [](Cpu* c) { c->x = 1; }, 0x000100, 0x000101},
      {"sr,S", {0xa3, 0x02}, [](Cpu* c) { c->sp = 0xfffe; }, 0x000000, 0x000001},
      {"long,X past the end", {0xbf, 0xff, 0xff, 0xff}, [](Cpu* c) { c->x = 2; }, 0x000001, 0x000002},
      {"long at the end", {0xaf, 0xff, 0xff, 0xff}, [](Cpu*) {}, 0xffffff, 0x000000},
      {"(dp),Y into next bank", {0xb1, 0x10}, [](Cpu* c) { c->db = 0x7e, c->y = 0x10; }, 0x7f0000, 0x7f0001},
      {"abs,Y at the end", {0xb9, 0xff, 0xff}, [](Cpu* c) { c->db = 0xff, c->y = 1; }, 0x000000, 0x000001},
  };
  for (const Case& k : cases) {
    bus.nativeAt(0x008000);
    // With Y = $10 this pointer gives $7EFFF0 + $10 = $7F0000, an indexed access that crosses into
    // the next bank.
    bus.poke16(0x000010, 0xfff0);  // (dp) pointer for the indirect case
    bus.load(0x008000, k.code);
    k.setup(cpu);
    bus.clearTrace();
    bus.step();
    ASSERT_GE(bus.trace.size(), 2u);
    // Every row is a 16-bit load or store that ends with its low and then its high data byte, so
    // these are the last two cycles of the trace.
    const BusCycle& a = bus.trace[bus.trace.size() - 2];
    const BusCycle& b = bus.trace.back();
    EXPECT_EQ(a.adr, k.low) << k.name;
    EXPECT_EQ(b.adr, k.high) << k.name;
  }
}

TEST_F(Core, SixteenBitImmediateAtTheEndOfTheBank) {
  bus.nativeAt(0x05fffe);
  bus.load(0x05fffe, {0xa9, 0x34});
  bus.load(0x050000, {0x12});
  bus.step();
  // Operand fetches stay in the program bank, unlike data accesses: the byte after $05:FFFF comes
  // from $05:0000, not from bank 6, and PC ends at 1.
  expectTrace({busR(0x05fffe, 0xa9), busR(0x05ffff, 0x34), busR(0x050000, 0x12)});
  EXPECT_EQ(cpu->a, 0x1234);
  EXPECT_EQ(cpu->pc, 0x0001);
}

// The 6502's stack instructions wrap inside page 1; the 65816's own use S at 16 bits.
TEST_F(Core, EmulationStackStaysInPageOne) {
  program({0x48, 0x68, 0xf4, 0x34, 0x12, 0x9a});  // PHA; PLA; PEA $1234; TXS
  cpu->e = true;
  cpu_setFlags(cpu, 0x30);
  cpu->sp = 0x0100;
  cpu->a = 0x77;
  bus.step();
  EXPECT_EQ(bus.trace.back(), busW(0x000100, 0x77));
  // Pushing at $0100 wraps S to $01FF, and the pull below steps it back to $0100 to find the same
  // byte.
  EXPECT_EQ(cpu->sp, 0x01ff);
  bus.step();
  EXPECT_EQ(bus.trace.back(), busR(0x000100, 0x77));
  EXPECT_EQ(cpu->sp, 0x0100);
  bus.clearTrace();
  bus.step();
  // PEA pushes its high byte at $0100 and its low byte at $00FF, outside page 1. S would then be
  // $00FE, and the high byte is put back to 1 when the instruction ends.
  expectTrace({busR(0x008002, 0xf4), busR(0x008003, 0x34), busR(0x008004, 0x12), busW(0x000100, 0x12),
               busW(0x0000ff, 0x34)});
  EXPECT_EQ(cpu->sp, 0x01fe);  // the 65816's own pushes leave page 1 only while they run
  cpu->x = 0x00ff;
  bus.step();
  EXPECT_EQ(cpu->sp, 0x01ff);  // TXS keeps S in page 1
}

TEST_F(Core, NativeStackIsSixteenBits) {
  program({0x48});
  cpu->sp = 0x0100;
  cpu->a = 0xabcd;
  bus.step();
  // In native mode nothing holds S in page 1: $AB goes to $0100, $CD to $00FF, and S is left at
  // $00FE.
  EXPECT_EQ(cpu->sp, 0x00fe);
  EXPECT_EQ(bus.peek16(0x00ff), 0xabcd);
}

// ---- arithmetic ----

TEST_F(Core, AdcSbcTable) {
  // Carry means no borrow for SBC: decimal $32 - $02 with carry clear is $29. Decimal $58 + $46 +
  // 1 is 105, so A gets $05 with carry set. v comes from the sum before its top digit is
  // corrected, here $A5, whose sign differs from both operands.
  struct Case {
    bool sbc, dec, byte, carry;
    uint16_t a, operand;
    uint16_t result;
    bool c, v, z;
  } cases[] = {
      // decimal, 8-bit
      {false, true, true, true, 0x58, 0x46, 0x05, true, true, false},
      {false, true, true, false, 0x12, 0x34, 0x46, false, false, false},
      {false, true, true, false, 0x99, 0x01, 0x00, true, false, true},
      {false, true, true, false, 0x09, 0x01, 0x10, false, false, false},
      {true, true, true, true, 0x46, 0x12, 0x34, true, false, false},
      {true, true, true, true, 0x40, 0x13, 0x27, true, false, false},
      {true, true, true, true, 0x00, 0x01, 0x99, false, false, false},
      {true, true, true, false, 0x32, 0x02, 0x29, true, false, false},
      // decimal, 16-bit
      {false, true, false, false, 0x1234, 0x5678, 0x6912, false, false, false},
      {false, true, false, false, 0x9999, 0x0001, 0x0000, true, false, true},
      {true, true, false, true, 0x1000, 0x0001, 0x0999, true, false, false},
      {true, true, false, true, 0x0000, 0x0001, 0x9999, false, false, false},
      // binary
      {false, false, true, false, 0x7f, 0x01, 0x80, false, true, false},
      {false, false, true, false, 0xff, 0x01, 0x00, true, false, true},
      {true, false, true, true, 0x80, 0x01, 0x7f, true, true, false},
      {true, false, true, true, 0x01, 0x02, 0xff, false, false, false},
      {false, false, false, true, 0x7fff, 0x0000, 0x8000, false, true, false},
      {true, false, false, true, 0x0000, 0x0001, 0xffff, false, false, false},
  };
  for (const Case& k : cases) {
    bus.nativeAt(0x008000);
    cpu->mf = k.byte;
    cpu->d = k.dec;
    cpu->c = k.carry;
    // In 8-bit mode the high byte is filled with $AB, so that any carry or borrow leaking out of
    // the low byte shows up below.
    cpu->a = static_cast<uint16_t>(k.a | (k.byte ? 0xab00 : 0));
    bus.poke16(0x000020, k.operand);
    program({static_cast<uint8_t>(k.sbc ? 0xe5 : 0x65), 0x20});
    bus.step();
    uint16_t got = k.byte ? (cpu->a & 0xff) : cpu->a;
    SCOPED_TRACE(testing::Message() << (k.sbc ? "SBC " : "ADC ") << std::hex << k.a << " " << k.operand);
    EXPECT_EQ(got, k.result);
    if (k.byte) {
      EXPECT_EQ(cpu->a >> 8, 0xab);
    }
    EXPECT_EQ(cpu->c, k.c);
    EXPECT_EQ(cpu->v, k.v);
    EXPECT_EQ(cpu->z, k.z);
  }
}

// ---- the state image ----

TEST(CpuState, TwentyNineBytesInImageOrder) {
  TestBus bus;
  Cpu* cpu = bus.cpu;
  cpu_reset(cpu, true);
  cpu->c = true;
  cpu->e = true;
  cpu->resetWanted = true;
  cpu->k = 0x80;
  cpu->db = 0x7e;
  cpu->a = 0x1234;
  cpu->dp = 0xbeef;
  StateHandler* sh = sh_init(true, nullptr, 0);
  cpu_handleState(cpu, sh);
  // Fifteen flag bytes, K and DB, then six 16-bit registers with the low byte first: 15 + 2 + 12 =
  // 29.
  ASSERT_EQ(sh->offset, 29);
  // Copied out before the handler is freed, because the bytes are compared and loaded again below.
  std::vector<uint8_t> image(sh->data, sh->data + 29);
  sh_free(sh);
  const std::vector<uint8_t> want = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x80, 0x7e,
                                     0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0xef, 0xbe};
  EXPECT_EQ(image, want);

  TestBus other;
  StateHandler* load = sh_init(false, image.data(), 29);
  cpu_handleState(other.cpu, load);
  EXPECT_EQ(load->offset, 29);
  sh_free(load);
  EXPECT_EQ(cpuDiff(*cpu, *other.cpu), "");
  EXPECT_EQ(other.cpu->mem, &other);  // the owner and handlers are not part of the image
}

TEST(CpuState, EveryFieldRoundTrips) {
  TestBus bus, other;
  Cpu* cpu = bus.cpu;
  // Each field set to a value of its own, then one field at a time: the image must carry it.
  cpu->a = 0x1111, cpu->x = 0x2222, cpu->y = 0x3333, cpu->sp = 0x4444, cpu->pc = 0x5555, cpu->dp = 0x6666;
  cpu->k = 0x77, cpu->db = 0x88;
  // The list follows the order of the flags in the image. A flipped flag stays flipped, so later
  // rounds save an ever larger set of true flags.
  for (bool* f : {&cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->e, &cpu->waiting,
                  &cpu->stopped, &cpu->irqWanted, &cpu->nmiWanted, &cpu->intWanted, &cpu->resetWanted}) {
    *f = !*f;
    StateHandler* sh = sh_init(true, nullptr, 0);
    cpu_handleState(cpu, sh);
    StateHandler* load = sh_init(false, sh->data, sh->offset);
    // The target still holds the previous round's state, so a flag left out of the image would
    // remain at its old value and be reported by cpuDiff().
    cpu_handleState(other.cpu, load);
    sh_free(load);
    sh_free(sh);
    EXPECT_EQ(cpuDiff(*cpu, *other.cpu), "");
  }
}

}  // namespace
