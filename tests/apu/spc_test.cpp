// The SPC700 core on a flat 64 KiB memory that logs every bus operation: cycle counts of all
// 256 opcodes, the order of the bus operations where it matters, and flag results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "spc.h"

namespace {

// Runs single SPC700 instructions against a plain byte array and compares what the core did with
// expected values. The core receives a FlatBus pointer and three callbacks at init, and with
// logging on each callback adds one entry, so the log's length is the cycle count and its text is
// the access order. The fixture builds a fresh core for each test, ready to execute at $0200, and
// step() empties the log first so that it covers one instruction. Tests that loop over a table
// share one core, so they must put back memory, PC, SP and the registers or flags they depend on
// before every case.
struct FlatBus {
  uint8_t mem[0x10000];
  std::vector<std::string> log;  // "R0200", "W01FF", "I"
  // When false, reads and writes still reach mem but nothing is recorded, so step() would return
  // an empty string and a cycle count would be 0.
  bool logging = true;
};

uint8_t flatRead(void* m, uint16_t adr) {
  FlatBus* bus = static_cast<FlatBus*>(m);
  if (bus->logging) {
    // A 16-bit address prints as at most four hex digits, so the letter, the digits and the
    // terminator need 6 of the 8 bytes.
    char s[8];
    std::snprintf(s, sizeof s, "R%04X", adr);
    bus->log.push_back(s);
  }
  return bus->mem[adr];
}
void flatWrite(void* m, uint16_t adr, uint8_t val) {
  FlatBus* bus = static_cast<FlatBus*>(m);
  if (bus->logging) {
    char s[8];
    std::snprintf(s, sizeof s, "W%04X", adr);
    bus->log.push_back(s);
  }
  bus->mem[adr] = val;
}
// An idle cycle has no address, so only its kind is logged: "S" when the core reports that it is
// waiting, "I" for an internal cycle within an instruction.
void flatIdle(void* m, bool waiting) {
  FlatBus* bus = static_cast<FlatBus*>(m);
  if (bus->logging) bus->log.push_back(waiting ? "S" : "I");
}

class SpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = new FlatBus();
    std::memset(bus->mem, 0, sizeof bus->mem);
    spc = spc_init(bus, flatRead, flatWrite, flatIdle);
    spc_reset(spc, true);
    // The reset leaves a request that would make the next step run the eight-cycle reset sequence.
    // Clearing it lets the first step execute the opcode at $0200.
    spc->resetWanted = false;
    spc->pc = 0x0200;
    // With SP at $EF the first push lands at $01EF and the first pop reads $01F0, the addresses
    // the expected logs use.
    spc->sp = 0xEF;
  }
  // The core holds the bus pointer, so it is released before the memory behind it.
  void TearDown() override {
    spc_free(spc);
    delete bus;
  }
  // Only writes bytes; PC is left alone, so a test that loads code anywhere but the current PC
  // must jump there or set PC itself.
  void load(std::initializer_list<uint8_t> code, uint16_t at = 0x0200) {
    uint16_t a = at;
    for (uint8_t b : code) bus->mem[a++] = b;
  }
  // Runs one step and returns its bus operations joined by spaces.
  std::string step() {
    bus->log.clear();
    spc_runOpcode(spc);
    std::string s;
    for (const std::string& op : bus->log) s += (s.empty() ? "" : " ") + op;
    return s;
  }
  FlatBus* bus;
  Spc* spc;
};

// Clocks per opcode with all registers, flags and memory zero (so BPL, BVC, BCC, BNE, BBC,
// DBNZ are taken and BMI, BVS, BCS, BEQ, BBS, CBNE are not), from the published timing table.
const int kCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0x
    4, 8, 4, 7, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2x
    2, 8, 4, 7, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4x
    4, 8, 4, 7, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 7, 5,  // 6x
    2, 8, 4, 7, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8x
    4, 8, 4, 7, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // Ax
    2, 8, 4, 7, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // Cx
    4, 8, 4, 7, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // Ex
    2, 8, 4, 7, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 6, 3,  // Fx
};

TEST_F(SpcTest, EveryOpcodeTakesItsPublishedClockCount) {
  for (int op = 0; op < 256; op++) {
    // Instructions may have stored into memory in the previous round. Clearing it keeps operand
    // bytes, pointers and vectors at zero, which the branch outcomes assumed by the table depend
    // on.
    std::memset(bus->mem, 0, sizeof bus->mem);
    spc_reset(spc, true);
    spc->resetWanted = false;
    spc->pc = 0x0200;
    spc->sp = 0xEF;
    bus->mem[0x0200] = op;
    bus->log.clear();
    spc_runOpcode(spc);
    // One log entry stands for one clock, so the size is compared directly. For opcode $9E that
    // means 2 reads and 10 idles, giving 12.
    EXPECT_EQ(static_cast<int>(bus->log.size()), kCycles[op]) << "opcode " << std::hex << op;
  }
}

// Bus operations in order, the opcode fetch first.
struct SeqCase {
  const char* name;
  std::vector<uint8_t> code;
  // Loaded into X and Y before the step; A, the flags and all memory outside the code are zero in
  // every case.
  uint8_t x, y;
  // The complete expected log, operand fetches included, so a missing, extra or swapped cycle
  // fails the comparison.
  const char* ops;
};

TEST_F(SpcTest, BusOperationOrder) {
  const SeqCase cases[] = {
      // Stores read their target first; MOV dp,dp and MOV (X)+,A do not.
      {"MOV dp,A", {0xC4, 0xFD}, 0, 0, "R0200 R0201 R00FD W00FD"},
      {"MOV dp,dp", {0xFA, 0x10, 0x20}, 0, 0, "R0200 R0201 R0010 R0202 W0020"},
      {"MOV (X)+,A", {0xAF}, 0x30, 0, "R0200 R0201 I W0030"},
      {"MOV A,(X)+", {0xBF}, 0x30, 0, "R0200 R0201 R0030 I"},
      {"MOV dp,#imm", {0x8F, 0x55, 0x40}, 0, 0, "R0200 R0201 R0202 R0040 W0040"},
      {"MOV A,[dp+X] wraps in the page", {0xE7, 0xFE}, 1, 0, "R0200 R0201 I R00FF R0000 R0000"},
      {"MOV A,[dp]+Y", {0xF7, 0xFF}, 0, 2, "R0200 R0201 R00FF R0000 I R0002"},
      {"OR dp,dp", {0x09, 0x10, 0x20}, 0, 0, "R0200 R0201 R0010 R0202 R0020 W0020"},
      {"CMP dp,dp idles instead of writing", {0x69, 0x10, 0x20}, 0, 0, "R0200 R0201 R0010 R0202 R0020 I"},
      {"AND (X),(Y)", {0x39}, 0x05, 0x06, "R0200 R0201 R0006 R0005 W0005"},
      {"INCW writes low before reading high", {0x3A, 0xFF}, 0, 0, "R0200 R0201 R00FF W00FF R0000 W0000"},
      {"MOVW dp,YA", {0xDA, 0x10}, 0, 0, "R0200 R0201 R0010 W0010 W0011"},
      {"MOVW YA,dp", {0xBA, 0x10}, 0, 0, "R0200 R0201 R0010 I R0011"},
      {"TSET1 !abs", {0x0E, 0x34, 0x12}, 0, 0, "R0200 R0201 R0202 R1234 R1234 W1234"},
      {"MOV1 bit,C", {0xCA, 0x34, 0xF2}, 0, 0, "R0200 R0201 R0202 R1234 I W1234"},
      {"CALL", {0x3F, 0x00, 0x30}, 0, 0, "R0200 R0201 R0202 I W01EF W01EE I I"},
      {"PCALL", {0x4F, 0x80}, 0, 0, "R0200 R0201 I W01EF W01EE I"},
      {"TCALL 1", {0x11}, 0, 0, "R0200 R0201 I W01EF W01EE I RFFDC RFFDD"},
      {"BRK", {0x0F}, 0, 0, "R0200 R0201 W01EF W01EE W01ED I RFFDE RFFDF"},
      {"JMP [!abs+X] wraps at $FFFF", {0x1F, 0xFE, 0xFF}, 1, 0, "R0200 R0201 R0202 I RFFFF R0000"},
      {"PUSH A", {0x2D}, 0, 0, "R0200 R0201 W01EF I"},
      {"POP A", {0xAE}, 0, 0, "R0200 R0201 I R01F0"},
      {"RETI", {0x7F}, 0, 0, "R0200 R0201 I R01F0 R01F1 R01F2"},
      {"DBNZ dp taken", {0x6E, 0x10, 0xFE}, 0, 0, "R0200 R0201 R0010 W0010 R0202 I I"},
      {"CBNE dp+X", {0xDE, 0x10, 0x00}, 1, 0, "R0200 R0201 I R0011 I R0202"},
      {"BBC taken", {0x13, 0x10, 0x00}, 0, 0, "R0200 R0201 R0010 I R0202 I I"},
      {"DIV", {0x9E}, 1, 0, "R0200 R0201 I I I I I I I I I I"},
  };
  for (const SeqCase& c : cases) {
    std::memset(bus->mem, 0, sizeof bus->mem);
    // Also clears P, which keeps direct page addresses in page 0: operand $10 means $0010, not
    // $0110.
    spc_setFlags(spc, 0);
    spc->pc = 0x0200;
    spc->sp = 0xEF;
    spc->a = 0;
    spc->x = c.x;
    spc->y = c.y;
    uint16_t a = 0x0200;
    for (uint8_t b : c.code) bus->mem[a++] = b;
    EXPECT_EQ(step(), c.ops) << c.name;
  }
}

TEST_F(SpcTest, DirectPageFlagSelectsPageOne) {
  spc->p = true;
  load({0xC4, 0x10});  // MOV $10,A
  EXPECT_EQ(step(), "R0200 R0201 R0110 W0110");
  // P is still set from the first half. The read at $0010 rather than $0110 is therefore what
  // shows that this address mode does not use it.
  spc->pc = 0x0200;
  load({0x0A, 0x10, 0x00});  // OR1 C,$0010.0: the 13-bit address ignores P
  EXPECT_EQ(step(), "R0200 R0201 R0202 R0010 I");
}

// The three stack accesses are reads, so nothing is stored, yet SP still drops by three from 0:
// $0100, $01FF, $01FE, ending at $FD. The vector is low byte first, so $C0 and $FF give $FFC0.
TEST_F(SpcTest, ResetSequenceFetchesTheVector) {
  bus->mem[0xFFFE] = 0xC0;
  bus->mem[0xFFFF] = 0xFF;
  spc_reset(spc, true);
  EXPECT_EQ(step(), "R0000 R0000 R0100 R01FF R01FE I RFFFE RFFFF");
  EXPECT_EQ(spc->pc, 0xFFC0);
  EXPECT_EQ(spc->sp, 0xFD);
  EXPECT_FALSE(spc->resetWanted);
}

TEST_F(SpcTest, StoppedCoreOnlyIdles) {
  load({0xEF, 0xE8, 0x12});  // SLEEP; MOV A,#$12
  step();
  EXPECT_TRUE(spc->stopped);
  // Each further step costs one waiting idle and fetches nothing, so PC stays just past the SLEEP
  // and the MOV after it never loads A.
  for (int i = 0; i < 3; i++) EXPECT_EQ(step(), "S");
  EXPECT_EQ(spc->a, 0);
  EXPECT_EQ(spc->pc, 0x0201);
  // A soft reset must also wake a stopped core. It only requests the sequence here; the sequence
  // itself would run on the next step.
  spc_reset(spc, false);
  EXPECT_FALSE(spc->stopped);
  EXPECT_TRUE(spc->resetWanted);
}

// The push stores at $0100 and then decrements SP from $00 to $FF. The pop increments first, back
// to $00, and so finds the same byte; no access may leave page 1.
TEST_F(SpcTest, StackWrapsInPageOne) {
  spc->sp = 0x00;
  spc->a = 0x77;
  load({0x2D, 0xAE});  // PUSH A; POP A
  EXPECT_EQ(step(), "R0200 R0201 W0100 I");
  EXPECT_EQ(spc->sp, 0xFF);
  spc->a = 0;
  EXPECT_EQ(step(), "R0201 R0202 I R0100");
  EXPECT_EQ(spc->a, 0x77);
}

TEST_F(SpcTest, BranchOnItselfLoops) {
  // The offset counts from the following instruction: $0202 plus $FE, taken as -2, is $0200 again.
  load({0x2F, 0xFE});  // BRA *
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(step(), "R0200 R0201 I I");
    EXPECT_EQ(spc->pc, 0x0200);
  }
}

// Register and flag results. Flags as a string of the set ones, in the order n v p b h i z c.
struct FlagCase {
  const char* name;
  std::vector<uint8_t> code;
  uint8_t a, x, y, psw;  // inputs
  // Word instructions take these as one value, low byte at $10: $34 and $12 make $1234.
  uint8_t mem10, mem11;  // direct page $10, $11
  uint8_t outA, outY;
  const char* flags;
};

// Index 0 is tested against bit 7 and index 7 against bit 0, so $83 gives "nzc" and a PSW of zero
// gives an empty string.
std::string flagString(const Spc* s) {
  std::string f;
  const char* names = "nvpbhizc";
  uint8_t psw = spc_getFlags(s);
  for (int i = 0; i < 8; i++)
    if (psw & (0x80 >> i)) f += names[i];
  return f;
}

// Each case checks A, Y and the full flag set after one instruction. For example, $1234 / $56 is
// 4660 / 86 = 54 remainder 16, so A becomes $36 and Y $10. TSET1 with A = $0F and memory $10
// compares as $0F - $10 = $FF, which sets N alone and leaves A as it was.
TEST_F(SpcTest, ArithmeticResultsAndFlags) {
  const FlagCase cases[] = {
      {"DIV 0210/1 overflows", {0x9E}, 0x10, 0x01, 0x02, 0, 0, 0, 0xFF, 0x11, "nvh"},
      {"DIV 1234/56", {0x9E}, 0x34, 0x56, 0x12, 0, 0, 0, 0x36, 0x10, ""},
      {"DIV by zero", {0x9E}, 0x00, 0x00, 0x00, 0, 0, 0, 0xFF, 0x00, "nvh"},
      {"DIV FFFF by zero", {0x9E}, 0xFF, 0x00, 0xFF, 0, 0, 0, 0x00, 0xFF, "vhz"},
      {"DAA 9A", {0xDF}, 0x9A, 0, 0, 0x00, 0, 0, 0x00, 0, "zc"},
      {"DAA 15 with H", {0xDF}, 0x15, 0, 0, 0x08, 0, 0, 0x1B, 0, "h"},
      {"DAS 00 without C", {0xBE}, 0x00, 0, 0, 0x00, 0, 0, 0x9A, 0, "n"},
      {"ADC 7F+01", {0x88, 0x01}, 0x7F, 0, 0, 0x00, 0, 0, 0x80, 0, "nvh"},
      {"ADC FF+00+C", {0x88, 0x00}, 0xFF, 0, 0, 0x01, 0, 0, 0x00, 0, "hzc"},
      {"SBC 80-01 with C", {0xA8, 0x01}, 0x80, 0, 0, 0x01, 0, 0, 0x7F, 0, "vc"},
      {"SBC 00-01 with C", {0xA8, 0x01}, 0x00, 0, 0, 0x01, 0, 0, 0xFF, 0, "n"},
      {"CMP A,#imm equal", {0x68, 0x42}, 0x42, 0, 0, 0x00, 0, 0, 0x42, 0, "zc"},
      {"CMP A,#imm below", {0x68, 0x43}, 0x42, 0, 0, 0x41, 0, 0, 0x42, 0, "nv"},
      {"MUL", {0xCF}, 0x10, 0, 0x20, 0, 0, 0, 0x00, 0x02, ""},
      {"MUL sets N from Y", {0xCF}, 0xFF, 0, 0xFF, 0, 0, 0, 0x01, 0xFE, "n"},
      {"ADDW half carry", {0x7A, 0x10}, 0xFF, 0, 0x0F, 0, 0x01, 0x00, 0x00, 0x10, "h"},
      {"ADDW overflow", {0x7A, 0x10}, 0x00, 0, 0x7F, 0, 0x00, 0x01, 0x00, 0x80, "nvh"},
      {"SUBW borrow", {0x9A, 0x10}, 0x00, 0, 0x00, 0, 0x01, 0x00, 0xFF, 0xFF, "n"},
      {"SUBW equal", {0x9A, 0x10}, 0x34, 0, 0x12, 0, 0x34, 0x12, 0x00, 0x00, "hzc"},
      {"CMPW below", {0x5A, 0x10}, 0x00, 0, 0x10, 0, 0x00, 0x20, 0x00, 0x10, "n"},
      {"MOVW YA,dp", {0xBA, 0x10}, 0, 0, 0, 0, 0x00, 0x80, 0x00, 0x80, "n"},
      {"XCN", {0x9F}, 0x1E, 0, 0, 0, 0, 0, 0xE1, 0, "n"},
      {"ROR A through C", {0x7C}, 0x01, 0, 0, 0x01, 0, 0, 0x80, 0, "nc"},
      {"ASL A", {0x1C}, 0x80, 0, 0, 0, 0, 0, 0x00, 0, "zc"},
      {"DEC A keeps C", {0x9C}, 0x00, 0, 0, 0x01, 0, 0, 0xFF, 0, "nc"},
      {"CLRV clears V and H", {0xE0}, 0, 0, 0, 0x48, 0, 0, 0, 0, ""},
      {"POP A changes no flag", {0xAE}, 0, 0, 0, 0x02, 0, 0, 0x00, 0, "z"},
      {"TSET1 flags from A-m", {0x0E, 0x10, 0x00}, 0x0F, 0, 0, 0, 0x10, 0, 0x0F, 0, "n"},
  };
  for (const FlagCase& c : cases) {
    std::memset(bus->mem, 0, sizeof bus->mem);
    spc->pc = 0x0200;
    spc->sp = 0xEF;
    spc->a = c.a;
    spc->x = c.x;
    spc->y = c.y;
    // Replaces the whole PSW, so no flag carries over from the case before. None of the inputs
    // sets P, which is why operand $10 reaches the bytes stored at $0010 and $0011.
    spc_setFlags(spc, c.psw);
    bus->mem[0x10] = c.mem10;
    bus->mem[0x11] = c.mem11;
    uint16_t a = 0x0200;
    for (uint8_t b : c.code) bus->mem[a++] = b;
    step();
    EXPECT_EQ(spc->a, c.outA) << c.name;
    EXPECT_EQ(spc->y, c.outY) << c.name;
    // Flags absent from the expected string must be clear, so this also catches an instruction
    // that sets one too many.
    EXPECT_EQ(flagString(spc), c.flags) << c.name;
  }
}

// The five instructions build on one another: the carry set here must survive TSET1 to be stored
// by MOV1, and $0010 is changed three times, $30 to $B0 to $B1 to $91. MOV1's operand $E010 splits
// into bit 7 (top three bits) and address $0010 (low 13 bits).
TEST_F(SpcTest, MemoryResults) {
  spc->a = 0x0F;
  spc->c = true;
  bus->mem[0x10] = 0x30;
  bus->mem[0x1234] = 0xF0;
  bus->mem[0x00FF] = 0xFF;
  bus->mem[0x0000] = 0x12;
  load({0x0E, 0x34, 0x12,  // TSET1 $1234: $FF
        0xCA, 0x10, 0xE0,  // MOV1 $0010.7,C: $B0
        0x3A, 0xFF,        // INCW $FF: $00FF/$0000 = $12FF + 1 = $1300
        0xEA, 0x10, 0x00,  // NOT1 $0010.0: $B1
        0xB2, 0x10});      // CLR1 $10.5: $B1 & ~$20 = $91
  for (int i = 0; i < 5; i++) step();
  EXPECT_EQ(bus->mem[0x1234], 0xFF);
  EXPECT_EQ(bus->mem[0x00FF], 0x00);
  EXPECT_EQ(bus->mem[0x0000], 0x13);
  EXPECT_EQ(bus->mem[0x0010], 0x91);
  // INCW leaves a low byte of $00 but a word of $1300, so Z must come from all 16 bits.
  EXPECT_FALSE(spc->z);
}

TEST_F(SpcTest, CallsAndReturns) {
  bus->mem[0xFFDC] = 0x00;  // TCALL 1 vector
  bus->mem[0xFFDD] = 0x40;
  load({0x11});       // TCALL 1
  load({0x6F}, 0x4000);  // RET
  step();
  EXPECT_EQ(spc->pc, 0x4000);
  // The return address $0201 is pushed high byte first, leaving it in memory with the low byte at
  // the lower address.
  EXPECT_EQ(bus->mem[0x01EF], 0x02);
  EXPECT_EQ(bus->mem[0x01EE], 0x01);
  step();
  EXPECT_EQ(spc->pc, 0x0201);
  EXPECT_EQ(spc->sp, 0xEF);

  // N, V, Z and C set, B clear. B matters because BRK sets it only after pushing the flags: the
  // stacked byte must still be $C3 while the live flag reads true, and RETI then brings back the
  // clear B.
  spc_setFlags(spc, 0xC3);
  bus->mem[0xFFDE] = 0x00;
  bus->mem[0xFFDF] = 0x50;
  // Placed at $0201 because RET has just returned there; PC is not set again.
  load({0x0F}, 0x0201);  // BRK
  load({0x7F}, 0x5000);  // RETI
  step();
  EXPECT_EQ(spc->pc, 0x5000);
  EXPECT_EQ(bus->mem[0x01ED], 0xC3);
  EXPECT_TRUE(spc->b);
  step();
  EXPECT_EQ(spc->pc, 0x0202);
  EXPECT_EQ(spc_getFlags(spc), 0xC3);
}

TEST_F(SpcTest, StateRoundTrip) {
  // Distinct register values make any two swapped fields show up in the image.
  spc->a = 1;
  spc->x = 2;
  spc->y = 3;
  spc->sp = 4;
  spc->pc = 0x1234;
  spc_setFlags(spc, 0xA5);
  spc->stopped = true;
  StateHandler* sh = sh_init(true, nullptr, 0);
  spc_handleState(spc, sh);
  // Stops the test on a wrong size, since the comparison below reads 16 bytes.
  ASSERT_EQ(sh->offset, 16);
  const uint8_t expect[16] = {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 2, 3, 4, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(sh->data, expect, 16), 0);
  // A second core that was never given these values, so they can only have come through the image.
  // The same spc_handleState call saves or loads depending on how its handler was created.
  Spc* other = spc_init(bus, flatRead, flatWrite, flatIdle);
  StateHandler* ld = sh_init(false, sh->data, sh->offset);
  spc_handleState(other, ld);
  EXPECT_EQ(other->pc, 0x1234);
  EXPECT_EQ(spc_getFlags(other), 0xA5);
  EXPECT_TRUE(other->stopped);
  EXPECT_EQ(other->sp, 4);
  sh_free(ld);
  sh_free(sh);
  spc_free(other);
}

}  // namespace
