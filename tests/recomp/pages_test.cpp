// The page functions of a small assembled program: the reset stub of the game and the edge
// cases of the page template, each against the interpreter and against its expected result.

#include <gtest/gtest.h>

#include <functional>

#include "rc_diff.h"

namespace {

// Exercises the page functions by placing a CPU at an address and mode, looking up the function
// for that spot with pageFn, and running it through compare or runPage. The resulting RcRun
// carries the return value, instruction count, bus trace and final CPU state that the tests check.
// Most edge cases are rows of a table run by one loop, while the reset path is followed by hand
// from one page function into the next.
const char* const imagePath = VLT_ASM_DIR "/rc_pages.sfc";

// GoogleTest builds a new fixture for each test, so the machine and its image start afresh per
// test. The rows of the edge case table, however, share one machine.
class Pages : public ::testing::Test {
 protected:
  RcMachine m;
  void SetUp() override { ASSERT_TRUE(m.loadImage(imagePath)) << imagePath; }
};

TEST_F(Pages, TablesHoldExactlyTheCompiledPages) {
  EXPECT_EQ(rc_insn_count, 9 + 5 + 25);
  // These two are fatal assertions because the lines below index through the bank pointers.
  ASSERT_NE(rc_banks[0x00], nullptr);
  ASSERT_NE(rc_banks[0x80], nullptr);
  // The second index is the address divided by 1024, so $8000 selects slot 32 and $7FFF selects
  // slot 31.
  EXPECT_NE(rc_banks[0x00][0x8000 >> 10], nullptr);
  EXPECT_EQ(rc_banks[0x00][0xd5ff >> 10], nullptr);
  EXPECT_EQ(rc_banks[0x80][0x7fff >> 10], nullptr);
  EXPECT_EQ(rc_banks[0x7e], nullptr);
  EXPECT_EQ(rc_banks[0x98], nullptr);
}

TEST_F(Pages, ResetStubRunsAsOneCallWithTheInterpretersCycles) {
  Cpu* c = m.bus.cpu;
  cpu_reset(c, true);
  cpu_runOpcode(c);  // the reset sequence: K = 0, PC = $8000, emulation mode
  ASSERT_EQ(c->pc, 0x8000);
  ASSERT_TRUE(c->e);
  RcChunkFn stub = m.pageFn();
  ASSERT_NE(stub, nullptr);
  RcRun run;
  EXPECT_EQ(m.compare(stub, {}, &run), "");
  EXPECT_TRUE(run.ret);
  EXPECT_EQ(run.count, 9u);
  // One entry per bus cycle, internal cycles included. Each STZ makes a single write because the
  // accumulator is still 8 bits wide.
  const std::vector<BusCycle> expected = {
      busR(0x008000, 0x78), busI(),                                                       // SEI
      busR(0x008001, 0x18), busI(),                                                       // CLC
      busR(0x008002, 0xfb), busI(),                                                       // XCE
      busR(0x008003, 0x9c), busR(0x008004, 0x00), busR(0x008005, 0x42), busW(0x004200, 0),  // STZ $4200
      busR(0x008006, 0x9c), busR(0x008007, 0x37), busR(0x008008, 0x0e), busW(0x000e37, 0),  // STZ $0E37
      busR(0x008009, 0xd8), busI(),                                                       // CLD
      busR(0x00800a, 0xa9), busR(0x00800b, 0x01),                                         // LDA #$01
      busR(0x00800c, 0x8d), busR(0x00800d, 0x0d), busR(0x00800e, 0x42), busW(0x00420d, 1),  // STA $420D
      busR(0x00800f, 0x5c), busR(0x008010, 0x13), busR(0x008011, 0x80), busR(0x008012, 0x80),  // JML
  };
  EXPECT_EQ(busTraceStr(run.trace), busTraceStr(expected));
  // The JML operand bytes 13 80 80 are low, high and bank, giving $80:8013.
  EXPECT_EQ(run.cpu.k, 0x80);
  EXPECT_EQ(run.cpu.pc, 0x8013);
  // XCE swaps carry and e: CLC made carry 0 and reset left e at 1, so e ends at 0 and carry at 1.
  EXPECT_FALSE(run.cpu.e);
  EXPECT_TRUE(run.cpu.c);
  // Leaving emulation mode keeps m and x set; i was set by SEI.
  EXPECT_TRUE(run.cpu.mf && run.cpu.xf && run.cpu.i);

  // The boot routine continues from REP #$30 in mode 3 into its mode-0 entries.
  *c = run.cpu;
  // Looked up again because the CPU is now in bank $80.
  RcChunkFn boot = m.pageFn();
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(m.compare(boot, {}, &run), "");
  EXPECT_EQ(run.count, 4u);
  const std::vector<BusCycle> bootTrace = {
      busR(0x808013, 0xc2), busR(0x808014, 0x30), busI(),                       // REP #$30
      busR(0x808015, 0xa9), busR(0x808016, 0xff), busR(0x808017, 0x1f),          // LDA #$1FFF
      busR(0x808018, 0x1b), busI(),                                              // TCS
      busR(0x808019, 0xdb), busI(), busI(),                                      // STP
  };
  EXPECT_EQ(busTraceStr(run.trace), busTraceStr(bootTrace));
  EXPECT_EQ(run.cpu.sp, 0x1fff);
  EXPECT_TRUE(run.cpu.stopped);
}

struct EdgeCase {
  const char* name;
  uint32_t addr;
  int mode;
  bool e;
  std::function<void(Cpu*)> setup;
  RcEvents ev;
  bool ret;
  uint64_t count;  // 0: not checked
  int pc;          // -1: not checked
};

TEST_F(Pages, EdgeCasesMatchTheInterpreter) {
  auto none = [](Cpu*) {};
  auto irqOpen = [](Cpu* c) { c->i = false; };
  // The 16-bit store takes three fetches and two writes, so irqAt 4 and 5 hit its two writes. MVN
  // moves A + 1 bytes at seven cycles a pass, so nmiAt 9 falls in the second pass and PC stays on
  // the MVN. SEI polls with the old i, hence the pending IRQ still ends the run after it. In
  // emulation mode REP cannot clear m and x, so the run stops at $8442 instead of going on in mode
  // 0.
  const EdgeCase cases[] = {
      // A poll sees the IRQ raised during the first write; the last write's poll is past.
      {"IRQ during the store", 0x808410, 0, false, irqOpen, {.irqAt = 4}, true, 1, 0x8413},
      {"IRQ during the store's last write", 0x808410, 0, false, irqOpen, {.irqAt = 5}, true, 2, 0x8414},
      {"IRQ with i set is never wanted", 0x808410, 0, false, [](Cpu* c) { c->i = true; }, {.irqAt = 4}, true, 4, -1},
      {"MVN, three bytes", 0x808420, 0, false, [](Cpu* c) { c->a = 2, c->x = 0x1000, c->y = 0x2000; }, {}, true, 5,
       -1},
      {"MVN, NMI in the second pass", 0x808420, 0, false, [](Cpu* c) { c->a = 2, c->x = 0x1000, c->y = 0x2000; },
       {.nmiAt = 9}, true, 2, 0x8420},
      {"SEI with an IRQ pending", 0x808430, 3, true, [](Cpu* c) { c->i = false, c->irqWanted = true; }, {}, true, 1,
       0x8431},
      {"REP #$30 in emulation mode", 0x808440, 3, true, none, {}, true, 1, 0x8442},
      {"REP #$30 in native mode", 0x808440, 3, false, none, {}, true, 3, -1},
      {"BNE taken into another mode", 0x808450, 0, false, [](Cpu* c) { c->z = false; }, {}, true, 1, 0x8460},
      {"BNE not taken", 0x808450, 0, false, [](Cpu* c) { c->z = true; }, {}, true, 3, -1},
      {"JSR into the same page", 0x808470, 0, false, none, {}, true, 1, 0x8480},
      {"immediates", 0x808490, 0, false, none, {}, true, 3, -1},
      {"vertical blank ends a loop", 0x8084a0, 0, false, none, {.vblankAt = 40}, true, 0, -1},
      {"frame change ends a loop", 0x8084a0, 0, false, none, {.frameAt = 41}, true, 0, -1},
      {"last instruction of a page", 0x8083fe, 0, false, none, {}, true, 1, 0x8401},
      {"entry compiled only in mode 0, CPU in mode 1", 0x808410, 1, false, none, {}, false, 0, 0x8410},
      {"middle of an instruction", 0x808412, 0, false, none, {}, false, 0, 0x8412},
      {"address without an entry", 0x808500, 0, false, none, {}, false, 0, 0x8500},
      {"entry of another mode in emulation mode", 0x808442, 3, true, none, {}, false, 0, 0x8442},
  };
  for (const EdgeCase& t : cases) {
    SCOPED_TRACE(t.name);
    m.at(t.addr, t.mode, t.e);
    // Applied after at, so a row's registers and flags adjust the CPU already placed there.
    t.setup(m.bus.cpu);
    RcChunkFn fn = m.pageFn();
    // Holds for the rows expecting false too: their page has a function, and it is that function
    // which declines the entry.
    ASSERT_NE(fn, nullptr);
    RcRun run;
    EXPECT_EQ(m.compare(fn, t.ev, &run), "");
    EXPECT_EQ(run.ret, t.ret);
    if (t.count) {
      EXPECT_EQ(run.count, t.count);
    }
    // A declined entry must not touch the bus. This also covers the rows whose count of 0 leaves
    // the instruction count unchecked.
    if (!t.ret) {
      EXPECT_TRUE(run.trace.empty());
    }
    if (t.pc >= 0) {
      EXPECT_EQ(run.cpu.pc, t.pc);
    }
  }
}

TEST_F(Pages, ImmediateOperandsComeFromTheRom) {
  m.at(0x808490, 0, false);
  RcRun run = m.runPage(m.pageFn(), {});
  EXPECT_EQ(run.cpu.a, 0x1234);
  EXPECT_TRUE(run.cpu.z);  // BIT #$0040 with A = $1234
  // Both operand bytes of LDA # and BIT # are read over the bus.
  ASSERT_GE(run.trace.size(), 6u);
  // Indices 0 and 3 are the opcode fetches; the operand bytes follow each, low byte first.
  EXPECT_EQ(run.trace[1], busR(0x808491, 0x34));
  EXPECT_EQ(run.trace[2], busR(0x808492, 0x12));
  EXPECT_EQ(run.trace[4], busR(0x808494, 0x40));
  EXPECT_EQ(run.trace[5], busR(0x808495, 0x00));
}

}  // namespace
