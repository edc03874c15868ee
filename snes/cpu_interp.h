#pragma once
// The 65816 interpreter's body: reset, stop, wait and interrupt entry, and one switch over
// the 256 opcodes. Included after cpu_ops.h by each owner of an interpreter, so that its bus
// routines are those cpu_ops.h was given: the generic core through the CPU's handlers
// (cpu.cpp) and the console's, which reaches its bus inline (snes_cpu.cpp).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.h"
#include "opcodes.h"

static void cpu_doReset(Cpu* cpu) {
  cpu->resetWanted = false;
  cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu_idle(cpu);
  for (int n = 0; n < 3; n++) {
    cpu_read(cpu, 0x100 | (cpu->sp & 0xff));
    cpu->sp--;
  }
  cpu->sp = static_cast<uint16_t>(0x100 | (cpu->sp & 0xff));
  cpu->e = true;
  cpu_setFlags(cpu, static_cast<uint8_t>((cpu_getFlags(cpu) & 0xf3) | 0x04));
  cpu->k = 0;
  cpu->pc = cpu_readWord(cpu, 0xfffc, 0xfffd, false);
}

// Reset, stop, wait and interrupt entry, tested in this order; none of them is offered to
// the execution hook. Out of line, so that an ordinary instruction's start saves no
// registers for them.
[[gnu::noinline, gnu::cold]] static void cpu_serveSpecial(Cpu* cpu) {
  if (cpu->resetWanted) {
    cpu_doReset(cpu);
  } else if (cpu->stopped) {
    cpu_idleWait(cpu);
  } else if (cpu->waiting) {
    if (!cpu->irqWanted && !cpu->nmiWanted) {
      cpu_idleWait(cpu);
      return;
    }
    // The wake-up ignores i: with i set and only an IRQ, the poll leaves intWanted false
    // and execution continues after the WAI.
    cpu->waiting = false;
    cpu_idle(cpu);
    cpu_checkInt(cpu);
    cpu_idle(cpu);
  } else {
    cpu_doInterrupt(cpu);
  }
}

// ---- instructions with a sequence of their own ----

static void cpu_setIndex(Cpu* cpu, uint16_t* reg, uint16_t value) {
  *reg = cpu->xf ? (value & 0xff) : value;
  cpu_setZN(cpu, *reg, cpu->xf);
}

static void cpu_blockMove(Cpu* cpu, int step) {
  uint16_t banks = cpu_readOpcodeWord(cpu, false);  // the destination's bank, then the source's
  uint8_t dest = static_cast<uint8_t>(banks);
  uint8_t src = static_cast<uint8_t>(banks >> 8);
  cpu->db = dest;
  uint8_t val = cpu_read(cpu, (static_cast<uint32_t>(src) << 16) | cpu->x);
  cpu_write(cpu, (static_cast<uint32_t>(dest) << 16) | cpu->y, val);
  cpu->a--;
  cpu->x = static_cast<uint16_t>(cpu->x + step);
  cpu->y = static_cast<uint16_t>(cpu->y + step);
  if (cpu->xf) {
    cpu->x &= 0xff;
    cpu->y &= 0xff;
  }
  if (cpu->a != 0xffff) cpu->pc = static_cast<uint16_t>(cpu->pc - 3);
  cpu_idle(cpu);
  cpu_checkInt(cpu);
  cpu_idle(cpu);
}

static void cpu_brk(Cpu* cpu, uint16_t vector, uint16_t emuVector) {
  cpu_readOpcode(cpu);  // signature byte
  cpu_softInterrupt(cpu, vector, emuVector);
}

// Push of a register of the given width: idle, then (8-bit) poll, push or (16-bit) push
// high, poll, push low.
static void cpu_pushReg(Cpu* cpu, uint16_t value, bool byte) {
  cpu_idle(cpu);
  if (byte) {
    cpu_checkInt(cpu);
    cpu_pushByte(cpu, static_cast<uint8_t>(value));
  } else {
    cpu_pushWord(cpu, value, true);
  }
}

static uint16_t cpu_pullReg(Cpu* cpu, bool byte) {
  cpu_idle(cpu);
  cpu_idle(cpu);
  if (byte) {
    cpu_checkInt(cpu);
    return cpu_pullByte(cpu);
  }
  return cpu_pullWord(cpu, true);
}

// Every routine an instruction calls is made inside its case: the small routines of the
// addressing modes and operations cost as much again to call as to run, and each case then
// holds only what its own opcode does.
#if defined(__GNUC__)
#define CPU_OPCODE_FLATTEN __attribute__((flatten))
#else
#define CPU_OPCODE_FLATTEN
#endif

static CPU_OPCODE_FLATTEN void cpu_execute(Cpu* cpu, uint8_t opcode) {
  switch (opcode) {
// Memory operations: the addressing-mode routine, then the operation on (low, high).
#define VLT_ADR_Imm(wr) cpu_adrImm(cpu, &low, false)
#define VLT_ADR_Imx(wr) cpu_adrImm(cpu, &low, true)
#define VLT_ADR_Dp(wr) cpu_adrDp(cpu, &low)
#define VLT_ADR_Dpx(wr) cpu_adrDpx(cpu, &low)
#define VLT_ADR_Dpy(wr) cpu_adrDpy(cpu, &low)
#define VLT_ADR_Idp(wr) cpu_adrIdp(cpu, &low)
#define VLT_ADR_Idx(wr) cpu_adrIdx(cpu, &low)
#define VLT_ADR_Idy(wr) cpu_adrIdy(cpu, &low, wr)
#define VLT_ADR_Idl(wr) cpu_adrIdl(cpu, &low)
#define VLT_ADR_Ily(wr) cpu_adrIly(cpu, &low)
#define VLT_ADR_Sr(wr) cpu_adrSr(cpu, &low)
#define VLT_ADR_Isy(wr) cpu_adrIsy(cpu, &low)
#define VLT_ADR_Abs(wr) cpu_adrAbs(cpu, &low)
#define VLT_ADR_Abx(wr) cpu_adrAbx(cpu, &low, wr)
#define VLT_ADR_Aby(wr) cpu_adrAby(cpu, &low, wr)
#define VLT_ADR_Abl(wr) cpu_adrAbl(cpu, &low)
#define VLT_ADR_Alx(wr) cpu_adrAlx(cpu, &low)
#define VLT_CASE_Mem(code, mode, fn, wr) \
  case code: {                           \
    uint32_t low;                        \
    uint32_t high = VLT_ADR_##mode(wr);  \
    cpu_##fn(cpu, low, high);            \
    break;                               \
  }
#define VLT_CASE_ImpK(code, mode, fn, wr)
#define VLT_CASE_Own(code, mode, fn, wr)
#define VLT_CASE(code, mn, mode, fn, kind, flow, wr, wc) VLT_CASE_##kind(code, mode, fn, wr != 0)
    VLT_OPCODES(VLT_CASE)
#undef VLT_CASE

    // ---- two-cycle implied instructions: the change follows the poll ----
    case 0x18: cpu_adrImp(cpu); cpu->c = false; break;  // CLC
    case 0x38: cpu_adrImp(cpu); cpu->c = true; break;   // SEC
    case 0x58: cpu_adrImp(cpu); cpu->i = false; break;  // CLI
    case 0x78: cpu_adrImp(cpu); cpu->i = true; break;   // SEI
    case 0xb8: cpu_adrImp(cpu); cpu->v = false; break;  // CLV
    case 0xd8: cpu_adrImp(cpu); cpu->d = false; break;  // CLD
    case 0xf8: cpu_adrImp(cpu); cpu->d = true; break;   // SED
    case 0x0a:  // ASL A
      cpu_adrImp(cpu);
      cpu->c = cpu->a & cpu_topBit(cpu);
      cpu_setA(cpu, static_cast<uint16_t>(cpu->a << 1));
      break;
    case 0x2a: {  // ROL A
      cpu_adrImp(cpu);
      bool carry = cpu->c;
      cpu->c = cpu->a & cpu_topBit(cpu);
      cpu_setA(cpu, static_cast<uint16_t>((cpu->a << 1) | carry));
      break;
    }
    case 0x4a:  // LSR A
      cpu_adrImp(cpu);
      cpu->c = cpu->a & 1;
      cpu_setA(cpu, static_cast<uint16_t>((cpu->a & cpu_widthMask(cpu)) >> 1));
      break;
    case 0x6a: {  // ROR A
      cpu_adrImp(cpu);
      bool carry = cpu->c;
      cpu->c = cpu->a & 1;
      cpu_setA(cpu, static_cast<uint16_t>(((cpu->a & cpu_widthMask(cpu)) >> 1) | (carry ? cpu_topBit(cpu) : 0)));
      break;
    }
    case 0x1a: cpu_adrImp(cpu); cpu_setA(cpu, static_cast<uint16_t>(cpu->a + 1)); break;  // INC A
    case 0x3a: cpu_adrImp(cpu); cpu_setA(cpu, static_cast<uint16_t>(cpu->a - 1)); break;  // DEC A
    case 0xe8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, static_cast<uint16_t>(cpu->x + 1)); break;  // INX
    case 0xc8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, static_cast<uint16_t>(cpu->y + 1)); break;  // INY
    case 0xca: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, static_cast<uint16_t>(cpu->x - 1)); break;  // DEX
    case 0x88: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, static_cast<uint16_t>(cpu->y - 1)); break;  // DEY
    case 0xaa: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->a); break;   // TAX
    case 0xa8: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->a); break;   // TAY
    case 0xba: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->sp); break;  // TSX
    case 0x9b: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->y, cpu->x); break;   // TXY
    case 0xbb: cpu_adrImp(cpu); cpu_setIndex(cpu, &cpu->x, cpu->y); break;   // TYX
    case 0x8a: cpu_adrImp(cpu); cpu_setA(cpu, cpu->x); break;                // TXA
    case 0x98: cpu_adrImp(cpu); cpu_setA(cpu, cpu->y); break;                // TYA
    case 0x1b: cpu_adrImp(cpu); cpu_setSp(cpu, cpu->a); break;  // TCS
    case 0x9a: cpu_adrImp(cpu); cpu_setSp(cpu, cpu->x); break;  // TXS
    case 0x3b: cpu_adrImp(cpu); cpu->a = cpu->sp; cpu_setZN(cpu, cpu->a, false); break;  // TSC
    case 0x7b: cpu_adrImp(cpu); cpu->a = cpu->dp; cpu_setZN(cpu, cpu->a, false); break;  // TDC
    case 0x5b: cpu_adrImp(cpu); cpu->dp = cpu->a; cpu_setZN(cpu, cpu->dp, false); break; // TCD
    case 0xfb: {  // XCE
      cpu_adrImp(cpu);
      bool carry = cpu->c;
      cpu->c = cpu->e;
      cpu->e = carry;
      cpu_setFlags(cpu, cpu_getFlags(cpu));
      break;
    }
    case 0xea: cpu_adrImp(cpu); break;  // NOP

    // ---- branches and jumps ----
    case 0x10: cpu_doBranch(cpu, !cpu->n); break;  // BPL
    case 0x30: cpu_doBranch(cpu, cpu->n); break;   // BMI
    case 0x50: cpu_doBranch(cpu, !cpu->v); break;  // BVC
    case 0x70: cpu_doBranch(cpu, cpu->v); break;   // BVS
    case 0x90: cpu_doBranch(cpu, !cpu->c); break;  // BCC
    case 0xb0: cpu_doBranch(cpu, cpu->c); break;   // BCS
    case 0xd0: cpu_doBranch(cpu, !cpu->z); break;  // BNE
    case 0xf0: cpu_doBranch(cpu, cpu->z); break;   // BEQ
    case 0x80: cpu_doBranch(cpu, true); break;     // BRA
    case 0x82: {  // BRL
      uint16_t offset = cpu_readOpcodeWord(cpu, false);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      cpu->pc = static_cast<uint16_t>(cpu->pc + offset);
      break;
    }
    case 0x4c: cpu->pc = cpu_readOpcodeWord(cpu, true); break;  // JMP abs
    case 0x5c: {  // JML long
      uint16_t target = cpu_readOpcodeWord(cpu, false);
      cpu_checkInt(cpu);
      cpu->k = cpu_readOpcode(cpu);
      cpu->pc = target;
      break;
    }
    case 0x6c: {  // JMP (abs)
      uint16_t ptr = cpu_readOpcodeWord(cpu, false);
      cpu->pc = cpu_readWord(cpu, ptr, static_cast<uint16_t>(ptr + 1), true);
      break;
    }
    case 0x7c: {  // JMP (abs,X)
      uint16_t ptr = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
      cpu->pc = cpu_readWord(cpu, bank | static_cast<uint16_t>(ptr + cpu->x),
                             bank | static_cast<uint16_t>(ptr + cpu->x + 1), true);
      break;
    }
    case 0xdc: {  // JML [abs]
      uint16_t ptr = cpu_readOpcodeWord(cpu, false);
      uint16_t target = cpu_readWord(cpu, ptr, static_cast<uint16_t>(ptr + 1), false);
      cpu_checkInt(cpu);
      cpu->k = cpu_read(cpu, static_cast<uint16_t>(ptr + 2));
      cpu->pc = target;
      break;
    }
    case 0x20: {  // JSR abs
      uint16_t target = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      cpu_pushWord(cpu, static_cast<uint16_t>(cpu->pc - 1), true);
      cpu->pc = target;
      break;
    }
    case 0x22: {  // JSL
      uint16_t target = cpu_readOpcodeWord(cpu, false);
      cpu_pushByte(cpu, cpu->k, true);
      cpu_idle(cpu);
      uint8_t bank = cpu_readOpcode(cpu);
      cpu_pushWordWide(cpu, static_cast<uint16_t>(cpu->pc - 1), true);
      cpu_stackEnd(cpu);
      cpu->pc = target;
      cpu->k = bank;
      break;
    }
    case 0xfc: {  // JSR (abs,X): the return address goes out between the operand bytes
      uint8_t ptrLow = cpu_readOpcode(cpu);
      cpu_pushWordWide(cpu, cpu->pc, false);
      cpu_stackEnd(cpu);
      uint16_t ptr = static_cast<uint16_t>(ptrLow | (cpu_readOpcode(cpu) << 8));
      cpu_idle(cpu);
      uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
      cpu->pc = cpu_readWord(cpu, bank | static_cast<uint16_t>(ptr + cpu->x),
                             bank | static_cast<uint16_t>(ptr + cpu->x + 1), true);
      break;
    }
    case 0x60: {  // RTS
      cpu_idle(cpu);
      cpu_idle(cpu);
      uint16_t value = cpu_pullWord(cpu, false);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      cpu->pc = static_cast<uint16_t>(value + 1);
      break;
    }
    case 0x6b: {  // RTL
      cpu_idle(cpu);
      cpu_idle(cpu);
      uint16_t value = cpu_pullWordWide(cpu, false);
      cpu_checkInt(cpu);
      cpu->k = cpu_pullByte(cpu, true);
      cpu_stackEnd(cpu);
      cpu->pc = static_cast<uint16_t>(value + 1);
      break;
    }
    case 0x40:  // RTI
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu_returnFromInterrupt(cpu);
      break;
    case 0x00: cpu_brk(cpu, 0xffe6, 0xfffe); break;  // BRK
    case 0x02: cpu_brk(cpu, 0xffe4, 0xfff4); break;  // COP

    // ---- block moves: one byte per execution ----
    case 0x44: cpu_blockMove(cpu, -1); break;  // MVP
    case 0x54: cpu_blockMove(cpu, 1); break;   // MVN

    // ---- stack ----
    case 0xf4:  // PEA
      cpu_pushWordWide(cpu, cpu_readOpcodeWord(cpu, false), true);
      cpu_stackEnd(cpu);
      break;
    case 0xd4: {  // PEI
      uint32_t low;
      uint32_t high = cpu_adrDp(cpu, &low);
      cpu_pushWordWide(cpu, cpu_readWord(cpu, low, high, false), true);
      cpu_stackEnd(cpu);
      break;
    }
    case 0x62: {  // PER
      uint16_t offset = cpu_readOpcodeWord(cpu, false);
      cpu_idle(cpu);
      cpu_pushWordWide(cpu, static_cast<uint16_t>(cpu->pc + offset), true);
      cpu_stackEnd(cpu);
      break;
    }
    case 0x48: cpu_pushReg(cpu, cpu->a, cpu->mf); break;                            // PHA
    case 0xda: cpu_pushReg(cpu, cpu->x, cpu->xf); break;                            // PHX
    case 0x5a: cpu_pushReg(cpu, cpu->y, cpu->xf); break;                            // PHY
    case 0x08: cpu_pushReg(cpu, cpu_getFlags(cpu), true); break;                    // PHP
    case 0x8b: cpu_pushReg(cpu, cpu->db, true); break;                              // PHB
    case 0x4b: cpu_pushReg(cpu, cpu->k, true); break;                               // PHK
    // PHD, PLB and PLD: as the pushes and pulls above, with S at 16 bits (cpu_pushByte).
    case 0x0b:  // PHD
      cpu_idle(cpu);
      cpu_pushWordWide(cpu, cpu->dp, true);
      cpu_stackEnd(cpu);
      break;
    case 0x68: cpu_setA(cpu, cpu_pullReg(cpu, cpu->mf)); break;                     // PLA
    case 0xfa: cpu_setIndex(cpu, &cpu->x, cpu_pullReg(cpu, cpu->xf)); break;        // PLX
    case 0x7a: cpu_setIndex(cpu, &cpu->y, cpu_pullReg(cpu, cpu->xf)); break;        // PLY
    case 0x28: cpu_setFlags(cpu, static_cast<uint8_t>(cpu_pullReg(cpu, true))); break;  // PLP
    case 0xab:  // PLB
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu_checkInt(cpu);
      cpu->db = cpu_pullByte(cpu, true);
      cpu_stackEnd(cpu);
      cpu_setZN(cpu, cpu->db, true);
      break;
    case 0x2b:  // PLD
      cpu_idle(cpu);
      cpu_idle(cpu);
      cpu->dp = cpu_pullWordWide(cpu, true);
      cpu_stackEnd(cpu);
      cpu_setZN(cpu, cpu->dp, false);
      break;

    // ---- flags, widths and the rest ----
    case 0xc2: {  // REP
      uint8_t mask = cpu_readOpcode(cpu);
      cpu_checkInt(cpu);
      cpu_setFlags(cpu, static_cast<uint8_t>(cpu_getFlags(cpu) & ~mask));
      cpu_idle(cpu);
      break;
    }
    case 0xe2: {  // SEP
      uint8_t mask = cpu_readOpcode(cpu);
      cpu_checkInt(cpu);
      cpu_setFlags(cpu, static_cast<uint8_t>(cpu_getFlags(cpu) | mask));
      cpu_idle(cpu);
      break;
    }
    case 0x89: {  // BIT #imm changes only z
      uint32_t low;
      uint32_t high = cpu_adrImm(cpu, &low, false);
      uint16_t value = cpu_readOperand(cpu, low, high, cpu->mf);
      cpu->z = (cpu->a & value & cpu_widthMask(cpu)) == 0;
      break;
    }
    case 0xeb:  // XBA
      cpu_idle(cpu);
      cpu->a = static_cast<uint16_t>((cpu->a >> 8) | (cpu->a << 8));
      cpu_setZN(cpu, cpu->a, true);
      cpu_checkInt(cpu);
      cpu_idle(cpu);
      break;
    case 0x42:  // WDM: the operand byte is skipped
      cpu_checkInt(cpu);
      cpu_readOpcode(cpu);
      break;
    case 0xcb:  // WAI
      cpu->waiting = true;
      cpu_idle(cpu);
      cpu_idle(cpu);
      break;
    case 0xdb:  // STP
      cpu->stopped = true;
      cpu_idle(cpu);
      cpu_idle(cpu);
      break;
  }
}

// One instruction, or the reset, stop, wait or interrupt entry that comes first.
static CPU_INLINE void cpu_step(Cpu* cpu) {
  static_assert(offsetof(Cpu, stopped) == offsetof(Cpu, waiting) + 1 &&
                offsetof(Cpu, intWanted) == offsetof(Cpu, waiting) + 2 &&
                offsetof(Cpu, resetWanted) == offsetof(Cpu, waiting) + 3 && sizeof(bool) == 1);
  uint32_t special;
  std::memcpy(&special, reinterpret_cast<const char*>(cpu) + offsetof(Cpu, waiting), sizeof(special));
  if (special != 0) [[unlikely]] {
    cpu_serveSpecial(cpu);
    return;
  }
  if (cpu_execHook && cpu_execHook(cpu)) return;
  cpu_execute(cpu, cpu_readOpcode(cpu));
}
