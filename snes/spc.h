#pragma once
// The audio unit's SPC700 core. It owns no memory and no clock: every cycle of every
// instruction is exactly one call of one of its three bus operations, and the owner counts
// those calls as audio clocks (timers and the S-DSP run on them).

#include <cstdint>

#include "statehandler.h"

typedef uint8_t (*SpcReadHandler)(void* mem, uint16_t adr);
typedef void (*SpcWriteHandler)(void* mem, uint16_t adr, uint8_t val);
// One internal cycle; waiting is true only for the cycles of a stopped core.
typedef void (*SpcIdleHandler)(void* mem, bool waiting);

struct Spc {
  void* mem;
  SpcReadHandler read;
  SpcWriteHandler write;
  SpcIdleHandler idle;
  uint8_t a;
  uint8_t x;
  uint8_t y;
  uint8_t sp;  // the stack lives in page $01
  uint16_t pc;
  bool c;
  bool z;
  bool v;
  bool n;
  bool i;
  bool h;
  bool p;  // direct page is $01xx when set
  bool b;
  bool stopped;      // SLEEP or STOP ran; only a reset restarts the core
  bool resetWanted;  // the reset sequence runs at the next step
};

Spc* spc_init(void* mem, SpcReadHandler read, SpcWriteHandler write, SpcIdleHandler idle);
void spc_free(Spc* spc);
void spc_reset(Spc* spc, bool hard);
// One step: the reset sequence, one idle cycle of a stopped core, or one instruction.
void spc_runOpcode(Spc* spc);
void spc_handleState(Spc* spc, StateHandler* sh);

// Processor status byte, bit 7 to 0: n v p b h i z c.
uint8_t spc_getFlags(const Spc* spc);
void spc_setFlags(Spc* spc, uint8_t val);
