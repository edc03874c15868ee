#pragma once
// What the generated page files are built from. The bus, poll, flag, stack and memory
// routines are the interpreter's own (cpu_ops.h), so a page function and the interpreter
// share one definition of every bus cycle. The rc_ routines below stand in for the
// interpreter's routines that read the instruction stream at PC: they perform the same
// reads at the same instruction-stream addresses, but take the operand from a compiled
// constant and discard the byte read.
//
// Addresses are 24-bit. `fa` is an address in the instruction stream: the byte itself for
// rc_f8, the first operand byte (opcode address + 1) for the addressing-mode routines.
// The addressing-mode routines return the address of the operand's second byte and store
// the first through `low`, like their interpreter counterparts.

#include <cstdint>

#include "cpu_ops.h"
#include "rc_rt.h"

// The console the page functions run on: the Snes, whose vertical-blank state and frame
// counter end a call. A test build may supply another console through RC_CONSOLE_HEADER,
// which defines RcConsole, rc_inVblank and rc_frames.
#ifdef RC_CONSOLE_HEADER
#include RC_CONSOLE_HEADER
#else
#include "snes.h"
typedef Snes RcConsole;
static inline bool rc_inVblank(const RcConsole* s) { return s->inVblank; }
static inline uint32_t rc_frames(const RcConsole* s) { return s->frames; }
#endif

// The page files keep one out-of-line copy of each memory operation (rc_cpu_adc for
// cpu_adc, ...): the bodies are the interpreter's, and large pages compile much faster.
#if defined(__GNUC__)
#define RC_OUTLINE __attribute__((noinline))
#else
#define RC_OUTLINE
#endif

// Register-width mode of the CPU: xf * 2 + mf.
static inline int rc_mode(const Cpu* cpu) { return (cpu->xf ? 2 : 0) | (cpu->mf ? 1 : 0); }

// The key a page function dispatches on: mode * 65536 + PC.
static inline uint32_t rc_entryKey(const Cpu* cpu) { return static_cast<uint32_t>(rc_mode(cpu)) << 16 | cpu->pc; }

// True when the step would do anything but fetch the next opcode, or when the frame loop
// would stop: an interrupt wanted, a waiting or stopped CPU, or a change of the
// vertical-blank state or of the frame counter since the call began.
static inline bool rc_exitTest(const Cpu* cpu, const RcConsole* s, bool v0, uint32_t f0) {
  return cpu->intWanted || cpu->waiting || cpu->stopped || rc_inVblank(s) != v0 || rc_frames(s) != f0;
}

// Byte i of the instruction at fa: the offset wraps inside the bank.
static inline uint32_t rc_fa(uint32_t fa, int i) { return (fa & 0xff0000) | ((fa + i) & 0xffff); }

static inline uint8_t rc_f8(Cpu* cpu, uint32_t fa, uint8_t v) {
  cpu_read(cpu, fa);
  return v;
}

static inline uint16_t rc_f16(Cpu* cpu, uint32_t fa, uint16_t v, bool intCheck) {
  cpu_read(cpu, fa);
  if (intCheck) cpu_checkInt(cpu);
  cpu_read(cpu, rc_fa(fa, 1));
  return v;
}

// PC already holds the address of the next instruction.
static inline void rc_branch(Cpu* cpu, bool check, uint32_t fa, int8_t off) {
  if (!check) {
    cpu_checkInt(cpu);
    cpu_read(cpu, fa);
    return;
  }
  cpu_read(cpu, fa);
  cpu_checkInt(cpu);
  cpu_idle(cpu);
  cpu->pc = static_cast<uint16_t>(cpu->pc + off);
}

// The operation reads the immediate itself, from the ROM, at the run-time width.
static inline uint32_t rc_adrImm(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool xFlag) {
  (void)v;
  *low = fa;
  return (xFlag ? cpu->xf : cpu->mf) ? 0 : rc_fa(fa, 1);
}

static inline uint32_t rc_adrDp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->dp + op);
  return static_cast<uint16_t>(cpu->dp + op + 1);
}

// dp,X and dp,Y.
static inline uint32_t rc_adrDpIndexed(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, uint16_t index) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->dp + op + index);
  return static_cast<uint16_t>(cpu->dp + op + index + 1);
}

static inline uint32_t rc_adrDpx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->x);
}

static inline uint32_t rc_adrDpy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->y);
}

static inline uint32_t rc_adrIdp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op), static_cast<uint16_t>(cpu->dp + op + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op + cpu->x),
                              static_cast<uint16_t>(cpu->dp + op + cpu->x + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op), static_cast<uint16_t>(cpu->dp + op + 1), false);
  if (cpu_indexIdle(cpu, ptr, cpu->y, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIdl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  *low = cpu_readLongPointer(cpu, static_cast<uint8_t>(v));
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrIly(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_dpIdle(cpu);
  *low = (cpu_readLongPointer(cpu, static_cast<uint8_t>(v)) + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrSr(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->sp + op);
  return static_cast<uint16_t>(cpu->sp + op + 1);
}

static inline uint32_t rc_adrIsy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->sp + op), static_cast<uint16_t>(cpu->sp + op + 1), false);
  cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAbs(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  *low = (static_cast<uint32_t>(cpu->db) << 16) + static_cast<uint16_t>(v);
  return (*low + 1) & 0xffffff;
}

// abs,X and abs,Y.
static inline uint32_t rc_adrAbsIndexed(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, uint16_t index,
                                        bool write) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  uint16_t adr = static_cast<uint16_t>(v);
  if (cpu_indexIdle(cpu, adr, index, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + adr + index) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static inline uint32_t rc_adrAbx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  return rc_adrAbsIndexed(cpu, fa, v, low, cpu->x, write);
}

static inline uint32_t rc_adrAby(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write) {
  return rc_adrAbsIndexed(cpu, fa, v, low, cpu->y, write);
}

static inline uint32_t rc_adrAbl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  cpu_read(cpu, rc_fa(fa, 2));
  *low = v & 0xffffff;
  return (v + 1) & 0xffffff;
}

static inline uint32_t rc_adrAlx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low) {
  cpu_read(cpu, fa);
  cpu_read(cpu, rc_fa(fa, 1));
  cpu_read(cpu, rc_fa(fa, 2));
  *low = (v + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}
