#pragma once
// Audio unit. (Minimal stand-in: the full unit replaces this file, keeping these calls.)

#include <cstdint>

#include "statehandler.h"

struct Snes;

struct Apu {
  Snes* snes;
  uint8_t inPorts[6];
  uint8_t outPorts[4];
  uint64_t cycles;
};

Apu* apu_init(Snes* snes);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_handleState(Apu* apu, StateHandler* sh);
int apu_runCycles(Apu* apu, int wantedCycles);
// Stretches the last frame's samples to `count` stereo pairs (the S-DSP's call).
void apu_getSamples(Apu* apu, int16_t* samples, int count);
