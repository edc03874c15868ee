#include "app/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zlib.h>

#include "app/folder.h"
#include "app/options.h"
#include "platform/platform.h"

uint8_t* g_rom;
const char* const kRomName = "Veltrane (USA) (Rev 1).sfc";
RomIdentity g_romId;

uint32_t image_crcRegister(const uint8_t* data, size_t n) { return ~(uint32_t)crc32_z(0, data, n); }

namespace {

// The lines of the refusals since the search began, for a box when the user reads no output.
std::string g_romRefusals;

void romRefused(const char* line) {
  std::printf("%s\n", line);
  g_romRefusals += line;
  g_romRefusals += '\n';
}

}  // namespace

namespace {

const char* regionName(uint8_t region) {
  switch (region) {
    case 0: return "the Japanese release";
    case 1: return "the North American release";
    case 2: return "a European release";
  }
  return "another region's release";
}

}  // namespace

std::string image_difference(const uint8_t* img) {
  const uint8_t* want = g_romId.header;
  const uint8_t* own = img + kRomHeaderAt;
  char title[32], wantTitle[32], text[400];
  std::string why;
  if (!rom_isHeader(own) && rom_isHeader(img + kHiRomHeaderAt)) own = img + kHiRomHeaderAt;
  rom_title(own, title, sizeof title);
  if (want) rom_title(want, wantTitle, sizeof wantTitle);
  if (!rom_isHeader(own)) {
    why = "it holds no cartridge header, so it is no game's image (another kind of file, or a badly damaged copy)";
  } else if (!want || own != img + kRomHeaderAt || std::strcmp(title, wantTitle)) {
    std::snprintf(text, sizeof text, "its header names another game, \"%s\"", title);
    why = text;
  } else if (own[0x19] != want[0x19]) {
    std::snprintf(text, sizeof text, "it is %s of the game (region code %u), not the USA one", regionName(own[0x19]),
                  own[0x19]);
    why = text;
  } else if (own[0x1B] != want[0x1B]) {
    std::snprintf(text, sizeof text, "it is version 1.%u of the game, not version 1.1 (Rev 1)", own[0x1B]);
    why = text;
  } else {
    uint16_t sum = 0;
    for (int i = 0; i < kRomSize; i++) sum = (uint16_t)(sum + img[i]);
    uint16_t stated = (uint16_t)(own[0x1E] | own[0x1F] << 8);
    why = sum != stated ? "its bytes do not add up to the checksum its header states: the copy is damaged, or was "
                          "changed (patched)"
                        : "its header names this game and version, but its bytes differ: the copy was changed (patched)";
  }
  std::snprintf(text, sizeof text, " (its CRC-32 is %08X, the ROM's is %08X)", ~image_crcRegister(img, kRomSize),
                g_romId.crc32);
  return why + text;
}

bool image_load(const char* path) {
  if (!g_rom) g_rom = (uint8_t*)std::malloc(kRomReadMax);
  char why[kPathMax + 200];
  if (!rom_readImage(path, g_rom, why, sizeof why)) {
    romRefused(why);
    return false;
  }
  if (!g_romId.known || g_romId.size != (uint32_t)kRomSize) {
    std::snprintf(why, sizeof why,
                  "%s can't be accepted: this program was built %s, so it accepts none (build it from your "
                  "image with: bash scripts/run.sh IMAGE)",
                  path, g_romId.known ? "from an image that is not a 2 MiB cartridge image" : "without the game's ROM image");
    romRefused(why);
    return false;
  }
  if (image_crcRegister(g_rom, kRomSize) != g_romId.crcRegister) {
    std::snprintf(why, sizeof why, "%s is not the Veltrane (USA) version 1.1 ROM: %s", path,
                  image_difference(g_rom).c_str());
    romRefused(why);
    return false;
  }
  return true;
}

bool image_import(const char* path) {
  if (!image_load(path)) return false;
  char dest[kPathMax];
  if (!folder_path(dest, sizeof dest, kRomName)) {
    std::printf("can't write %s%s\n", g_base, kRomName);
    return false;
  }
  if (!files_writeAtomic(dest, g_rom, kRomSize)) {
    std::printf("can't write %s\n", dest);
    return false;
  }
  std::printf("ROM copied to %s\n", dest);
  return true;
}

namespace {

// Where no picker can ask for the image: what was refused and how to start the game instead.
void tellNoRom(bool given) {
  // A build that accepts no image has said how to make one that does.
  const char* hint = !g_romId.known || g_romId.size != (uint32_t)kRomSize ? ""
                     : given ? "Start it with --rom and the path of your Veltrane (USA) version 1.1 ROM file."
                             : "Start it with --rom PATH, or copy your ROM into the game folder with --import PATH.";
  if (hint[0]) std::printf("Veltrane needs your own game ROM. %s\n", hint);
  // Started from a launcher, the output went to the log file, where nobody looks.
  if (platform_stdout_is_terminal()) return;
  std::string text = "Veltrane needs your own game ROM.\n\n" + g_romRefusals;
  if (hint[0]) text += std::string("\n") + hint;
  platform_message(nullptr, kBoxRom, text.c_str());
}

}  // namespace

bool image_find(const char* romPath, bool windowed) {
  g_romRefusals.clear();
  bool given = romPath && romPath[0];
  if (given) {
    if (image_load(romPath)) return true;
  } else {
    char path[kPathMax], parent[kPathMax];
    char parentName[64];
    std::snprintf(parentName, sizeof parentName, "..%c%s", kPathSep, kRomName);
    if (folder_path(path, sizeof path, kRomName) && image_load(path)) return true;
    if (folder_path(parent, sizeof parent, parentName) && image_load(parent)) return true;
  }
  if (!windowed || g_hiddenTest) return false;
  for (;;) {
    char picked[kPathMax];
    int asked = platform_ask_rom(picked, (int)sizeof picked);
    if (asked < 0) {
      tellNoRom(given);
      return false;
    }
    if (!asked) return false;
    picked[sizeof picked - 1] = 0;
    size_t from = g_romRefusals.size();
    if (image_import(picked)) return true;
    // The reason, so that a cut download or a wrong file is recognisable.
    std::string why = g_romRefusals.substr(from);
    if (why.empty()) {
      // The image is right but the game folder takes no copy: picking again would not help.
      platform_message(nullptr, kBoxRom, "Your ROM is the right one, but it could not be copied into the game folder.\n"
                                   "Move the game to a folder you can write to, and start it again.");
      return false;
    }
    std::string text = "That file is not Veltrane (USA), version 1.1.\n\n" + why + "\nPick another file.";
    platform_message(nullptr, kBoxRom, text.c_str());
  }
}
