// The save-state image: the whole machine as one little-endian byte string, in a fixed
// order. It is a wire format (online play sends it to the other PC, the verify mode compares
// two of them byte for byte), so a load treats it as untrusted input: anything that does not
// have exactly this console's layout, or holds a value the machine could never reach, is
// refused and the running console is left exactly as it was.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "cart.h"
#include "cpu.h"
#include "dma.h"
#include "dsp.h"
#include "input.h"
#include "ppu.h"
#include "snes.h"
#include "spc.h"
#include "statehandler.h"

namespace {

constexpr uint32_t stateMagic = 0x46545357;  // "WSTF" read as a little-endian word
constexpr uint32_t stateVersion = 2;

// Largest audio-unit debt a running console builds up is about a frame's worth (some
// 17,000 clocks); anything far beyond it would stall the next catch-up for seconds.
constexpr double maxApuDebt = 1 << 20;

// Every value the console later uses as an index, a divisor, a mode selector or a loop bound
// must be one the machine itself could have produced.
bool consoleFieldsValid(const Snes* s) {
  if (s->ramAdr > 0x1FFFF) return false;
  if ((s->hPos & 1) || s->hPos > 1366) return false;
  if (s->vPos > (s->palTiming ? 312 : 262)) return false;
  // Lines are drawn only outside vertical blank, and the picture holds at most 239 of them;
  // line 240 can be reached at its first dot only, where vertical blank begins.
  if (!s->inVblank && (s->vPos > 240 || (s->vPos == 240 && s->hPos != 0))) return false;
  if (s->hTimer > 0x1FF || s->vTimer > 0x1FF) return false;
  if ((s->autoJoyTimer & 1) || s->autoJoyTimer > 4224) return false;
  if (!std::isfinite(s->apuCatchupCycles) || std::fabs(s->apuCatchupCycles) > maxApuDebt) return false;
  return true;
}

bool dmaFieldsValid(const Dma* d) {
  if (d->dmaState > 2) return false;
  for (const DmaChannel& ch : d->channel) {
    if (ch.mode > 7) return false;
  }
  return true;
}

bool ppuFieldsValid(const Ppu* p) {
  if (p->mode > 7 || p->objSize > 7 || p->vramRemapMode > 3) return false;
  if (p->mosaicSize < 1 || p->mosaicSize > 16) return false;
  if (p->brightness > 15) return false;
  if (p->clipMode > 3 || p->preventMathMode > 3) return false;
  if (p->fixedColorR > 31 || p->fixedColorG > 31 || p->fixedColorB > 31) return false;
  for (const WindowLayer& w : p->windowLayer) {
    if (w.maskLogic > 3) return false;
  }
  return true;
}

bool dspFieldsValid(const Dsp* d) {
  if (d->counter > 0x77FF) return false;
  if (d->noiseRate > 31 || d->firBufferIndex > 7) return false;
  for (const DspChannel& ch : d->channel) {
    if (ch.bufferOffset > 8 || (ch.bufferOffset & 3)) return false;
    if (ch.adsrState > 3 || ch.gainMode > 3) return false;
    for (uint8_t r : ch.adsrRates) {
      if (r > 31) return false;
    }
  }
  return true;
}

bool machineValid(const Snes* s) {
  return consoleFieldsValid(s) && dmaFieldsValid(s->dma) && ppuFieldsValid(s->ppu) && dspFieldsValid(s->apu->dsp);
}

}  // namespace

int snes_stateSize(const Snes* snes) { return snes_stateFixedSize + static_cast<int>(snes->cart->ramSize); }

int snes_saveState(Snes* snes, uint8_t* data) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  uint32_t magic = stateMagic, version = stateVersion, length = stateVersion;
  sh_handleInts(sh, {&magic, &version, &length});
  cart_handleTypeState(snes->cart, sh);
  snes_handleState(snes, sh);
  sh_placeInt(sh, 8, static_cast<uint32_t>(sh->offset));
  int size = sh->offset;
  if (data != nullptr) std::memcpy(data, sh->data, size);
  sh_free(sh);
  return size;
}

bool snes_loadState(Snes* snes, const uint8_t* data, int size) {
  // The layout is fixed for a cartridge, so anything but its exact size is not ours: a short
  // image would otherwise load its missing tail as zeros.
  if (data == nullptr || size != snes_stateSize(snes)) return false;
  StateHandler* sh = sh_init(false, data, size);
  uint32_t magic = 0, version = 0, length = 0;
  sh_handleInts(sh, {&magic, &version, &length});
  bool sameCart = cart_handleTypeState(snes->cart, sh);
  if (magic != stateMagic || version != stateVersion || length != static_cast<uint32_t>(size) || !sameCart) {
    sh_free(sh);
    return false;
  }

  // Values are judged where the components keep them, so the current machine is kept aside
  // first and put back when the image holds something it could never reach.
  int backupSize = snes_saveState(snes, nullptr);
  uint8_t* backup = static_cast<uint8_t*>(std::malloc(backupSize));
  snes_saveState(snes, backup);

  snes_handleState(snes, sh);
  sh_free(sh);
  bool ok = machineValid(snes);
  if (!ok) {
    StateHandler* restore = sh_init(false, backup, backupSize);
    restore->offset = 21;  // past the header and the cartridge identity
    snes_handleState(snes, restore);
    sh_free(restore);
  }
  std::free(backup);
  return ok;
}
