#pragma once
// Audio unit. (Minimal stand-in: the full unit replaces this file, keeping these calls.)

#include <cstdint>

#include "statehandler.h"

struct Snes;
struct Dsp;

struct Apu {
  Snes* snes;
  Dsp* dsp;
  uint8_t inPorts[6];
  uint8_t outPorts[4];
  uint64_t cycles;
};

Apu* apu_init(Snes* snes);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
int apu_runCycles(Apu* apu, int wantedCycles);
