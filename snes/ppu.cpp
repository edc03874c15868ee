#include "ppu.h"

#include <cstdlib>
#include <cstring>

#include "snes.h"

Ppu* ppu_init(Snes* snes) {
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  ppu->snes = snes;
  ppu->pixelOutputFormat = ppu_pixelOutputFormatBGRX;
  return ppu;
}
void ppu_free(Ppu* ppu) { std::free(ppu); }
void ppu_reset(Ppu* ppu) {
  ppu->evenFrame = ppu->frameInterlace = ppu->overscan = ppu->frameOverscan = false;
}
void ppu_handleState(Ppu*, StateHandler*) {}
uint8_t ppu_read(Ppu* ppu, uint8_t) { return ppu->snes->openBus; }
void ppu_write(Ppu*, uint8_t, uint8_t) {}
void ppu_setPixelOutputFormat(Ppu* ppu, int format) { ppu->pixelOutputFormat = static_cast<uint8_t>(format); }
bool ppu_checkOverscan(Ppu* ppu) {
  ppu->frameOverscan = ppu->overscan;
  return ppu->frameOverscan;
}
void ppu_handleVblank(Ppu*) {}
void ppu_handleFrameStart(Ppu* ppu) { ppu->evenFrame = !ppu->evenFrame; }
void ppu_runLine(Ppu*, int) {}
void ppu_putPixels(Ppu*, uint8_t* pixels) { std::memset(pixels, 0, 512 * 480 * 4); }
