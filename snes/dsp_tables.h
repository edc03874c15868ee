#pragma once
// Published hardware tables of the audio unit (data in dsp_tables.cpp).

#include <cstdint>

extern const int16_t dsp_gaussValues[512];
extern const uint16_t dsp_rateValues[32];
extern const uint16_t dsp_rateOffsets[32];
extern const uint8_t apu_bootRom[64];
