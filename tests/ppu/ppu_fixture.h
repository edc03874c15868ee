#pragma once
// A picture unit on a bare console record: the tests drive its registers directly.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ppu.h"
#include "snes.h"

class PpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
    ppu = ppu_init(snes);
    snes->ppu = ppu;
    ppu_reset(ppu);
  }
  void TearDown() override {
    ppu_free(ppu);
    std::free(snes);
  }

  void w(uint8_t adr, uint8_t val) { ppu_write(ppu, adr, val); }
  uint8_t r(uint8_t adr) { return ppu_read(ppu, adr); }
  // Two writes of a word to a register that takes its bytes one after the other.
  void w16(uint8_t adr, uint16_t val) {
    w(adr, val & 0xFF);
    w(adr, val >> 8);
  }
  void setVramAddress(uint16_t adr) {
    w(0x16, adr & 0xFF);
    w(0x17, adr >> 8);
  }
  void setCgram(int index, int red, int green, int blue) {
    ppu->cgram[index] = static_cast<uint16_t>(red | (green << 5) | (blue << 10));
  }
  // Every pixel of a tile (word address `adr`, `depth` bits) set to colour `c`.
  void solidTile(int adr, int depth, int c) {
    for (int row = 0; row < 8; row++) {
      for (int plane = 0; plane < depth; plane += 2) {
        uint16_t lo = (c >> plane) & 1 ? 0x00FF : 0, hi = (c >> (plane + 1)) & 1 ? 0xFF00 : 0;
        ppu->vram[(adr + row + plane * 4) & 0x7FFF] = lo | hi;
      }
    }
  }
  // 5-bit colour of output pixel `half` (0 left, 1 right) of console pixel x on the line.
  void outColor(int x, int line, int half, int* red, int* green, int* blue) {
    int row = ppu->evenFrame ? line - 1 : line + 238;
    const uint8_t* p = ppu->pixelBuffer + (row * 256 + x) * 8 + half * 4 + ppu->pixelOutputFormat;
    *blue = p[0] >> 3;
    *green = p[1] >> 3;
    *red = p[2] >> 3;
  }
  uint16_t outRgb(int x, int line, int half = 1) {
    int red, green, blue;
    outColor(x, line, half, &red, &green, &blue);
    return static_cast<uint16_t>(red | (green << 5) | (blue << 10));
  }

  Snes* snes;
  Ppu* ppu;
};

inline uint16_t rgb15(int red, int green, int blue) { return static_cast<uint16_t>(red | (green << 5) | (blue << 10)); }
