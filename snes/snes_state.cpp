// The save-state image: the whole machine as one little-endian byte string, in a fixed
// order. It is a wire format (online play sends it to the other PC, the verify mode compares
// two of them byte for byte), so a load treats it as untrusted input: anything that does not
// have exactly this console's layout, or holds a value the machine could never reach, is
// refused and the running console is left exactly as it was. Each state function states the
// range of its own fields beside them; what only a combination of fields rules out is
// judged here.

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
constexpr int headerSize = 21;  // magic, version, length and the cartridge identity

// The header and the cartridge identity; true when they are this console's, for an image
// of `size` bytes.
bool handleHeader(Snes* snes, StateHandler* sh, uint32_t size) {
  uint32_t magic = stateMagic, version = stateVersion, length = stateVersion;
  sh->block = "header";
  sh_handleInts(sh, {&magic, &version, &length});
  sh_range(sh, &magic, stateMagic, stateMagic);
  sh_range(sh, &version, stateVersion, stateVersion);
  if (!sh->saving) sh_range(sh, &length, size, size);
  bool sameCart = cart_handleTypeState(snes->cart, sh);
  return sameCart && !sh->refused;
}

// A line is left only at its exact end and the frame only after its last line, so a
// position past either would run the clock through the counters' whole 16-bit range (some
// 89 million master cycles in one frame). Which line is short or long, and which frame has
// an extra line, follows from the timing, the interlace taken for the frame and the field.
bool framePositionValid(const Snes* s) {
  if (s->vPos > snes_lastLine(s) || (s->hPos & 1) || s->hPos >= snes_lineLength(s)) return false;
  // Vertical blank starts at the first dot of line 225 or 240 and ends at that of line 0;
  // lines are drawn only outside it, and the picture holds at most 239 of them. At the
  // first dot of the frame both occur: after a reset it is not yet in vertical blank.
  bool frameStart = s->vPos == 0 && s->hPos == 0;
  bool pastLine225 = s->vPos > 225 || (s->vPos == 225 && s->hPos != 0);
  bool pastLine240 = s->vPos > 240 || (s->vPos == 240 && s->hPos != 0);
  if (s->inVblank && !pastLine225 && !frameStart) return false;
  if (!s->inVblank && pastLine240) return false;
  return true;
}

bool machineValid(const Snes* s) {
  return framePositionValid(s) && (s->autoJoyTimer & 1) == 0;
}

}  // namespace

int snes_stateSize(const Snes* snes) { return snes_stateFixedSize + static_cast<int>(snes->cart->ramSize); }

namespace {

int save(Snes* snes, uint8_t* data, StateLayout* layout) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  sh->layout = layout;
  handleHeader(snes, sh, 0);
  snes_handleState(snes, sh);
  sh_placeInt(sh, 8, static_cast<uint32_t>(sh->offset));
  int size = sh->offset;
  if (data != nullptr) std::memcpy(data, sh->data, size);
  sh_free(sh);
  return size;
}

}  // namespace

int snes_saveState(Snes* snes, uint8_t* data) { return save(snes, data, nullptr); }

void snes_stateLayout(Snes* snes, StateLayout* layout) {
  *layout = StateLayout{};
  int size = save(snes, nullptr, layout);
  // The length is known only once everything is written.
  for (int i = 0; i < layout->count; i++) {
    if (layout->fields[i].offset == 8) layout->fields[i].min = layout->fields[i].max = static_cast<uint32_t>(size);
  }
}

bool snes_loadState(Snes* snes, const uint8_t* data, int size) {
  // The layout is fixed for a cartridge, so anything but its exact size is not ours: a short
  // image would otherwise load its missing tail as zeros.
  if (data == nullptr || size != snes_stateSize(snes)) return false;
  StateHandler* sh = sh_init(false, data, size);
  if (!handleHeader(snes, sh, static_cast<uint32_t>(size))) {
    sh_free(sh);
    return false;
  }

  // Values are judged where the components keep them, so the current machine is kept aside
  // first and put back when the image holds something it could never reach.
  int backupSize = snes_saveState(snes, nullptr);
  uint8_t* backup = static_cast<uint8_t*>(std::malloc(backupSize));
  snes_saveState(snes, backup);

  snes_handleState(snes, sh);
  bool ok = !sh->refused && machineValid(snes);
  sh_free(sh);
  if (!ok) {
    StateHandler* restore = sh_init(false, backup, backupSize);
    restore->offset = headerSize;
    snes_handleState(snes, restore);
    sh_free(restore);
  }
  std::free(backup);
  return ok;
}
