#pragma once
// The entries that mkcode wrote into the random image: those the generator must compile
// (E) and those it must refuse (X), each as address and mode.

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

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
