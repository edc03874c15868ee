#pragma once
// The game's image: the one this program accepts, finding it at start, checking a file against
// it, and importing a copy into the game folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/rom_check.h"

extern uint8_t* g_rom;            // the checked image (2 MiB once accepted)

extern const char* const kRomName;  // "Veltrane (USA) (Rev 1).sfc"

// The one image this program accepts, recorded when it was built.
struct RomIdentity {
  bool known;
  uint32_t size;         // of the image the build was given
  uint32_t crcRegister;  // CRC-32 register before the final inversion
  uint32_t crc32;        // standard CRC-32
  const uint8_t* header;  // its cartridge header's 32 bytes (kRomHeaderAt), null when not known
};
extern RomIdentity g_romId;

uint32_t image_crcRegister(const uint8_t* data, size_t n);
// Why a 2 MiB image is not the accepted one, in words the player can act on: no game's image,
// another game, another release or version of this one, or a copy whose bytes were changed.
std::string image_difference(const uint8_t* image);
bool image_load(const char* path);
// Checks the file and copies it into the game folder; false when refused or not written (the
// output says why, the system's reason for a copy not written).
bool image_import(const char* path);
// The --import mode: its exit status. Where nobody reads the output (`unread`: a start from a
// launcher), a refusal is shown in a box as well.
int image_importMode(const char* path, bool unread);
// The start-up search without a word: the given path, or the two default places. What it
// refused is kept, and told by the image_find that follows, once the output leads somewhere.
bool image_search(const char* romPath);
// The start-up search (or the result of image_search before it), then in a window the picker.
bool image_find(const char* romPath, bool windowed);
