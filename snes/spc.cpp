#include "spc.h"

#include <cstdlib>

// Every helper below makes its bus calls in the order the hardware does: the audio unit
// times the S-DSP and the timers by these calls, and reading a timer counter clears it, so
// an extra or missing dummy read is a visible fault, not just a timing one.

namespace {

uint8_t spc_read(Spc* spc, uint16_t adr) { return spc->read(spc->mem, adr); }
void spc_write(Spc* spc, uint16_t adr, uint8_t val) { spc->write(spc->mem, adr, val); }
void spc_idle(Spc* spc) { spc->idle(spc->mem, false); }
void spc_idleWait(Spc* spc) { spc->idle(spc->mem, true); }

uint8_t spc_readOpcode(Spc* spc) { return spc_read(spc, spc->pc++); }
uint16_t spc_readOpcodeWord(Spc* spc) {
  uint8_t lo = spc_readOpcode(spc);
  return lo | spc_readOpcode(spc) << 8;
}
// The cycle in which the core reads the next byte and throws it away.
void spc_pcDummy(Spc* spc) { spc_read(spc, spc->pc); }

uint16_t spc_dp(const Spc* spc, uint8_t offset) { return (spc->p ? 0x100 : 0) | offset; }

// A word at `adr`, the high byte read from `adrHi`.
uint16_t spc_readWord(Spc* spc, uint16_t adr, uint16_t adrHi) {
  uint8_t lo = spc_read(spc, adr);
  return lo | spc_read(spc, adrHi) << 8;
}

void spc_setZN(Spc* spc, uint8_t val) {
  spc->z = val == 0;
  spc->n = val & 0x80;
}
void spc_setZN16(Spc* spc, uint16_t val) {
  spc->z = val == 0;
  spc->n = val & 0x8000;
}

void spc_pushByte(Spc* spc, uint8_t val) {
  spc_write(spc, 0x100 | spc->sp, val);
  spc->sp--;
}
uint8_t spc_pullByte(Spc* spc) {
  spc->sp++;
  return spc_read(spc, 0x100 | spc->sp);
}
void spc_pushWord(Spc* spc, uint16_t val) {
  spc_pushByte(spc, val >> 8);
  spc_pushByte(spc, val & 0xFF);
}
uint16_t spc_pullWord(Spc* spc) {
  uint8_t lo = spc_pullByte(spc);
  return lo | spc_pullByte(spc) << 8;
}

// Reads the offset; a taken branch costs two more cycles.
void spc_doBranch(Spc* spc, bool taken) {
  int8_t offset = static_cast<int8_t>(spc_readOpcode(spc));
  if (taken) {
    spc_idle(spc);
    spc_idle(spc);
    spc->pc += offset;
  }
}

// ---- addressing: each makes the cycles before the final access and returns its address ----

uint16_t spc_adrDp(Spc* spc) { return spc_dp(spc, spc_readOpcode(spc)); }
uint16_t spc_adrAbs(Spc* spc) { return spc_readOpcodeWord(spc); }
uint16_t spc_adrInd(Spc* spc) {  // (X)
  spc_pcDummy(spc);
  return spc_dp(spc, spc->x);
}
uint16_t spc_adrIdx(Spc* spc) {  // [dp+X]
  uint8_t offset = spc_readOpcode(spc) + spc->x;
  spc_idle(spc);
  return spc_readWord(spc, spc_dp(spc, offset), spc_dp(spc, offset + 1));
}
uint16_t spc_adrImm(Spc* spc) { return spc->pc++; }
uint16_t spc_adrDpx(Spc* spc) {
  uint8_t offset = spc_readOpcode(spc) + spc->x;
  spc_idle(spc);
  return spc_dp(spc, offset);
}
uint16_t spc_adrDpy(Spc* spc) {
  uint8_t offset = spc_readOpcode(spc) + spc->y;
  spc_idle(spc);
  return spc_dp(spc, offset);
}
uint16_t spc_adrAbx(Spc* spc) {
  uint16_t adr = spc_readOpcodeWord(spc) + spc->x;
  spc_idle(spc);
  return adr;
}
uint16_t spc_adrAby(Spc* spc) {
  uint16_t adr = spc_readOpcodeWord(spc) + spc->y;
  spc_idle(spc);
  return adr;
}
uint16_t spc_adrIdy(Spc* spc) {  // [dp]+Y
  uint8_t offset = spc_readOpcode(spc);
  uint16_t ptr = spc_readWord(spc, spc_dp(spc, offset), spc_dp(spc, offset + 1));
  spc_idle(spc);
  return ptr + spc->y;
}
// dp,dp: reads the source byte into *src and returns the target address.
uint16_t spc_adrDpDp(Spc* spc, uint8_t* src) {
  *src = spc_read(spc, spc_adrDp(spc));
  return spc_adrDp(spc);
}
// dp,#imm: the value comes first in the instruction.
uint16_t spc_adrDpImm(Spc* spc, uint8_t* src) {
  *src = spc_readOpcode(spc);
  return spc_adrDp(spc);
}
// (X),(Y): reads the byte at (Y) into *src and returns the address of (X).
uint16_t spc_adrIndInd(Spc* spc, uint8_t* src) {
  spc_pcDummy(spc);
  *src = spc_read(spc, spc_dp(spc, spc->y));
  return spc_dp(spc, spc->x);
}
// mem.bit: a 13-bit absolute address, the bit number in the top three bits.
uint16_t spc_adrAbsBit(Spc* spc, uint8_t* bit) {
  uint16_t operand = spc_readOpcodeWord(spc);
  *bit = operand >> 13;
  return operand & 0x1FFF;
}
// A direct-page word: the high byte sits at the next offset within the same page.
uint16_t spc_adrDpWord(Spc* spc, uint16_t* adrHi) {
  uint8_t offset = spc_readOpcode(spc);
  *adrHi = spc_dp(spc, offset + 1);
  return spc_dp(spc, offset);
}
// (X)+: the address of (X); X steps on.
uint16_t spc_adrIndP(Spc* spc) {
  spc_pcDummy(spc);
  return spc_dp(spc, spc->x++);
}

// ---- operations ----

enum SpcAlu { ALU_OR, ALU_AND, ALU_EOR, ALU_CMP, ALU_ADC, ALU_SBC };

uint8_t spc_adc(Spc* spc, uint8_t left, uint8_t right) {
  int r = left + right + spc->c;
  spc->h = (left & 0xF) + (right & 0xF) + spc->c > 0xF;
  spc->v = (~(left ^ right) & (left ^ r) & 0x80) != 0;
  spc->c = r > 0xFF;
  spc_setZN(spc, r & 0xFF);
  return r & 0xFF;
}

// One ALU operation on a left operand (A, or the target byte of the memory forms); CMP
// returns the left operand unchanged.
uint8_t spc_alu(Spc* spc, int op, uint8_t left, uint8_t right) {
  switch (op) {
    case ALU_OR: left |= right; break;
    case ALU_AND: left &= right; break;
    case ALU_EOR: left ^= right; break;
    case ALU_CMP:
      spc->c = left >= right;
      spc_setZN(spc, left - right);
      return left;
    case ALU_ADC: return spc_adc(spc, left, right);
    default: return spc_adc(spc, left, right ^ 0xFF);
  }
  spc_setZN(spc, left);
  return left;
}

void spc_cmpReg(Spc* spc, uint8_t reg, uint16_t adr) { spc_alu(spc, ALU_CMP, reg, spc_read(spc, adr)); }

// Memory destination: read the target, combine, write it back (CMP spends the write cycle idle).
void spc_aluMem(Spc* spc, int op, uint8_t src, uint16_t adr) {
  uint8_t result = spc_alu(spc, op, spc_read(spc, adr), src);
  if (op == ALU_CMP) {
    spc_idle(spc);
  } else {
    spc_write(spc, adr, result);
  }
}

enum SpcShift { SH_ASL, SH_ROL, SH_LSR, SH_ROR, SH_DEC, SH_INC };

uint8_t spc_shift(Spc* spc, int op, uint8_t val) {
  bool carry = spc->c;
  switch (op) {
    case SH_ASL: spc->c = val & 0x80; val <<= 1; break;
    case SH_ROL: spc->c = val & 0x80; val = (val << 1) | carry; break;
    case SH_LSR: spc->c = val & 1; val >>= 1; break;
    case SH_ROR: spc->c = val & 1; val = (val >> 1) | (carry << 7); break;
    case SH_DEC: val--; break;
    default: val++; break;
  }
  spc_setZN(spc, val);
  return val;
}

void spc_shiftMem(Spc* spc, int op, uint16_t adr) { spc_write(spc, adr, spc_shift(spc, op, spc_read(spc, adr))); }

// Loads set Z and N; stores read their target first and change no flag.
uint8_t spc_load(Spc* spc, uint16_t adr) {
  uint8_t val = spc_read(spc, adr);
  spc_setZN(spc, val);
  return val;
}
void spc_store(Spc* spc, uint16_t adr, uint8_t val) {
  spc_read(spc, adr);
  spc_write(spc, adr, val);
}

uint8_t spc_setReg(Spc* spc, uint8_t val) {
  spc_pcDummy(spc);
  spc_setZN(spc, val);
  return val;
}

void spc_push(Spc* spc, uint8_t val) {
  spc_pcDummy(spc);
  spc_pushByte(spc, val);
  spc_idle(spc);
}
uint8_t spc_pop(Spc* spc) {
  spc_pcDummy(spc);
  spc_idle(spc);
  return spc_pullByte(spc);
}

void spc_call(Spc* spc, uint16_t target) {
  spc_pushWord(spc, spc->pc);
  spc_idle(spc);
  spc->pc = target;
}

void spc_doOpcode(Spc* spc, uint8_t opcode);

// The regular blocks of the opcode map: the ALU operations on A or memory, the shifts and
// increments, TCALL, SET1/CLR1, BBS/BBC and the flag branches. False for anything else.
bool spc_doRegularOpcode(Spc* spc, uint8_t opcode) {
  int row = opcode >> 4;
  int col = opcode & 0xF;
  bool oddRow = row & 1;
  if (row < 0xC && col >= 4 && col <= 9) {
    int op = row >> 1;
    uint8_t src;
    uint16_t adr;
    switch (col) {
      case 4: adr = oddRow ? spc_adrDpx(spc) : spc_adrDp(spc); break;
      case 5: adr = oddRow ? spc_adrAbx(spc) : spc_adrAbs(spc); break;
      case 6: adr = oddRow ? spc_adrAby(spc) : spc_adrInd(spc); break;
      case 7: adr = oddRow ? spc_adrIdy(spc) : spc_adrIdx(spc); break;
      case 8:
        if (!oddRow) {
          adr = spc_adrImm(spc);
          break;
        }
        adr = spc_adrDpImm(spc, &src);
        spc_aluMem(spc, op, src, adr);
        return true;
      default:
        adr = oddRow ? spc_adrIndInd(spc, &src) : spc_adrDpDp(spc, &src);
        spc_aluMem(spc, op, src, adr);
        return true;
    }
    spc->a = spc_alu(spc, op, spc->a, spc_read(spc, adr));
    return true;
  }
  if (row < 0xC && (col == 0xB || (col == 0xC))) {
    int op = row >> 1;
    if (col == 0xC && oddRow) {
      spc_pcDummy(spc);
      spc->a = spc_shift(spc, op, spc->a);
    } else {
      uint16_t adr = col == 0xB ? (oddRow ? spc_adrDpx(spc) : spc_adrDp(spc)) : spc_adrAbs(spc);
      spc_shiftMem(spc, op, adr);
    }
    return true;
  }
  switch (col) {
    case 0x0: {
      if (!oddRow) return false;
      // Rows 1 and 3 test N, 5 and 7 V, 9 and B C, D and F Z.
      bool flag = row < 4 ? spc->n : row < 8 ? spc->v : row < 0xC ? spc->c : spc->z;
      bool set = row & 2;  // BMI, BVS, BCS, BEQ branch on a set flag
      spc_doBranch(spc, flag == set);
      return true;
    }
    case 0x1:  // TCALL n
      spc_pcDummy(spc);
      spc_idle(spc);
      spc_pushWord(spc, spc->pc);
      spc_idle(spc);
      spc->pc = spc_readWord(spc, 0xFFDE - 2 * row, 0xFFDF - 2 * row);
      return true;
    case 0x2: {  // SET1 / CLR1 dp.bit
      uint16_t adr = spc_adrDp(spc);
      uint8_t val = spc_read(spc, adr);
      uint8_t mask = 1 << (row >> 1);
      spc_write(spc, adr, oddRow ? val & ~mask : val | mask);
      return true;
    }
    case 0x3: {  // BBS / BBC dp.bit,rel
      uint8_t val = spc_read(spc, spc_adrDp(spc));
      spc_idle(spc);
      bool bit = val & (1 << (row >> 1));
      spc_doBranch(spc, bit != oddRow);
      return true;
    }
    default: return false;
  }
}

// mem.bit operations: OR1, AND1 (optionally with the inverted bit), EOR1, MOV1 C,bit.
bool spc_memBit(Spc* spc) {
  uint8_t bit;
  uint16_t adr = spc_adrAbsBit(spc, &bit);
  return (spc_read(spc, adr) >> bit) & 1;
}

void spc_testBits(Spc* spc, bool set) {  // TSET1 / TCLR1 !abs
  uint16_t adr = spc_adrAbs(spc);
  uint8_t val = spc_read(spc, adr);
  spc_read(spc, adr);
  spc_setZN(spc, spc->a - val);
  spc_write(spc, adr, set ? val | spc->a : val & ~spc->a);
}

void spc_stepWord(Spc* spc, int delta) {  // INCW / DECW
  uint16_t adrHi;
  uint16_t adr = spc_adrDpWord(spc, &adrHi);
  uint16_t val = spc_read(spc, adr);
  uint16_t lo = (val + delta) & 0xFF;
  spc_write(spc, adr, lo);
  val |= spc_read(spc, adrHi) << 8;
  val += delta;
  spc_write(spc, adrHi, val >> 8);
  spc_setZN16(spc, val);
}

void spc_div(Spc* spc) {
  spc->h = (spc->y & 0xF) >= (spc->x & 0xF);
  uint32_t r = spc->y << 8 | spc->a;
  uint32_t s = spc->x << 9;
  for (int i = 0; i < 9; i++) {
    r = ((r << 1) | (r >> 16)) & 0x1FFFF;
    if (r >= s) r ^= 1;
    if (r & 1) r = (r - s) & 0x1FFFF;
  }
  spc->a = r & 0xFF;
  spc->y = (r >> 9) & 0xFF;
  spc->v = r & 0x100;
  spc_setZN(spc, spc->a);
}

}  // namespace

uint8_t spc_getFlags(const Spc* spc) {
  return spc->n << 7 | spc->v << 6 | spc->p << 5 | spc->b << 4 | spc->h << 3 | spc->i << 2 | spc->z << 1 | spc->c;
}

void spc_setFlags(Spc* spc, uint8_t val) {
  spc->n = val & 0x80;
  spc->v = val & 0x40;
  spc->p = val & 0x20;
  spc->b = val & 0x10;
  spc->h = val & 0x08;
  spc->i = val & 0x04;
  spc->z = val & 0x02;
  spc->c = val & 0x01;
}

Spc* spc_init(void* mem, SpcReadHandler read, SpcWriteHandler write, SpcIdleHandler idle) {
  Spc* spc = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  spc->mem = mem;
  spc->read = read;
  spc->write = write;
  spc->idle = idle;
  return spc;
}

void spc_free(Spc* spc) { std::free(spc); }

void spc_reset(Spc* spc, bool hard) {
  if (hard) {
    spc->a = spc->x = spc->y = spc->sp = 0;
    spc->pc = 0;
    spc_setFlags(spc, 0);
  }
  spc->stopped = false;
  spc->resetWanted = true;
}

void spc_runOpcode(Spc* spc) {
  if (spc->resetWanted) {
    // The interrupt sequence with its three stack pushes turned into reads.
    spc->resetWanted = false;
    spc_read(spc, spc->pc);
    spc_read(spc, spc->pc);
    for (int i = 0; i < 3; i++) {
      spc_read(spc, 0x100 | spc->sp);
      spc->sp--;
    }
    spc_idle(spc);
    spc->i = false;
    spc->pc = spc_readWord(spc, 0xFFFE, 0xFFFF);
    return;
  }
  if (spc->stopped) {
    spc_idleWait(spc);
    return;
  }
  spc_doOpcode(spc, spc_readOpcode(spc));
}

namespace {

// The opcodes outside the regular blocks have their own cases, so that most instructions
// are found by one jump; the rest are taken apart by block.
void spc_doOpcode(Spc* spc, uint8_t opcode) {
  switch (opcode) {
    // ---- flags and no-ops ----
    case 0x00: spc_pcDummy(spc); break;  // NOP
    case 0x20: spc_pcDummy(spc); spc->p = false; break;  // CLRP
    case 0x40: spc_pcDummy(spc); spc->p = true; break;   // SETP
    case 0x60: spc_pcDummy(spc); spc->c = false; break;  // CLRC
    case 0x80: spc_pcDummy(spc); spc->c = true; break;   // SETC
    case 0xE0: spc_pcDummy(spc); spc->v = spc->h = false; break;  // CLRV
    case 0xA0: spc_pcDummy(spc); spc_idle(spc); spc->i = true; break;   // EI
    case 0xC0: spc_pcDummy(spc); spc_idle(spc); spc->i = false; break;  // DI
    case 0xED: spc_pcDummy(spc); spc_idle(spc); spc->c = !spc->c; break;  // NOTC

    // ---- mem.bit ----
    case 0x0A: { bool bit = spc_memBit(spc); spc_idle(spc); spc->c = spc->c || bit; break; }   // OR1
    case 0x2A: { bool bit = spc_memBit(spc); spc_idle(spc); spc->c = spc->c || !bit; break; }  // OR1 /bit
    case 0x4A: { bool bit = spc_memBit(spc); spc->c = spc->c && bit; break; }   // AND1
    case 0x6A: { bool bit = spc_memBit(spc); spc->c = spc->c && !bit; break; }  // AND1 /bit
    case 0x8A: { bool bit = spc_memBit(spc); spc_idle(spc); spc->c = spc->c != bit; break; }  // EOR1
    case 0xAA: spc->c = spc_memBit(spc); break;  // MOV1 C,bit
    case 0xCA: {  // MOV1 bit,C
      uint8_t bit;
      uint16_t adr = spc_adrAbsBit(spc, &bit);
      uint8_t val = spc_read(spc, adr);
      spc_idle(spc);
      val = (val & ~(1 << bit)) | (spc->c << bit);
      spc_write(spc, adr, val);
      break;
    }
    case 0xEA: {  // NOT1
      uint8_t bit;
      uint16_t adr = spc_adrAbsBit(spc, &bit);
      spc_write(spc, adr, spc_read(spc, adr) ^ (1 << bit));
      break;
    }
    case 0x0E: spc_testBits(spc, true); break;   // TSET1
    case 0x4E: spc_testBits(spc, false); break;  // TCLR1

    // ---- word operations ----
    case 0x1A: spc_stepWord(spc, -1); break;  // DECW
    case 0x3A: spc_stepWord(spc, 1); break;   // INCW
    case 0x5A: {  // CMPW YA,dp
      uint16_t adrHi;
      uint16_t adr = spc_adrDpWord(spc, &adrHi);
      uint16_t w = spc_readWord(spc, adr, adrHi);
      uint16_t ya = spc->y << 8 | spc->a;
      spc->c = ya >= w;
      spc_setZN16(spc, ya - w);
      break;
    }
    case 0x7A:    // ADDW YA,dp
    case 0x9A: {  // SUBW YA,dp
      uint16_t adrHi;
      uint16_t adr = spc_adrDpWord(spc, &adrHi);
      uint16_t w = spc_read(spc, adr);
      spc_idle(spc);
      w |= spc_read(spc, adrHi) << 8;
      uint16_t ya = spc->y << 8 | spc->a;
      uint16_t r;
      if (opcode == 0x7A) {
        int sum = ya + w;
        r = sum & 0xFFFF;
        spc->c = sum > 0xFFFF;
        spc->h = (ya & 0xFFF) + (w & 0xFFF) > 0xFFF;
        spc->v = (~(ya ^ w) & (ya ^ r) & 0x8000) != 0;
      } else {
        r = ya - w;
        spc->c = ya >= w;
        spc->h = (ya & 0xFFF) >= (w & 0xFFF);
        spc->v = ((ya ^ w) & (ya ^ r) & 0x8000) != 0;
      }
      spc->a = r & 0xFF;
      spc->y = r >> 8;
      spc_setZN16(spc, r);
      break;
    }
    case 0xBA: {  // MOVW YA,dp
      uint16_t adrHi;
      uint16_t adr = spc_adrDpWord(spc, &adrHi);
      spc->a = spc_read(spc, adr);
      spc_idle(spc);
      spc->y = spc_read(spc, adrHi);
      spc_setZN16(spc, spc->y << 8 | spc->a);
      break;
    }
    case 0xDA: {  // MOVW dp,YA
      uint16_t adrHi;
      uint16_t adr = spc_adrDpWord(spc, &adrHi);
      spc_read(spc, adr);
      spc_write(spc, adr, spc->a);
      spc_write(spc, adrHi, spc->y);
      break;
    }

    // ---- moves into registers ----
    case 0xE4: spc->a = spc_load(spc, spc_adrDp(spc)); break;
    case 0xE5: spc->a = spc_load(spc, spc_adrAbs(spc)); break;
    case 0xE6: spc->a = spc_load(spc, spc_adrInd(spc)); break;
    case 0xE7: spc->a = spc_load(spc, spc_adrIdx(spc)); break;
    case 0xE8: spc->a = spc_load(spc, spc_adrImm(spc)); break;
    case 0xF4: spc->a = spc_load(spc, spc_adrDpx(spc)); break;
    case 0xF5: spc->a = spc_load(spc, spc_adrAbx(spc)); break;
    case 0xF6: spc->a = spc_load(spc, spc_adrAby(spc)); break;
    case 0xF7: spc->a = spc_load(spc, spc_adrIdy(spc)); break;
    case 0xBF:  // MOV A,(X)+
      spc->a = spc_load(spc, spc_adrIndP(spc));
      spc_idle(spc);
      break;
    case 0xF8: spc->x = spc_load(spc, spc_adrDp(spc)); break;
    case 0xE9: spc->x = spc_load(spc, spc_adrAbs(spc)); break;
    case 0xF9: spc->x = spc_load(spc, spc_adrDpy(spc)); break;
    case 0xCD: spc->x = spc_load(spc, spc_adrImm(spc)); break;
    case 0xEB: spc->y = spc_load(spc, spc_adrDp(spc)); break;
    case 0xEC: spc->y = spc_load(spc, spc_adrAbs(spc)); break;
    case 0xFB: spc->y = spc_load(spc, spc_adrDpx(spc)); break;
    case 0x8D: spc->y = spc_load(spc, spc_adrImm(spc)); break;

    // ---- stores ----
    case 0xC4: spc_store(spc, spc_adrDp(spc), spc->a); break;
    case 0xC5: spc_store(spc, spc_adrAbs(spc), spc->a); break;
    case 0xC6: spc_store(spc, spc_adrInd(spc), spc->a); break;
    case 0xC7: spc_store(spc, spc_adrIdx(spc), spc->a); break;
    case 0xD4: spc_store(spc, spc_adrDpx(spc), spc->a); break;
    case 0xD5: spc_store(spc, spc_adrAbx(spc), spc->a); break;
    case 0xD6: spc_store(spc, spc_adrAby(spc), spc->a); break;
    case 0xD7: spc_store(spc, spc_adrIdy(spc), spc->a); break;
    case 0xAF: {  // MOV (X)+,A: no read of the target
      uint16_t adr = spc_adrIndP(spc);
      spc_idle(spc);
      spc_write(spc, adr, spc->a);
      break;
    }
    case 0xD8: spc_store(spc, spc_adrDp(spc), spc->x); break;
    case 0xC9: spc_store(spc, spc_adrAbs(spc), spc->x); break;
    case 0xD9: spc_store(spc, spc_adrDpy(spc), spc->x); break;
    case 0xCB: spc_store(spc, spc_adrDp(spc), spc->y); break;
    case 0xCC: spc_store(spc, spc_adrAbs(spc), spc->y); break;
    case 0xDB: spc_store(spc, spc_adrDpx(spc), spc->y); break;
    case 0xFA: {  // MOV dp,dp: no read of the target
      uint8_t src;
      uint16_t adr = spc_adrDpDp(spc, &src);
      spc_write(spc, adr, src);
      break;
    }
    case 0x8F: {  // MOV dp,#imm
      uint8_t src;
      uint16_t adr = spc_adrDpImm(spc, &src);
      spc_store(spc, adr, src);
      break;
    }

    // ---- register moves and register arithmetic ----
    case 0x7D: spc->a = spc_setReg(spc, spc->x); break;  // MOV A,X
    case 0xDD: spc->a = spc_setReg(spc, spc->y); break;  // MOV A,Y
    case 0x5D: spc->x = spc_setReg(spc, spc->a); break;  // MOV X,A
    case 0xFD: spc->y = spc_setReg(spc, spc->a); break;  // MOV Y,A
    case 0x9D: spc->x = spc_setReg(spc, spc->sp); break;  // MOV X,SP
    case 0xBD: spc_pcDummy(spc); spc->sp = spc->x; break;  // MOV SP,X
    case 0x1D: spc->x = spc_setReg(spc, spc->x - 1); break;  // DEC X
    case 0x3D: spc->x = spc_setReg(spc, spc->x + 1); break;  // INC X
    case 0xDC: spc->y = spc_setReg(spc, spc->y - 1); break;  // DEC Y
    case 0xFC: spc->y = spc_setReg(spc, spc->y + 1); break;  // INC Y

    // ---- compares of X and Y ----
    case 0xC8: spc_cmpReg(spc, spc->x, spc_adrImm(spc)); break;
    case 0x3E: spc_cmpReg(spc, spc->x, spc_adrDp(spc)); break;
    case 0x1E: spc_cmpReg(spc, spc->x, spc_adrAbs(spc)); break;
    case 0xAD: spc_cmpReg(spc, spc->y, spc_adrImm(spc)); break;
    case 0x7E: spc_cmpReg(spc, spc->y, spc_adrDp(spc)); break;
    case 0x5E: spc_cmpReg(spc, spc->y, spc_adrAbs(spc)); break;

    // ---- branches and loops ----
    case 0x2F: spc_doBranch(spc, true); break;  // BRA
    case 0x2E: {  // CBNE dp,rel
      uint8_t val = spc_read(spc, spc_adrDp(spc));
      spc_idle(spc);
      spc_doBranch(spc, spc->a != val);
      break;
    }
    case 0xDE: {  // CBNE dp+X,rel
      uint8_t val = spc_read(spc, spc_adrDpx(spc));
      spc_idle(spc);
      spc_doBranch(spc, spc->a != val);
      break;
    }
    case 0x6E: {  // DBNZ dp,rel
      uint16_t adr = spc_adrDp(spc);
      uint8_t val = spc_read(spc, adr) - 1;
      spc_write(spc, adr, val);
      spc_doBranch(spc, val != 0);
      break;
    }
    case 0xFE:  // DBNZ Y,rel
      spc_pcDummy(spc);
      spc_idle(spc);
      spc->y--;
      spc_doBranch(spc, spc->y != 0);
      break;

    // ---- jumps, calls and returns ----
    case 0x5F: spc->pc = spc_adrAbs(spc); break;  // JMP !abs
    case 0x1F: {  // JMP [!abs+X]
      uint16_t adr = spc_adrAbx(spc);
      spc->pc = spc_readWord(spc, adr, adr + 1);
      break;
    }
    case 0x3F: {  // CALL !abs
      uint16_t target = spc_adrAbs(spc);
      spc_idle(spc);
      spc_call(spc, target);
      spc_idle(spc);
      break;
    }
    case 0x4F: {  // PCALL u
      uint8_t offset = spc_readOpcode(spc);
      spc_idle(spc);
      spc_call(spc, 0xFF00 | offset);
      break;
    }
    case 0x0F:  // BRK
      spc_pcDummy(spc);
      spc_pushWord(spc, spc->pc);
      spc_pushByte(spc, spc_getFlags(spc));
      spc_idle(spc);
      spc->b = true;
      spc->i = false;
      spc->pc = spc_readWord(spc, 0xFFDE, 0xFFDF);
      break;
    case 0x6F:  // RET
      spc_pcDummy(spc);
      spc_idle(spc);
      spc->pc = spc_pullWord(spc);
      break;
    case 0x7F:  // RETI
      spc_pcDummy(spc);
      spc_idle(spc);
      spc_setFlags(spc, spc_pullByte(spc));
      spc->pc = spc_pullWord(spc);
      break;

    // ---- stack ----
    case 0x0D: spc_push(spc, spc_getFlags(spc)); break;
    case 0x2D: spc_push(spc, spc->a); break;
    case 0x4D: spc_push(spc, spc->x); break;
    case 0x6D: spc_push(spc, spc->y); break;
    case 0x8E: spc_setFlags(spc, spc_pop(spc)); break;
    case 0xAE: spc->a = spc_pop(spc); break;
    case 0xCE: spc->x = spc_pop(spc); break;
    case 0xEE: spc->y = spc_pop(spc); break;

    // ---- other ----
    case 0x9F:  // XCN
      spc_pcDummy(spc);
      for (int i = 0; i < 3; i++) spc_idle(spc);
      spc->a = spc->a >> 4 | spc->a << 4;
      spc_setZN(spc, spc->a);
      break;
    case 0xCF: {  // MUL YA
      spc_pcDummy(spc);
      for (int i = 0; i < 7; i++) spc_idle(spc);
      uint16_t r = spc->y * spc->a;
      spc->a = r & 0xFF;
      spc->y = r >> 8;
      spc_setZN(spc, spc->y);
      break;
    }
    case 0x9E:  // DIV YA,X
      spc_pcDummy(spc);
      for (int i = 0; i < 10; i++) spc_idle(spc);
      spc_div(spc);
      break;
    case 0xDF:  // DAA
      spc_pcDummy(spc);
      spc_idle(spc);
      if (spc->a > 0x99 || spc->c) {
        spc->c = true;
        spc->a += 0x60;
      }
      if ((spc->a & 0xF) > 9 || spc->h) spc->a += 6;
      spc_setZN(spc, spc->a);
      break;
    case 0xBE:  // DAS
      spc_pcDummy(spc);
      spc_idle(spc);
      if (spc->a > 0x99 || !spc->c) {
        spc->c = false;
        spc->a -= 0x60;
      }
      if ((spc->a & 0xF) > 9 || !spc->h) spc->a -= 6;
      spc_setZN(spc, spc->a);
      break;
    case 0xEF:  // SLEEP
    case 0xFF:  // STOP
      spc_pcDummy(spc);
      spc_idle(spc);
      spc->stopped = true;
      break;
    default: spc_doRegularOpcode(spc, opcode); break;
  }
}

}  // namespace

void spc_handleState(Spc* spc, StateHandler* sh) {
  sh->block = "spc";
  sh_handleBools(sh, {&spc->c, &spc->z, &spc->v, &spc->n, &spc->i, &spc->h, &spc->p, &spc->b, &spc->stopped,
                      &spc->resetWanted, nullptr});
  sh_handleBytes(sh, {&spc->a, &spc->x, &spc->y, &spc->sp, nullptr});
  sh_handleWords(sh, {&spc->pc, nullptr});
}
