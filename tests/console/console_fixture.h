#pragma once
// A console under test, and crafted cartridge images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "snes.h"

// Button numbers of a standard pad: bit i of a port's state, the i-th bit shifted out.
namespace pad {
enum { B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R };
}

struct ConsoleTest : ::testing::Test {
  Snes* snes = nullptr;
  void SetUp() override {
    snes = snes_init();
    snes_reset(snes, true);
  }
  void TearDown() override { snes_free(snes); }

  // Put the clock at a position without running the events on the way.
  void at(int vPos, int hPos) {
    snes_settle(snes);
    snes->vPos = static_cast<uint16_t>(vPos);
    snes->hPos = static_cast<uint16_t>(hPos);
  }
  uint64_t cyclesOfRead(uint32_t adr) {
    uint64_t before = snes->cycles;
    snes_cpuRead(snes, adr);
    snes_settle(snes);
    return snes->cycles - before;
  }
  // Step the clock until `done` holds, 2 cycles at a time, or with CPU idle cycles (which
  // let DMA and HDMA take the bus); false when it never did.
  template <typename F>
  bool stepUntil(F done, bool idleCycles = false, uint64_t limit = 4000000) {
    for (uint64_t start = snes->cycles; snes->cycles - start < limit;) {
      snes_settle(snes);
      if (done()) return true;
      if (idleCycles) {
        snes_cpuIdle(snes, false);
      } else {
        snes_runCycles(snes, 2);
      }
    }
    snes_settle(snes);
    return done();
  }
  template <typename F>
  bool idleUntil(F done) { return stepUntil(done, true); }
};

// The fields of an internal cartridge header, as bytes at L+21 onwards.
struct HeaderSpec {
  std::string name = "VELTRANE TEST";
  uint8_t map = 0x20;  // speed 2, map mode 0
  uint8_t chips = 0x00;
  uint8_t romCode = 0x08;
  uint8_t ramCode = 0x00;
  uint8_t region = 0x01;
  bool goodChecksum = true;
  uint16_t resetVector = 0x8000;
  uint8_t firstOpcode = 0x78;  // SEI
};

// Writes a header at location L of the image, and the first opcode where the reset vector
// of that candidate points.
inline void putHeader(std::vector<uint8_t>& img, uint32_t L, const HeaderSpec& h) {
  for (int i = 0; i < 21; i++) img[L + i] = i < static_cast<int>(h.name.size()) ? h.name[i] : ' ';
  img[L + 21] = h.map;
  img[L + 22] = h.chips;
  img[L + 23] = h.romCode;
  img[L + 24] = h.ramCode;
  img[L + 25] = h.region;
  img[L + 26] = 0x01;
  img[L + 27] = 0x00;
  uint16_t checksum = 0x1234, complement = h.goodChecksum ? 0xEDCB : 0x0000;
  img[L + 28] = complement & 0xFF;
  img[L + 29] = complement >> 8;
  img[L + 30] = checksum & 0xFF;
  img[L + 31] = checksum >> 8;
  img[L + 60] = h.resetVector & 0xFF;
  img[L + 61] = h.resetVector >> 8;
  img[L + (h.resetVector & 0x7FFF) - 0x7FC0] = h.firstOpcode;
}

// An image whose bytes tell their own offset (so mapping tests can see where a read went).
inline std::vector<uint8_t> patternImage(size_t size) {
  std::vector<uint8_t> img(size);
  for (size_t i = 0; i < size; i++) img[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24));
  return img;
}
inline uint8_t patternByte(uint32_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)); }

// Loads an image, returning the loader's printed lines.
inline std::string loadCaptured(Snes* snes, const std::vector<uint8_t>& img, bool* ok) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  *ok = snes_loadRom(snes, img.data(), static_cast<int>(img.size()));
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
