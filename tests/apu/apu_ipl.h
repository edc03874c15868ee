#pragma once
// The 65816's side of the boot ROM's transfer protocol, played directly on the audio unit's
// ports (the console's bus is not involved), for tests that need a program in audio RAM.

#include <cstdint>
#include <vector>

#include "apu.h"

// Runs the audio unit in short slices until port 0 reads `val`; false after `limit` clocks.
inline bool apuWaitPort0(Apu* apu, uint8_t val, int limit = 200000) {
  for (int ran = 0; ran < limit; ran += apu_runCycles(apu, 16)) {
    if (apu->outPorts[0] == val) return true;
  }
  return false;
}

// Uploads `data` to `dest` through the boot ROM and starts it at `entry`.
inline bool apuIplUpload(Apu* apu, uint16_t dest, const std::vector<uint8_t>& data, uint16_t entry) {
  if (!apuWaitPort0(apu, 0xAA) || apu->outPorts[1] != 0xBB) return false;
  apu->inPorts[1] = 1;
  apu->inPorts[2] = dest & 0xFF;
  apu->inPorts[3] = dest >> 8;
  apu->inPorts[0] = 0xCC;
  if (!apuWaitPort0(apu, 0xCC)) return false;
  for (size_t i = 0; i < data.size(); i++) {
    apu->inPorts[1] = data[i];
    apu->inPorts[0] = i & 0xFF;
    if (!apuWaitPort0(apu, i & 0xFF)) return false;
  }
  uint8_t kick = (data.size() + 1) & 0xFF;
  apu->inPorts[1] = 0;
  apu->inPorts[2] = entry & 0xFF;
  apu->inPorts[3] = entry >> 8;
  apu->inPorts[0] = kick;
  return apuWaitPort0(apu, kick);
}
