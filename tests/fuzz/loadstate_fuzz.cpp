// Arbitrary bytes into snes_loadState, then one frame of whatever the console became, which
// must stay within a frame's length. With VLT_FUZZ_SEED=FILE set at start-up, the target
// first writes a valid image of its console there, the seed that the mutations start from.
// Most mutations set fields of the image, found from the state functions' own layout, to
// the edges of their ranges and beyond, a few at a time, so that combinations of values no
// single field reaches are tried; the rest are the fuzzer's own byte mutations.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "snes.h"
#include "statehandler.h"

namespace {

// A 32 KiB LoROM cartridge with 8 KiB battery RAM whose program turns the display on,
// enables NMI and the joypad read, then loops: count, read an audio port, write battery
// RAM, wait for the NMI.
std::vector<uint8_t> makeRom() {
  std::vector<uint8_t> rom(0x8000, 0);
  const uint8_t code[] = {
      0x78, 0x18, 0xFB,              // SEI; CLC; XCE
      0xE2, 0x20,                    // SEP #$20
      0xA9, 0x0F, 0x8D, 0x00, 0x21,  // LDA #$0F; STA $2100
      0xA9, 0x01, 0x8D, 0x05, 0x21,  // LDA #$01; STA $2105
      0xA9, 0x81, 0x8D, 0x00, 0x42,  // LDA #$81; STA $4200
      0xEE, 0x00, 0x00,              // loop: INC $0000
      0xAD, 0x40, 0x21,              // LDA $2140
      0x8F, 0x00, 0x00, 0x70,        // STA $70:0000
      0xCB,                          // WAI
      0x80, 0xF3,                    // BRA loop
  };
  for (size_t i = 0; i < sizeof code; i++) rom[i] = code[i];
  rom[0x30] = 0x40;  // $8030: RTI, every interrupt's handler
  const char name[] = "STATE LOADER FUZZ    ";
  for (int i = 0; i < 21; i++) rom[0x7FC0 + i] = static_cast<uint8_t>(name[i]);
  rom[0x7FD5] = 0x20;  // LoROM
  rom[0x7FD6] = 0x02;  // ROM, RAM and battery
  rom[0x7FD7] = 0x05;  // 32 KiB
  rom[0x7FD8] = 0x03;  // 8 KiB RAM
  rom[0x7FD9] = 0x01;
  rom[0x7FDC] = 0xFF;  // checksum complement $FFFF, checksum 0
  rom[0x7FDD] = 0xFF;
  for (int v = 0x7FE4; v < 0x8000; v += 2) {
    rom[v] = 0x30;
    rom[v + 1] = 0x80;
  }
  rom[0x7FFC] = 0x00;  // reset
  rom[0x7FFD] = 0x80;
  return rom;
}

Snes* g_snes = nullptr;
std::vector<uint8_t> g_image;      // the console's own image
std::vector<StateField> g_fields;  // its fields that hold values, not memories

// The most master cycles one frame may take: the longest frame (313 PAL lines) with
// vertical blank 15 lines late, a general DMA of 64 KiB on every channel and HDMA on every
// channel and line.
constexpr uint64_t kFrameBound = 313 * 1364 + 16 * 1364 + 8 * 65536 * 8 + 8 * 313 * 64;

uint64_t realBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// A value for the field: mostly at or just past the edges of its range, sometimes anywhere.
uint64_t edgeValue(const StateField& f, std::minstd_rand& rng) {
  uint64_t ones = sh_allOnes(f.width);
  uint64_t any = ((uint64_t{rng()} << 32) ^ rng()) & ones;
  if (f.kind == sf_real) {
    const double values[] = {0.0, f.limit, -f.limit, std::nextafter(f.limit, INFINITY), NAN, INFINITY,
                             f.limit * (static_cast<double>(rng()) / std::minstd_rand::max())};
    unsigned pick = rng() % (std::size(values) + 1);
    return pick < std::size(values) ? realBits(values[pick]) : any;
  }
  uint64_t span = f.max - f.min;
  const uint64_t values[] = {0, f.min, f.max, (f.max + 1) & ones, (f.min - 1) & ones, ones,
                             (f.min + (span == ones ? any : any % (span + 1))) & ones};
  unsigned pick = rng() % (std::size(values) + 1);
  return pick < std::size(values) ? values[pick] : any;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  std::minstd_rand rng(seed);
  if (rng() % 5 == 0 || g_fields.empty() || maxSize < g_image.size()) return LLVMFuzzerMutate(data, size, maxSize);
  // Only an image of exactly the console's size gets past the first check: a mutation that
  // changed the size starts over from the console's own image.
  if (size != g_image.size()) {
    std::memcpy(data, g_image.data(), g_image.size());
    size = g_image.size();
  }
  int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; i++) {
    const StateField& f = g_fields[rng() % g_fields.size()];
    uint64_t v = edgeValue(f, rng);
    for (int b = 0; b < f.width; b++) data[f.offset + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return size;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<uint8_t> rom = makeRom();
  g_snes = snes_init();
  snes_loadRom(g_snes, rom.data(), static_cast<int>(rom.size()));
  for (int i = 0; i < 10; i++) snes_runFrame(g_snes);
  g_image.resize(snes_saveState(g_snes, nullptr));
  snes_saveState(g_snes, g_image.data());
  StateLayout layout;
  snes_stateLayout(g_snes, &layout);
  for (int i = 0; i < layout.count; i++) {
    if (layout.fields[i].kind != sf_memory) g_fields.push_back(layout.fields[i]);
  }
  sh_freeLayout(&layout);
  if (const char* seed = std::getenv("VLT_FUZZ_SEED")) {
    FILE* f = std::fopen(seed, "wb");
    if (!f || std::fwrite(g_image.data(), 1, g_image.size(), f) != g_image.size()) {
      std::fprintf(stderr, "can't write %s\n", seed);
      std::exit(1);
    }
    std::fclose(f);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  snes_loadState(g_snes, data, static_cast<int>(size));
  uint64_t start = g_snes->cycles;
  snes_runFrame(g_snes);
  if (g_snes->cycles - start > kFrameBound) {
    std::fprintf(stderr, "a frame ran %llu master cycles\n", static_cast<unsigned long long>(g_snes->cycles - start));
    std::abort();
  }
  return 0;
}
