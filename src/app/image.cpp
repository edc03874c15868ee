#include "app/image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <zlib.h>

#include "app/folder.h"
#include "app/options.h"
#include "app/settings.h"
#include "platform/platform.h"

uint8_t* g_rom;
const char* const kRomName = "Veltrane (USA) (Rev 1).sfc";
RomIdentity g_romId;

uint32_t image_crcRegister(const uint8_t* data, size_t n) { return ~(uint32_t)crc32_z(0, data, n); }

namespace {

// The lines of the refusals since the search began, for a box when the user reads no output.
// While the start-up search is held (before the log is opened), they are only kept.
std::string g_romRefusals;
bool g_holdRefusals = false;
// What the start-up search found, when it ran before image_find: -1 when it did not.
int g_searched = -1;
// Why the last import's copy could not be written, "" when it was, and the system's reason.
std::string g_importFailure, g_importReason;

// A refusal names the file by the path it was given (the command line's, the picker's): bytes
// in it that would drive the terminal are shown escaped.
void romRefused(const char* line) {
  std::string shown = settings_shown(line);
  if (!g_holdRefusals) std::printf("%s\n", shown.c_str());
  g_romRefusals += shown;
  g_romRefusals += '\n';
}

}  // namespace

std::string image_difference(const uint8_t* img) {
  char text[100];
  std::snprintf(text, sizeof text, " (its CRC-32 is %08X, the ROM's is %08X)", ~image_crcRegister(img, kRomSize),
                g_romId.crc32);
  return rom_difference(img, g_romId.header) + text;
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
  g_importFailure.clear();
  g_importReason.clear();
  if (!image_load(path)) return false;
  char dest[kPathMax], why[kPathMax + 200];
  if (!folder_path(dest, sizeof dest, kRomName)) {
    std::snprintf(why, sizeof why, "can't write %s%s: the game folder's path is too long", g_base, kRomName);
    g_importFailure = why;
  } else if (char sys[kPathMax + 100] = ""; !files_writeAtomic(dest, g_rom, kRomSize, false, sys, sizeof sys)) {
    std::snprintf(why, sizeof why, "can't write %s (%s)", dest, sys[0] ? sys : "the system gave no reason");
    g_importFailure = why;
    g_importReason = sys;
  }
  if (!g_importFailure.empty()) {
    std::printf("%s\n", g_importFailure.c_str());
    return false;
  }
  std::printf("ROM copied to %s\n", dest);
  return true;
}

int image_importMode(const char* path, bool unread) {
  g_romRefusals.clear();
  if (image_import(path)) return 0;
  // Started from a launcher, nobody reads the output: the box says it.
  if (unread) {
    std::string text = "The ROM image was not copied into the game folder.\n\n" +
                       (g_importFailure.empty() ? g_romRefusals : g_importFailure + "\n");
    platform_box(nullptr, kBoxRom, text.c_str());
  }
  return 1;
}

namespace {

// Where no picker can ask for the image: what was refused and how to start the game instead.
void tellNoRom(bool given) {
  // A build that accepts no image has said how to make one that does.
  const char* hint = !g_romId.known || g_romId.size != (uint32_t)kRomSize ? ""
                     : given ? "The file given with --rom is not it: give --rom the path of your own Veltrane (USA) "
                               "version 1.1 ROM file instead."
                             : "Start it with --rom PATH, or copy your ROM into the game folder with --import PATH.";
  if (hint[0]) std::printf("Veltrane needs your own game ROM. %s\n", hint);
  // Started from a launcher, the output went to the log file, where nobody looks. Without a
  // display the box cannot open, and the output has said it all already.
  if (platform_stdout_is_terminal()) return;
  std::string text = "Veltrane needs your own game ROM.\n\n" + g_romRefusals;
  if (hint[0]) text += std::string("\n") + hint;
  platform_box(nullptr, kBoxRom, text.c_str());
}

// A refused copy into the game folder, for its box: the system's reason, and what can be done.
std::string notCopied() {
  // A full disk is the one case where moving the game elsewhere is not the answer.
  std::string full = std::generic_category().message(ENOSPC);
  bool diskFull = !g_importReason.compare(0, full.size(), full);
  return "Your ROM is the right one, but it could not be copied into the game folder:\n" + g_importFailure + "\n" +
         (diskFull ? "Free some space on that disk (the copy takes 2 MiB), and start the game again."
                   : "Move the game to a folder you can write to, and start it again.");
}

// The two default places: the game folder and the one above it. A place that holds no file is
// no refusal: when neither does, one line says where the game looked.
bool searchDefaultPlaces() {
  char path[kPathMax], parent[kPathMax];
  char parentName[64];
  std::snprintf(parentName, sizeof parentName, "..%c%s", kPathSep, kRomName);
  bool inFolder = folder_path(path, sizeof path, kRomName), inParent = folder_path(parent, sizeof parent, parentName);
  bool none = true;
  for (const char* at : {inFolder ? path : nullptr, inParent ? parent : nullptr}) {
    if (!at || files_stat(at, true).kind == kFileMissing) continue;
    none = false;
    if (image_load(at)) return true;
  }
  if (none) {
    char line[kPathMax + 200];
    std::snprintf(line, sizeof line, "no ROM image was found: the game looks for \"%s\" in its folder %s and in the folder above it",
                  kRomName, g_base[0] ? g_base : "(the working folder)");
    romRefused(line);
  }
  return false;
}

bool searchPlaces(const char* romPath) {
  if (romPath && romPath[0]) return image_load(romPath);
  return searchDefaultPlaces();
}

}  // namespace

bool image_search(const char* romPath) {
  g_romRefusals.clear();
  g_holdRefusals = true;
  bool found = searchPlaces(romPath);
  g_holdRefusals = false;
  g_searched = found ? 1 : 0;
  return found;
}

bool image_find(const char* romPath, bool windowed) {
  bool found;
  if (g_searched >= 0) {
    // Searched before the output led anywhere: what it refused is told now.
    found = g_searched == 1;
    std::printf("%s", g_romRefusals.c_str());
  } else {
    g_romRefusals.clear();
    found = searchPlaces(romPath);
  }
  g_searched = -1;
  if (found) return true;
  bool given = romPath && romPath[0];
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
    if (!g_importFailure.empty()) {
      // The image is right but the game folder takes no copy: picking again would not help.
      platform_message(nullptr, kBoxRom, notCopied().c_str());
      return false;
    }
    // The reason, so that a cut download or a wrong file is recognisable.
    std::string text = "That file is not Veltrane (USA), version 1.1.\n\n" + g_romRefusals.substr(from) + "\nPick another file.";
    platform_message(nullptr, kBoxRom, text.c_str());
  }
}
