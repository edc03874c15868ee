#pragma once
// The entries that mkcode wrote into the random image: those the generator must compile
// (E) and those it must refuse (X), each as address and mode; the seed and the emulation-mode
// part of the random states the tests start those entries from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>

#include "cpu.h"

struct RcManifest {
  std::set<std::pair<uint32_t, int>> expect, refuse;
};

inline bool rc_readManifest(RcManifest* m) {
  FILE* f = std::fopen(RC_RANDOM_DIR "/manifest.txt", "r");
  if (!f) return false;
  char kind;
  unsigned addr;
  int mode;
  while (std::fscanf(f, " %c %x %d", &kind, &addr, &mode) == 3)
    (kind == 'E' ? m->expect : m->refuse).insert({addr, mode});
  std::fclose(f);
  return !m->expect.empty();
}

// S in page 1, often at its ends, where the 6502's pushes and pulls wrap and the 65816's
// leave the page; D often with DL = 0 in any page, where direct page wraps inside it.
inline void rc_emulationEdges(Cpu* c, std::mt19937& rng) {
  static const uint16_t ends[] = {0x0100, 0x0101, 0x0102, 0x01fd, 0x01fe, 0x01ff};
  c->sp = rng() % 2 ? ends[rng() % 6] : static_cast<uint16_t>(0x100 | (rng() & 0xff));
  if (rng() % 2) c->dp = static_cast<uint16_t>((rng() & 0xff) << 8);
}

// The seed of a test's random states: VLT_RANDOM_SEED (decimal or 0x hexadecimal) when it is
// set, else the test's own. Printed, so that the run of a failure can be repeated. False
// when the variable holds no 32-bit number.
inline bool rc_randomSeed(uint32_t fallback, uint32_t* seed) {
  const char* env = std::getenv("VLT_RANDOM_SEED");
  *seed = fallback;
  if (env && *env) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 0);
    if (*end != 0 || v > 0xffffffffu) return false;
    *seed = static_cast<uint32_t>(v);
  }
  std::printf("random states from seed %u (VLT_RANDOM_SEED=%u repeats them)\n", *seed, *seed);
  return true;
}
