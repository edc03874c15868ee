#pragma once
// The console the state tests load images into: the synthetic game, some frames in.

#include <string>
#include <vector>

#include "snes.h"
#include "test_files.h"

using Image = std::vector<uint8_t>;

// The synthetic game: 8 KiB battery RAM, picture, sound and interrupts all busy.
inline Snes* gameConsole(int frames) {
  static Image rom = test_readFile(std::string(VLT_ASM_DIR) + "/game.sfc");
  if (rom.empty()) return nullptr;
  Snes* snes = snes_init();
  snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()));
  for (int i = 0; i < frames; i++) snes_runFrame(snes);
  return snes;
}

inline Image saveImage(Snes* snes) {
  Image img(snes_saveState(snes, nullptr));
  snes_saveState(snes, img.data());
  return img;
}
