#pragma once
// DMA controller: eight channels of general DMA (started by $420B, the CPU waits) and HDMA
// (a few bytes per visible line from tables). It has no clock of its own: the bus calls
// dma_handleDma at the start of every CPU bus cycle and the controller spends master
// cycles through snes_runCycles/snes_syncCycles.

#include <cstdint>

#include "statehandler.h"

struct Snes;

struct DmaChannel {
  uint8_t bAdr;
  uint16_t aAdr;
  uint8_t aBank;
  uint16_t size;  // DMA byte count (0 = 65536); indirect HDMA: the data address
  uint8_t indBank;
  uint16_t tableAdr;
  uint8_t repCount;
  uint8_t unusedByte;
  bool dmaActive;
  bool hdmaActive;
  uint8_t mode;
  bool fixed;
  bool decrement;
  bool unusedBit;
  bool indirect;
  bool fromB;
  bool doTransfer;
  bool terminated;
};

struct Dma {
  Snes* snes;
  DmaChannel channel[8];
  uint8_t dmaState;  // 0 idle, 1 started by $420B, 2 runs at the next bus cycle
  bool hdmaInitRequested;
  bool hdmaRunRequested;
  // The row of the bus's quiet limits for cycles that cannot enable HDMA: without the HDMA
  // request while no channel has HDMA enabled. Follows hdmaActive (but from a transfer across
  // the frame's end to the end of the frame's run); not part of the state.
  const uint16_t* quietEnd;
  const uint16_t* budgetEnd;  // the same row for the budget of cycles made ahead
  uint8_t hdmaOn;  // the channels with HDMA enabled, bit i for channel i; follows hdmaActive too
};

Dma* dma_init(Snes* snes);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_handleState(Dma* dma, StateHandler* sh);
uint8_t dma_read(Dma* dma, uint16_t adr);
void dma_write(Dma* dma, uint16_t adr, uint8_t val);
void dma_startDma(Dma* dma, uint8_t val, bool hdma);
void dma_handleDma(Dma* dma, int cpuCycles);
// A CPU bus cycle of cpuCycles master cycles that DMA or HDMA due takes the bus before:
// dma_handleDma, then the cycle's own master cycles, which the line's HDMA alone (the usual
// case) counts together with its own.
void dma_busCycle(Dma* dma, int cpuCycles);
// At the end of a frame's run: the quiet rows follow hdmaActive again (a transfer across the
// frame's end leaves them without their shortcut until then).
void dma_frameDone(Dma* dma);
