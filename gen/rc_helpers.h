#pragma once
// What the generated page files are built from. The bus, poll, flag, stack and memory
// routines are the interpreter's own (cpu_ops.h), so a page function and the interpreter
// share one definition of every instruction's bus cycles; on the Snes the cycles reach the
// console through the quiet-cycle rules and address decode of its own bus handlers
// (snes_bus.h), counted ahead where they pass quietly. The rc_ routines below stand in for the
// interpreter's routines that read the instruction stream at PC: they perform the same
// reads at the same instruction-stream addresses, but take the operand from a compiled
// constant (rc_fetch).
//
// Addresses are 24-bit. `fa` is an address in the instruction stream: the byte itself for
// rc_f8, the first operand byte (opcode address + 1) for the addressing-mode routines.
// `f` says that the routine's fetches have been made already (by the entry's first fetches),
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

// The out-of-line routines of the rare paths (a spent budget, a bus cycle the console makes
// itself, the console's position moved): cold, so that the pages keep the code that leads
// to them apart from the common path of every instruction, which then stays short and
// straight and fits the instruction cache.
#if defined(__GNUC__)
#define RC_COLD __attribute__((noinline, cold))
#else
#define RC_COLD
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

static inline bool rc_takeLead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)cpu, (void)adr, (void)n, (void)last, (void)idles;
  return false;
}

static inline bool rc_takeLeadOn(RcConsole* s, unsigned& b, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)s, (void)b, (void)adr, (void)n, (void)last, (void)idles;
  return false;
}

static inline bool rc_takeLeadBare(RcConsole* s, unsigned& b, uint32_t adr, unsigned n, unsigned idles) {
  (void)s, (void)b, (void)adr, (void)n, (void)idles;
  return false;
}

// No budget to hold a branch's way here: the usual ways follow.
static inline bool rc_skipTake(RcConsole* s, unsigned& b, uint32_t adr, bool taken, unsigned n, uint8_t off, uint8_t last) {
  (void)s, (void)b, (void)adr, (void)taken, (void)n, (void)off, (void)last;
  return false;
}

// No budget here: the page's copy of it is a placeholder.
static inline unsigned rc_budgetOf(const RcConsole* s) { return (void)s, 0u; }
static inline void rc_budgetTo(RcConsole* s, unsigned b) { (void)s, (void)b; }
static inline unsigned& rc_budgetIn(RcConsole* s) {
  static unsigned none;
  (void)s;
  return none = 0;
}

static inline void rc_fetchedLast(Cpu* cpu, uint8_t last) { (void)cpu, (void)last; }

static inline void rc_leadGiveBack(Cpu* cpu, uint32_t adr, unsigned n, unsigned idles) {
  (void)cpu, (void)adr, (void)n, (void)idles;
}

// The console's vertical-blank state and frame counter when the page was called, which
// every instruction's first fetches compare, as they never find a budget here.
struct RcMark {
  bool vblank;
  uint32_t frames;
};
static inline RcMark rc_mark(RcConsole* s) { return {rc_inVblank(s), rc_frames(s)}; }

static inline bool rc_leadMoved(const Cpu* cpu, RcMark m) {
  const RcConsole* s = static_cast<const RcConsole*>(cpu->mem);
  return rc_inVblank(s) != m.vblank || rc_frames(s) != m.frames;
}

static inline RC_OUTLINE bool rc_fetchRunRest(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)cpu, (void)adr, (void)n, (void)last, (void)idles;
  return false;
}

static inline void rc_fetchAlone(Cpu* cpu, uint32_t adr, unsigned n) {
  for (unsigned i = 0; i < n; i++) cpu_read(cpu, rc_fa(adr, static_cast<int>(i)));
}

static inline RC_OUTLINE bool rc_leadRest(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  (void)last, (void)idles;
  rc_fetchAlone(cpu, adr, n);
  return false;
}
#else
#include "snes.h"
#include "snes_bus.h"
typedef Snes RcConsole;
static inline bool rc_inVblank(const RcConsole* s) { return s->inVblank; }
static inline uint32_t rc_frames(const RcConsole* s) { return s->frames; }

// Whether the console has moved since the last look, and its vertical-blank state or frame
// counter with it.
static inline RC_COLD bool rc_movedOut(RcConsole* s) {
  s->ahead.moved = false;
  return rc_inVblank(s) != s->ahead.markVblank || rc_frames(s) != s->ahead.markFrames;
}

// The console's vertical-blank state and frame counter when the page was called, kept in
// the console, as only the rare paths look at them: the page's registers stay free for the
// common ones.
struct RcMark {};
static inline RcMark rc_mark(RcConsole* s) {
  s->ahead.markVblank = rc_inVblank(s);
  s->ahead.markFrames = rc_frames(s);
  return {};
}

// On the Snes the pages make their quiet bus cycles ahead of the console's count (the
// Snes's SnesAhead) and leave them to it in one go (rc_syncConsole) before anything else
// reaches the console. A page that returns leaves them, and what is left of the budget, to
// the console's bus handlers, which make the CPU's next cycles from the same budget as the
// pages do and count them before anything else reaches the console. The budget is how
// many master cycles may pass quietly from the console's position: up to the next event
// position (the next timer IRQ match among them), none while DMA or HDMA waits (none of
// which a quiet cycle changes). Quiet cycles only count, and counting several at once
// leaves the console as counting them one after another: the same cycles, line position
// and joypad timer, the audio debt's steps summed as step by step, and the last byte on
// the open bus. The page files only ever run on the console whose image they were made
// from, so every instruction-stream byte they fetch is the compiled one, from its ROM.
static inline RC_COLD void rc_flush(Snes* snes) { snes_aheadFlush(snes); }

// Before anything reaches the console: the quiet cycles counted, and the budget given up
// (the console's position moves on).
static RC_INLINE void rc_syncConsole(Snes* snes) {
  if (snes_aheadPending(&snes->ahead)) rc_flush(snes);
  snes_aheadDrop(&snes->ahead);
}

// A bus cycle that the console makes itself, `cycle` (the quiet cycles counted first): only
// there can its vertical-blank state and frame counter change, and where they do the next
// exit test looks at them. Otherwise a new budget from the console's position after it, as
// the next access would find one (see rc_renew), so that the next instruction's first
// fetches pass quietly in the page itself: nothing reaches the console in between.
template <typename F>
static RC_INLINE auto rc_onConsole(Snes* snes, F cycle) {
  rc_syncConsole(snes);
  bool v = snes->inVblank;
  uint32_t f = snes->frames;
  struct Note {
    Snes* snes;
    bool v;
    uint32_t f;
    ~Note() {
      if (snes->inVblank != v || snes->frames != f) snes->ahead.moved = true;
      if (!snes->ahead.moved) snes_aheadStart(snes);
    }
  } note{snes, v, f};
  return cycle();
}

// A new budget from the console's position, the quiet cycles counted first, where the last
// one is spent: true. One that is not would come out the same: it was found up to the next
// event position, which counting the cycles taken from it does not move. (What a budget
// does not hold reaches the console's bus handlers, which make the same cycle either way.)
// None while the console has moved and the page has not looked (rc_leadMoved): the budget,
// which a bus cycle of the console's own gave up, stays spent until the next instruction's
// first fetches, which look before they renew it.
static RC_INLINE bool rc_renew(Snes* snes) {
  if (snes->ahead.budget != 0 || snes->ahead.moved) return false;
  if (snes_aheadPending(&snes->ahead)) snes_aheadFlush(snes);
  snes_aheadStart(snes);
  return true;
}

// The first n bytes of an instruction at adr and the `idles` idle cycles that follow them.
static RC_INLINE unsigned rc_fetchCycles(const SnesAhead* k, uint32_t adr, unsigned n, unsigned idles) {
  return n * snes_aheadRomCycles(k, adr) + idles * 6;
}

static RC_INLINE bool rc_takeFetches(SnesAhead* k, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (!snes_aheadTake(k, rc_fetchCycles(k, adr, n, idles))) return false;
  k->last = last;
  return true;
}

// Where the cycles do not fit in the budget: a new one if it is spent, and the cycles
// taken from it, or false having made nothing. The budget stays where they do not fit in
// it: it holds from the console's position, and the cycles made one by one take from it.
static RC_INLINE bool rc_renewTake(Snes* snes, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_renew(snes) && rc_takeFetches(&snes->ahead, adr, n, last, idles);
}

// rc_takeLead: the first n bytes of an instruction, fetched back to back, and the idle
// cycles that follow them, at once where all of them pass quietly: true. Nothing a quiet
// cycle changes is seen by the interrupt polls and register changes that the instruction
// makes between them, so those keep their places after the cycles. Otherwise false, having
// changed nothing; rc_fetchRunRest then takes them from a new budget where it holds them,
// or returns false and the cycles are made one by one.
static RC_INLINE bool rc_takeLead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_takeFetches(&static_cast<Snes*>(cpu->mem)->ahead, adr, n, last, idles);
}

// The page keeps the budget in a variable of its own while its instructions touch nothing
// but the CPU's registers, and writes it back (rc_budgetTo) before anything that reaches the
// console, reading it again after (rc_budgetOf): a budget kept in memory makes every
// instruction's take wait for the store of the one before, which bounds a run of register
// instructions by store forwarding rather than by their own work.
static RC_INLINE unsigned rc_budgetOf(const Snes* s) { return s->ahead.budget; }
static RC_INLINE void rc_budgetTo(Snes* s, unsigned b) { s->ahead.budget = b; }
// The budget itself, which the plain pages take from at every instruction: written back and
// read again around each body, it is where the console keeps it throughout.
static RC_INLINE unsigned& rc_budgetIn(Snes* s) { return s->ahead.budget; }

// The page's budget b taken down by c at once, and false where it did not hold them, the
// budget then short by c: the page's only way on from there, rc_leadRestAt, gives them back
// first (rc_leadGiveBack), so that the common path of every entry subtracts on the budget
// itself and branches on the borrow.
static RC_INLINE bool rc_takeOwingIn(unsigned& b, unsigned c) { return !__builtin_sub_overflow(b, c, &b); }

// rc_takeLead on the console the page holds from its call and the page's copy b of its budget.
static RC_INLINE bool rc_takeLeadOn(Snes* snes, unsigned& b, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  SnesAhead* k = &snes->ahead;
  if (!rc_takeOwingIn(b, rc_fetchCycles(k, adr, n, idles))) return false;
  k->last = last;
  return true;
}

// The cycles of a branch at adr over an instruction of n bytes that follows it, taken (its two
// bytes and its idle cycle) or not (its bytes and the instruction's), from the page's budget
// b where it holds them, and the last byte fetched, its operand's (off) or the instruction's.
// Each choice by the condition is made with masks, which the compiler does not turn back
// into branches.
static RC_INLINE bool rc_skipTake(Snes* snes, unsigned& b, uint32_t adr, bool taken, unsigned n, uint8_t off,
                                  uint8_t last) {
  SnesAhead* k = &snes->ahead;
  const unsigned way = 0u - static_cast<unsigned>(taken);
  const unsigned notTaken = rc_fetchCycles(k, adr, 2 + n, 0);
  const unsigned c = notTaken ^ ((rc_fetchCycles(k, adr, 2, 1) ^ notTaken) & way);
  if (c > b) return false;
  b -= c;
  k->last = static_cast<uint8_t>(last ^ ((off ^ last) & way));
  return true;
}

// rc_takeLeadOn for an instruction whose memory operation comes next and leaves the last
// byte fetched on the bus itself (rc_fetchedLast), as the first thing it does: nothing
// between them reaches the console.
static RC_INLINE bool rc_takeLeadBare(Snes* snes, unsigned& b, uint32_t adr, unsigned n, unsigned idles) {
  return rc_takeOwingIn(b, rc_fetchCycles(&snes->ahead, adr, n, idles));
}

// What rc_takeLeadOn and rc_takeLeadBare took from a budget that did not hold it.
static inline void rc_leadGiveBack(Cpu* cpu, uint32_t adr, unsigned n, unsigned idles) {
  SnesAhead* k = &static_cast<Snes*>(cpu->mem)->ahead;
  k->budget += rc_fetchCycles(k, adr, n, idles);
}

static inline void rc_fetchedLast(Cpu* cpu, uint8_t last) { static_cast<Snes*>(cpu->mem)->ahead.last = last; }

static RC_INLINE bool rc_fetchRunRest(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_renewTake(static_cast<Snes*>(cpu->mem), adr, n, last, idles);
}

// A read that the budget did not hold: work RAM and the ROM from a new budget if need be
// (not when `fresh`, where the budget was just looked at), everything else through the
// console's bus handler. The byte is found by the page's region, as the console's bus
// handlers find it (a page decoded there goes to the handler, which makes the same cycle);
// a new budget may find the ROM faster or slower, so its cycles are looked up again there.
static RC_INLINE uint8_t rc_readAlone(Snes* snes, uint32_t adr, bool fresh) {
  SnesAhead* k = &snes->ahead;
  unsigned cycles;
  const uint8_t* src = snes_regionByte(snes, adr, &cycles);
  if (src && (snes_aheadTake(k, cycles) ||
              (!fresh && rc_renew(snes) && snes_regionByte(snes, adr, &cycles) && snes_aheadTake(k, cycles)))) {
    k->last = *src;
    return *src;
  }
  return rc_onConsole(snes, [&] { return snes_busRead(snes, adr); });
}

// The first n bytes of an instruction one by one, where a budget just looked at does not
// hold them all.
static RC_INLINE void rc_fetchAlone(Cpu* cpu, uint32_t adr, unsigned n) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  for (unsigned i = 0; i < n; i++) rc_readAlone(snes, rc_fa(adr, static_cast<int>(i)), i == 0);
}

// rc_fetchRunRest for the instructions that make no poll between their first fetches: where
// the cycles do not all pass quietly it makes the fetches one by one itself (and returns
// false, the idle cycles left to the routines), so the page holds no code for them.
static inline RC_COLD bool rc_renewLead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  if (rc_fetchRunRest(cpu, adr, n, last, idles)) return true;
  rc_fetchAlone(cpu, adr, n);
  return false;
}

static RC_INLINE bool rc_leadRest(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_renewLead(cpu, adr, n, last, idles);
}

// Whether the console's vertical-blank state or frame counter changed in a bus cycle of its
// own since the page last looked: only such a cycle gives up the budget that an
// instruction's first fetches then find spent, so they look there (before renewing it) and
// not after every instruction.
static RC_INLINE bool rc_leadMoved(const Cpu* cpu, RcMark) {
  RcConsole* s = static_cast<RcConsole*>(cpu->mem);
  return s->ahead.moved && rc_movedOut(s);
}

// The pages' data accesses and idle cycles. Work RAM (8 master cycles) and the ROM are read
// and written on the console's arrays, the byte left on the bus; everything else reaches
// the console's bus handlers once the quiet cycles are counted.

// Where the budget is spent or the access is not to work RAM: work RAM and the ROM from a
// new budget if need be, everything else through the console's bus handler.
static inline RC_COLD uint8_t rc_readConsole(Snes* snes, uint32_t adr) { return rc_readAlone(snes, adr, false); }

static inline RC_COLD void rc_writeConsole(Snes* snes, uint32_t adr, uint8_t val) {
  uint32_t i;
  if (snes_wramIndex(adr, &i) && rc_renew(snes) && snes_aheadWrite(snes, adr, val)) return;
  rc_onConsole(snes, [&] { snes_busWrite(snes, adr, val); });
}

static inline RC_COLD void rc_idleConsole(Snes* snes, bool waiting) {
  if (!waiting && rc_renew(snes) && snes_aheadTake(&snes->ahead, 6)) return;
  rc_onConsole(snes, [&] { snes_busIdle(snes, waiting); });
}

// On the Snes the pages reach its bus through these, not the CPU's handlers.
#define CPU_OPS_OWN_BUS
#define CPU_OPS_OWN_WORDS
struct Cpu;
static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr);
static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val);
static inline void cpu_idle(Cpu* cpu);
static inline void cpu_idleWait(Cpu* cpu);
static inline uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck);
static inline void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                 bool intCheck);
#include "cpu_ops.h"

// Work RAM and the ROM are read in the page, by the region of the address; the rest, and
// what does not fit in the budget, in rc_readConsole.
static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  const uint8_t* src;
  if (snes_regionTake(snes, adr, &src)) {
    uint8_t val = *src;
    snes->ahead.last = val;
    return val;
  }
  return rc_readConsole(snes, adr);
}

static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  if (!snes_aheadWrite(snes, adr, val)) rc_writeConsole(snes, adr, val);
}

static inline void cpu_idle(Cpu* cpu) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  if (!snes_aheadTake(&snes->ahead, 6)) rc_idleConsole(snes, false);
}

static inline void cpu_idleWait(Cpu* cpu) { rc_idleConsole(static_cast<Snes*>(cpu->mem), true); }

// A word's bytes one by one, out of line: where the budget does not hold both, or they lie
// elsewhere than in one page of work RAM or the ROM.
static inline RC_COLD uint16_t rc_readBytes(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  return cpu_readBytes(cpu, adrl, adrh, intCheck);
}

static inline RC_COLD void rc_writeBytes(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                         bool intCheck) {
  cpu_writeBytes(cpu, adrl, adrh, value, reversed, intCheck);
}

// The two bytes of a word that lie in one region page, read from the budget at once where it
// holds both accesses; else one by one. The poll between them sees nothing that a quiet
// cycle changes, so it keeps its place after them.
static RC_INLINE uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  const unsigned page = (adrl >> snesRegionShift) & (snesRegionPages - 1);
  if ((adrl ^ adrh) >> snesRegionShift ||
      !snes_aheadTake(&snes->ahead, 2u * snes->regions.cycles[snes->ahead.cycleRow + page]))
    return rc_readBytes(cpu, adrl, adrh, intCheck);
  constexpr uint32_t within = (1u << snesRegionShift) - 1;
  const uint8_t* base = snes->regions.base[page];
  const uint8_t low = base[adrl & within], high = base[adrh & within];
  if (intCheck) cpu_checkInt(cpu);
  snes->ahead.last = high;
  return static_cast<uint16_t>(low | high << 8);
}

// The two bytes of a word written to work RAM from the budget at once where it holds both
// writes, in their order; else one by one.
static RC_INLINE void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                   bool intCheck) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  uint32_t low, high;
  if (!snes_wramIndex(adrl, &low) || !snes_wramIndex(adrh, &high) || !snes_aheadTake(&snes->ahead, 16))
    return rc_writeBytes(cpu, adrl, adrh, value, reversed, intCheck);
  const uint8_t first = static_cast<uint8_t>(reversed ? value >> 8 : value);
  const uint8_t second = static_cast<uint8_t>(reversed ? value : value >> 8);
  snes->ram[reversed ? high : low] = first;
  snes->ram[reversed ? low : high] = second;
  if (intCheck) cpu_checkInt(cpu);
  snes->ahead.last = second;
}
#endif

// After an instruction that found an interrupt wanted, out of line (its memory operation,
// the slow path of an implied one): the budget given up, the cycles made ahead still to be
// counted, so that the next instruction's first fetches find it spent and leave the page
// before it, as the interpreter takes the interrupt there; the page looks for nothing after
// such instructions. (Without a budget there is nothing to give up.)
static inline void rc_endWanted(Cpu* cpu) {
#ifndef RC_CONSOLE_HEADER
  if (!cpu->intWanted) return;
  SnesAhead* k = &static_cast<Snes*>(cpu->mem)->ahead;
  k->counted -= k->budget;
  k->budget = 0;
#else
  (void)cpu;
#endif
}

// n bytes of the instruction stream and the `idles` idle cycles that follow them: at once
// where the budget holds them (true), else from a new one or one by one (rc_leadRest).
static RC_INLINE bool rc_lead(Cpu* cpu, uint32_t adr, unsigned n, uint8_t last, unsigned idles) {
  return rc_takeLead(cpu, adr, n, last, idles) || rc_leadRest(cpu, adr, n, last, idles);
}

// An entry's first fetches where the budget did not hold them (rc_takeLead): taken from a
// new one (rcLeadTaken), made one by one or left to the page (rcLeadAlone, rc_leadRest and
// rc_fetchRunRest with `polled`), or not made at all, the console having moved or an
// interrupt being wanted after the instructions before (rcLeadMoved, where the page leaves,
// PC back at the instruction). One out-of-line call, so that the entry holds no code for
// any of it.
enum RcLead { rcLeadAlone, rcLeadTaken, rcLeadMoved };

// The constants of the call come packed in one word (rc_leadWord), as its many calls are
// most of a page's rare code: the instruction's address in the program bank, which a page
// never leaves while it runs, the number of bytes, whether the instruction polls among
// them, before which of them (pollAt; 0 for a branch, which polls before its operand only
// when not taken, that is without idle cycles) and the last one. Where such an instruction's
// fetches are made one by one, they are made here with the poll among them, so that the
// page holds no code for them: it polls there itself only where they passed at once.
static constexpr uint32_t rc_leadWord(uint32_t adr, unsigned n, bool polled, unsigned pollAt, uint8_t last) {
  return (adr & 0xffff) | n << 16 | (polled ? 1u : 0u) << 19 | pollAt << 20 | static_cast<uint32_t>(last) << 24;
}

static inline RC_COLD int rc_leadRestAt(Cpu* cpu, RcMark m, uint32_t word, unsigned idles) {
  const uint32_t adr = static_cast<uint32_t>(cpu->k) << 16 | (word & 0xffff);
  const unsigned n = word >> 16 & 7;
  const bool polled = word >> 19 & 1;
  const unsigned pollAt = word >> 20 & 3;
  const uint8_t last = static_cast<uint8_t>(word >> 24);
  rc_leadGiveBack(cpu, adr, n, idles);
  if (cpu->intWanted || rc_leadMoved(cpu, m)) {
    cpu->pc = static_cast<uint16_t>(adr);
    return rcLeadMoved;
  }
  // A new budget is looked for here, not in a further call: every entry's rare path comes here.
  if (rc_fetchRunRest(cpu, adr, n, last, idles)) return rcLeadTaken;
  if (!polled) {
    rc_fetchAlone(cpu, adr, n);
    return rcLeadAlone;
  }
  const unsigned at = pollAt ? pollAt : idles ? n : 1;
  for (unsigned i = 0; i < n; i++) {
    if (i == at) cpu_checkInt(cpu);
    cpu_read(cpu, rc_fa(adr, static_cast<int>(i)));
  }
  return rcLeadAlone;
}

// rc_leadRestAt with the page's copy b of the budget written back for it and read again after.
static RC_INLINE int rc_leadRestIn(Cpu* cpu, RcMark m, unsigned& b, uint32_t word, unsigned idles) {
  RcConsole* s = static_cast<RcConsole*>(cpu->mem);
  rc_budgetTo(s, b);
  const int r = rc_leadRestAt(cpu, m, word, idles);
  b = rc_budgetOf(s);
  return r;
}

// The operations that the pages do at the width their entry was compiled for (`byte`: 8
// bits), on a compiled-in immediate or an operand read, as cpu_ldaValue, cpu_sta and the
// others do them at the CPU's width.
static RC_INLINE void rc_setA(Cpu* cpu, uint16_t value, bool byte) {
  cpu->a = byte ? static_cast<uint16_t>((cpu->a & 0xff00) | (value & 0xff)) : value;
  cpu_setZN(cpu, cpu->a, byte);
}

static RC_INLINE void rc_ldaAt(Cpu* cpu, uint16_t v, bool byte) { rc_setA(cpu, v, byte); }
static RC_INLINE void rc_andAt(Cpu* cpu, uint16_t v, bool byte) { rc_setA(cpu, cpu->a & v, byte); }
static RC_INLINE void rc_oraAt(Cpu* cpu, uint16_t v, bool byte) { rc_setA(cpu, cpu->a | v, byte); }
static RC_INLINE void rc_eorAt(Cpu* cpu, uint16_t v, bool byte) { rc_setA(cpu, cpu->a ^ v, byte); }
static RC_INLINE void rc_cmpAt(Cpu* cpu, uint16_t v, bool byte) { cpu_compare(cpu, cpu->a, v, byte); }
static RC_INLINE void rc_adcAt(Cpu* cpu, uint16_t v, bool byte) { cpu_adcWidth(cpu, v, byte); }
static RC_INLINE void rc_sbcAt(Cpu* cpu, uint16_t v, bool byte) { cpu_sbcWidth(cpu, v, byte); }
// The read-modify-write operations at the entry's width, on the operand's address.
static RC_INLINE void rc_aslAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_aslAt(cpu, low, high, byte); }
static RC_INLINE void rc_lsrAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_lsrAt(cpu, low, high, byte); }
static RC_INLINE void rc_rolAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_rolAt(cpu, low, high, byte); }
static RC_INLINE void rc_rorAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_rorAt(cpu, low, high, byte); }
static RC_INLINE void rc_incAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_incAt(cpu, low, high, byte); }
static RC_INLINE void rc_decAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) { cpu_decAt(cpu, low, high, byte); }
static RC_INLINE void rc_cpxAt(Cpu* cpu, uint16_t v, bool byte) { cpu_compare(cpu, cpu->x, v, byte); }
static RC_INLINE void rc_cpyAt(Cpu* cpu, uint16_t v, bool byte) { cpu_compare(cpu, cpu->y, v, byte); }

static RC_INLINE void rc_ldxAt(Cpu* cpu, uint16_t v, bool byte) {
  cpu->x = v;
  cpu_setZN(cpu, cpu->x, byte);
}

static RC_INLINE void rc_ldyAt(Cpu* cpu, uint16_t v, bool byte) {
  cpu->y = v;
  cpu_setZN(cpu, cpu->y, byte);
}

static RC_INLINE void rc_staAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_writeOperand(cpu, low, high, cpu->a, byte);
}
static RC_INLINE void rc_stxAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_writeOperand(cpu, low, high, cpu->x, byte);
}
static RC_INLINE void rc_styAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_writeOperand(cpu, low, high, cpu->y, byte);
}
static RC_INLINE void rc_stzAt(Cpu* cpu, uint32_t low, uint32_t high, bool byte) {
  cpu_writeOperand(cpu, low, high, 0, byte);
}

// One byte of the instruction stream, whose value the page has compiled in.
static RC_INLINE void rc_fetch(Cpu* cpu, uint32_t adr, uint8_t v) { rc_lead(cpu, adr, 1, v, 0); }

// After the instructions that poll in the page itself, the interrupt poll's finding (the
// others' is found by the next instruction's first fetches, rc_endWanted). The console's
// moves are looked at by the next instruction's first fetches (rc_leadMoved).
static inline bool rc_exitTest(const Cpu* cpu) { return cpu->intWanted; }

// The status register read and written out of line, one copy per page file: each is some
// hundred bytes of host code, which REP, SEP, PHP, PLP and XCE would otherwise hold apiece.
static inline RC_OUTLINE uint8_t rc_flags(Cpu* cpu) { return cpu_getFlags(cpu); }
static inline RC_OUTLINE void rc_setFlags(Cpu* cpu, uint8_t val) { cpu_setFlags(cpu, val); }
// P becomes (P & keep) | set.
static inline RC_OUTLINE void rc_changeFlags(Cpu* cpu, uint8_t keep, uint8_t set) {
  cpu_setFlags(cpu, static_cast<uint8_t>((cpu_getFlags(cpu) & keep) | set));
}

// rc_changeFlags where keep and set are compiled in (REP and SEP), made in the page: only the
// flags they change are written, and emulation mode is looked at only where `emu` (an entry
// of a 16-bit width runs in native mode).
static RC_INLINE void rc_changeFlagsTo(Cpu* cpu, uint8_t keep, uint8_t set, bool emu) {
  const unsigned changed = (~keep | set) & 0xffu;
  bool* const flags[8] = {&cpu->c, &cpu->z, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->v, &cpu->n};
  for (unsigned b = 0; b < 8; b++) {
    if (changed >> b & 1) *flags[b] = set >> b & 1;
  }
  cpu_flagsWritten(cpu, emu);
}

// A register's value `kept` where `keep`, else `now`, chosen with a mask, which the compiler
// does not turn back into a branch (see rc_skipTake).
template <typename T>
static RC_INLINE T rc_keepIf(bool keep, T kept, T now) {
  const unsigned mask = 0u - static_cast<unsigned>(keep);
  return static_cast<T>(static_cast<unsigned>(now) ^ ((static_cast<unsigned>(kept) ^ static_cast<unsigned>(now)) & mask));
}

// Register-width mode of the CPU: xf * 2 + mf.
static inline int rc_mode(const Cpu* cpu) { return (cpu->xf ? 2 : 0) | (cpu->mf ? 1 : 0); }

// The key a page function dispatches on: mode * 65536 + PC.
static inline uint32_t rc_entryKey(const Cpu* cpu) { return static_cast<uint32_t>(rc_mode(cpu)) << 16 | cpu->pc; }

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

// The bus cycles and the poll of a branch, taken or not; the page knows where it goes on.
// Not taken, the poll comes before the operand's fetch: where that was made (f) one by one
// (not q), the poll was made with it (rc_leadRestAt).
static RC_INLINE void rc_branch(Cpu* cpu, bool taken, uint32_t fa, int8_t off, bool f, bool q) {
  if (!taken) {
    if (!f || q) cpu_checkInt(cpu);
    if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(off));
    return;
  }
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(off));
  cpu_checkInt(cpu);
  if (!q) cpu_idle(cpu);
}

// A branch taken whose first fetches the page made, with the page's budget b: only where its
// idle cycle was left to it (not q) does it reach the console.
static RC_INLINE void rc_branchIn(Cpu* cpu, unsigned& b, int8_t off, bool q) {
  if (q) {
    cpu_checkInt(cpu);
    return;
  }
  RcConsole* s = static_cast<RcConsole*>(cpu->mem);
  rc_budgetTo(s, b);
  rc_branch(cpu, true, 0, off, true, false);
  b = rc_budgetOf(s);
}

// A way out of the page that goes on at pc: only there is PC set, as nothing else looks at
// it while the page runs.
static inline RC_COLD void rc_leaveAt(Cpu* cpu, uint16_t pc) { cpu->pc = pc; }

// cpu_adrImp, whose poll was made before the fetch (`pending`): when q the fetch and the
// idle cycle, if any, passed quietly, which changes nothing the poll looks at. Otherwise
// out of line, PC first at `next`, which an interrupt's read there takes.
static inline RC_COLD void rc_impliedAlone(Cpu* cpu, uint16_t next) {
  cpu->pc = next;
  cpu_adrImp(cpu);
  rc_endWanted(cpu);
}

// rc_impliedAlone with the page's budget b written back for it and read again after.
static RC_INLINE void rc_impliedAloneIn(Cpu* cpu, unsigned& b, uint16_t next) {
  RcConsole* s = static_cast<RcConsole*>(cpu->mem);
  rc_budgetTo(s, b);
  rc_impliedAlone(cpu, next);
  b = rc_budgetOf(s);
}

// An implied instruction with no interrupt pending, with the page's budget b: when q its
// cycles passed quietly, and the poll finds nothing.
static RC_INLINE void rc_impliedIn(Cpu* cpu, unsigned& b, bool q, uint16_t next) {
  if (q)
    cpu->intWanted = false;
  else
    rc_impliedAloneIn(cpu, b, next);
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

// dp,X and dp,Y. They and the pointer forms below take `emu` false in the pages of the
// 16-bit widths, which can't run in emulation mode, and skip its page wrap there (cpu_dpAt).
static RC_INLINE uint32_t rc_adrDpIndexed(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, uint16_t index, bool f, bool q,
                                          bool emu) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) {
    cpu_dpIdle(cpu);
    cpu_idle(cpu);
  }
  uint8_t op = static_cast<uint8_t>(v);
  *low = cpu_dpAt(cpu, op + static_cast<uint32_t>(index), emu);
  return cpu_dpAt(cpu, op + static_cast<uint32_t>(index) + 1, emu);
}

static RC_INLINE uint32_t rc_adrDpx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q, bool emu = true) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->x, f, q, emu);
}

static RC_INLINE uint32_t rc_adrDpy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q, bool emu = true) {
  return rc_adrDpIndexed(cpu, fa, v, low, cpu->y, f, q, emu);
}

static RC_INLINE uint32_t rc_adrIdp(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q, bool emu = true) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  uint16_t ptr = cpu_readDpPointer(cpu, static_cast<uint8_t>(v), emu);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIdx(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool f, bool q, bool emu = true) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) {
    cpu_dpIdle(cpu);
    cpu_idle(cpu);
  }
  uint16_t ptr = cpu_readDpxPointer(cpu, static_cast<uint8_t>(v), emu);
  *low = (static_cast<uint32_t>(cpu->db) << 16) + ptr;
  return (*low + 1) & 0xffffff;
}

static RC_INLINE uint32_t rc_adrIdy(Cpu* cpu, uint32_t fa, uint32_t v, uint32_t* low, bool write, bool f, bool q,
                                    bool emu = true) {
  if (!f) rc_fetch(cpu, fa, static_cast<uint8_t>(v));
  if (!q) cpu_dpIdle(cpu);
  uint16_t ptr = cpu_readDpPointer(cpu, static_cast<uint8_t>(v), emu);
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
