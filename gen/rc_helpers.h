#pragma once
// What the generated page files are built from. The bus, poll, flag, stack and memory
// routines are the interpreter's own (cpu_ops.h), so a page function and the interpreter
// share one definition of every bus cycle. The rc_ routines below stand in for the
// interpreter's routines that read the instruction stream at PC: they perform the same
// reads at the same instruction-stream addresses, but take the operand from a compiled
// constant (rc_fetch).
//
// Addresses are 24-bit. `fa` is an address in the instruction stream: the byte itself for
// rc_f8, the first operand byte (opcode address + 1) for the addressing-mode routines.
// `f` says that the routine's fetches have been made already (by rc_lead or rc_fetchRun),
// `q` that the idle cycles directly following them have been made too.
// The addressing-mode routines return the address of the operand's second byte and store
// the first through `low`, like their interpreter counterparts.

#include <cstdint>

#include "rc_rt.h"

// The routines of the instruction forms are always inlined: the page passes constants for
// whether their fetches and idle cycles have been made already, and the code for the cycles
// made drops out.
#if defined(__GNUC__)
#define RC_INLINE __attribute__((always_inline)) inline
#else
#define RC_INLINE inline
#endif

// The page files keep one out-of-line copy of each memory operation (rc_cpu_adc for
// cpu_adc, ...): the bodies are the interpreter's, and large pages compile much faster.
#if defined(__GNUC__)
#define RC_OUTLINE __attribute__((noinline))
#else
#define RC_OUTLINE
#endif

// Byte i of the instruction at fa: the offset wraps inside the bank.
static inline uint32_t rc_fa(uint32_t fa, int i) { return (fa & 0xff0000) | ((fa + i) & 0xffff); }

// The console the page functions run on: the Snes, whose vertical-blank state and frame
// counter end a call. A test build may supply another console through RC_CONSOLE_HEADER,
// which defines RcConsole, rc_inVblank and rc_frames; its bus is reached through the
// CPU's handlers, each bus cycle on its own.
#ifdef RC_CONSOLE_HEADER
#include RC_CONSOLE_HEADER
#include "cpu_ops.h"

static inline RC_OUTLINE bool rc_fetchRun(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)cpu, (void)adr, (void)n, (void)last, (void)idles;
  return false;
}

static inline RC_OUTLINE bool rc_lead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)last, (void)idles;
  for (unsigned i = 0; i < n; i++) cpu_read(cpu, rc_fa(adr, static_cast<int>(i)));
  return false;
}

// A test console counts every cycle as it is made.
struct RcClock {};
static inline void rc_sync(Cpu* cpu, RcClock* k) { (void)cpu, (void)k; }
static inline bool rc_fetchRunAhead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)k;
  return rc_fetchRun(cpu, adr, n, last, idles);
}
static inline bool rc_leadAhead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)k;
  return rc_lead(cpu, adr, n, last, idles);
}
#else
#include "snes.h"
#include "snes_bus.h"
typedef Snes RcConsole;
static inline bool rc_inVblank(const RcConsole* s) { return s->inVblank; }
static inline uint32_t rc_frames(const RcConsole* s) { return s->frames; }

// On the Snes the pages call its bus handlers directly.
#define CPU_OPS_OWN_BUS
struct Cpu;
static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr);
static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val);
static inline void cpu_idle(Cpu* cpu);
static inline void cpu_idleWait(Cpu* cpu);
#include "cpu_ops.h"

static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr) { return snes_cpuRead(cpu->mem, adr); }

static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val) { snes_cpuWrite(cpu->mem, adr, val); }

static inline void cpu_idle(Cpu* cpu) { snes_cpuIdle(cpu->mem, false); }

static inline void cpu_idleWait(Cpu* cpu) { snes_cpuIdle(cpu->mem, true); }

// rc_fetchRun: the first n bytes of an instruction, fetched back to back, and the idle
// cycles that follow them, at once where all of them pass quietly: true, with the last byte on the
// open bus (the image the program accepts is the one the pages were made from, and every
// such byte lies in its ROM). Nothing a quiet cycle changes is seen by the interrupt polls
// and register changes that the instruction makes between them, so those keep their places
// after the cycles. Otherwise false, having changed nothing, and the cycles are made one
// by one.
static RC_INLINE bool rc_quietFetches(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  if (!snes_quietSpan(snes, n * ((adr >= 0x800000 && snes->fastMem) ? 6 : 8) + idles * 6)) return false;
  snes->openBus = last;
  return true;
}

static inline RC_OUTLINE bool rc_fetchRun(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_quietFetches(cpu, adr, n, last, idles);
}

// rc_fetchRun for the instructions that make no poll between their first fetches: where
// the cycles do not all pass quietly it makes the fetches one by one itself (and returns
// false, the idle cycles left to the routines), so the page holds no code for them.
static inline RC_OUTLINE bool rc_lead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (rc_quietFetches(cpu, adr, n, last, idles)) return true;
  for (unsigned i = 0; i < n; i++) snes_cpuRead(cpu->mem, rc_fa(adr, static_cast<int>(i)));
  return false;
}

// Instructions that reach nothing but the CPU's registers once their leading cycles are
// made (implied operations, branches, compiled-in immediates, JMP) keep the count of their
// quiet cycles in the page and leave it to the console in one go (rc_sync) before anything
// else reaches the console, and when the page leaves. `budget` is how many master cycles
// may still pass quietly from the console's position plus `pending`: up to the next event
// position, none while DMA or HDMA waits or the timer IRQ is on (none of which a quiet
// cycle changes). Quiet cycles only count, and counting several spans at once leaves the
// console as counting them one after another: the same cycles, line position and joypad
// timer, the audio debt's steps summed as step by step, and the last byte on the open bus.
struct RcClock {
  unsigned budget;
  unsigned pending;
  unsigned romTime = 8;  // master cycles of a fetch in banks $80-$FF
  uint8_t last;
};

static inline RC_OUTLINE void rc_flush(Cpu* cpu, RcClock* k) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  unsigned c = k->pending;
  snes_addApuSteps(snes, c / 2);
  snes->cycles += c;
  snes->irqCondition = false;
  snes->autoJoyTimer = static_cast<uint16_t>(snes->autoJoyTimer > c ? snes->autoJoyTimer - c : 0);
  snes->hPos = static_cast<uint16_t>(snes->hPos + c);
  snes->openBus = k->last;
  k->pending = 0;
}

// Before anything reaches the console: the quiet cycles counted, and the budget given up
// (the console's position moves on).
static RC_INLINE void rc_sync(Cpu* cpu, RcClock* k) {
  if (k->pending) rc_flush(cpu, k);
  k->budget = 0;
}

static RC_INLINE unsigned rc_aheadCycles(const RcClock* k, uint32_t adr, unsigned n, unsigned idles) {
  return n * (adr >= 0x800000 ? k->romTime : 8) + idles * 6;
}

static RC_INLINE bool rc_takeAhead(RcClock* k, unsigned c, uint8_t last) {
  if (c > k->budget) return false;
  k->budget -= c;
  k->pending += c;
  k->last = last;
  return true;
}

// Where the budget is spent: the quiet cycles counted, and a new budget from the console's
// position; false (with nothing made and no budget) when the span does not fit in it.
static inline RC_OUTLINE bool rc_renewAhead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (k->pending) rc_flush(cpu, k);
  const Snes* snes = static_cast<const Snes*>(cpu->mem);
  const Dma* dma = snes->dma;
  unsigned h = snes->hPos;
  k->budget = 0;
  if (!(dma->dmaState | dma->hdmaInitRequested | dma->hdmaRunRequested | snes->vIrqEnabled | snes->hIrqEnabled) &&
      h < 1360 && snes_quietLimits.end[h] > h)
    k->budget = snes_quietLimits.end[h] - h;
  k->romTime = snes->fastMem ? 6 : 8;
  if (rc_takeAhead(k, rc_aheadCycles(k, adr, n, idles), last)) return true;
  k->budget = 0;
  return false;
}

// rc_fetchRun and rc_lead for those instructions.
static RC_INLINE bool rc_fetchRunAhead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (rc_takeAhead(k, rc_aheadCycles(k, adr, n, idles), last)) return true;
  return rc_renewAhead(cpu, k, adr, n, last, idles);
}

static inline RC_OUTLINE bool rc_renewLead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (rc_renewAhead(cpu, k, adr, n, last, idles)) return true;
  for (unsigned i = 0; i < n; i++) snes_cpuRead(cpu->mem, rc_fa(adr, static_cast<int>(i)));
  return false;
}

static RC_INLINE bool rc_leadAhead(Cpu* cpu, RcClock* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (rc_takeAhead(k, rc_aheadCycles(k, adr, n, idles), last)) return true;
  return rc_renewLead(cpu, k, adr, n, last, idles);
}
#endif

// One byte of the instruction stream, whose value the page has compiled in.
static RC_INLINE void rc_fetch(Cpu* cpu, uint32_t adr, uint8_t v) { rc_lead(cpu, adr, 1, v, 0); }

// Register-width mode of the CPU: xf * 2 + mf.
static inline int rc_mode(const Cpu* cpu) { return (cpu->xf ? 2 : 0) | (cpu->mf ? 1 : 0); }

// The key a page function dispatches on: mode * 65536 + PC.
static inline uint32_t rc_entryKey(const Cpu* cpu) { return static_cast<uint32_t>(rc_mode(cpu)) << 16 | cpu->pc; }

// True when the step would do anything but fetch the next opcode, or when the frame loop
// would stop: an interrupt wanted, or a change of the vertical-blank state or of the frame
// counter since the call began. (A page is entered with the CPU neither waiting nor
// stopped, and leaves after WAI and STP.)
static inline bool rc_exitTest(const Cpu* cpu, const RcConsole* s, bool v0, uint32_t f0) {
  return cpu->intWanted || rc_inVblank(s) != v0 || rc_frames(s) != f0;
}

static RC_INLINE uint8_t rc_f8(Cpu* cpu, uint32_t fa, uint8_t v, bool f) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  return v;
}

static RC_INLINE uint16_t rc_f16(Cpu* cpu, uint32_t fa, uint16_t v, bool intCheck, bool f) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (intCheck) cpu_checkInt(cpu);
  if (!f) rc_fetch(cpu, rc_fa(fa, 1), static_cast<uint8_t>(v >> 8));
  return v;
}

// PC already holds the address of the next instruction.
static RC_INLINE void rc_branch(Cpu* cpu, bool check, uint32_t fa, int8_t off, bool f, bool q) {
  if (!check) {
    cpu_checkInt(cpu);
    if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(off));
    return;
  }
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(off));
  cpu_checkInt(cpu);
  if (!q) cpu_idle(cpu);
  cpu->pc = static_cast<uint16_t>(cpu->pc + off);
}

// cpu_adrImp: the idle cycle has been made with the fetch when q and the poll finds no
// interrupt wanted.
static RC_INLINE void rc_implied(Cpu* cpu, RcClock* k, bool q) {
  if (q && !cpu_intPending(cpu)) {
    cpu_checkInt(cpu);
  } else {
    rc_sync(cpu, k);
    cpu_adrImp(cpu);
  }
}

// The operation reads the immediate itself, from the ROM, at the run-time width.
static RC_INLINE uint32_t rc_adrImm(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool xFlag) {
  (void)v;
  *low = fa;
  return (xFlag ? cpu->xf : cpu->mf) ? 0 : rc_fa(fa, 1);
}

static RC_INLINE uint32_t rc_adrDp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->dp + op);
  return static_cast<uint16_t>(cpu->dp + op + 1);
}

// dp,X and dp,Y.
static RC_INLINE uint32_t rc_adrDpIndexed(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, uint16_t index, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) {
    cpu_dpIdle(cpu);
    cpu_idle(cpu);
  }
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->dp + op + index);
  return static_cast<uint16_t>(cpu->dp + op + index + 1);
}

static RC_INLINE uint32_t rc_adrDpx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->x, f, q);
}

static RC_INLINE uint32_t rc_adrDpy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->y, f, q);
}

static RC_INLINE uint32_t rc_adrIdp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op), static_cast<uint16_t>(cpu->dp + op + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIdx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) {
    cpu_dpIdle(cpu);
    cpu_idle(cpu);
  }
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op + cpu->x),
                              static_cast<uint16_t>(cpu->dp + op + cpu->x + 1), false);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIdy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->dp + op), static_cast<uint16_t>(cpu->dp + op + 1), false);
  if (cpu_indexIdle(cpu, ptr, cpu->y, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIdl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  *low = cpu_readLongPointer(cpu, static_cast<uint8_t>(v));
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIly(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  *low = (cpu_readLongPointer(cpu, static_cast<uint8_t>(v)) + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrSr(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  *low = static_cast<uint16_t>(cpu->sp + op);
  return static_cast<uint16_t>(cpu->sp + op + 1);
}

static RC_INLINE uint32_t rc_adrIsy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_idle(cpu);
  uint8_t op = static_cast<uint8_t>(v);
  uint16_t ptr = cpu_readWord(cpu, static_cast<uint16_t>(cpu->sp + op), static_cast<uint16_t>(cpu->sp + op + 1), false);
  cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + ptr + cpu->y) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrAbs(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!f) rc_fetch(cpu, rc_fa(fa, 1), static_cast<uint8_t>(v >> 8));
  *low = (static_cast<uint32_t>(cpu->db) << 16) + static_cast<uint16_t>(v);
  return (*low + 1) & 0xffffff;
}

// abs,X and abs,Y.
static RC_INLINE uint32_t rc_adrAbsIndexed(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, uint16_t index,
                                        bool write, bool f, bool q) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!f) rc_fetch(cpu, rc_fa(fa, 1), static_cast<uint8_t>(v >> 8));
  uint16_t adr = static_cast<uint16_t>(v);
  if (!q && cpu_indexIdle(cpu, adr, index, write)) cpu_idle(cpu);
  *low = ((static_cast<uint32_t>(cpu->db) << 16) + adr + index) & 0xffffff;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrAbx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write, bool f, bool q) {
  return rc_adrAbsIndexed(cpu, fa, v, low, cpu->x, write, f, q);
}

static RC_INLINE uint32_t rc_adrAby(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write, bool f, bool q) {
  return rc_adrAbsIndexed(cpu, fa, v, low, cpu->y, write, f, q);
}

static RC_INLINE uint32_t rc_adrAbl(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!f) rc_fetch(cpu, rc_fa(fa, 1), static_cast<uint8_t>(v >> 8));
  if (!f) rc_fetch(cpu, rc_fa(fa, 2), static_cast<uint8_t>(v >> 16));
  *low = v & 0xffffff;
  return (v + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrAlx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!f) rc_fetch(cpu, rc_fa(fa, 1), static_cast<uint8_t>(v >> 8));
  if (!f) rc_fetch(cpu, rc_fa(fa, 2), static_cast<uint8_t>(v >> 16));
  *low = (v + cpu->x) & 0xffffff;
  return (*low + 1) & 0xffffff;
}
