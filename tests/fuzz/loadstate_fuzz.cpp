// Arbitrary bytes into snes_loadState, then one frame of whatever the console became.
// With VLT_FUZZ_SEED=FILE set at start-up, the target first writes a valid image of its
// console there, the seed that the mutations start from.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "snes.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<uint8_t> rom = makeRom();
  g_snes = snes_init();
  snes_loadRom(g_snes, rom.data(), static_cast<int>(rom.size()));
  for (int i = 0; i < 10; i++) snes_runFrame(g_snes);
  if (const char* seed = std::getenv("VLT_FUZZ_SEED")) {
    std::vector<uint8_t> img(snes_saveState(g_snes, nullptr));
    snes_saveState(g_snes, img.data());
    FILE* f = std::fopen(seed, "wb");
    if (!f || std::fwrite(img.data(), 1, img.size(), f) != img.size()) {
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
  snes_runFrame(g_snes);
  return 0;
}
