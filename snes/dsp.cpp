#include "dsp.h"

#include <cstdlib>
#include <cstring>

Dsp* dsp_init(Apu* apu) {
  Dsp* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  dsp->apu = apu;
  return dsp;
}
void dsp_free(Dsp* dsp) { std::free(dsp); }
void dsp_reset(Dsp* dsp) {
  std::memset(dsp->sampleBuffer, 0, sizeof(dsp->sampleBuffer));
  dsp->sampleOffset = 0;
}
void dsp_handleState(Dsp*, StateHandler*) {}
void dsp_getSamples(Dsp*, int16_t* sampleData, int samplesPerFrame) {
  if (samplesPerFrame > 0) std::memset(sampleData, 0, samplesPerFrame * 4);
}
