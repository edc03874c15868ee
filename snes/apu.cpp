#include "apu.h"

#include <cstdlib>
#include <cstring>

#include "dsp.h"

Apu* apu_init(Snes* snes) {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  apu->snes = snes;
  apu->dsp = dsp_init(apu);
  return apu;
}
void apu_free(Apu* apu) {
  dsp_free(apu->dsp);
  std::free(apu);
}
void apu_reset(Apu* apu) {
  std::memset(apu->inPorts, 0, sizeof(apu->inPorts));
  std::memset(apu->outPorts, 0, sizeof(apu->outPorts));
  apu->cycles = 0;
  dsp_reset(apu->dsp);
}
void apu_handleState(Apu*, StateHandler*) {}
int apu_runCycles(Apu* apu, int wantedCycles) {
  if (wantedCycles <= 0) return 0;
  apu->cycles += wantedCycles;
  return wantedCycles;
}
