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

// The detection for an image of at least 32 KiB: the highest-scoring candidate, the later
// slot among equal scores, slot 0 (LoROM) when none scores above 0.
CartChoice snes_chooseHeader(const uint8_t* data, int length);
