#include "apu.h"

#include <cstdlib>
#include <cstring>

Apu* apu_init(Snes* snes) {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  apu->snes = snes;
  return apu;
}
void apu_free(Apu* apu) { std::free(apu); }
void apu_reset(Apu* apu) {
  std::memset(apu->inPorts, 0, sizeof(apu->inPorts));
  std::memset(apu->outPorts, 0, sizeof(apu->outPorts));
  apu->cycles = 0;
}
void apu_handleState(Apu*, StateHandler*) {}
int apu_runCycles(Apu* apu, int wantedCycles) {
  if (wantedCycles <= 0) return 0;
  apu->cycles += wantedCycles;
  return wantedCycles;
}
void apu_getSamples(Apu*, int16_t* samples, int count) { std::memset(samples, 0, count * 4); }
