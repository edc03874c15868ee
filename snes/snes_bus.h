#pragma once
// The quiet case of a CPU bus cycle, shared by the console's bus handlers and by code that
// only ever runs on the console (the recompiled pages), which can then skip the handler
// call and, for instruction-stream bytes, the address decode.

#include <cstdint>

#include "dma.h"
#include "snes.h"

// Forced inline: callers pass constant addresses and rely on the decode folding away.
#if defined(__GNUC__)
#define SNES_BUS_INLINE __attribute__((always_inline)) inline
#else
#define SNES_BUS_INLINE inline
#endif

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

// Where a CPU bus cycle starting at a position must end at the latest for its steps to
// only count: before the next of the line-start events (0 and 16), the picture line at
// 512, the refresh at 535, the HDMA request at 1104 and the line end at 1360. 0 where no
// bus cycle can pass quietly. Past 1359 a cycle never does (the table ends there).
struct SnesQuietLimits {
  uint16_t end[1360];
  constexpr SnesQuietLimits() : end() {
    for (int h = 0; h < 1360; h++) {
      if (h <= 16) end[h] = 0;
      else if (h <= 512) end[h] = 512;
      else if (h <= 535) end[h] = 535;
      else if (h <= 1104) end[h] = 1104;
      else end[h] = 1359;
    }
  }
};
inline constexpr SnesQuietLimits snes_quietLimits;

// The quiet case of a CPU bus cycle of C (6, 8 or 12) master cycles: no DMA or HDMA
// waiting for the bus, the timer IRQ off and no event position inside, decided by one
// table look-up (as runTimed decides it for so short a cycle). Counts the cycle and
// returns true; otherwise returns false having changed nothing.
template <unsigned C>
SNES_BUS_INLINE bool snes_quietCycle(Snes* snes) {
  const Dma* dma = snes->dma;
  if (dma->dmaState | dma->hdmaInitRequested | dma->hdmaRunRequested) return false;
  unsigned h = snes->hPos;
  if ((snes->vIrqEnabled | snes->hIrqEnabled) || h >= 1360 || h + C > snes_quietLimits.end[h]) return false;
  const double step = snes->palTiming ? 2 * apuCyclesPerMasterPal : 2 * apuCyclesPerMaster;
  double debt = snes->apuCatchupCycles;
  for (unsigned i = 0; i < C; i += 2) debt += step;
  snes->apuCatchupCycles = debt;
  snes->cycles += C;
  snes->irqCondition = false;
  snes->autoJoyTimer = static_cast<uint16_t>(snes->autoJoyTimer > C ? snes->autoJoyTimer - C : 0);
  snes->hPos = static_cast<uint16_t>(h + C);
  return true;
}

// The quiet case of the bus cycle of a CPU access, its length by the address as
// accessTime gives it.
SNES_BUS_INLINE bool snes_quietAccess(Snes* snes, uint32_t adr) {
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t offset = static_cast<uint16_t>(adr);
  if ((bank & 0x40) | (offset & 0x8000)) {
    return (snes->fastMem && bank >= 0x80) ? snes_quietCycle<6>(snes) : snes_quietCycle<8>(snes);
  }
  switch (snes_lowAccessTime[offset >> 8]) {
    case 6: return snes_quietCycle<6>(snes);
    case 8: return snes_quietCycle<8>(snes);
    default: return snes_quietCycle<12>(snes);
  }
}
