/*
 * Holds the cartridge's ROM and battery RAM and turns a 65816 bank and address into an index into
 * one of them, by the layout set in cart_load. Each access decodes its address afresh and reads
 * open bus where neither memory answers. Battery data and state images are accepted only when
 * their sizes match the loaded cartridge, so cart_handleTypeState has to pass before
 * cart_handleState fills the RAM.
 */
#include "cart.h"

#include <cstdlib>
#include <cstring>

#include "snes.h"

Cart* cart_init(Snes* snes) {
  // Zeroed, so the first cart_load can free both buffers as null pointers.
  Cart* cart = static_cast<Cart*>(std::calloc(1, sizeof(Cart)));
  cart->snes = snes;
  return cart;
}

void cart_free(Cart* cart) {
  std::free(cart->rom);
  std::free(cart->ram);
  std::free(cart);
}

// ROM and battery RAM survive every console reset.
void cart_reset(Cart*) {}

const char* cart_typeName(int type) {
  switch (type) {
    case cartLoRom: return "LoROM";
    case cartHiRom: return "HiROM";
    case cartExHiRom: return "ExHiROM";
    default: return "(none)";
  }
}

// Copies the image; `rom` must not be the cartridge's own buffer, which is freed first. Sizes
// other than 0 must be powers of two for the index masks to work: 0x180000 would give the mask
// 0x17FFFF, and index 0x80000 would read byte 0.
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize) {
  std::free(cart->rom);
  std::free(cart->ram);
  cart->rom = nullptr;
  cart->ram = nullptr;
  if (ramSize > cartMaxRamSize) ramSize = cartMaxRamSize;
  cart->type = static_cast<uint8_t>(type);
  cart->romSize = rom != nullptr ? romSize : 0;
  cart->ramSize = ramSize;
  if (cart->romSize > 0) {
    cart->rom = static_cast<uint8_t*>(std::malloc(romSize));
    std::memcpy(cart->rom, rom, romSize);
  }
  if (ramSize > 0) cart->ram = static_cast<uint8_t*>(std::calloc(ramSize, 1));
  snes_mapRegions(cart->snes);
}

// Every index is masked with the size minus one, so small images and RAMs mirror through
// their whole window.
static inline uint8_t romByte(Cart* cart, uint32_t index) {
  // With no ROM the mask would be all ones and the buffer null.
  if (cart->romSize == 0) return cart->snes->openBus;
  return cart->rom[index & (cart->romSize - 1)];
}

static uint8_t readLorom(Cart* cart, uint8_t bank, uint16_t adr) {
  if (adr < 0x8000 && ((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) && cart->ramSize > 0) {
    // $71:0010 gives 0x8010, which 8 KiB of RAM masks to 0x0010.
    return cart->ram[((bank & 0x0F) * 0x8000u + adr) & (cart->ramSize - 1)];
  }
  // Without battery RAM the RAM banks show ROM like the rest of banks $40-$7D/$C0-$FF.
  if (adr < 0x8000 && (bank & 0x40) == 0) return cart->snes->openBus;
  // Bit 15 of the address is dropped, so $40:0000 and $40:8000 both read 0x200000.
  return romByte(cart, (bank & 0x7F) * 0x8000u + (adr & 0x7FFF));
}

static uint8_t readHirom(Cart* cart, uint8_t bank, uint16_t adr, uint32_t highOffset) {
  if ((bank & 0x40) == 0 && adr < 0x8000) {
    if (adr >= 0x6000 && cart->ramSize > 0) {
      return cart->ram[((bank & 0x3F) * 0x2000u + (adr & 0x1FFF)) & (cart->ramSize - 1)];
    }
    return cart->snes->openBus;
  }
  // For ExHiROM, $C0:0000 reads offset 0 and $40:0000 reads 0x400000; likewise $80:8000 reads
  // 0x8000 and $00:8000 reads 0x408000.
  return romByte(cart, (bank & 0x3F) * 0x10000u + adr + (bank < 0x80 ? highOffset : 0));
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t adr) {
  switch (cart->type) {
    case cartLoRom: return readLorom(cart, bank, adr);
    case cartHiRom: return readHirom(cart, bank, adr, 0);
    // Banks $C0-$FF hold the first 4 MiB, banks $40-$7D the second.
    case cartExHiRom: return readHirom(cart, bank, adr, 0x400000);
    default: return cart->snes->openBus;
  }
}

void cart_write(Cart* cart, uint8_t bank, uint16_t adr, uint8_t val) {
  if (cart->ramSize == 0 || adr >= 0x8000) return;
  switch (cart->type) {
    case cartLoRom:
      if ((bank >= 0x70 && bank < 0x7E) || bank >= 0xF0) {
        cart->ram[((bank & 0x0F) * 0x8000u + adr) & (cart->ramSize - 1)] = val;
      }
      break;
    case cartHiRom:
    case cartExHiRom:
      // The early return has already limited the address to below $8000, leaving the window
      // $6000-$7FFF.
      if ((bank & 0x40) == 0 && adr >= 0x6000) {
        cart->ram[((bank & 0x3F) * 0x2000u + (adr & 0x1FFF)) & (cart->ramSize - 1)] = val;
      }
      break;
    default: break;
  }
}

// Saving with null `data` only reports the size. A refused load leaves the RAM untouched; without
// battery RAM, a load of size 0 succeeds.
bool cart_handleBattery(Cart* cart, bool save, uint8_t* data, int* size) {
  if (save) {
    *size = static_cast<int>(cart->ramSize);
    if (data != nullptr && cart->ramSize > 0) std::memcpy(data, cart->ram, cart->ramSize);
    return true;
  }
  if (*size < 0 || static_cast<uint32_t>(*size) != cart->ramSize) return false;
  if (cart->ramSize > 0) {
    if (data == nullptr) return false;
    std::memcpy(cart->ram, data, cart->ramSize);
  }
  return true;
}

// The identity is read into locals when loading: a state image of another cartridge must
// be refused before anything of the console changes.
bool cart_handleTypeState(Cart* cart, StateHandler* sh) {
  uint8_t type = cart->type;
  uint32_t romSize = cart->romSize;
  uint32_t ramSize = cart->ramSize;
  sh->block = "cartridge";
  sh_handleBytes(sh, {&type});
  sh_handleInts(sh, {&romSize, &ramSize});
  sh_range(sh, &type, cart->type, cart->type);
  sh_range(sh, &romSize, cart->romSize, cart->romSize);
  sh_range(sh, &ramSize, cart->ramSize, cart->ramSize);
  if (sh->saving) return true;
  return type == cart->type && romSize == cart->romSize && ramSize == cart->ramSize;
}

void cart_handleState(Cart* cart, StateHandler* sh) {
  sh->block = "cartridge RAM";
  if (cart->ramSize > 0) sh_handleByteArray(sh, cart->ram, static_cast<int>(cart->ramSize));
}
