// The generator's operand routines on their own: bus cycles, poll position and addresses.

#include <gtest/gtest.h>

#include <functional>

#include "cpu/testbus.h"
#include "rc_helpers.h"

// Defined outside the unnamed namespace, which gives them external linkage; the tests here never
// read them.
bool rcTest_inVblank = false;
uint32_t rcTest_frames = 0;
uint64_t rc_icount = 0;

namespace {

// One call with its starting state and expected effects. low and high are the addresses of the
// operand's two bytes, or the same result twice for rc_f16 and rc_branch.
struct HelperCase {
  const char* name;
  std::function<void(Cpu*)> setup;
  std::function<uint32_t(Cpu*, uint32_t* low)> call;  // returns high (or a result)
  uint32_t low, high;
  std::vector<BusCycle> trace;
  bool pollBeforeLast;  // the IRQ raised at the start is seen before the last cycle
};

// With data bank 7e, 12f0 + 20 gives 7e1310 and costs an idle cycle for crossing a page; 1200 + 20
// stays inside and costs one only for a write or a 16-bit index. Direct page addressing pays one
// when the low byte of D isn't 0, as with 0101. Fetches and idle cycles flagged as already made
// must not be repeated, and the address stays the same. Both rc_branch cases expect pc to remain
// 8002, so the routine makes the cycles but doesn't jump.
TEST(Helpers, OperandRoutinesPerformTheInterpretersCycles) {
  auto none = [](Cpu*) {};
  auto x8 = [](Cpu* c) { c->xf = true, c->x = 0x20, c->y = 8; };
  const HelperCase cases[] = {
      {"rc_adrAbx crossing a page", x8,
       [](Cpu* c, uint32_t* l) { return rc_adrAbx(c, 0x808001, 0x12f0, l, false, false, false); }, 0x7e1310, 0x7e1311,
       {busR(0x808001), busR(0x808002), busI()}, false},
      {"rc_adrAbx with its fetches and idle cycle already made", x8,
       [](Cpu* c, uint32_t* l) { return rc_adrAbx(c, 0x808001, 0x12f0, l, false, true, true); }, 0x7e1310, 0x7e1311,
       {}, false},
      {"rc_adrAbx inside a page", x8,
       [](Cpu* c, uint32_t* l) { return rc_adrAbx(c, 0x808001, 0x1200, l, false, false, false); }, 0x7e1220, 0x7e1221,
       {busR(0x808001), busR(0x808002)}, false},
      {"rc_adrAbx for a write", x8, [](Cpu* c, uint32_t* l) { return rc_adrAbx(c, 0x808001, 0x1200, l, true, false, false); },
       0x7e1220, 0x7e1221, {busR(0x808001), busR(0x808002), busI()}, false},
      {"rc_adrAbx with 16-bit index", [](Cpu* c) { c->xf = false, c->x = 0x20; },
       [](Cpu* c, uint32_t* l) { return rc_adrAbx(c, 0x808001, 0x1200, l, false, false, false); }, 0x7e1220, 0x7e1221,
       {busR(0x808001), busR(0x808002), busI()}, false},
      {"rc_adrDp with D = $0100", [](Cpu* c) { c->dp = 0x0100; },
       [](Cpu* c, uint32_t* l) { return rc_adrDp(c, 0x808001, 0x10, l, false, false); }, 0x0110, 0x0111,
       {busR(0x808001)}, false},
      {"rc_adrDp with D = $0101", [](Cpu* c) { c->dp = 0x0101; },
       [](Cpu* c, uint32_t* l) { return rc_adrDp(c, 0x808001, 0x10, l, false, false); }, 0x0111, 0x0112,
       {busR(0x808001), busI()}, false},
      {"rc_adrDp wraps at 16 bits", [](Cpu* c) { c->dp = 0xff00; },
       [](Cpu* c, uint32_t* l) { return rc_adrDp(c, 0x808001, 0xff, l, false, false); }, 0xffff, 0x0000,
       {busR(0x808001)}, false},
      {"rc_adrIdy reaching 256", [](Cpu* c) { c->xf = true, c->y = 8, c->dp = 0; },
       [](Cpu* c, uint32_t* l) { return rc_adrIdy(c, 0x808001, 0x40, l, false, false, false); }, 0x7e1100, 0x7e1101,
       {busR(0x808001), busR(0x000040, 0xf8), busR(0x000041, 0x10), busI()}, false},
      {"rc_adrImm 16-bit at the end of the bank", none,
       [](Cpu* c, uint32_t* l) { return rc_adrImm(c, 0x80ffff, 0x1234, l, false); }, 0x80ffff, 0x800000, {}, false},
      {"rc_adrImm 8-bit", [](Cpu* c) { c->mf = true; },
       [](Cpu* c, uint32_t* l) { return rc_adrImm(c, 0x80ffff, 0x12, l, false); }, 0x80ffff, 0, {}, false},
      {"rc_adrImm by the index width", [](Cpu* c) { c->mf = true; },
       [](Cpu* c, uint32_t* l) { return rc_adrImm(c, 0x808001, 0x1234, l, true); }, 0x808001, 0x808002, {}, false},
      {"rc_f16 with the poll (JMP abs)", none,
       [](Cpu* c, uint32_t* l) { return *l = rc_f16(c, 0x80ffff, 0x1234, true, false); }, 0x1234, 0x1234,
       {busR(0x80ffff), busR(0x800000)}, true},
      {"rc_f16 without (JSR abs)", none,
       [](Cpu* c, uint32_t* l) { return *l = rc_f16(c, 0x808001, 0x1234, false, false); }, 0x1234, 0x1234,
       {busR(0x808001), busR(0x808002)}, false},
      {"rc_branch taken", [](Cpu* c) { c->pc = 0x8002; },
       [](Cpu* c, uint32_t* l) { rc_branch(c, true, 0x808001, -4, false, false); return *l = c->pc; }, 0x8002, 0x8002,
       {busR(0x808001), busI()}, true},
      {"rc_branch not taken", [](Cpu* c) { c->pc = 0x8002; },
       [](Cpu* c, uint32_t* l) { rc_branch(c, false, 0x808001, -4, false, false); return *l = c->pc; }, 0x8002, 0x8002,
       {busR(0x808001)}, true},
  };
  for (const HelperCase& t : cases) {
    SCOPED_TRACE(t.name);
    TestBus bus;
    // The pointer at $40 reads 10f8, low byte first; adding y = 8 gives 1100, which crosses a page
    // and so calls for the idle cycle in the rc_adrIdy case.
    bus.mem[0x40] = 0xf8;
    bus.mem[0x41] = 0x10;
    Cpu* c = bus.cpu;
    cpu_reset(c, true);
    c->resetWanted = false;
    c->k = 0x80;
    c->db = 0x7e;
    // Runs after the reset and the bank defaults, so that the registers and widths a case sets are
    // still in place for the call.
    t.setup(c);
    // An IRQ pending from the start: intWanted shows whether a poll ran; `polled` holds,
    // after each cycle, whether it had run by then.
    c->irqWanted = true;
    std::vector<bool> polled;
    bus.onCycle = [&polled](TestBus& b, const BusCycle&) { polled.push_back(b.cpu->intWanted); };
    uint32_t low = 0;
    uint32_t high = t.call(c, &low);
    EXPECT_EQ(low, t.low);
    EXPECT_EQ(high, t.high);
    std::vector<BusCycle> got = bus.trace;
    // Values are cleared on both sides, so only a cycle's kind and address are compared. The
    // operand comes in as an argument and isn't placed in memory, so the fetched bytes needn't
    // match it.
    for (BusCycle& b : got) b.val = 0;
    std::vector<BusCycle> want = t.trace;
    for (BusCycle& b : want) b.val = 0;
    EXPECT_EQ(busTraceStr(got), busTraceStr(want));
    if (t.pollBeforeLast) {
      // Not yet polled after the one but last cycle, polled after the last.
      ASSERT_FALSE(polled.empty());
      EXPECT_TRUE(polled.back());
      // Two cycles must give {false, true}; an untaken branch makes a single cycle and has no
      // earlier one to look at.
      EXPECT_TRUE(polled.size() == 1 || !polled[polled.size() - 2]);
    } else {
      // The routine must not poll by itself here: intWanted stays false although irqWanted was set
      // before the call.
      EXPECT_FALSE(c->intWanted);
    }
  }
}

// Only the 16-bit offset moves: fffe + 3 is 10001, cut to 0001, and bank 80 stays.
TEST(Helpers, FetchAddressesWrapInsideTheBank) {
  EXPECT_EQ(rc_fa(0x80ffff, 1), 0x800000u);
  EXPECT_EQ(rc_fa(0x80fffe, 3), 0x800001u);
  EXPECT_EQ(rc_fa(0x008000, 2), 0x008002u);
}

}  // namespace
