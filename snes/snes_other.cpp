// ROM loading with header detection, and the calls through which the shell feeds input to
// the console and takes its picture, sound and battery RAM out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "cart.h"
#include "dsp.h"
#include "input.h"
#include "ppu.h"
#include "rom_header.h"
#include "snes.h"

// An image under 0x8000 bytes (32 KiB) is refused before the console is touched, so the cartridge
// already loaded stays in place.
bool snes_loadRom(Snes* snes, const uint8_t* data, int length) {
  if (length < 0x8000) {
    printf("Failed to load rom: rom to small (%d bytes)\n", length);
    return false;
  }
  CartLayout layout = snes_cartLayout(data, length);
  const CartHeader& h = layout.choice.header;
  uint8_t* rom = static_cast<uint8_t*>(std::malloc(layout.romSize));
  snes_cartRom(data, layout, rom);
  printf("Loaded %s rom (%s)\n", cart_typeName(h.cartType), h.pal ? "PAL" : "NTSC");
  printf("\"%s\"\n", h.name);
  // Slots 0 and 1 count in 32K banks, the others in 64K ones: a 1 MiB image prints as 32 or 16
  // banks. Only the message depends on this.
  bool bank32 = layout.choice.slot < 2;
  printf("%s banks: %d, ramsize: %d\n", bank32 ? "32K" : "64K",
         static_cast<int>(layout.romSize / (bank32 ? 32768 : 65536)), static_cast<int>(layout.ramSize));
  // The ROM buffer is freed before returning, so the cartridge must not keep this pointer.
  cart_load(snes->cart, h.cartType, rom, layout.romSize, layout.ramSize);
  snes_reset(snes, true);
  // Set after the reset, so that the header's timing stands whatever the reset does.
  snes->palTiming = h.pal;
  std::free(rom);
  return true;
}

void snes_setButtonState(Snes* snes, int player, int button, bool pressed) {
  if (button < 0 || button > 15) return;  // a pad has 16 bit positions; nothing else exists
  // Any player number but 1 reaches the second pad.
  Input* input = player == 1 ? snes->input1 : snes->input2;
  // Button 3 gives mask 0x0008; the other buttons keep their state.
  uint16_t bit = static_cast<uint16_t>(1u << button);
  if (pressed) {
    input->currentState |= bit;
  } else {
    input->currentState &= static_cast<uint16_t>(~bit);
  }
}

void snes_setPixelFormat(Snes* snes, int pixelFormat) {
  ppu_setPixelOutputFormat(snes->ppu,
                           pixelFormat == pixelFormatXRGB ? ppu_pixelOutputFormatXBGR : ppu_pixelOutputFormatBGRX);
}

void snes_setPixels(Snes* snes, uint8_t* pixels) { ppu_putPixels(snes->ppu, pixels); }

void snes_setSamples(Snes* snes, int16_t* samples, int samplesPerFrame) {
  dsp_getSamples(snes->apu->dsp, samples, samplesPerFrame);
}

int snes_saveBattery(Snes* snes, uint8_t* data) {
  // Stays 0 unless the cartridge code reports a size through the pointer.
  int size = 0;
  cart_handleBattery(snes->cart, true, data, &size);
  return size;
}

bool snes_loadBattery(Snes* snes, const uint8_t* data, int size) {
  // One cartridge function serves both directions, hence the cast; false selects loading.
  return cart_handleBattery(snes->cart, false, const_cast<uint8_t*>(data), &size);
}

