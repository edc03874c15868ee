#include "dma.h"

#include <bit>
#include <cstdlib>

#include "plain.h"
#include "ppu.h"
#include "snes.h"
#include "snes_bus.h"
#include "snes_clock.h"

// Bytes per HDMA unit, and the B-address offset of each byte of a unit, by transfer mode.
static const int transferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
static const uint8_t bAdrOffsets[8][4] = {
  {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
  {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

static bool anyHdmaActive(const Dma* dma) { return dma->hdmaOn != 0; }

// The plain build's look at the channels one by one, where the fast paths keep a mask or find
// them on the way: those with HDMA enabled, and those among them whose table has not ended.
static unsigned enabledChannels(const Dma* dma) {
  unsigned on = 0;
  for (unsigned i = 0; i < 8; i++) on |= static_cast<unsigned>(dma->channel[i].hdmaActive) << i;
  return on;
}
static unsigned liveChannels(const Dma* dma, unsigned enabled) {
  unsigned live = 0;
  for (unsigned i = 0; i < 8; i++) {
    if ((enabled >> i & 1) && !dma->channel[i].terminated) live |= 1u << i;
  }
  return live;
}

// After any change of hdmaActive: the mask of it, and the quiet rows that follow it.
static void setQuietEnd(Dma* dma) {
  dma->hdmaOn = static_cast<uint8_t>(enabledChannels(dma));
  int row = anyHdmaActive(dma) ? 0 : 1;
  dma->quietEnd = snes_quietLimits.end[row];
  dma->budgetEnd = snes_quietLimits.end[row | 2];
}

Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  dma->snes = snes;
  setQuietEnd(dma);
  return dma;
}

void dma_free(Dma* dma) { std::free(dma); }

void dma_reset(Dma* dma) {
  for (DmaChannel& ch : dma->channel) {
    ch.bAdr = ch.aBank = ch.indBank = ch.repCount = ch.unusedByte = 0xFF;
    ch.aAdr = ch.size = ch.tableAdr = 0xFFFF;
    ch.mode = 7;
    ch.fixed = ch.decrement = ch.unusedBit = ch.indirect = ch.fromB = true;
    ch.dmaActive = ch.hdmaActive = ch.doTransfer = ch.terminated = false;
  }
  dma->dmaState = 0;
  dma->hdmaInitRequested = false;
  dma->hdmaRunRequested = false;
  setQuietEnd(dma);
}

void dma_handleState(Dma* dma, StateHandler* sh) {
  sh->block = "dma";
  sh_handleBools(sh, {&dma->hdmaInitRequested, &dma->hdmaRunRequested});
  sh_handleBytes(sh, {&dma->dmaState});
  sh_range(sh, &dma->dmaState, 0, 2);
  for (DmaChannel& ch : dma->channel) {
    sh_handleBools(sh, {&ch.dmaActive, &ch.hdmaActive, &ch.fixed, &ch.decrement, &ch.indirect,
                        &ch.fromB, &ch.unusedBit, &ch.doTransfer, &ch.terminated});
    sh_handleBytes(sh, {&ch.bAdr, &ch.aBank, &ch.indBank, &ch.repCount, &ch.unusedByte, &ch.mode});
    sh_handleWords(sh, {&ch.aAdr, &ch.size, &ch.tableAdr});
    ch.mode &= 7;  // indexes the unit tables; an image from elsewhere must not pass them
    sh_masked(sh, &ch.mode, 7);
  }
  setQuietEnd(dma);
}

uint8_t dma_read(Dma* dma, uint16_t adr) {
  const DmaChannel& ch = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      return static_cast<uint8_t>(ch.mode | (ch.fixed << 3) | (ch.decrement << 4) | (ch.unusedBit << 5) |
                                  (ch.indirect << 6) | (ch.fromB << 7));
    case 0x1: return ch.bAdr;
    case 0x2: return ch.aAdr & 0xFF;
    case 0x3: return ch.aAdr >> 8;
    case 0x4: return ch.aBank;
    case 0x5: return ch.size & 0xFF;
    case 0x6: return ch.size >> 8;
    case 0x7: return ch.indBank;
    case 0x8: return ch.tableAdr & 0xFF;
    case 0x9: return ch.tableAdr >> 8;
    case 0xA: return ch.repCount;
    case 0xB:
    case 0xF: return ch.unusedByte;
    default: return dma->snes->openBus;
  }
}

static inline void setLow(uint16_t& w, uint8_t val) { w = static_cast<uint16_t>((w & 0xFF00) | val); }
static inline void setHigh(uint16_t& w, uint8_t val) { w = static_cast<uint16_t>((w & 0x00FF) | (val << 8)); }

void dma_write(Dma* dma, uint16_t adr, uint8_t val) {
  DmaChannel& ch = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      ch.mode = val & 7;
      ch.fixed = val & 0x08;
      ch.decrement = val & 0x10;
      ch.unusedBit = val & 0x20;
      ch.indirect = val & 0x40;
      ch.fromB = val & 0x80;
      break;
    case 0x1: ch.bAdr = val; break;
    case 0x2: setLow(ch.aAdr, val); break;
    case 0x3: setHigh(ch.aAdr, val); break;
    case 0x4: ch.aBank = val; break;
    case 0x5: setLow(ch.size, val); break;
    case 0x6: setHigh(ch.size, val); break;
    case 0x7: ch.indBank = val; break;
    case 0x8: setLow(ch.tableAdr, val); break;
    case 0x9: setHigh(ch.tableAdr, val); break;
    case 0xA: ch.repCount = val; break;
    case 0xB:
    case 0xF: ch.unusedByte = val; break;
    default: break;
  }
}

void dma_startDma(Dma* dma, uint8_t val, bool hdma) {
  for (int i = 0; i < 8; i++) {
    bool on = (val >> i) & 1;
    if (hdma) {
      dma->channel[i].hdmaActive = on;
    } else {
      dma->channel[i].dmaActive = on;
    }
  }
  // Writing 0 cancels a start that has not run yet.
  if (!hdma) dma->dmaState = val != 0 ? 1 : 0;
  if (hdma) setQuietEnd(dma);
}

static inline bool isSystemBank(uint8_t bank) { return (bank & 0x40) == 0; }

// An A-bus read as snes_read makes it, its value left on the open bus: work RAM and the
// ROM without a call, found by the page's region as the CPU's read finds them.
static inline uint8_t readA(Snes* snes, uint32_t a) {
  if constexpr (!kFastPaths) return snes_read(snes, a);
  snes_aheadSync(snes);
  unsigned cycles;
  const uint8_t* src = snes_regionByte(snes, a, &cycles);
  if (src == nullptr) return snes_read(snes, a);
  uint8_t val = *src;
  snes->openBus = val;
  return val;
}

// One byte between the A bus and the B bus. Some pairs cannot meet on the real buses: the
// work-RAM port cannot address work RAM, and DMA cannot reach the B bus or its own
// registers through the A bus. There the open-bus value takes the place of the missing side.
static void transferByte(Dma* dma, uint16_t aAdr, uint8_t aBank, uint8_t bAdr, bool fromB) {
  Snes* snes = dma->snes;
  bool bValid = !(bAdr == 0x80 && (aBank == 0x7E || aBank == 0x7F || (isSystemBank(aBank) && aAdr < 0x2000)));
  bool aValid = !(isSystemBank(aBank) && ((aAdr >= 0x2100 && aAdr < 0x2200) || aAdr == 0x420B || aAdr == 0x420C ||
                                          (aAdr >= 0x4300 && aAdr < 0x4380)));
  uint32_t a = (static_cast<uint32_t>(aBank) << 16) | aAdr;
  if (fromB) {
    uint8_t val = bValid ? snes_readBBus(snes, bAdr) : snes->openBus;
    if (aValid) snes_write(snes, a, val);
  } else {
    uint8_t val = aValid ? readA(snes, a) : snes->openBus;
    if (bValid) snes_writeBBus(snes, bAdr, val);
  }
}

// The usual byte of HDMA, from work RAM or the ROM to the picture unit, as transferByte
// makes it: both sides valid, nothing the clock changes looked at. False, having done
// nothing, where the A address is elsewhere.
static inline bool writePictureUnit(Snes* snes, uint8_t aBank, uint16_t aAdr, uint8_t bAdr) {
  unsigned cycles;
  const uint8_t* src = snes_regionByte(snes, (static_cast<uint32_t>(aBank) << 16) | aAdr, &cycles);
  if (src == nullptr) return false;
  snes_aheadSync(snes);
  uint8_t val = *src;
  snes->openBus = val;
  ppu_write(snes->ppu, bAdr, val);
  return true;
}

// Out of line: the frame's set-up and a table's new address use it, seldom.
[[gnu::noinline]] static uint8_t readTable(Dma* dma, uint8_t bank, uint16_t& adr) {
  uint8_t val = readA(dma->snes, (static_cast<uint32_t>(bank) << 16) | adr);
  adr++;
  return val;
}

// A-bus reads that look at nothing the clock changes between its events: memory, not the
// I/O area of banks $00-$3F/$80-$BF.
static inline bool clockFreeRead(uint8_t aBank, uint16_t aAdr) {
  return !(isSystemBank(aBank) && aAdr >= 0x2000 && aAdr < 0x6000);
}

// The same for a byte from the A bus to the B bus, written to the picture unit or the
// work-RAM port (not to the audio unit, which is caught up to the clock first).
static inline bool clockFree(uint8_t aBank, uint16_t aAdr, uint8_t bAdr, bool fromB) {
  return !fromB && clockFreeRead(aBank, aAdr) && (bAdr < 0x40 || bAdr >= 0x80);
}

// The controller's cycles made ahead of the clock: while they fit in its quiet room (they
// reach no event) they are only added up, the accesses between them made first where they
// look at nothing the clock changes, and counted in one go before any other access and at
// the end. Counting them one run after another or at once leaves the clock alike.
// `found` tells that nothing but these cycles has reached the console since the room was
// found: the cycles then fit in the clock's quiet room as it is, and only count. After an
// access that may look at the clock (and may move the room, as a write to the timer does)
// snes_runCycles looks at the room again.
struct DmaAhead {
  Snes* snes;
  unsigned room;
  unsigned pending;
  bool found;
};

// The room, none in a plain build: there every cycle goes to the clock as it comes.
static unsigned aheadRoom(Snes* snes) { return kFastPaths ? snes_clockRoom(snes) : 0; }

static DmaAhead aheadStart(Snes* snes) { return DmaAhead{snes, aheadRoom(snes), 0, true}; }

// Out of line: a run of the controller counts its cycles once or a few times, and its
// loops stay short.
[[gnu::noinline]] static void aheadFlush(DmaAhead& k) {
  if (k.pending == 0) return;
  if (k.found && k.pending % 2 == 0) {  // as snes_runCycles counts them
    snes_aheadSync(k.snes);
    snes_addApuSteps(k.snes, k.pending / 2);
    snes_countQuiet(k.snes, k.pending);
  } else {
    snes_runCycles(k.snes, static_cast<int>(k.pending));
  }
  k.room -= k.pending;  // the room ends where it did
  k.pending = 0;
}

// aheadFlush at the end of a run, where the cycles' usual case (found, an even count)
// needs no call.
static inline void aheadFinish(DmaAhead& k) {
  if (k.found && k.pending != 0 && k.pending % 2 == 0) {
    snes_aheadSync(k.snes);
    snes_addApuSteps(k.snes, k.pending / 2);
    snes_countQuiet(k.snes, k.pending);
    k.pending = 0;
    return;
  }
  aheadFlush(k);
}

// Cycles that do not fit in the room: the clock runs them, and the room is found anew.
[[gnu::noinline]] static void aheadRunOut(DmaAhead& k, unsigned cycles) {
  aheadFlush(k);
  snes_runCycles(k.snes, static_cast<int>(cycles));
  k.room = aheadRoom(k.snes);
  k.found = true;
}

static inline void aheadRun(DmaAhead& k, unsigned cycles) {
  if constexpr (!kFastPaths) return snes_runCycles(k.snes, static_cast<int>(cycles));
  if (k.pending + cycles <= k.room) {
    k.pending += cycles;
    return;
  }
  aheadRunOut(k, cycles);
}

// snes_syncRun for the controller's own runs, without its call: each starts on its unit of
// 8 cycles and ends on the CPU's cycle a few hundred cycles on, which a division of 32 bits
// finds (one of 64 bits is slow).
static inline unsigned syncRun(Snes* snes, bool start, int syncCycles, unsigned ahead) {
  uint64_t now = snes->cycles + ahead;
  if (start && syncCycles == 8) {
    snes->syncCycle = now;
    return 8 - static_cast<unsigned>(now & 7);
  }
  uint64_t count = now - snes->syncCycle;
  if (start || syncCycles <= 0 || count > UINT32_MAX) [[unlikely]] return snes_syncRun(snes, start, syncCycles, ahead);
  unsigned length = static_cast<unsigned>(syncCycles);
  return length - static_cast<unsigned>(count) % length;
}

// The run of snes_syncCycles, made ahead too.
static inline void aheadSync(DmaAhead& k, bool start, int syncCycles) {
  if constexpr (!kFastPaths) return snes_syncCycles(k.snes, start, syncCycles);
  aheadRun(k, syncRun(k.snes, start, syncCycles, k.pending));
}

// Before an access that may look at the clock.
static inline void aheadAccess(DmaAhead& k, bool free) {
  if (free) return;
  aheadFlush(k);
  k.found = false;
}

[[gnu::cold]] static void initHdma(Dma* dma, bool doSync, int cpuCycles) {
  Snes* snes = dma->snes;
  if (doSync) snes_syncCycles(snes, true, 8);
  snes_runCycles(snes, 8);
  for (DmaChannel& ch : dma->channel) {
    if (!ch.hdmaActive) continue;
    ch.dmaActive = false;
    snes_runCycles(snes, 8);
    ch.tableAdr = ch.aAdr;
    ch.repCount = readTable(dma, ch.aBank, ch.tableAdr);
    if (ch.repCount == 0) ch.terminated = true;
    if (ch.indirect) {
      snes_runCycles(snes, 8);
      setLow(ch.size, readTable(dma, ch.aBank, ch.tableAdr));
      snes_runCycles(snes, 8);
      setHigh(ch.size, readTable(dma, ch.aBank, ch.tableAdr));
    }
    ch.doTransfer = true;
  }
  if (doSync) snes_syncCycles(snes, false, cpuCycles);
}

// The line's HDMA, and then `after` master cycles of the CPU's bus cycle that waited for it,
// counted with the controller's where they fit in its room.
static void doHdma(Dma* dma, bool doSync, int cpuCycles, unsigned after = 0) {
  Snes* snes = dma->snes;
  dma->hdmaRunRequested = false;
  // The line's work visits only the channels it concerns, in channel order.
  unsigned active = kFastPaths ? dma->hdmaOn : enabledChannels(dma);
  if (active == 0) {
    if (after != 0) snes_runCycles(snes, static_cast<int>(after));
    return;
  }
  DmaAhead k = aheadStart(snes);
  if (doSync) aheadSync(k, true, 8);
  // The overhead is spent even when every enabled channel has terminated.
  aheadRun(k, 8);
  // The transfers, and the channels whose table has not ended (live) found on the way
  // (plain: beforehand, in a loop of their own).
  unsigned live = 0;
  if constexpr (!kFastPaths) live = liveChannels(dma, active);
  for (unsigned m = active; m != 0; m &= m - 1) {
    unsigned i = static_cast<unsigned>(std::countr_zero(m));
    DmaChannel& ch = dma->channel[i];
    ch.dmaActive = false;
    if (ch.terminated) continue;
    if constexpr (kFastPaths) live |= 1u << i;
    if (!ch.doTransfer) continue;
    uint16_t& adr = ch.indirect ? ch.size : ch.tableAdr;
    uint8_t bank = ch.indirect ? ch.indBank : ch.aBank;
    for (int j = 0; j < transferLength[ch.mode]; j++) {
      aheadRun(k, 8);
      uint8_t b = static_cast<uint8_t>(ch.bAdr + bAdrOffsets[ch.mode][j]);
      if (kFastPaths && !ch.fromB && b < 0x40 && writePictureUnit(snes, bank, adr, b)) {
        adr++;
        continue;
      }
      aheadAccess(k, clockFree(bank, adr, b, ch.fromB));
      transferByte(dma, adr++, bank, b, ch.fromB);
    }
  }
  unsigned lastActive = live != 0 ? 31 - static_cast<unsigned>(std::countl_zero(live)) : 0;
  for (unsigned m = live; m != 0; m &= m - 1) {
    unsigned i = static_cast<unsigned>(std::countr_zero(m));
    DmaChannel& ch = dma->channel[i];
    ch.repCount--;
    ch.doTransfer = ch.repCount & 0x80;
    aheadRun(k, 8);
    // The next line count is read on every line, whether it is used or not.
    aheadAccess(k, clockFreeRead(ch.aBank, ch.tableAdr));
    uint8_t val = readA(snes, (static_cast<uint32_t>(ch.aBank) << 16) | ch.tableAdr);
    if ((ch.repCount & 0x7F) != 0) continue;
    ch.tableAdr++;
    ch.repCount = val;
    if (ch.indirect) {
      // The last active channel ending its table skips the low byte of the address.
      if (val == 0 && i == lastActive) {
        setLow(ch.size, 0);
      } else {
        aheadRun(k, 8);
        aheadAccess(k, clockFreeRead(ch.aBank, ch.tableAdr));
        setLow(ch.size, readTable(dma, ch.aBank, ch.tableAdr));
      }
      aheadRun(k, 8);
      aheadAccess(k, clockFreeRead(ch.aBank, ch.tableAdr));
      setHigh(ch.size, readTable(dma, ch.aBank, ch.tableAdr));
    }
    if (ch.repCount == 0) ch.terminated = true;
    ch.doTransfer = true;
  }
  if (doSync) aheadSync(k, false, cpuCycles);
  if (after != 0) aheadRun(k, after);
  aheadFinish(k);
}

[[gnu::cold]] static void startFrameHdma(Dma* dma, bool doSync, int cpuCycles) {
  dma->hdmaInitRequested = false;
  for (DmaChannel& ch : dma->channel) {
    ch.doTransfer = false;
    ch.terminated = false;
  }
  if (anyHdmaActive(dma)) initHdma(dma, doSync, cpuCycles);
}

// A wait unit of a general DMA: HDMA due meanwhile runs first, between two bytes.
static void waitCycle(Dma* dma, DmaAhead& k) {
  if (dma->hdmaInitRequested | dma->hdmaRunRequested) {
    aheadFlush(k);
    if (dma->hdmaInitRequested) startFrameHdma(dma, false, 0);
    if (dma->hdmaRunRequested) doHdma(dma, false, 0);
    k.room = aheadRoom(dma->snes);
    k.found = true;
  }
  aheadRun(k, 8);
}

// The channel's next byte of a general DMA, and its unit position i moved on.
static void transferNext(Dma* dma, DmaAhead& k, DmaChannel& ch, int& i) {
  uint8_t b = static_cast<uint8_t>(ch.bAdr + bAdrOffsets[ch.mode][i]);
  aheadAccess(k, clockFree(ch.aBank, ch.aAdr, b, ch.fromB));
  transferByte(dma, ch.aAdr, ch.aBank, b, ch.fromB);
  if (!ch.fixed) ch.aAdr = static_cast<uint16_t>(ch.decrement ? ch.aAdr - 1 : ch.aAdr + 1);
  ch.size--;
  if (ch.size == 0) ch.dmaActive = false;
  i = (i + 1) & 3;
}

// The 16-bit window of addresses around aAdr in its bank that read as work RAM (wram set)
// or as the ROM, each through one decode (snes_quietByte), with the address moved on by
// step (0, 1 or -1): how many bytes from aAdr on lie in it, 0 where aAdr lies in neither.
static unsigned quietWindow(const Snes* snes, uint8_t aBank, uint16_t aAdr, int step, bool* wram) {
  uint32_t a = (static_cast<uint32_t>(aBank) << 16) | aAdr;
  uint32_t i;
  unsigned lo, hi;
  if (snes_wramIndex(a, &i)) {
    *wram = true;
    lo = 0;
    hi = (aBank & 0xFE) == 0x7E ? 0x10000 : 0x2000;
  } else if (snes_romIndex(snes->cart, a, &i)) {
    *wram = false;
    lo = aAdr & 0x8000;
    hi = lo + 0x8000;
  } else {
    return 0;
  }
  if (step == 0) return 0x10000;
  return step > 0 ? hi - aAdr : aAdr - lo + 1;
}

// How a run of a unit's B addresses is written at once: to a port of ppu_writeRun, whose
// mode writes all its bytes to the one B address; to the VRAM port, whose unit addresses
// both of its bytes (ppu_writeVramUnits, `highs` the bytes of a unit to $2119); to the
// work-RAM port from outside work RAM; or byte by byte.
enum DmaRunKind : uint8_t { dmaRunBytes, dmaRunBlock, dmaRunVram, dmaRunRamPort };

static DmaRunKind runKind(uint8_t bAdr, const uint8_t* offsets, bool wram, unsigned* highs) {
  bool one = (offsets[1] | offsets[2] | offsets[3]) == 0;
  if (one && (bAdr == 0x04 || bAdr == 0x22)) return dmaRunBlock;
  if (one && bAdr == 0x80 && !wram) return dmaRunRamPort;
  *highs = 0;
  for (unsigned j = 0; j < 4; j++) {
    uint8_t b = static_cast<uint8_t>(bAdr + offsets[j]);
    if ((b & 0xFE) != 0x18) return dmaRunBytes;
    *highs |= static_cast<unsigned>(b & 1) << j;
  }
  return dmaRunVram;
}

// The first of N bytes of a quiet window, step apart from aAdr on, where they lie one after
// another in memory; null where the ROM's mirroring breaks them up.
static const uint8_t* runSource(const Snes* snes, const uint8_t* ram, uint32_t bank, uint16_t aAdr, int step,
                                unsigned n) {
  uint16_t lastAdr = static_cast<uint16_t>(aAdr + step * static_cast<int>(n - 1));
  if (ram != nullptr) return ram + aAdr;
  bool rom;
  const uint8_t* first = snes_quietByte(snes, bank | aAdr, &rom);
  const uint8_t* last = snes_quietByte(snes, bank | lastAdr, &rom);
  return last == first + step * static_cast<int>(n - 1) ? first : nullptr;
}

// The N bytes of transferQuiet written at once by the run's kind, the last left on the open
// bus as the byte-by-byte reads leave it. False, having done nothing, where they must go
// byte by byte.
static bool writeRun(Snes* snes, DmaRunKind kind, unsigned highs, uint8_t bAdr, unsigned unit, const uint8_t* ram,
                     uint32_t bank, uint16_t aAdr, int step, unsigned n) {
  if (kind == dmaRunBytes) return false;
  const uint8_t* first = runSource(snes, ram, bank, aAdr, step, n);
  if (first == nullptr) return false;
  switch (kind) {
    case dmaRunBlock: ppu_writeRun(snes->ppu, bAdr, first, step, n); break;
    case dmaRunVram: ppu_writeVramUnits(snes->ppu, first, step, n, highs, unit); break;
    default: snes_writeRamPortRun(snes, first, step, n); break;
  }
  snes->openBus = first[step * static_cast<int>(n - 1)];
  return true;
}

// Where the room of the cycles made ahead ends before the bytes do in vertical blank, where
// nothing is drawn: the budget across the lines that follow (snes_dmaBudget), with the
// cycles made ahead counted first, when it holds more. True, with the bytes it holds. Only
// for the memories' ports: a register's write may look at the line it comes on (the mosaic's
// start line), which the bytes written before their cycles are counted would not see.
static bool budgetAcross(DmaAhead& k, unsigned want, unsigned* fit) {
  if (!k.snes->inVblank) return false;
  aheadFlush(k);
  unsigned budget = snes_dmaBudget(k.snes) / 8;
  if (budget <= *fit) return false;
  *fit = budget < want ? budget : want;
  return true;
}

// The bytes of a general DMA that follow one another without anything the clock must see:
// from work RAM or the ROM to the picture unit or the work-RAM port, their wait cycles
// within the room made ahead (in vertical blank within the budget across the lines that
// follow) and no HDMA due. They do what waitCycle and transferNext do byte by byte, with
// the decode of both buses found once: the same reads, writes, open-bus value and cycles.
static void transferQuiet(Dma* dma, DmaAhead& k, DmaChannel& ch, int& i) {
  if (ch.fromB || (dma->hdmaInitRequested | dma->hdmaRunRequested)) return;
  Snes* snes = dma->snes;
  const uint8_t* offsets = bAdrOffsets[ch.mode];
  for (int j = 0; j < 4; j++) {
    uint8_t b = static_cast<uint8_t>(ch.bAdr + offsets[j]);
    if (b >= 0x40 && b < 0x80) return;  // the audio unit is caught up to the clock first
  }
  int step = ch.fixed ? 0 : ch.decrement ? -1 : 1;
  bool wram = false;
  unsigned n = quietWindow(snes, ch.aBank, ch.aAdr, step, &wram);
  unsigned left = ch.size == 0 ? 0x10000 : ch.size;
  if (left < n) n = left;
  unsigned fit = (k.room - k.pending) / 8;
  uint32_t bank = static_cast<uint32_t>(ch.aBank) << 16;
  unsigned highs = 0;
  DmaRunKind kind = runKind(ch.bAdr, offsets, wram, &highs);
  bool across = n > fit && kind != dmaRunBytes && budgetAcross(k, n, &fit);
  if (fit < n) n = fit;
  if (n == 0) return;
  snes_settle(snes);
  if (!across) k.pending += 8 * n;
  Ppu* ppu = snes->ppu;
  // Work RAM reads as one array across the window.
  const uint8_t* ram = wram ? snes->ram + (bank == 0x7F0000 ? 0x10000 : 0) : nullptr;
  uint16_t a = ch.aAdr;
  unsigned unit = static_cast<unsigned>(i);
  if (writeRun(snes, kind, highs, ch.bAdr, unit, ram, bank, a, step, n)) {
    a = static_cast<uint16_t>(a + step * static_cast<int>(n));
    unit = (unit + n) & 3;
  } else {
    for (unsigned m = 0; m < n; m++) {
      bool rom;
      uint8_t val = ram ? ram[a] : *snes_quietByte(snes, bank | a, &rom);
      snes->openBus = val;
      uint8_t b = static_cast<uint8_t>(ch.bAdr + offsets[unit]);
      if (b < 0x40) {
        ppu_write(ppu, b, val);
      } else if (!(b == 0x80 && wram)) {  // the work-RAM port cannot address work RAM
        snes_writeBBus(snes, b, val);
      }
      a = static_cast<uint16_t>(a + step);
      unit = (unit + 1) & 3;
    }
  }
  ch.aAdr = a;
  ch.size = static_cast<uint16_t>(ch.size - n);
  i = static_cast<int>(unit);
  if (ch.size == 0) ch.dmaActive = false;
  if (across) {
    // Counted as the budget's accesses are, and the room found anew from where they end.
    snes_countBudget(snes, 8 * n);
    k.room = aheadRoom(snes);
    k.found = true;
  }
}

static void doDma(Dma* dma, int cpuCycles) {
  Snes* snes = dma->snes;
  uint32_t frame = snes->frames;
  DmaAhead k = aheadStart(snes);
  aheadSync(k, true, 8);
  waitCycle(dma, k);
  for (DmaChannel& ch : dma->channel) {
    if (!ch.dmaActive) continue;
    waitCycle(dma, k);
    int i = 0;
    while (ch.dmaActive) {
      waitCycle(dma, k);
      transferNext(dma, k, ch, i);
      if (kFastPaths && ch.dmaActive) transferQuiet(dma, k, ch, i);
    }
  }
  aheadSync(k, false, cpuCycles);
  aheadFlush(k);
  dma->dmaState = 0;
  // A transfer that ran across the frame's end leaves the frame to end with the CPU's
  // instruction, wherever that lies. Its bus cycles then make each HDMA request they pass,
  // as the clock's steps do, so that a frame that ends just past one holds it as they leave
  // it (dma_frameDone returns to the quiet rows).
  if (kFastPaths && snes->frames != frame) {
    dma->quietEnd = snes_quietLimits.end[0];
    dma->budgetEnd = snes_quietLimits.end[2];
  }
}

void dma_frameDone(Dma* dma) {
  if (kFastPaths) setQuietEnd(dma);
}

void dma_handleDma(Dma* dma, int cpuCycles) {
  int s = dma->dmaState;
  if (s != 2) {
    if (dma->hdmaInitRequested) {
      startFrameHdma(dma, true, cpuCycles);
      s = dma->dmaState;
    }
    if (s != 2 && dma->hdmaRunRequested) {
      doHdma(dma, true, cpuCycles);
      s = dma->dmaState;
    }
    if (s == 1) dma->dmaState = 2;
    if (s != 2) return;
  }
  doDma(dma, cpuCycles);
}

void dma_busCycle(Dma* dma, int cpuCycles) {
  if (kFastPaths && dma->dmaState == 0 && !dma->hdmaInitRequested && dma->hdmaRunRequested) {
    doHdma(dma, true, cpuCycles, static_cast<unsigned>(cpuCycles));
    return;
  }
  dma_handleDma(dma, cpuCycles);
  snes_runCycles(dma->snes, cpuCycles);
}
