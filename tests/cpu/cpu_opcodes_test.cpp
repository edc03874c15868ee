// The instruction set: exact bus cycles of the instructions with sequences of their own,
// the single poll right before every instruction's last cycle, agreement between the
// opcode table's lengths and the interpreter, and the disassembler.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "cpu.h"
#include "cpu_ops.h"
#include "opcodes.h"
#include "testbus.h"

namespace {

// One instruction with its whole bus sequence. The code is placed in memory, setup changes
// registers and data, one step runs, and the recorded cycles must equal trace before check looks
// at the result. The cycle list is exact, so a missing idle cycle or two swapped writes fail just
// as a wrong value does.
struct SeqCase {
  const char* name;
  std::vector<uint8_t> code;                 // at $00:8000
  std::function<void(TestBus&)> setup;       // after a native 16-bit start with S = $1FFF
  std::vector<BusCycle> trace;
  std::function<void(const Cpu&)> check;
};

// Rows without special needs still have to name a function, since the runner calls setup and check
// unconditionally and calling an empty std::function throws.
void noSetup(TestBus&) {}
void noCheck(const Cpu&) {}

// Sets the mode bit together with m and x, as emulation mode always has 8-bit registers. S is left
// where it was, so rows that use the stack go through emulationAt() instead.
void emulation(TestBus& b) {
  b.cpu->e = true;
  cpu_setFlags(b.cpu, 0x30);
}

// Takes the table by reference to an array, which lets the compiler deduce the number of rows.
template <size_t N>
void expectSequences(const SeqCase (&cases)[N]) {
  for (const SeqCase& k : cases) {
    // A new bus for each row, so data or registers from one instruction cannot reach the next.
    TestBus bus;
    bus.nativeAt(0x008000);
    bus.load(0x008000, k.code);
    // Runs after the CPU has been started and the code loaded, so its changes win over the
    // defaults. The trace is cleared afterwards and begins with the opcode fetch.
    k.setup(bus);
    bus.clearTrace();
    bus.step();
    // Also covers the check below, so a failure inside a row's lambda is reported with the row's
    // name.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(busTraceStr(bus.trace), busTraceStr(k.trace));
    k.check(*bus.cpu);
  }
}

// Cycle order is the point of several rows. JSL pushes the old bank before it reads the new bank
// byte, and JSR (abs,X) pushes its return address between its two operand bytes. A 16-bit
// read-modify-write such as TSB or ROR writes the high byte first, while STZ writes the low byte
// first. A direct page register with a nonzero low byte costs one more idle cycle, as in PEI with
// D = $00F1.
TEST(CpuSequences, BusCyclesOfOwnSequences) {
  // Branches count from the byte behind the instruction: BNE with $05 goes to $8002 + 5 = $8007,
  // BRA with $80 to $8002 - $80 = $7F82, and BRL with $0100 to $8003 + $0100 = $8103. Calls push
  // the address of their own last byte, $8002 for JSR and $8003 for JSL. RTS and RTL add one after
  // pulling, so a pulled $8002 resumes at $8003, while RTI uses the pulled address as it is.
  const SeqCase cases[] = {
      {"BNE not taken", {0xd0, 0x05}, [](TestBus& b) { b.cpu->z = true; },
       {busR(0x8000, 0xd0), busR(0x8001, 0x05)}, [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8002); }},
      {"BNE taken", {0xd0, 0x05}, noSetup, {busR(0x8000, 0xd0), busR(0x8001, 0x05), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8007); }},
      {"BRA backwards in emulation, no page-cross cycle", {0x80, 0x80}, emulation,
       {busR(0x8000, 0x80), busR(0x8001, 0x80), busI()}, [](const Cpu& c) { EXPECT_EQ(c.pc, 0x7f82); }},
      {"BRL", {0x82, 0x00, 0x01}, noSetup, {busR(0x8000, 0x82), busR(0x8001, 0x00), busR(0x8002, 0x01), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8103); }},
      {"JMP abs", {0x4c, 0x34, 0x12}, noSetup, {busR(0x8000, 0x4c), busR(0x8001, 0x34), busR(0x8002, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x1234); }},
      {"JML long", {0x5c, 0x56, 0x34, 0x12}, noSetup,
       {busR(0x8000, 0x5c), busR(0x8001, 0x56), busR(0x8002, 0x34), busR(0x8003, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x3456); }},
      {"JMP (abs) reads bank 0", {0x6c, 0xff, 0xff}, [](TestBus& b) { b.load(0xffff, {0x34}), b.load(0, {0x12}); },
       {busR(0x8000, 0x6c), busR(0x8001, 0xff), busR(0x8002, 0xff), busR(0x00ffff, 0x34), busR(0x000000, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x1234); }},
      {"JMP (abs,X) wraps in the program bank", {0x7c, 0xff, 0xff},
       [](TestBus& b) { b.cpu->x = 1, b.load(0, {0x34, 0x12}); },
       {busR(0x8000, 0x7c), busR(0x8001, 0xff), busR(0x8002, 0xff), busI(), busR(0x000000, 0x34),
        busR(0x000001, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x1234); }},
      {"JML [abs]", {0xdc, 0x00, 0x20}, [](TestBus& b) { b.load(0x2000, {0x56, 0x34, 0x12}); },
       {busR(0x8000, 0xdc), busR(0x8001, 0x00), busR(0x8002, 0x20), busR(0x2000, 0x56), busR(0x2001, 0x34),
        busR(0x2002, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x3456); }},
      {"JSR abs", {0x20, 0x34, 0x12}, noSetup,
       {busR(0x8000, 0x20), busR(0x8001, 0x34), busR(0x8002, 0x12), busI(), busW(0x1fff, 0x80), busW(0x1ffe, 0x02)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x1234); EXPECT_EQ(c.sp, 0x1ffd); }},
      {"JSL", {0x22, 0x56, 0x34, 0x12}, noSetup,
       {busR(0x8000, 0x22), busR(0x8001, 0x56), busR(0x8002, 0x34), busW(0x1fff, 0x00), busI(),
        busR(0x8003, 0x12), busW(0x1ffe, 0x80), busW(0x1ffd, 0x03)},
       [](const Cpu& c) { EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x3456); }},
      {"JSR (abs,X)", {0xfc, 0x00, 0x20}, [](TestBus& b) { b.cpu->x = 2, b.load(0x2002, {0x34, 0x12}); },
       {busR(0x8000, 0xfc), busR(0x8001, 0x00), busW(0x1fff, 0x80), busW(0x1ffe, 0x02), busR(0x8002, 0x20), busI(),
        busR(0x2002, 0x34), busR(0x2003, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x1234); }},
      {"RTS", {0x60}, [](TestBus& b) { b.cpu->sp = 0x1ffd, b.load(0x1ffe, {0x02, 0x80}); },
       {busR(0x8000, 0x60), busI(), busI(), busR(0x1ffe, 0x02), busR(0x1fff, 0x80), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8003); }},
      {"RTL", {0x6b}, [](TestBus& b) { b.cpu->sp = 0x1ffc, b.load(0x1ffd, {0x03, 0x80, 0x12}); },
       {busR(0x8000, 0x6b), busI(), busI(), busR(0x1ffd, 0x03), busR(0x1ffe, 0x80), busR(0x1fff, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x8004); }},
      {"RTI", {0x40}, [](TestBus& b) { b.cpu->sp = 0x1ffb, b.load(0x1ffc, {0x00, 0x34, 0x12, 0x05}); },
       {busR(0x8000, 0x40), busI(), busI(), busR(0x1ffc, 0x00), busR(0x1ffd, 0x34), busR(0x1ffe, 0x12),
        busR(0x1fff, 0x05)},
       [](const Cpu& c) { EXPECT_EQ(c.k, 0x05); EXPECT_EQ(c.pc, 0x1234); EXPECT_TRUE(!c.mf && !c.xf && !c.i); }},
      {"COP", {0x02, 0x99}, [](TestBus& b) { b.cpu->d = true, b.poke16(0xffe4, 0xc000); },
       {busR(0x8000, 0x02), busR(0x8001, 0x99), busW(0x1fff, 0x00), busW(0x1ffe, 0x80), busW(0x1ffd, 0x02),
        busW(0x1ffc, 0x08), busR(0xffe4, 0x00), busR(0xffe5, 0xc0)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0xc000); EXPECT_TRUE(c.i); EXPECT_FALSE(c.d); }},
      {"MVN one byte", {0x54, 0x7f, 0x7e},
       [](TestBus& b) { b.cpu->a = 1, b.cpu->x = 0x1000, b.cpu->y = 0x2000, b.load(0x7e1000, {0xaa}); },
       {busR(0x8000, 0x54), busR(0x8001, 0x7f), busR(0x8002, 0x7e), busR(0x7e1000, 0xaa), busW(0x7f2000, 0xaa),
        busI(), busI()},
       [](const Cpu& c) {
         // A holds the number of bytes minus one. It goes from 1 to 0 here, so a byte is still due
         // and PC stays on the MVN for the next step. The MVP row starts with A = 0; there A
         // passes to $FFFF, which ends the move and lets PC go on to $8003.
         EXPECT_EQ(c.a, 0); EXPECT_EQ(c.x, 0x1001); EXPECT_EQ(c.y, 0x2001); EXPECT_EQ(c.pc, 0x8000);
         // The first operand byte is the destination bank, and the move leaves it in DB.
         EXPECT_EQ(c.db, 0x7f);
       }},
      {"MVP with 8-bit index wraps X", {0x44, 0x7f, 0x7e},
       [](TestBus& b) { b.cpu->xf = true, b.cpu->x = 0, b.cpu->y = 5, b.load(0x7e0000, {0x5a}); },
       {busR(0x8000, 0x44), busR(0x8001, 0x7f), busR(0x8002, 0x7e), busR(0x7e0000, 0x5a), busW(0x7f0005, 0x5a),
        busI(), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0xffff); EXPECT_EQ(c.x, 0xff); EXPECT_EQ(c.y, 4); EXPECT_EQ(c.pc, 0x8003); }},
      {"PEA", {0xf4, 0x34, 0x12}, noSetup,
       {busR(0x8000, 0xf4), busR(0x8001, 0x34), busR(0x8002, 0x12), busW(0x1fff, 0x12), busW(0x1ffe, 0x34)}, noCheck},
      {"PEI with DL set", {0xd4, 0x10}, [](TestBus& b) { b.cpu->dp = 0x00f1, b.load(0x0101, {0x34, 0x12}); },
       {busR(0x8000, 0xd4), busR(0x8001, 0x10), busI(), busR(0x0101, 0x34), busR(0x0102, 0x12), busW(0x1fff, 0x12),
        busW(0x1ffe, 0x34)},
       noCheck},
      {"PER", {0x62, 0x00, 0x01}, noSetup,
       {busR(0x8000, 0x62), busR(0x8001, 0x00), busR(0x8002, 0x01), busI(), busW(0x1fff, 0x81), busW(0x1ffe, 0x03)},
       noCheck},
      {"PHD", {0x0b}, [](TestBus& b) { b.cpu->dp = 0x1234; },
       {busR(0x8000, 0x0b), busI(), busW(0x1fff, 0x12), busW(0x1ffe, 0x34)}, noCheck},
      {"PHP", {0x08}, [](TestBus& b) { cpu_setFlags(b.cpu, 0xc3); }, {busR(0x8000, 0x08), busI(), busW(0x1fff, 0xc3)},
       noCheck},
      {"PHA 8-bit", {0x48}, [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x1234; },
       {busR(0x8000, 0x48), busI(), busW(0x1fff, 0x34)}, noCheck},
      {"PLA 16-bit", {0x68}, [](TestBus& b) { b.cpu->sp = 0x1ffd, b.load(0x1ffe, {0x00, 0x80}); },
       {busR(0x8000, 0x68), busI(), busI(), busR(0x1ffe, 0x00), busR(0x1fff, 0x80)},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0x8000); EXPECT_TRUE(c.n); EXPECT_FALSE(c.z); }},
      {"PLX 8-bit", {0xfa}, [](TestBus& b) { b.cpu->xf = true, b.cpu->sp = 0x1ffe, b.load(0x1fff, {0x00}); },
       {busR(0x8000, 0xfa), busI(), busI(), busR(0x1fff, 0x00)},
       [](const Cpu& c) { EXPECT_EQ(c.x, 0); EXPECT_TRUE(c.z); }},
      {"PLB", {0xab}, [](TestBus& b) { b.cpu->sp = 0x1ffe, b.load(0x1fff, {0x80}); },
       {busR(0x8000, 0xab), busI(), busI(), busR(0x1fff, 0x80)},
       [](const Cpu& c) { EXPECT_EQ(c.db, 0x80); EXPECT_TRUE(c.n); }},
      {"PLD", {0x2b}, [](TestBus& b) { b.cpu->sp = 0x1ffd, b.load(0x1ffe, {0x00, 0x00}); },
       {busR(0x8000, 0x2b), busI(), busI(), busR(0x1ffe, 0x00), busR(0x1fff, 0x00)},
       [](const Cpu& c) { EXPECT_EQ(c.dp, 0); EXPECT_TRUE(c.z); }},
      {"PLP to 8-bit index clears the high bytes", {0x28},
       [](TestBus& b) { b.cpu->x = 0x1234, b.cpu->y = 0x5678, b.cpu->sp = 0x1ffe, b.load(0x1fff, {0x10}); },
       {busR(0x8000, 0x28), busI(), busI(), busR(0x1fff, 0x10)},
       [](const Cpu& c) { EXPECT_EQ(c.x, 0x34); EXPECT_EQ(c.y, 0x78); EXPECT_TRUE(c.xf); EXPECT_FALSE(c.mf); }},
      {"REP #$30 in emulation keeps the widths", {0xc2, 0x30}, emulation,
       {busR(0x8000, 0xc2), busR(0x8001, 0x30), busI()}, [](const Cpu& c) { EXPECT_TRUE(c.mf && c.xf); }},
      {"SEP #$20 keeps B", {0xe2, 0x20}, [](TestBus& b) { b.cpu->a = 0x1234; },
       {busR(0x8000, 0xe2), busR(0x8001, 0x20), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0x1234); EXPECT_TRUE(c.mf); EXPECT_FALSE(c.xf); }},
      {"XBA", {0xeb}, [](TestBus& b) { b.cpu->a = 0x0080; }, {busR(0x8000, 0xeb), busI(), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0x8000); EXPECT_TRUE(c.z); EXPECT_FALSE(c.n); }},
      {"WDM skips its operand", {0x42, 0xff}, noSetup, {busR(0x8000, 0x42), busR(0x8001, 0xff)},
       [](const Cpu& c) { EXPECT_EQ(c.pc, 0x8002); }},
      {"XCE into emulation", {0xfb},
       [](TestBus& b) { b.cpu->c = true, b.cpu->x = 0x1234, b.cpu->y = 0x5678, b.cpu->sp = 0x1ff0; },
       {busR(0x8000, 0xfb), busI()},
       [](const Cpu& c) {
         // XCE exchanges c and e, so c receives the old e = 0. Entering emulation also forces both
         // widths to 8 bits.
         EXPECT_TRUE(c.e && c.mf && c.xf); EXPECT_FALSE(c.c);
         // S is moved to page 1 with its low byte kept, $1FF0 to $01F0, and X and Y lose their
         // high bytes for good.
         EXPECT_EQ(c.sp, 0x01f0); EXPECT_EQ(c.x, 0x34); EXPECT_EQ(c.y, 0x78);
       }},
      {"XCE out of emulation", {0xfb}, [](TestBus& b) { emulation(b), b.cpu->c = false; },
       {busR(0x8000, 0xfb), busI()},
       [](const Cpu& c) { EXPECT_FALSE(c.e); EXPECT_TRUE(c.c && c.mf && c.xf); }},
      {"BIT #imm 16-bit sets only z", {0x89, 0x40, 0x00}, [](TestBus& b) { b.cpu->a = 0x0001, b.cpu->n = true; },
       {busR(0x8000, 0x89), busR(0x8001, 0x40), busR(0x8002, 0x00)},
       [](const Cpu& c) { EXPECT_TRUE(c.z && c.n); EXPECT_FALSE(c.v); }},
      {"BIT dp 8-bit takes n and v from memory", {0x24, 0x10},
       [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x0001, b.load(0x10, {0xc1}); },
       {busR(0x8000, 0x24), busR(0x8001, 0x10), busR(0x0010, 0xc1)},
       [](const Cpu& c) { EXPECT_FALSE(c.z); EXPECT_TRUE(c.n && c.v); }},
      {"TSB dp 16-bit", {0x04, 0x20}, [](TestBus& b) { b.cpu->a = 0x00f0, b.load(0x20, {0x0f, 0x00}); },
       {busR(0x8000, 0x04), busR(0x8001, 0x20), busR(0x0020, 0x0f), busR(0x0021, 0x00), busI(), busW(0x0021, 0x00),
        busW(0x0020, 0xff)},
       [](const Cpu& c) { EXPECT_TRUE(c.z); }},
      {"TRB abs 8-bit", {0x1c, 0x00, 0x30}, [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x03, b.load(0x3000, {0x0f}); },
       {busR(0x8000, 0x1c), busR(0x8001, 0x00), busR(0x8002, 0x30), busR(0x3000, 0x0f), busI(), busW(0x3000, 0x0c)},
       [](const Cpu& c) { EXPECT_FALSE(c.z); }},
      {"ROR abs,X 16-bit", {0x7e, 0x00, 0x30}, [](TestBus& b) { b.cpu->c = true, b.load(0x3002, {0x01, 0x00}), b.cpu->x = 2; },
       {busR(0x8000, 0x7e), busR(0x8001, 0x00), busR(0x8002, 0x30), busI(), busR(0x3002, 0x01), busR(0x3003, 0x00),
        busI(), busW(0x3003, 0x80), busW(0x3002, 0x00)},
       [](const Cpu& c) { EXPECT_TRUE(c.c && c.n); EXPECT_FALSE(c.z); }},
      {"STZ dp,X with DL set", {0x74, 0x10}, [](TestBus& b) { b.cpu->dp = 0x0001, b.cpu->x = 1; },
       {busR(0x8000, 0x74), busR(0x8001, 0x10), busI(), busI(), busW(0x0012, 0x00), busW(0x0013, 0x00)}, noCheck},
      {"LDA (sr,S),Y", {0xb3, 0x02}, [](TestBus& b) {
         // The pointer is found at S + 2 = $1FF2 and holds $4000. DB and Y are applied after that,
         // which gives $7E4000 + $10 = $7E4010.
         b.cpu->sp = 0x1ff0, b.cpu->y = 0x10, b.cpu->db = 0x7e, b.load(0x1ff2, {0x00, 0x40}), b.load(0x7e4010, {0x11, 0x22});
       },
       {busR(0x8000, 0xb3), busR(0x8001, 0x02), busI(), busR(0x1ff2, 0x00), busR(0x1ff3, 0x40), busI(),
        busR(0x7e4010, 0x11), busR(0x7e4011, 0x22)},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0x2211); }},
      {"LDA [dp],Y", {0xb7, 0x10}, [](TestBus& b) { b.cpu->y = 1, b.load(0x10, {0xff, 0xff, 0x12}); },
       {busR(0x8000, 0xb7), busR(0x8001, 0x10), busR(0x0010, 0xff), busR(0x0011, 0xff), busR(0x0012, 0x12),
        busR(0x130000, 0x00), busR(0x130001, 0x00)},
       noCheck},
      {"LDA (dp,X)", {0xa1, 0x10}, [](TestBus& b) { b.cpu->x = 4, b.cpu->db = 0x7e, b.load(0x14, {0x00, 0x50}); },
       {busR(0x8000, 0xa1), busR(0x8001, 0x10), busI(), busR(0x0014, 0x00), busR(0x0015, 0x50), busR(0x7e5000, 0x00),
        busR(0x7e5001, 0x00)},
       noCheck},
      {"TXA 8-bit keeps B", {0x8a}, [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x1200, b.cpu->x = 0x0080; },
       {busR(0x8000, 0x8a), busI()}, [](const Cpu& c) { EXPECT_EQ(c.a, 0x1280); EXPECT_TRUE(c.n); }},
      {"TAX 8-bit index", {0xaa}, [](TestBus& b) { b.cpu->xf = true, b.cpu->a = 0x1280; }, {busR(0x8000, 0xaa), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.x, 0x80); EXPECT_TRUE(c.n); }},
      {"TDC", {0x7b}, [](TestBus& b) { b.cpu->mf = true, b.cpu->dp = 0x8000; }, {busR(0x8000, 0x7b), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.a, 0x8000); EXPECT_TRUE(c.n); }},
      {"DEX 8-bit wraps", {0xca}, [](TestBus& b) { b.cpu->xf = true, b.cpu->x = 0; }, {busR(0x8000, 0xca), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.x, 0xff); EXPECT_TRUE(c.n); }},
      {"ROL A 8-bit keeps B", {0x2a}, [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x1280, b.cpu->c = true; },
       {busR(0x8000, 0x2a), busI()}, [](const Cpu& c) { EXPECT_EQ(c.a, 0x1201); EXPECT_TRUE(c.c); }},
      {"LSR A 8-bit keeps B", {0x4a}, [](TestBus& b) { b.cpu->mf = true, b.cpu->a = 0x1201; },
       {busR(0x8000, 0x4a), busI()}, [](const Cpu& c) { EXPECT_EQ(c.a, 0x1200); EXPECT_TRUE(c.c && c.z); }},
      {"CMP 16-bit", {0xc9, 0x00, 0x80}, [](TestBus& b) { b.cpu->a = 0x7fff; },
       {busR(0x8000, 0xc9), busR(0x8001, 0x00), busR(0x8002, 0x80)},
       [](const Cpu& c) { EXPECT_FALSE(c.c); EXPECT_TRUE(c.n); EXPECT_FALSE(c.z); }},
      {"CPX 8-bit equal", {0xe0, 0x42}, [](TestBus& b) { b.cpu->xf = true, b.cpu->x = 0x42; },
       {busR(0x8000, 0xe0), busR(0x8001, 0x42)}, [](const Cpu& c) { EXPECT_TRUE(c.c && c.z); }},
  };
  // The table also fixes the width rules. With an 8-bit accumulator TXA, ROL and LSR leave the
  // high byte of A untouched, yet TDC still moves all 16 bits. XBA takes its flags from the new
  // low byte, so $0080 becomes $8000 with z set and n clear. BIT with an immediate operand changes
  // only z, while BIT on memory also copies the operand's top two bits to n and v.
  expectSequences(cases);
}

// Builds a setup for a start in emulation mode with the given S and D. Both values are captured by
// copy because the returned function runs long after this call has ended. Rows that need more call
// the result directly and then add their own registers and data.
std::function<void(TestBus&)> emulationAt(uint16_t sp, uint16_t dp = 0) {
  return [sp, dp](TestBus& b) { emulation(b), b.cpu->sp = sp, b.cpu->dp = dp; };
}

// Builds a check for rows whose only remaining question is where S ended up; the bytes pushed or
// pulled are already in the trace.
std::function<void(const Cpu&)> spIs(uint16_t want) {
  return [want](const Cpu& c) { EXPECT_EQ(c.sp, want); };
}

// Emulation mode: the 6502's stack instructions stay in page 1, the 65816's own move S at
// 16 bits while they run; direct page with DL = 0 wraps inside page DH for the indexed forms
// and the pointers of (dp), (dp),Y and (dp,X), and (dp,X) keeps its pointer's high byte in
// the low byte's page whatever DL is.
TEST(CpuSequences, EmulationModeStackAndDirectPage) {
  // S starts at an edge of page 1. JSR at $0100 pushes to $0100 and $01FF, but PHD pushes to $0100
  // and $00FF, and both end with S = $01FE. With D = $0100, operand $FF and X = $34 the address is
  // $0133, not $0233; with D = $0101 and X = 1 it is $0201. With D = $011A, $F7 and $EE add up to
  // $02FF, and the pointer's high byte then comes from $0200.
  const SeqCase cases[] = {
      {"JSR abs at $0100", {0x20, 0x34, 0x12}, emulationAt(0x0100),
       {busR(0x8000, 0x20), busR(0x8001, 0x34), busR(0x8002, 0x12), busI(), busW(0x0100, 0x80), busW(0x01ff, 0x02)},
       spIs(0x01fe)},
      {"RTS at $01FF", {0x60}, [](TestBus& b) { emulationAt(0x01ff)(b), b.load(0x0100, {0x02, 0x90}); },
       {busR(0x8000, 0x60), busI(), busI(), busR(0x0100, 0x02), busR(0x0101, 0x90), busI()},
       [](const Cpu& c) { EXPECT_EQ(c.sp, 0x0101); EXPECT_EQ(c.pc, 0x9003); }},
      {"PHP at $0100", {0x08}, emulationAt(0x0100), {busR(0x8000, 0x08), busI(), busW(0x0100, 0x30)}, spIs(0x01ff)},
      {"PLP at $01FF", {0x28}, [](TestBus& b) { emulationAt(0x01ff)(b), b.load(0x0100, {0xc3}); },
       {busR(0x8000, 0x28), busI(), busI(), busR(0x0100, 0xc3)}, spIs(0x0100)},
      {"PHD at $0100", {0x0b}, [](TestBus& b) { emulationAt(0x0100, 0x1234)(b); },
       {busR(0x8000, 0x0b), busI(), busW(0x0100, 0x12), busW(0x00ff, 0x34)}, spIs(0x01fe)},
      {"PLD at $01FF", {0x2b}, [](TestBus& b) { emulationAt(0x01ff)(b), b.load(0x0200, {0x34, 0x12}); },
       {busR(0x8000, 0x2b), busI(), busI(), busR(0x0200, 0x34), busR(0x0201, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.sp, 0x0101); EXPECT_EQ(c.dp, 0x1234); }},
      {"PLB at $01FF", {0xab}, [](TestBus& b) { emulationAt(0x01ff)(b), b.load(0x0200, {0x7e}); },
       {busR(0x8000, 0xab), busI(), busI(), busR(0x0200, 0x7e)},
       [](const Cpu& c) { EXPECT_EQ(c.sp, 0x0100); EXPECT_EQ(c.db, 0x7e); }},
      {"PEA at $0100", {0xf4, 0x34, 0x12}, emulationAt(0x0100),
       {busR(0x8000, 0xf4), busR(0x8001, 0x34), busR(0x8002, 0x12), busW(0x0100, 0x12), busW(0x00ff, 0x34)},
       spIs(0x01fe)},
      {"PEI at $0100", {0xd4, 0x10}, [](TestBus& b) { emulationAt(0x0100)(b), b.load(0x0010, {0x34, 0x12}); },
       {busR(0x8000, 0xd4), busR(0x8001, 0x10), busR(0x0010, 0x34), busR(0x0011, 0x12), busW(0x0100, 0x12),
        busW(0x00ff, 0x34)},
       spIs(0x01fe)},
      {"PER at $0100", {0x62, 0x00, 0x01}, emulationAt(0x0100),
       {busR(0x8000, 0x62), busR(0x8001, 0x00), busR(0x8002, 0x01), busI(), busW(0x0100, 0x81), busW(0x00ff, 0x03)},
       spIs(0x01fe)},
      {"JSL at $0100", {0x22, 0x56, 0x34, 0x12}, emulationAt(0x0100),
       {busR(0x8000, 0x22), busR(0x8001, 0x56), busR(0x8002, 0x34), busW(0x0100, 0x00), busI(), busR(0x8003, 0x12),
        busW(0x00ff, 0x80), busW(0x00fe, 0x03)},
       [](const Cpu& c) { EXPECT_EQ(c.sp, 0x01fd); EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x3456); }},
      {"RTL at $01FE", {0x6b}, [](TestBus& b) { emulationAt(0x01fe)(b), b.load(0x01ff, {0x03, 0x80, 0x12}); },
       {busR(0x8000, 0x6b), busI(), busI(), busR(0x01ff, 0x03), busR(0x0200, 0x80), busR(0x0201, 0x12)},
       [](const Cpu& c) { EXPECT_EQ(c.sp, 0x0101); EXPECT_EQ(c.k, 0x12); EXPECT_EQ(c.pc, 0x8004); }},
      {"JSR (abs,X) at $0100", {0xfc, 0x00, 0x20}, [](TestBus& b) { emulationAt(0x0100)(b), b.load(0x2000, {0x34, 0x12}); },
       {busR(0x8000, 0xfc), busR(0x8001, 0x00), busW(0x0100, 0x80), busW(0x00ff, 0x02), busR(0x8002, 0x20), busI(),
        busR(0x2000, 0x34), busR(0x2001, 0x12)},
       spIs(0x01fe)},
      {"TXS", {0x9a}, [](TestBus& b) { emulationAt(0x01ff)(b), b.cpu->x = 0x34; }, {busR(0x8000, 0x9a), busI()}, spIs(0x0134)},
      {"TCS", {0x1b}, [](TestBus& b) { emulationAt(0x01ff)(b), b.cpu->a = 0x1234; }, {busR(0x8000, 0x1b), busI()},
       spIs(0x0134)},
      {"LDA dp,X with DL = 0 wraps in page DH", {0xb5, 0xff}, [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.cpu->x = 0x34; },
       {busR(0x8000, 0xb5), busR(0x8001, 0xff), busI(), busR(0x0133)}, noCheck},
      {"LDX dp,Y with DL = 0 wraps in page DH", {0xb6, 0xf0}, [](TestBus& b) { emulationAt(0x01ff, 0x0200)(b), b.cpu->y = 0x20; },
       {busR(0x8000, 0xb6), busR(0x8001, 0xf0), busI(), busR(0x0210)}, noCheck},
      {"INC dp,X with DL = 0 wraps in page 0", {0xf6, 0xff}, [](TestBus& b) { emulationAt(0x01ff)(b), b.cpu->x = 2; },
       {busR(0x8000, 0xf6), busR(0x8001, 0xff), busI(), busR(0x0001), busI(), busW(0x0001, 0x01)}, noCheck},
      {"LDA dp,X with DL set does not wrap", {0xb5, 0xff}, [](TestBus& b) { emulationAt(0x01ff, 0x0101)(b), b.cpu->x = 1; },
       {busR(0x8000, 0xb5), busR(0x8001, 0xff), busI(), busI(), busR(0x0201)}, noCheck},
      {"ADC (dp,X) with DL = 0: pointer in page DH", {0x61, 0xef},
       [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.cpu->x = 0x10, b.cpu->db = 0x7e, b.load(0x01ff, {0x00}),
                        b.load(0x0100, {0x40}); },
       {busR(0x8000, 0x61), busR(0x8001, 0xef), busI(), busR(0x01ff, 0x00), busR(0x0100, 0x40), busR(0x7e4000)},
       noCheck},
      {"LDA (dp,X) with DL set: the pointer's high byte wraps in its page", {0xa1, 0xf7},
       [](TestBus& b) { emulationAt(0x01ff, 0x011a)(b), b.cpu->x = 0xee, b.load(0x02ff, {0x00}), b.load(0x0200, {0x50}); },
       {busR(0x8000, 0xa1), busR(0x8001, 0xf7), busI(), busI(), busR(0x02ff, 0x00), busR(0x0200, 0x50),
        busR(0x5000)},
       noCheck},
      {"LDA (dp) with DL = 0: pointer in page DH", {0xb2, 0xff},
       [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.load(0x01ff, {0x00}), b.load(0x0100, {0x50}); },
       {busR(0x8000, 0xb2), busR(0x8001, 0xff), busR(0x01ff, 0x00), busR(0x0100, 0x50), busR(0x5000)}, noCheck},
      {"LDA (dp),Y with DL = 0: pointer in page DH", {0xb1, 0xff},
       [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.cpu->y = 2, b.load(0x01ff, {0x00}), b.load(0x0100, {0x50}); },
       {busR(0x8000, 0xb1), busR(0x8001, 0xff), busR(0x01ff, 0x00), busR(0x0100, 0x50), busR(0x5002)}, noCheck},
      {"LDA (dp) with DL set does not wrap", {0xb2, 0xff},
       [](TestBus& b) { emulationAt(0x01ff, 0x0001)(b), b.load(0x0100, {0x00, 0x50}); },
       {busR(0x8000, 0xb2), busR(0x8001, 0xff), busI(), busR(0x0100, 0x00), busR(0x0101, 0x50), busR(0x5000)},
       noCheck},
      {"LDA [dp] never wraps", {0xa7, 0xff},
       [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.load(0x01ff, {0x00, 0x50, 0x7e}); },
       {busR(0x8000, 0xa7), busR(0x8001, 0xff), busR(0x01ff, 0x00), busR(0x0200, 0x50), busR(0x0201, 0x7e),
        busR(0x7e5000)},
       noCheck},
      {"LDA [dp],Y never wraps", {0xb7, 0xff},
       [](TestBus& b) { emulationAt(0x01ff, 0x0100)(b), b.cpu->y = 1, b.load(0x01ff, {0x00, 0x50, 0x7e}); },
       {busR(0x8000, 0xb7), busR(0x8001, 0xff), busR(0x01ff, 0x00), busR(0x0200, 0x50), busR(0x0201, 0x7e),
        busR(0x7e5001)},
       noCheck},
  };
  // The long pointers of [dp] and [dp],Y are the exception to the wrap: from $01FF they continue
  // at $0200 and $0201 even though the low byte of D is 0.
  expectSequences(cases);
}

TEST(CpuSequences, BlockMoveRunsOncePerStepAndLetsInterruptsIn) {
  TestBus bus;
  bus.nativeAt(0x008000);
  bus.load(0x008000, {0x54, 0x7f, 0x7e});  // MVN
  // Three source bytes with different values, so a byte that is skipped or copied twice shows up
  // in the destination.
  bus.load(0x7e1000, {1, 2, 3});
  bus.load(0x9000, {0x40});  // RTI
  bus.poke16(0xffea, 0x9000);
  Cpu* cpu = bus.cpu;
  // Two stands for three bytes, as the count in A is one less than the length.
  cpu->a = 2;
  cpu->x = 0x1000;
  cpu->y = 0x2000;
  // Copies the first byte and moves PC back to the opcode, so the rest of the move is fetched and
  // run again as new instructions.
  bus.step();
  EXPECT_EQ(cpu->pc, 0x8000);
  cpu->nmiWanted = true;
  bus.step();  // second byte; its poll sees the NMI
  EXPECT_TRUE(cpu->intWanted);
  // The progress lives entirely in A, X and Y, so saving the address of the MVN is enough to go on
  // later from the third byte.
  bus.step();  // interrupt entry returns to the MVN itself
  EXPECT_EQ(cpu->pc, 0x9000);
  EXPECT_EQ(bus.peek16(0x1ffd), 0x8000);
  // RTI brings back PC and P only. The handler did not touch A, X or Y, so the move finds its
  // place again.
  bus.step();  // RTI
  bus.step();  // third byte
  EXPECT_EQ(cpu->pc, 0x8003);
  // The count runs 2, 1, 0 and then wraps to $FFFF, which marks the end and lets PC pass on to
  // $8003.
  EXPECT_EQ(cpu->a, 0xffff);
  EXPECT_EQ(bus.mem[0x7f2000], 1);
  EXPECT_EQ(bus.mem[0x7f2001], 2);
  EXPECT_EQ(bus.mem[0x7f2002], 3);
}

TEST(CpuSequences, JsrIndirectAndRtsReturnBehindTheCall) {
  TestBus bus;
  bus.nativeAt(0x008000);
  // X is still 0, so the pointer is read from $2000 itself.
  bus.load(0x008000, {0xfc, 0x00, 0x20, 0xea});  // JSR ($2000,X); NOP
  bus.poke16(0x2000, 0x9000);
  bus.load(0x009000, {0x60});  // RTS
  bus.step();
  // The return address is pushed before the second operand byte is fetched, but it must already
  // name that byte. RTS then adds one and lands on the NOP at $8003.
  EXPECT_EQ(bus.peek16(0x1ffe), 0x8002);  // the address of its own last byte
  bus.step();
  EXPECT_EQ(bus.cpu->pc, 0x8003);
}

// ---- every opcode, in every width mode ----

struct Mode {
  const char* name;
  // The widths are also handed to opc_length(), which needs them because immediate operands are
  // one or two bytes long.
  bool e, mf, xf;
};
// The four native combinations of m and x plus emulation mode, where both are always set, so there
// is only one row with e.
const Mode modes[] = {
    {"native m16 x16", false, false, false}, {"native m8 x16", false, true, false},
    {"native m16 x8", false, false, true},   {"native m8 x8", false, true, true},
    {"emulation", true, true, true},
};

// One instruction from a fixed start: opcode at $00:8000 followed by zero bytes, zero
// memory, A = 0 (a block move copies one byte), X = Y = $10, S = $1FF0. `onCycle` gets the
// index of each cycle done.
struct OneOp {
  // The same bus serves many runs, so run() has to undo what the previous instruction left behind.
  TestBus bus;
  // Needed for more than the checks: the clean-up at the start of run() finds the bytes to erase
  // in the recorded writes.
  OneOp() { bus.tracing = true; }
  void run(uint8_t op, const Mode& m, const std::function<void(Cpu*, int)>& onCycle, bool nmiAtStart) {
    // Erases each byte the previous run wrote, so memory is zero again without clearing the whole
    // address space. This has to come before clearTrace() below, which throws the list away.
    for (const BusCycle& c : bus.trace) {
      if (c.kind == BusCycle::Write) bus.mem[c.adr & 0xffffff] = 0;
    }
    bus.nativeAt(0x008000);
    bus.load(0x008000, {op, 0, 0, 0});
    Cpu* cpu = bus.cpu;
    cpu->e = m.e;
    // Leaves the other flags clear, i among them, so the result does not depend on the instruction
    // that ran before.
    cpu_setFlags(cpu, static_cast<uint8_t>((m.mf ? 0x20 : 0) | (m.xf ? 0x10 : 0)));
    cpu->x = cpu->y = 0x10;
    // Emulation mode needs S in page 1, hence the different start value. Both starts leave room to
    // push and pull without meeting a page edge.
    cpu->sp = m.e ? 0x01f0 : 0x1ff0;
    // Set before the first cycle, for callers that want to withdraw the request while the
    // instruction is running.
    cpu->nmiWanted = nmiAtStart;
    bus.clearTrace();
    int index = 0;
    // The index is raised before the call, so the first cycle is reported as 1 and the last one as
    // the size of the trace.
    bus.onCycle = [&](TestBus& b, const BusCycle&) { onCycle(b.cpu, ++index); };
    // Runs the opcode directly instead of through a step. A pending NMI is thus not entered first,
    // and what stays in intWanted comes from this instruction's own poll.
    cpu_doOpcode(cpu, cpu_readOpcode(cpu));
    // The callback refers to locals of this function, so it must be removed before they go out of
    // scope.
    bus.onCycle = nullptr;
  }
};

TEST(CpuOpcodes, TableLengthsMatchTheInterpreter) {
  OneOp one;
  for (const Mode& m : modes) {
    for (int op = 0; op < 256; op++) {
      const OpcInfo& info = opc_table[op];
      one.run(static_cast<uint8_t>(op), m, [](Cpu*, int) {}, false);
      SCOPED_TRACE(testing::Message() << m.name << " opcode " << std::hex << op);
      // The poll test below depends on this: it acts after the next-to-last cycle, which has to
      // exist.
      EXPECT_GE(one.bus.trace.size(), 2u);
      // For jumps, calls, returns and software interrupts PC ends at a target instead of behind
      // the instruction. Branches can stay in the check because their offset is zero, so taken or
      // not they arrive at the next instruction.
      bool transfersControl = info.flow == OPC_Jump || info.flow == OPC_Call || info.flow == OPC_Return ||
                              info.flow == OPC_SoftInt;
      if (!transfersControl) {
        // Block moves fit this rule too: A = 0 lets them finish after one byte, and PC then moves
        // past their three bytes.
        EXPECT_EQ(one.bus.cpu->pc, 0x8000 + opc_length(static_cast<uint8_t>(op), m.mf, m.xf));
      }
    }
  }
}

// The poll sits between the last two bus cycles: a request that appears after the
// next-to-last cycle is seen, one that disappears then is not.
TEST(CpuOpcodes, EveryInstructionPollsRightBeforeItsLastCycle) {
  OneOp one;
  for (const Mode& m : modes) {
    for (int op = 0; op < 256; op++) {
      if (op == 0xcb || op == 0xdb) continue;  // WAI and STP do not poll
      SCOPED_TRACE(testing::Message() << m.name << " opcode " << std::hex << op);
      uint8_t o = static_cast<uint8_t>(op);
      // A first run without any request counts the cycles and shows that intWanted stays false by
      // itself. The two runs below repeat the same instruction with the request timed by that
      // count.
      one.run(o, m, [](Cpu*, int) {}, false);
      int cycles = static_cast<int>(one.bus.trace.size());
      EXPECT_FALSE(one.bus.cpu->intWanted);
      // The NMI appears after cycle n - 1; in a four-cycle instruction that is after the third.
      // Seeing it proves that the poll comes no earlier than this point. An NMI is used because
      // the i flag does not mask it.
      one.run(o, m, [cycles](Cpu* c, int n) { if (n == cycles - 1) c->nmiWanted = true; }, false);
      EXPECT_TRUE(one.bus.cpu->intWanted);
      // A seen request must not change the length. Where NOP, for example, turns its idle cycle
      // into a read, the number of cycles stays the same.
      EXPECT_EQ(static_cast<int>(one.bus.trace.size()), cycles);
      // Here the NMI is present from the start and withdrawn at the same point. An earlier poll
      // would have latched it, so together the two runs leave only the gap before the last cycle.
      one.run(o, m, [cycles](Cpu* c, int n) { if (n == cycles - 1) c->nmiWanted = false; }, true);
      EXPECT_FALSE(one.bus.cpu->intWanted);
    }
  }
}

TEST(CpuOpcodes, WaiAndStopDoNotPoll) {
  OneOp one;
  for (uint8_t op : {0xcb, 0xdb}) {
    // The request is pending for the whole instruction and still must not be latched. For WAI that
    // is left to the later step that ends the wait.
    one.run(op, modes[0], [](Cpu*, int) {}, true);
    EXPECT_FALSE(one.bus.cpu->intWanted);
  }
}

TEST(CpuOpcodes, TableClassifiesControlFlowAndWidthChanges) {
  std::set<int> branches, widths, indexedWrites;
  for (int op = 0; op < 256; op++) {
    const OpcInfo& info = opc_table[op];
    // Only the conditional branches belong here; BRA and BRL are always taken and have a flow kind
    // of their own, checked further down.
    if (info.flow == OPC_Branch) branches.insert(op);
    // PLP, RTI, REP, SEP and XCE can change m or x, so the lengths of the immediate instructions
    // after them can no longer be told from the widths before them.
    if (info.widthChange) widths.insert(op);
    bool indexed = info.mode == OPC_Abx || info.mode == OPC_Aby || info.mode == OPC_Idy;
    // Stores and read-modify-write instructions in the modes abs,X, abs,Y and (dp),Y, the kinds
    // that take the index cycle whether or not a page is crossed.
    if (indexed && info.write) indexedWrites.insert(op);
  }
  EXPECT_EQ(branches, (std::set<int>{0x10, 0x30, 0x50, 0x70, 0x90, 0xb0, 0xd0, 0xf0}));
  EXPECT_EQ(widths, (std::set<int>{0x28, 0x40, 0xc2, 0xe2, 0xfb}));
  EXPECT_EQ(indexedWrites, (std::set<int>{0x91, 0x99, 0x9d, 0x9e, 0x1e, 0x3e, 0x5e, 0x7e, 0xde, 0xfe}));
  EXPECT_EQ(opc_table[0x80].flow, OPC_Bra);
  EXPECT_EQ(opc_table[0x82].flow, OPC_Bra);
  EXPECT_EQ(opc_table[0xfc].flow, OPC_Call);
  EXPECT_EQ(opc_table[0xdc].flow, OPC_Jump);
  EXPECT_EQ(opc_table[0x02].flow, OPC_SoftInt);
  EXPECT_EQ(opc_table[0xcb].flow, OPC_Halt);
  EXPECT_EQ(opc_table[0x54].flow, OPC_Move);
  // The table keeps its mnemonics in lower case; the disassembler prints them in upper case, as
  // the next test expects.
  EXPECT_STREQ(opc_table[0xb7].op, "lda");
}

TEST(CpuOpcodes, Disassembly) {
  struct Case {
    std::vector<uint8_t> bytes;
    // Each width affects its own group: LDA #imm follows mf and LDX #imm follows xf, so the same
    // bytes can read as $34 or as $1234.
    bool mf, xf;
    // Matters for relative operands, which are printed as targets without a bank. BNE at $80:8100
    // with $21 is $8102 + $21 = $8123, and $FE is -2, so at $8000 it points to itself. The MVN row
    // shows another conversion: the destination bank comes first in memory but is printed second.
    uint32_t adr;
    const char* text;
  } cases[] = {
      {{0xa9, 0x34, 0x12}, false, false, 0x808000, "LDA #$1234"},
      {{0xa9, 0x34}, true, false, 0x808000, "LDA #$34"},
      {{0xa2, 0x34, 0x12}, true, false, 0x808000, "LDX #$1234"},
      {{0xa2, 0x34}, false, true, 0x808000, "LDX #$34"},
      {{0x22, 0xad, 0xa7, 0x80}, true, true, 0x808000, "JSL $80A7AD"},
      {{0xd0, 0x21}, true, true, 0x808100, "BNE $8123"},
      {{0xd0, 0xfe}, true, true, 0x808000, "BNE $8000"},
      {{0x82, 0xfd, 0xff}, true, true, 0x808000, "BRL $8000"},
      {{0xb1, 0x10}, true, true, 0, "LDA ($10),Y"},
      {{0x83, 0x03}, true, true, 0, "STA $03,S"},
      {{0x93, 0x03}, true, true, 0, "STA ($03,S),Y"},
      {{0x97, 0x10}, true, true, 0, "STA [$10],Y"},
      {{0x54, 0x7f, 0x7e}, true, true, 0, "MVN $7E,$7F"},
      {{0x0a}, true, true, 0, "ASL A"},
      {{0xc2, 0x30}, true, true, 0, "REP #$30"},
      {{0x7c, 0x00, 0x90}, true, true, 0, "JMP ($9000,X)"},
      {{0xdc, 0x00, 0x20}, true, true, 0, "JML [$2000]"},
      {{0x9f, 0x00, 0x00, 0x7e}, true, true, 0, "STA $7E0000,X"},
      {{0xb6, 0x12}, true, true, 0, "LDX $12,Y"},
      {{0xea}, true, true, 0, "NOP"},
  };
  for (const Case& k : cases) {
    // Four bytes is the longest instruction, so the buffer is always full size and shorter rows
    // are padded with zeros.
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, k.bytes.data(), k.bytes.size());
    char out[32];
    int length = opc_disasm(out, sizeof(out), k.adr, bytes, k.mf, k.xf);
    EXPECT_STREQ(out, k.text);
    // The returned length must equal the number of bytes in the row, so a caller can use it to
    // step to the next instruction.
    EXPECT_EQ(length, static_cast<int>(k.bytes.size())) << k.text;
  }
  // Room for three characters and the terminating zero, so only the mnemonic of LDA #$1234 fits.
  char tiny[4];
  uint8_t lda[] = {0xa9, 0x34, 0x12};
  opc_disasm(tiny, sizeof(tiny), 0, lda, false, false);
  EXPECT_STREQ(tiny, "LDA");  // truncated, never overrun
}

}  // namespace
