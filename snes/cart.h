#pragma once
// Cartridge: the ROM image and the battery-backed RAM behind one of three address maps.

#include <cstdint>

#include "statehandler.h"

struct Snes;

enum { cartNone = 0, cartLoRom = 1, cartHiRom = 2, cartExHiRom = 3 };

// No address window of any map reaches further into the battery RAM than this: LoROM
// shows 16 banks of 32 KiB, HiROM 64 banks of 8 KiB. A larger RAM could never be used.
constexpr uint32_t cartMaxRamSize = 0x80000;

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;
  uint32_t romSize;
  uint8_t* ram;
  uint32_t ramSize;
};

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
// romSize and ramSize are powers of two (the loader pads the image); ramSize 0 = no RAM.
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t adr);
void cart_write(Cart* cart, uint8_t bank, uint16_t adr, uint8_t val);
bool cart_handleBattery(Cart* cart, bool save, uint8_t* data, int* size);
bool cart_handleTypeState(Cart* cart, StateHandler* sh);
void cart_handleState(Cart* cart, StateHandler* sh);
const char* cart_typeName(int type);
