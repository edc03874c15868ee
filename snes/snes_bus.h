#pragma once
// The quiet case of a CPU bus cycle and the fast decode of work RAM and the ROM, shared by
// the console's bus handlers and by code that only ever runs on the console (the
// recompiled pages), which can then skip the handler call and, for instruction-stream
// bytes, the address decode. It counts its cycles by the clock's line (snes_clock.h); its
// out-of-line parts are defined with the bus handlers in snes.cpp.

#include <cstdint>

#include "cart.h"
#include "dma.h"
#include "plain.h"
#include "snes.h"
#include "snes_clock.h"

// Master cycles of an access below $8000 in banks $00-$3F/$80-$BF, by page: the slow
// work-RAM mirror, the fast B bus, the 12-cycle joypad ports, the fast CPU registers and
// the slow expansion area. Every boundary falls on a page.
inline constexpr uint8_t snes_lowAccessTime[0x80] = {
  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,   // $0000-$0FFF
  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,   // $1000-$1FFF
  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,   // $2000-$2FFF
  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,   // $3000-$3FFF
  12, 12, 6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,   // $4000-$4FFF
  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,   // $5000-$5FFF
  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,   // $6000-$6FFF
  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,   // $7000-$7FFF
};

// The row of snes_quietLimits for CPU bus cycles. Only a write to $420C enables HDMA, so
// for every other cycle (`hdmaFree`) the HDMA request is no event while no channel has HDMA
// enabled: it would only be set and then cleared by the next bus cycle. The write to $420C
// in the cycle that reaches the request must set it, as the clock's steps do, for that
// line's HDMA to run.
SNES_INLINE const uint16_t* snes_quietEnds(const Snes* snes, bool hdmaFree) {
  return hdmaFree ? snes->dma->quietEnd : snes_quietLimits.end[0];
}

// How many master cycles of CPU bus cycles may pass quietly from the console's position:
// none while DMA or HDMA waits for the bus, else up to the next event position of the row
// `ends` (by default snes_quietEnds for `hdmaFree`).
SNES_INLINE unsigned snes_quietRoom(const Snes* snes, bool hdmaFree, const uint16_t* ends = nullptr) {
  const Dma* dma = snes->dma;
  if (dma->dmaState | dma->hdmaInitRequested | dma->hdmaRunRequested) return 0;
  unsigned h = snes->hPos;
  if (h >= snesShortLineEnd) return 0;
  return snes_quietEnd(snes, h, ends ? ends : snes_quietEnds(snes, hdmaFree)) - h;
}

// The room of snes_quietRoom where neither the line's first positions nor the timer IRQ
// come into it, found without a call (so that the bus handlers' quiet case needs no saved
// registers); otherwise none, and the handlers' out-of-line part asks snes_quietRoom.
SNES_INLINE unsigned snes_plainRoom(const Snes* snes, bool hdmaFree) {
  const Dma* dma = snes->dma;
  if (dma->dmaState | dma->hdmaInitRequested | dma->hdmaRunRequested) return 0;
  unsigned h = snes->hPos;
  if (h >= snesShortLineEnd || (snes->vIrqEnabled | snes->hIrqEnabled)) return 0;
  return snes_quietEnds(snes, hdmaFree)[h] - h;
}

// The quiet case of CPU bus cycles totalling C master cycles (one access of 6, 8 or 12,
// or several back to back): they fit in the quiet room and the audio debt's steps are
// made at once. Counts the cycles and returns true; otherwise returns false having
// changed nothing. `plain` looks only at the room of snes_plainRoom; `hdmaFree` as there.
SNES_INLINE bool snes_quietSpan(Snes* snes, unsigned c, bool hdmaFree, bool plain = false) {
  if (!kFastPaths) return false;
  if (c > (plain ? snes_plainRoom(snes, hdmaFree) : snes_quietRoom(snes, hdmaFree))) return false;
  double debt;
  if (!snes_apuStepsAtOnce(snes, c / 2, &debt)) return false;
  snes->apuCatchupCycles = debt;
  snes_countQuiet(snes, c, plain);
  return true;
}

// Quiet bus cycles made ahead of the console's count (SnesAhead): taken from the budget,
// which is how many master cycles may pass quietly from the console's position, and left
// to the console in one go before anything else reaches it. Counting several at once
// leaves the console as counting them one after another: the same cycles, line position
// and joypad timer, the audio debt's steps summed as step by step, and the last byte on
// the open bus.
SNES_INLINE bool snes_aheadTake(SnesAhead* k, unsigned c) {
  if (c > k->budget) return false;
  k->budget -= c;
  return true;
}

// The cycles made ahead and not yet counted.
SNES_INLINE unsigned snes_aheadPending(const SnesAhead* k) { return k->counted - k->budget; }

// The budget given up, once nothing is pending.
SNES_INLINE void snes_aheadDrop(SnesAhead* k) { k->budget = k->counted = 0; }

// C master cycles counted from the console's position that reach its line's end, leaving
// the console as the clock's steps do: the lines they reach, each line's refresh adding its
// 40 where they pass it (the first line's are in c already), and the picture lines they pass
// drawn in order. Out of line: only a budget that runs across the line end (see
// snes_budgetAcross) reaches it.
void snes_countAcross(Snes* snes, unsigned c);

// Cycles of a budget (snes_budgetRoom) counted at once, with the refresh's 40 where they
// pass it, as those of its accesses one by one.
SNES_INLINE void snes_countBudget(Snes* snes, unsigned pending) {
  unsigned h = snes->hPos;
  unsigned c = pending + (snesRefresh - h < pending ? 40 : 0);
  if (h + c >= snesShortLineEnd) [[unlikely]] return snes_countAcross(snes, c);
  snes_addApuSteps(snes, c / 2);
  snes_countQuiet(snes, c);
  if (snesPictureLine - h < c) [[unlikely]] snes_pictureLine(snes);
}

// The cycles made ahead counted, with the refresh's 40 where they pass it: the CPU access
// that did lasted that much longer (see snes_budgetRoom).
SNES_INLINE void snes_aheadFlush(Snes* snes) {
  SnesAhead* k = &snes->ahead;
  unsigned pending = snes_aheadPending(k);
  snes->openBus = k->last;
  k->counted = k->budget;
  snes_countBudget(snes, pending);
}

// Before anything else reaches the console: the cycles made ahead counted, and the budget
// given up (the console's position moves on).
SNES_INLINE void snes_aheadSync(Snes* snes) {
  if (snes_aheadPending(&snes->ahead)) snes_aheadFlush(snes);
  snes_aheadDrop(&snes->ahead);
}

// The most line ends a budget runs across, which keeps it well below the cycles of a decoded
// page (snes_regionTake), and the most master cycles it then holds.
inline constexpr unsigned snesBudgetLines = 40;
inline constexpr unsigned snesBudgetMost = (snesBudgetLines + 1) * snesLongLineLength;

// The budget of snes_budgetRoom where its room reaches the line's end: on across the ends of
// the ordinary lines that follow in the same frame, or 0 where the next line is none (out of
// line, as most budgets end before the line's end).
unsigned snes_budgetAcross(const Snes* snes);

// A new budget from the console's position, once nothing is pending. It only ever holds
// reads, work-RAM writes and idle cycles, and is given up before anything else reaches the
// console.
// The budget from the console's position: its quiet room past the picture line and the
// refresh, and past the HDMA request in vertical blank, where none is made. Where the room
// passes the refresh, the access that passes it lasts 40 cycles longer, which the budget
// keeps aside; where they do not fit, the budget ends at the refresh.
SNES_INLINE const uint16_t* snes_budgetEnds(const Snes* snes) {
  return snes->inVblank ? snes_quietLimits.end[3] : snes->dma->budgetEnd;
}

// The budget whose room in the console's line is `room`.
SNES_INLINE unsigned snes_budgetOf(const Snes* snes, unsigned room) {
  if (snes->hPos + room == snesShortLineEnd - 1) [[unlikely]] {
    if (unsigned across = snes_budgetAcross(snes)) return across;
  }
  unsigned before = snesRefresh - snes->hPos;  // past the refresh: more than any room
  if (before < room) room = room - before > 40 ? room - 40 : before;
  return room;
}

SNES_INLINE unsigned snes_budgetRoom(const Snes* snes) {
  if (!kFastPaths) return 0;  // every CPU bus cycle through the bus handlers
  return snes_budgetOf(snes, snes_quietRoom(snes, true, snes_budgetEnds(snes)));
}

// The budget of a general DMA's bytes in vertical blank, where nothing is drawn: as the
// CPU's, but while the DMA itself holds the bus. HDMA due meanwhile is the caller's to
// rule out. Only cycles that look at nothing the clock changes may be counted from it.
SNES_INLINE unsigned snes_dmaBudget(const Snes* snes) {
  unsigned h = snes->hPos;
  if (!kFastPaths || !snes->inVblank || h >= snesShortLineEnd) return 0;
  return snes_budgetOf(snes, snes_quietEnd(snes, h, snes_budgetEnds(snes)) - h);
}

SNES_INLINE void snes_aheadStart(Snes* snes) {
  SnesAhead* k = &snes->ahead;
  k->budget = k->counted = snes_budgetRoom(snes);
  k->highRomCycles = snes->fastMem ? 6 : 8;
  k->cycleRow = snes->fastMem ? snesRegionPages : 0;
  k->last = snes->openBus;
}

// An access to the ROM at adr: in banks $80-$FF as long as the budget last found it.
SNES_INLINE unsigned snes_aheadRomCycles(const SnesAhead* k, uint32_t adr) {
  return adr >= 0x800000 ? k->highRomCycles : 8;
}

// Work RAM: banks $7E-$7F and its mirror below $2000 in banks $00-$3F and $80-$BF. True
// with the index into the array.
SNES_INLINE bool snes_wramIndex(uint32_t adr, uint32_t* index) {
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t offset = static_cast<uint16_t>(adr);
  if ((bank & 0xFE) == 0x7E) {
    *index = adr & 0x1FFFF;
    return true;
  }
  *index = offset;
  return !(bank & 0x40) && offset < 0x2000;
}

// The ROM of a LoROM cartridge, as snes_romIndex finds it there: true with the index.
SNES_INLINE bool snes_loRomIndex(const Cart* cart, uint32_t adr, uint32_t* index) {
  if (!(adr & 0x8000) || cart->type != cartLoRom || cart->romSize == 0) return false;
  *index = ((((adr >> 16) & 0x7Fu) << 15) | (adr & 0x7FFFu)) & (cart->romSize - 1);
  return true;
}

// The cartridge ROM where the console reads it without decoding the address further: true
// with the index into the image.
SNES_INLINE bool snes_romIndex(const Cart* cart, uint32_t adr, uint32_t* index) {
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t offset = static_cast<uint16_t>(adr);
  if (snes_loRomIndex(cart, adr, index)) return true;
  if (cart->romSize != 0 && cart->type == cartHiRom && ((bank & 0x40) | (offset & 0x8000))) {
    *index = (((bank & 0x3Fu) << 16) | offset) & (cart->romSize - 1);
    return true;
  }
  return false;
}

// The work-RAM or ROM byte at adr, `rom` set for the ROM, or null.
SNES_INLINE const uint8_t* snes_quietByte(const Snes* snes, uint32_t adr, bool* rom) {
  uint32_t i;
  if (snes_wramIndex(adr, &i)) return snes->ram + i;
  *rom = snes_romIndex(snes->cart, adr, &i);
  return *rom ? snes->cart->rom + i : nullptr;
}

// The byte of snes_quietByte by the page's region, and the cycles that an access to it takes
// from the budget as snes_aheadTakeAccess counts them: null where the address is decoded.
SNES_INLINE const uint8_t* snes_regionByte(const Snes* snes, uint32_t adr, unsigned* cycles) {
  unsigned page = (adr >> snesRegionShift) & (snesRegionPages - 1);
  const uint8_t* base = snes->regions.base[page];
  if (base == nullptr) return nullptr;
  *cycles = snes->regions.cycles[snes->ahead.cycleRow + page];
  return base + (adr & ((1u << snesRegionShift) - 1));
}

// An access to work RAM or the ROM by the page's region, taken from the budget: true with
// its byte in *src, or false having taken nothing where the budget does not hold it or the
// address is decoded (whose cycles no budget holds, so that one test finds both).
SNES_INLINE bool snes_regionTake(Snes* snes, uint32_t adr, const uint8_t** src) {
  static_assert(snesRegionDecoded > snesBudgetMost, "no budget holds a decoded page's cycles");
  unsigned page = (adr >> snesRegionShift) & (snesRegionPages - 1);
  if (!snes_aheadTake(&snes->ahead, snes->regions.cycles[snes->ahead.cycleRow + page])) return false;
  *src = snes->regions.base[page] + (adr & ((1u << snesRegionShift) - 1));
  return true;
}

// Two accesses to work RAM or the ROM that lie in one region page, taken from the budget at
// once: true with the bytes' places, or false having taken nothing where the budget does not
// hold both, the page is decoded or they lie in two pages.
SNES_INLINE bool snes_regionTakeTwo(Snes* snes, uint32_t adrl, uint32_t adrh, const uint8_t** low,
                                        const uint8_t** high) {
  static_assert(2u * snesRegionDecoded > snesBudgetMost, "no budget holds a decoded page's cycles");
  if ((adrl ^ adrh) >> snesRegionShift) return false;
  unsigned page = (adrl >> snesRegionShift) & (snesRegionPages - 1);
  if (!snes_aheadTake(&snes->ahead, 2u * snes->regions.cycles[snes->ahead.cycleRow + page])) return false;
  constexpr uint32_t within = (1u << snesRegionShift) - 1;
  const uint8_t* base = snes->regions.base[page];
  *low = base + (adrl & within);
  *high = base + (adrh & within);
  return true;
}

// A data access to work RAM or, with `rom`, to the ROM, taken from the budget.
SNES_INLINE bool snes_aheadTakeAccess(SnesAhead* k, uint32_t adr, bool rom) {
  return snes_aheadTake(k, rom ? snes_aheadRomCycles(k, adr) : 8);
}

// A CPU write to work RAM taken from the budget of cycles made ahead: true, or false having
// done nothing.
SNES_INLINE bool snes_aheadWrite(Snes* snes, uint32_t adr, uint8_t val) {
  uint32_t i;
  if (!snes_wramIndex(adr, &i) || !snes_aheadTake(&snes->ahead, 8)) return false;
  snes->ram[i] = val;
  snes->ahead.last = val;
  return true;
}

// Whether a CPU write to adr may enable HDMA: the one to $420C.
SNES_INLINE bool snes_hdmaEnableWrite(uint32_t adr) {
  return !((adr >> 16) & 0x40) && static_cast<uint16_t>(adr) == 0x420C;
}

// The quiet case of the bus cycle of a CPU access, its length by the address as
// accessTime gives it, within the room of snes_plainRoom. Of writes, only those to the fast
// area below $8000, which holds $420C, keep to the HDMA request.
SNES_INLINE bool snes_quietAccess(Snes* snes, uint32_t adr, bool write) {
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t offset = static_cast<uint16_t>(adr);
  if ((bank & 0x40) | (offset & 0x8000)) {
    return (snes->fastMem && bank >= 0x80) ? snes_quietSpan(snes, 6, true, true) : snes_quietSpan(snes, 8, true, true);
  }
  switch (snes_lowAccessTime[offset >> 8]) {
    case 6: return snes_quietSpan(snes, 6, !write, true);
    case 8: return snes_quietSpan(snes, 8, true, true);
    default: return snes_quietSpan(snes, 12, true, true);
  }
}

// The CPU's bus handlers where the budget no longer holds the cycle (out of line): from a
// new budget where one holds it, else through the console's bus.
uint8_t snes_readAhead(Snes* snes, uint32_t adr);
void snes_writeAhead(Snes* snes, uint32_t adr, uint8_t val);
void snes_idleAhead(Snes* snes, bool waiting);

// The CPU's bus handlers (snes_cpuRead, snes_cpuWrite, snes_cpuIdle), for code that reaches
// them inline, as the interpreter on the console does: the cycles of work RAM and the ROM
// and the idle cycles taken from the budget.
SNES_INLINE uint8_t snes_cpuReadOn(Snes* snes, uint32_t adr) {
  const uint8_t* src;
  if (snes_regionTake(snes, adr, &src)) {
    uint8_t val = *src;
    snes->ahead.last = val;
    return val;
  }
  return snes_readAhead(snes, adr);
}

SNES_INLINE void snes_cpuWriteOn(Snes* snes, uint32_t adr, uint8_t val) {
  if (!snes_aheadWrite(snes, adr, val)) snes_writeAhead(snes, adr, val);
}

SNES_INLINE void snes_cpuIdleOn(Snes* snes, bool waiting) {
  if (!waiting && snes_aheadTake(&snes->ahead, 6)) return;
  snes_idleAhead(snes, waiting);
}
