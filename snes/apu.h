#pragma once
// The audio unit: 64 KiB audio RAM, the SPC700's address space (I/O registers, boot ROM),
// three timers, the S-DSP and the four ports to the 65816. Every SPC700 bus operation is one
// audio clock; the console runs the unit lazily, paying a debt of clocks at port accesses
// and at the end of each frame.

#include <cstdint>

#include "statehandler.h"

struct Snes;
struct Spc;
struct Dsp;

struct Timer {
  uint8_t cycles;   // prescaler count-down; kept only in the state image (see Apu::timerReload)
  uint8_t divider;  // steps since the last counter increment
  uint8_t target;   // 0 acts as 256
  uint8_t counter;  // 4-bit output counter
  bool enabled;
};

// Not machine state: the short loop the SPC700 last jumped back into, and what one trip
// round it read, so that a loop that only polls can be run in bulk (see apu_runCycles).
constexpr int apu_loopReads = 32;
struct ApuLoop {
  uint16_t head;  // the address the last short backward jump went to
  int8_t seen;    // jumps back to head in a row; negative after a trip that could not repeat
  // The trip being recorded: the reads in order, and whether anything was written.
  int reads;
  bool wrote;
  uint16_t adr[apu_loopReads];
  uint8_t val[apu_loopReads];
};

struct Apu {
  Snes* snes;
  Spc* spc;
  Dsp* dsp;
  uint8_t ram[0x10000];
  bool romReadable;  // boot ROM visible at $FFC0-$FFFF
  uint8_t dspAdr;
  uint32_t cycles;  // audio clocks since reset (wraps)
  // [0..3]: what the 65816 last wrote to $2140-$2143, read at $F4-$F7; [4], [5]: $F8, $F9.
  uint8_t inPorts[6];
  // What the SPC700 last wrote to $F4-$F7, read by the 65816 at $2140-$2143; what each held
  // before, and the clock of that write: a 65816 read whose master cycle maps to that clock
  // or an earlier one (the unit having run ahead) still gets the value before.
  uint8_t outPorts[4];
  uint8_t outPortsBefore[4];
  uint32_t outPortClock[4];
  Timer timer[3];
  // Clock (a value of `cycles`) of each timer's next prescaler reload, so the prescalers need
  // no work on the clocks between. Timer::cycles is derived from it when a state is saved,
  // and it from Timer::cycles when one is loaded.
  uint32_t timerReload[3];
  uint32_t nextEvent;  // the next clock with work: an S-DSP write or a prescaler reload
  ApuLoop loop;
  // Not machine state: a 65816 write to port `pendingPort` (or -1) while the unit is brought
  // up to it, read by the SPC700 from the clock the write's master cycle maps to on.
  int8_t pendingPort;
  uint8_t pendingValue;
  uint32_t pendingClock;
};

Apu* apu_init(Snes* snes);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
// Runs whole SPC700 steps until at least `wantedCycles` clocks have passed; returns the
// clocks run (0 when wantedCycles <= 0).
int apu_runCycles(Apu* apu, int wantedCycles);
// A 65816 write of `val` to port `port` (0-3) at `wantedCycles` from the unit's clock: runs
// the unit as apu_runCycles does, the SPC700 reading the new value from that clock on.
int apu_runToPortWrite(Apu* apu, int wantedCycles, int port, uint8_t val);
// A 65816 read of port `port` at `wantedCycles` from the unit's clock (rounded down, and
// negative when the unit is ahead): runs the unit as apu_runCycles does and gives the value
// the SPC700's writes before that clock left.
uint8_t apu_runToPortRead(Apu* apu, int wantedCycles, int port, int* ran);

// The SPC700's view of memory, without clocking.
uint8_t apu_read(Apu* apu, uint16_t adr);
void apu_write(Apu* apu, uint16_t adr, uint8_t val);

// The SPC700's bus operations: one audio clock, then the access.
uint8_t apu_spcRead(void* mem, uint16_t adr);
void apu_spcWrite(void* mem, uint16_t adr, uint8_t val);
void apu_spcIdle(void* mem, bool waiting);
