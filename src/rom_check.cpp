/*
 * Reads an image file and accepts it by length alone; loadRom compares the CRC afterwards.
 */
#include "rom_check.h"

#include <cstdio>
#include <cstring>

bool rom_readImage(const char* path, uint8_t* buf, char* why, size_t n) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::snprintf(why, n, "can't open ROM: %s", path);
    return false;
  }
  size_t got = std::fread(buf, 1, kRomReadMax, f);
  std::fclose(f);
  // 2097152 bytes pass unmoved, 2097664 lose their first 512, and a longer file stops at 2097665
  // and is refused.
  if (rom_copierBytes(got)) {
    // Source and destination overlap.
    std::memmove(buf, buf + kCopierHeader, kRomSize);
  } else if (got != (size_t)kRomSize) {
    std::snprintf(why, n, "%s is not the Veltrane (USA) version 1.1 ROM", path);
    return false;
  }
  return true;
}
