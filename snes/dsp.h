#pragma once
// S-DSP. (Minimal stand-in: the full unit replaces this file, keeping these calls and fields.)

#include <cstdint>

#include "statehandler.h"

struct Apu;

struct Dsp {
  Apu* apu;
  int16_t sampleBuffer[2048];  // ring of 1024 stereo pairs
  uint16_t sampleOffset;       // pairs written so far
};

Dsp* dsp_init(Apu* apu);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_handleState(Dsp* dsp, StateHandler* sh);
void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int samplesPerFrame);
