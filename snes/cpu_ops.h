#pragma once
// The routine vocabulary of the 65816 core. Every bus cycle the processor performs is
// spelled out here once; the interpreter (cpu.cpp) and every generated page file include
// this header, so both paths perform the same reads, writes, idle cycles and interrupt
// polls in the same order. All routines are small and meant to be inlined.
//
// Addresses are 24-bit (bank in bits 16-23). Direct-page, stack and stack-relative
// addresses live in bank $00 and wrap at 16 bits (in emulation mode some direct-page and
// stack addresses wrap inside a page instead: cpu_dpAt, cpu_pushByte); data-bank and long
// addresses wrap at 24 bits. The addressing-mode routines return the address of the
// operand's second byte and store the first one through `low`.

#include <cstdint>

#include "cpu.h"

// The poll and the emulation-mode tests run in nearly every instruction: forced inline, so
// that a large page function doesn't call them out of line once it outgrows the compiler's
// inlining budget.
#if defined(__GNUC__)
#define CPU_INLINE __attribute__((always_inline)) inline
#else
#define CPU_INLINE inline
#endif

// ---- bus and poll ----

// Code that knows the owner of the bus may define the four bus routines itself (with the
// handlers' effects) and CPU_OPS_OWN_BUS before including this header.
#ifndef CPU_OPS_OWN_BUS
static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr) { return cpu->read(cpu->mem, adr); }

static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val) { cpu->write(cpu->mem, adr, val); }

static inline void cpu_idle(Cpu* cpu) { cpu->idle(cpu->mem, false); }

static inline void cpu_idleWait(Cpu* cpu) { cpu->idle(cpu->mem, true); }
#endif

// The interrupt poll; every instruction except WAI and STP runs it once, right before its
// last bus cycle.
static CPU_INLINE bool cpu_intPending(const Cpu* cpu) { return cpu->nmiWanted | (cpu->irqWanted & !cpu->i); }

static CPU_INLINE void cpu_checkInt(Cpu* cpu) { cpu->intWanted = cpu_intPending(cpu); }

static inline uint8_t cpu_readOpcode(Cpu* cpu) {
  uint8_t val = cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu->pc++;
  return val;
}

// Code that owns the bus may also fetch an operand word itself, as the same two bus cycles
// with the poll between them where asked, declaring cpu_readOpcodeWord and defining
// CPU_OPS_OWN_FETCH before including this header.
#ifndef CPU_OPS_OWN_FETCH
static inline uint16_t cpu_readOpcodeWord(Cpu* cpu, bool intCheck) {
  uint8_t low = cpu_readOpcode(cpu);
  if (intCheck) cpu_checkInt(cpu);
  return static_cast<uint16_t>(low | (cpu_readOpcode(cpu) << 8));
}
#endif

// ---- words and stack ----

// A word read or written as its two bytes, one bus cycle each.
static inline uint16_t cpu_readBytes(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  uint8_t low = cpu_read(cpu, adrl);
  if (intCheck) cpu_checkInt(cpu);
  return static_cast<uint16_t>(low | (cpu_read(cpu, adrh) << 8));
}

static inline void cpu_writeBytes(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                  bool intCheck) {
  if (reversed) {
    cpu_write(cpu, adrh, static_cast<uint8_t>(value >> 8));
    if (intCheck) cpu_checkInt(cpu);
    cpu_write(cpu, adrl, static_cast<uint8_t>(value));
  } else {
    cpu_write(cpu, adrl, static_cast<uint8_t>(value));
    if (intCheck) cpu_checkInt(cpu);
    cpu_write(cpu, adrh, static_cast<uint8_t>(value >> 8));
  }
}

// Code that owns the bus may also make the word accesses itself, as the same two bus cycles,
// declaring cpu_readWord and cpu_writeWord and defining CPU_OPS_OWN_WORDS before including
// this header.
#ifndef CPU_OPS_OWN_WORDS
static inline uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  return cpu_readBytes(cpu, adrl, adrh, intCheck);
}

static inline void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                 bool intCheck) {
  cpu_writeBytes(cpu, adrl, adrh, value, reversed, intCheck);
}
#endif

// The 6502's stack instructions keep S inside page 1 in emulation mode. Those new to the
// 65816 (PEA, PEI, PER, PHD, PLD, PLB, JSL, JSR (abs,X) and RTL: `wide`) move S at 16 bits
// while they run, in emulation mode too, so they may reach outside page 1; S is back in
// page 1 once they end (cpu_stackEnd).
static CPU_INLINE void cpu_pushByte(Cpu* cpu, uint8_t value, bool wide = false) {
  cpu_write(cpu, cpu->sp, value);
  cpu->sp--;
  if (!wide && cpu->e) cpu->sp = static_cast<uint16_t>(0x100 | (cpu->sp & 0xff));
}

static CPU_INLINE uint8_t cpu_pullByte(Cpu* cpu, bool wide = false) {
  cpu->sp++;
  if (!wide && cpu->e) cpu->sp = static_cast<uint16_t>(0x100 | (cpu->sp & 0xff));
  return cpu_read(cpu, cpu->sp);
}

// The word forms push the high byte first and pull the low byte first, with the poll
// between when asked; the `Wide` ones are those of the 65816's own instructions.
static inline void cpu_pushWord(Cpu* cpu, uint16_t value, bool intCheck) {
  cpu_pushByte(cpu, static_cast<uint8_t>(value >> 8));
  if (intCheck) cpu_checkInt(cpu);
  cpu_pushByte(cpu, static_cast<uint8_t>(value));
}

static inline void cpu_pushWordWide(Cpu* cpu, uint16_t value, bool intCheck) {
  cpu_pushByte(cpu, static_cast<uint8_t>(value >> 8), true);
  if (intCheck) cpu_checkInt(cpu);
  cpu_pushByte(cpu, static_cast<uint8_t>(value), true);
}

static inline uint16_t cpu_pullWord(Cpu* cpu, bool intCheck) {
  uint8_t low = cpu_pullByte(cpu);
  if (intCheck) cpu_checkInt(cpu);
  return static_cast<uint16_t>(low | (cpu_pullByte(cpu) << 8));
}

static inline uint16_t cpu_pullWordWide(Cpu* cpu, bool intCheck) {
  uint8_t low = cpu_pullByte(cpu, true);
  if (intCheck) cpu_checkInt(cpu);
  return static_cast<uint16_t>(low | (cpu_pullByte(cpu, true) << 8));
}

// S of a 16-bit value (TCS, TXS, the end of a wide stack instruction): page 1 in
// emulation mode.
static CPU_INLINE void cpu_stackEnd(Cpu* cpu) {
  if (cpu->e) cpu->sp = static_cast<uint16_t>(0x100 | (cpu->sp & 0xff));
}

static inline void cpu_setSp(Cpu* cpu, uint16_t value) {
  cpu->sp = value;
  cpu_stackEnd(cpu);
}

// ---- flags ----

static inline uint8_t cpu_getFlags(Cpu* cpu) {
  return static_cast<uint8_t>(cpu->n << 7 | cpu->v << 6 | cpu->mf << 5 | cpu->xf << 4 | cpu->d << 3 | cpu->i << 2 |
                              cpu->z << 1 | cpu->c);
}

// What a write of P leaves besides the flags: in emulation mode m and x stay set and S in
// page 1 (`emu` false where the caller knows the CPU is in native mode), and X and Y lose
// their high bytes where x is set.
static inline void cpu_flagsWritten(Cpu* cpu, bool emu = true) {
  if (emu && cpu->e) {
    cpu->mf = true;
    cpu->xf = true;
    cpu->sp = static_cast<uint16_t>(0x100 | (cpu->sp & 0xff));
  }
  if (cpu->xf) {
    cpu->x &= 0xff;
    cpu->y &= 0xff;
  }
}

static inline void cpu_setFlags(Cpu* cpu, uint8_t val) {
  cpu->n = val & 0x80;
  cpu->v = val & 0x40;
  cpu->mf = val & 0x20;
  cpu->xf = val & 0x10;
  cpu->d = val & 8;
  cpu->i = val & 4;
  cpu->z = val & 2;
  cpu->c = val & 1;
  cpu_flagsWritten(cpu);
}

static inline void cpu_setZN(Cpu* cpu, uint16_t value, bool byte) {
  if (byte) {
    cpu->z = (value & 0xff) == 0;
    cpu->n = value & 0x80;
  } else {
    cpu->z = value == 0;
    cpu->n = value & 0x8000;
  }
}

// ---- branches and interrupt entry ----

static inline void cpu_doBranch(Cpu* cpu, bool check) {
  if (!check) {
    cpu_checkInt(cpu);
    cpu_readOpcode(cpu);  // the offset, unused
    return;
  }
  uint8_t offset = cpu_readOpcode(cpu);
  cpu_checkInt(cpu);
  cpu_idle(cpu);
  cpu->pc = static_cast<uint16_t>(cpu->pc + static_cast<int8_t>(offset));
}

// The pushes and the vector of an interrupt entry or of BRK and COP. In emulation mode the
// frame is the 6502's, PC and P without K, and the vectors are the emulation ones; there
// bit 4 of the pushed P tells BRK (set) from IRQ and NMI (clear), which share a vector
// with it or not.
static inline void cpu_pushFrame(Cpu* cpu, uint8_t flags) {
  if (!cpu->e) cpu_pushByte(cpu, cpu->k);
  cpu_pushWord(cpu, cpu->pc, false);
  cpu_pushByte(cpu, flags);
  cpu->k = 0;
  cpu->i = true;
  cpu->d = false;
}

// The vector is chosen after the pushes, so an NMI raised meanwhile takes over an IRQ
// entry.
static inline void cpu_doInterrupt(Cpu* cpu) {
  cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  cpu_idle(cpu);
  uint8_t flags = cpu_getFlags(cpu);
  if (cpu->e) flags &= 0xef;  // B clear: not BRK
  cpu_pushFrame(cpu, flags);
  cpu->intWanted = false;
  uint16_t vector;
  if (cpu->nmiWanted) {
    cpu->nmiWanted = false;
    vector = cpu->e ? 0xfffa : 0xffea;
  } else {
    vector = cpu->e ? 0xfffe : 0xffee;
  }
  cpu->pc = cpu_readWord(cpu, vector, vector + 1u, false);
}

// BRK and COP after their signature byte; `emuVector` serves emulation mode.
static inline void cpu_softInterrupt(Cpu* cpu, uint16_t vector, uint16_t emuVector) {
  cpu_pushFrame(cpu, cpu_getFlags(cpu));
  if (cpu->e) vector = emuVector;
  cpu->pc = cpu_readWord(cpu, vector, vector + 1u, true);
}

// RTI after its two idle cycles: P first, so the poll sees the restored i; K only in
// native mode.
static inline void cpu_returnFromInterrupt(Cpu* cpu) {
  cpu_setFlags(cpu, cpu_pullByte(cpu));
  if (cpu->e) {
    cpu->pc = cpu_pullWord(cpu, true);
    return;
  }
  cpu->pc = cpu_pullWord(cpu, false);
  cpu_checkInt(cpu);
  cpu->k = cpu_pullByte(cpu);
}

// ---- addressing modes ----

// Second cycle of the two-cycle implied instructions: a pending interrupt turns the idle
// cycle into a read of K:PC.
static inline void cpu_adrImp(Cpu* cpu) {
  cpu_checkInt(cpu);
  if (cpu->intWanted) {
    cpu_read(cpu, (static_cast<uint32_t>(cpu->k) << 16) | cpu->pc);
  } else {
    cpu_idle(cpu);
  }
}

static inline uint32_t cpu_adrImm(Cpu* cpu, uint32_t* low, bool xFlag) {
  uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
  *low = bank | cpu->pc;
  uint32_t high = bank | static_cast<uint16_t>(cpu->pc + 1);
  cpu->pc = static_cast<uint16_t>(cpu->pc + ((xFlag ? cpu->xf : cpu->mf) ? 1 : 2));
  return high;
}

// Direct-page addressing takes an extra idle cycle while D's low byte is not zero.
static inline bool cpu_dpSlow(const Cpu* cpu) { return (cpu->dp & 0xff) != 0; }

static inline void cpu_dpIdle(Cpu* cpu) {
  if (cpu_dpSlow(cpu)) cpu_idle(cpu);
}

// The direct-page byte at op + offset (offset: the index and the byte's number). In
// emulation mode with DL = 0 it stays inside page DH, as on the 6502: the indexed forms
// and the pointers of (dp), (dp),Y and (dp,X) wrap there; [dp] and [dp],Y never do.
// `emu` false: code that can't run in emulation mode (the pages of the 16-bit widths),
// which skips the test.
static CPU_INLINE uint16_t cpu_dpAt(const Cpu* cpu, uint32_t offset, bool emu = true) {
  if (emu && cpu->e && (cpu->dp & 0xff) == 0) return static_cast<uint16_t>(cpu->dp | (offset & 0xff));
  return static_cast<uint16_t>(cpu->dp + offset);
}

// The pointer of (dp) and (dp),Y.
static inline uint16_t cpu_readDpPointer(Cpu* cpu, uint8_t op, bool emu = true) {
  return cpu_readWord(cpu, cpu_dpAt(cpu, op, emu), cpu_dpAt(cpu, op + 1u, emu), false);
}

// The pointer of (dp,X). In emulation mode its high byte stays in the low byte's page
// whatever DL is.
static inline uint16_t cpu_readDpxPointer(Cpu* cpu, uint8_t op, bool emu = true) {
  uint16_t low = cpu_dpAt(cpu, op + static_cast<uint32_t>(cpu->x), emu);
  uint16_t high = static_cast<uint16_t>(low + 1);
  if (emu && cpu->e) high = static_cast<uint16_t>((low & 0xff00) | (high & 0xff));
  return cpu_readWord(cpu, low, high, false);
}

static inline uint32_t cpu_adrDp(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  *low = static_cast<uint16_t>(cpu->dp + op);
  return static_cast<uint16_t>(cpu->dp + op + 1);
}

static inline uint32_t cpu_adrDpIndexed(Cpu* cpu, uint32_t* low, uint16_t index) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  cpu_idle(cpu);
  *low = cpu_dpAt(cpu, op + static_cast<uint32_t>(index));
  return cpu_dpAt(cpu, op + static_cast<uint32_t>(index) + 1);
}

static inline uint32_t cpu_adrDpx(Cpu* cpu, uint32_t* low) { return cpu_adrDpIndexed(cpu, low, cpu->x); }

static inline uint32_t cpu_adrDpy(Cpu* cpu, uint32_t* low) { return cpu_adrDpIndexed(cpu, low, cpu->y); }

static inline uint32_t cpu_adrIdp(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  uint16_t ptr = cpu_readDpPointer(cpu, op);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIdx(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  cpu_idle(cpu);
  uint16_t ptr = cpu_readDpxPointer(cpu, op);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

// The index cycle of abs,X, abs,Y and (dp),Y is skipped only for reads with 8-bit index
// registers that stay inside the base's page (a carry out of bit 15 is a crossing).
static inline bool cpu_indexIdle(Cpu* cpu, uint32_t base, uint16_t index, bool write) {
  return write || !cpu->xf || ((base + index) >> 8) != (base >> 8);
}

static inline uint32_t cpu_adrIdy(Cpu* cpu, uint32_t* low, bool write) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  uint16_t ptr = cpu_readDpPointer(cpu, op);
  if (cpu_indexIdle(cpu, ptr, cpu->y, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_readLongPointer(Cpu* cpu, uint8_t op) {
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op), static_cast<uint16_t>(cpu->dp + op + 1), false);
  return ptr | (static_cast<uint32_t>(cpu_read(cpu, static_cast<uint16_t>(cpu->dp + op + 2))) << 16);
}

static inline uint32_t cpu_adrIdl(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  *low = cpu_readLongPointer(cpu, op);
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrIly(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_dpIdle(cpu);
  *low = (cpu_readLongPointer(cpu, op) + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrSr(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_idle(cpu);
  *low = static_cast<uint16_t>(cpu->sp + op);
  return static_cast<uint16_t>(cpu->sp + op + 1);
}

static inline uint32_t cpu_adrIsy(Cpu* cpu, uint32_t* low) {
  uint8_t op = cpu_readOpcode(cpu);
  cpu_idle(cpu);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->sp + op), static_cast<uint16_t>(cpu->sp + op + 1), false);
  cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbs(Cpu* cpu, uint32_t* low) {
  uint16_t adr = cpu_readOpcodeWord(cpu, false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + adr;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbsIndexed(Cpu* cpu, uint32_t* low, uint16_t index, bool write) {
  uint16_t adr = cpu_readOpcodeWord(cpu, false);
  if (cpu_indexIdle(cpu, adr, index, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + adr + index) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAbx(Cpu* cpu, uint32_t* low, bool write) {
  return cpu_adrAbsIndexed(cpu, low, cpu->x, write);
}

static inline uint32_t cpu_adrAby(Cpu* cpu, uint32_t* low, bool write) {
  return cpu_adrAbsIndexed(cpu, low, cpu->y, write);
}

static inline uint32_t cpu_adrAbl(Cpu* cpu, uint32_t* low) {
  uint32_t adr = cpu_readOpcodeWord(cpu, false);
  adr |= static_cast<uint32_t>(cpu_readOpcode(cpu)) << 16;
  *low = adr;
  return (adr + 1) & 0xffffff;
}

static inline uint32_t cpu_adrAlx(Cpu* cpu, uint32_t* low) {
  uint32_t adr = cpu_readOpcodeWord(cpu, false);
  adr |= static_cast<uint32_t>(cpu_readOpcode(cpu)) << 16;
  *low = (adr + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

// ---- memory operations ----
// Width: mf for A and memory, xf for X and Y. Reads: 8-bit poll, read; 16-bit read low,
// poll, read high.

static inline uint16_t cpu_readOperand(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  if (byte) {
    cpu_checkInt(cpu);
    return cpu_read(cpu, low);
  }
  return cpu_readWord(cpu, low, high, true);
}

static inline void cpu_writeOperand(Cpu* cpu, uint32_t low, uint32_t high, uint16_t value, bool byte) {
  if (byte) {
    cpu_checkInt(cpu);
    cpu_write(cpu, low, static_cast<uint8_t>(value));
  } else {
    cpu_writeWord(cpu, low, high, value, false, true);
  }
}

static inline void cpu_setA(Cpu* cpu, uint16_t value) {
  if (cpu->mf) {
    cpu->a = static_cast<uint16_t>((cpu->a & 0xff00) | (value & 0xff));
  } else {
    cpu->a = value;
  }
  cpu_setZN(cpu, cpu->a, cpu->mf);
}

// Each operation that reads its operand has a form on the value itself (cpu_andValue, ...),
// for code that has the value already: the recompiled pages compile immediates in.
static inline void cpu_andValue(Cpu* cpu, uint16_t operand) {
  cpu_setA(cpu, cpu->a & operand);
}

static inline void cpu_and(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_andValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_oraValue(Cpu* cpu, uint16_t operand) {
  cpu_setA(cpu, cpu->a | operand);
}

static inline void cpu_ora(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_oraValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_eorValue(Cpu* cpu, uint16_t operand) {
  cpu_setA(cpu, cpu->a ^ operand);
}

static inline void cpu_eor(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_eorValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

// Binary and decimal addition at the accumulator's width (`byte` for 8 bits, as mf holds
// it); value is the operand (the complement for subtraction is handled by cpu_sbc). The
// recompiled pages pass the width they were compiled for.
static inline void cpu_adcWidth(Cpu* cpu, uint16_t operand, bool byte) {
  int p = operand;
  int a = cpu->a;
  int result;
  if (byte) {
    if (cpu->d) {
      result = (a & 0xf) + (p & 0xf) + cpu->c;
      if (result >= 0xa) result = ((result + 6) & 0xf) + 0x10;
      result = (a & 0xf0) + (p & 0xf0) + result;
    } else {
      result = (a & 0xff) + p + cpu->c;
    }
    cpu->v = ((a ^ p) & 0x80) == 0 && ((p ^ result) & 0x80) != 0;
    if (cpu->d && result > 0x9f) result += 0x60;
    cpu->c = result > 0xff;
    cpu->a = static_cast<uint16_t>((cpu->a & 0xff00) | (result & 0xff));
  } else {
    if (cpu->d) {
      result = (a & 0xf) + (p & 0xf) + cpu->c;
      if (result >= 0xa) result = ((result + 6) & 0xf) + 0x10;
      result = (a & 0xf0) + (p & 0xf0) + result;
      if (result >= 0xa0) result = ((result + 0x60) & 0xff) + 0x100;
      result = (a & 0xf00) + (p & 0xf00) + result;
      if (result >= 0xa00) result = ((result + 0x600) & 0xfff) + 0x1000;
      result = (a & 0xf000) + (p & 0xf000) + result;
    } else {
      result = a + p + cpu->c;
    }
    cpu->v = ((a ^ p) & 0x8000) == 0 && ((p ^ result) & 0x8000) != 0;
    if (cpu->d && result > 0x9fff) result += 0x6000;
    cpu->c = result > 0xffff;
    cpu->a = static_cast<uint16_t>(result);
  }
  cpu_setZN(cpu, cpu->a, byte);
}

static inline void cpu_adcValue(Cpu* cpu, uint16_t operand) { cpu_adcWidth(cpu, operand, cpu->mf); }

static inline void cpu_adc(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_adcValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_sbcWidth(Cpu* cpu, uint16_t operand, bool byte) {
  int p = operand ^ (byte ? 0xff : 0xffff);
  int a = cpu->a;
  int result;
  if (byte) {
    if (cpu->d) {
      result = (a & 0xf) + (p & 0xf) + cpu->c;
      if (result <= 0xf) result = (result - 6) & ((result - 6 < 0) ? 0xf : 0x1f);
      result = (a & 0xf0) + (p & 0xf0) + result;
    } else {
      result = (a & 0xff) + p + cpu->c;
    }
    cpu->v = ((a ^ p) & 0x80) == 0 && ((p ^ result) & 0x80) != 0;
    if (cpu->d && result < 0x100) result -= 0x60;
    cpu->c = result > 0xff;
    cpu->a = static_cast<uint16_t>((cpu->a & 0xff00) | (result & 0xff));
  } else {
    if (cpu->d) {
      result = (a & 0xf) + (p & 0xf) + cpu->c;
      if (result <= 0xf) result = (result - 6) & ((result - 6 < 0) ? 0xf : 0x1f);
      result = (a & 0xf0) + (p & 0xf0) + result;
      if (result <= 0xff) result = (result - 0x60) & ((result - 0x60 < 0) ? 0xff : 0x1ff);
      result = (a & 0xf00) + (p & 0xf00) + result;
      if (result <= 0xfff) result = (result - 0x600) & ((result - 0x600 < 0) ? 0xfff : 0x1fff);
      result = (a & 0xf000) + (p & 0xf000) + result;
    } else {
      result = a + p + cpu->c;
    }
    cpu->v = ((a ^ p) & 0x8000) == 0 && ((p ^ result) & 0x8000) != 0;
    if (cpu->d && result < 0x10000) result -= 0x6000;
    cpu->c = result > 0xffff;
    cpu->a = static_cast<uint16_t>(result);
  }
  cpu_setZN(cpu, cpu->a, byte);
}

static inline void cpu_sbcValue(Cpu* cpu, uint16_t operand) { cpu_sbcWidth(cpu, operand, cpu->mf); }

static inline void cpu_sbc(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_sbcValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_compare(Cpu* cpu, uint16_t reg, uint16_t operand, bool byte) {
  int mask = byte ? 0xff : 0xffff;
  int result = (reg & mask) + (operand ^ mask) + 1;
  cpu->c = result > mask;
  cpu_setZN(cpu, static_cast<uint16_t>(result), byte);
}

static inline void cpu_cmpValue(Cpu* cpu, uint16_t operand) {
  cpu_compare(cpu, cpu->a, operand, cpu->mf);
}

static inline void cpu_cmp(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_cmpValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_cpxValue(Cpu* cpu, uint16_t operand) {
  cpu_compare(cpu, cpu->x, operand, cpu->xf);
}

static inline void cpu_cpx(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_cpxValue(cpu, cpu_readOperand(cpu, low, high, cpu->xf));
}

static inline void cpu_cpyValue(Cpu* cpu, uint16_t operand) {
  cpu_compare(cpu, cpu->y, operand, cpu->xf);
}

static inline void cpu_cpy(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_cpyValue(cpu, cpu_readOperand(cpu, low, high, cpu->xf));
}

static inline void cpu_bitValue(Cpu* cpu, uint16_t operand) {
  uint16_t value = operand;
  if (cpu->mf) {
    cpu->z = (cpu->a & value & 0xff) == 0;
    cpu->n = value & 0x80;
    cpu->v = value & 0x40;
  } else {
    cpu->z = (cpu->a & value) == 0;
    cpu->n = value & 0x8000;
    cpu->v = value & 0x4000;
  }
}

static inline void cpu_bit(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_bitValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_ldaValue(Cpu* cpu, uint16_t operand) {
  cpu_setA(cpu, operand);
}

static inline void cpu_lda(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_ldaValue(cpu, cpu_readOperand(cpu, low, high, cpu->mf));
}

static inline void cpu_ldxValue(Cpu* cpu, uint16_t operand) {
  cpu->x = operand;
  cpu_setZN(cpu, cpu->x, cpu->xf);
}

static inline void cpu_ldx(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_ldxValue(cpu, cpu_readOperand(cpu, low, high, cpu->xf));
}

static inline void cpu_ldyValue(Cpu* cpu, uint16_t operand) {
  cpu->y = operand;
  cpu_setZN(cpu, cpu->y, cpu->xf);
}

static inline void cpu_ldy(Cpu* cpu, uint32_t low, uint32_t high) {
  cpu_ldyValue(cpu, cpu_readOperand(cpu, low, high, cpu->xf));
}

static inline void cpu_sta(Cpu* cpu, uint32_t low, uint32_t high) { cpu_writeOperand(cpu, low, high, cpu->a, cpu->mf); }

static inline void cpu_stx(Cpu* cpu, uint32_t low, uint32_t high) { cpu_writeOperand(cpu, low, high, cpu->x, cpu->xf); }

static inline void cpu_sty(Cpu* cpu, uint32_t low, uint32_t high) { cpu_writeOperand(cpu, low, high, cpu->y, cpu->xf); }

static inline void cpu_stz(Cpu* cpu, uint32_t low, uint32_t high) { cpu_writeOperand(cpu, low, high, 0, cpu->mf); }

// Read-modify-write at the accumulator's width (`byte` for 8 bits, as mf holds it; the
// recompiled pages pass the width they were compiled for). 8-bit: read, idle, poll, write.
// 16-bit: read low, read high, idle, write high, poll, write low.
static inline uint16_t cpu_rmwReadAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  uint16_t value = byte ? cpu_read(cpu, low) : cpu_readWord(cpu, low, high, false);
  cpu_idle(cpu);
  return value;
}

static inline uint16_t cpu_rmwRead(Cpu* cpu, uint32_t low, uint32_t high) {
  return cpu_rmwReadAt(cpu, low, high, cpu->mf);
}

static inline void cpu_rmwWriteAt(Cpu* cpu, uint32_t low, uint32_t high, uint16_t value, bool byte) {
  if (byte) {
    cpu_checkInt(cpu);
    cpu_write(cpu, low, static_cast<uint8_t>(value));
  } else {
    cpu_writeWord(cpu, low, high, value, true, true);
  }
}

static inline void cpu_rmwWrite(Cpu* cpu, uint32_t low, uint32_t high, uint16_t value) {
  cpu_rmwWriteAt(cpu, low, high, value, cpu->mf);
}

static inline uint16_t cpu_topBit(Cpu* cpu) { return cpu->mf ? 0x80 : 0x8000; }

static inline uint16_t cpu_widthMask(Cpu* cpu) { return cpu->mf ? 0xff : 0xffff; }

static inline void cpu_rmwResultAt(Cpu* cpu, uint32_t low, uint32_t high, uint16_t result, bool byte) {
  result &= byte ? 0xff : 0xffff;
  cpu_setZN(cpu, result, byte);
  cpu_rmwWriteAt(cpu, low, high, result, byte);
}

static inline void cpu_aslAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  uint16_t value = cpu_rmwReadAt(cpu, low, high, byte);
  cpu->c = value & (byte ? 0x80 : 0x8000);
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>(value << 1), byte);
}

static inline void cpu_lsrAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  uint16_t value = cpu_rmwReadAt(cpu, low, high, byte);
  cpu->c = value & 1;
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>(value >> 1), byte);
}

static inline void cpu_rolAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  uint16_t value = cpu_rmwReadAt(cpu, low, high, byte);
  bool carry = cpu->c;
  cpu->c = value & (byte ? 0x80 : 0x8000);
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>((value << 1) | carry), byte);
}

static inline void cpu_rorAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  uint16_t value = cpu_rmwReadAt(cpu, low, high, byte);
  bool carry = cpu->c;
  cpu->c = value & 1;
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>((value >> 1) | (carry ? (byte ? 0x80 : 0x8000) : 0)), byte);
}

static inline void cpu_incAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>(cpu_rmwReadAt(cpu, low, high, byte) + 1), byte);
}

static inline void cpu_decAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_rmwResultAt(cpu, low, high, static_cast<uint16_t>(cpu_rmwReadAt(cpu, low, high, byte) - 1), byte);
}

static inline void cpu_asl(Cpu* cpu, uint32_t low, uint32_t high) { cpu_aslAt(cpu, low, high, cpu->mf); }
static inline void cpu_lsr(Cpu* cpu, uint32_t low, uint32_t high) { cpu_lsrAt(cpu, low, high, cpu->mf); }
static inline void cpu_rol(Cpu* cpu, uint32_t low, uint32_t high) { cpu_rolAt(cpu, low, high, cpu->mf); }
static inline void cpu_ror(Cpu* cpu, uint32_t low, uint32_t high) { cpu_rorAt(cpu, low, high, cpu->mf); }
static inline void cpu_inc(Cpu* cpu, uint32_t low, uint32_t high) { cpu_incAt(cpu, low, high, cpu->mf); }
static inline void cpu_dec(Cpu* cpu, uint32_t low, uint32_t high) { cpu_decAt(cpu, low, high, cpu->mf); }

static inline void cpu_tsb(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu->z = (cpu->a & value & cpu_widthMask(cpu)) == 0;
  cpu_rmwWrite(cpu, low, high, value | cpu->a);
}

static inline void cpu_trb(Cpu* cpu, uint32_t low, uint32_t high) {
  uint16_t value = cpu_rmwRead(cpu, low, high);
  cpu->z = (cpu->a & value & cpu_widthMask(cpu)) == 0;
  cpu_rmwWrite(cpu, low, high, static_cast<uint16_t>(value & ~cpu->a));
}
