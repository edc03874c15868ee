#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The number of a generator's --seed N, decimal or 0x hexadecimal: false, having said so on
// standard error, where it is not a 32-bit number.
inline bool parseSeed(const char* tool, const char* text, uint32_t* seed) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 0);
  if (*text == 0 || *end != 0 || v > 0xffffffffu) {
    std::fprintf(stderr, "%s: '%s' is not a seed (a 32-bit number)\n", tool, text);
    return false;
  }
  *seed = static_cast<uint32_t>(v);
  return true;
}
