#pragma once
// Header detection of a ROM image: which of the places a cartridge header can sit holds
// it, and so how the cartridge maps the image. The console's loader and the page generator
// both take this decision, so they read the same bytes at the same addresses.

#include <cstdint>

// One candidate place decoded as a header, whether or not it is one; `score` says how much
// it looks like one, `cartType` is the map of its place (cart.h's types).
struct CartHeader {
  uint8_t headerVersion;
  char name[22];
  uint8_t speed;
  uint8_t type;
  uint8_t coprocessor;
  uint8_t chips;
  uint32_t romSize;
  uint32_t ramSize;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksumComplement;
  uint16_t checksum;
  char makerCode[3];
  char gameCode[5];
  uint32_t flashSize;
  uint32_t exRamSize;
  uint8_t specialVersion;
  uint8_t exCoprocessor;
  int16_t score;
  bool pal;
  uint8_t cartType;
};

// The chosen candidate: its slot (0-5: LoROM, HiROM, ExHiROM, each bare and behind a
// 512-byte copier header), whether the dump starts 512 bytes into the image, and its header.
struct CartChoice {
  int slot;
  bool copierHeader;
  CartHeader header;
};

// The detection for an image of at least 32 KiB: the highest-scoring candidate; among equal
// scores one whose map-mode byte names the map of its own place (so that a LoROM image whose
// halves mirror each other, and show its header at the HiROM place too, stays LoROM), then
// the later slot; slot 0 (LoROM) when none scores above 0.
CartChoice snes_chooseHeader(const uint8_t* data, int length);

// What a cartridge makes of an image of at least 32 KiB: the header decision, the dump
// (the image without a copier header, when the decision says there is one), the ROM size the
// dump is padded to (a power of two, at least 32 KiB) and the battery RAM the header asks for.
struct CartLayout {
  CartChoice choice;
  uint32_t dumpOffset;  // 512 behind a copier header, else 0
  uint32_t dumpSize;
  uint32_t romSize;
  uint32_t ramSize;
};
CartLayout snes_cartLayout(const uint8_t* data, int length);

// Writes the layout's romSize bytes of ROM: the dump, padded by mirroring its last partial
// blocks the way the address lines of a cartridge with mixed chip sizes repeat them.
void snes_cartRom(const uint8_t* data, const CartLayout& layout, uint8_t* rom);
