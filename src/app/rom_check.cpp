/*
 * Loads a game image into the caller's buffer and puts into words why a full-size image is not the
 * expected one. The read judges a file by its length alone and leaves 2 MiB with no copier header
 * in front, the layout the header offsets rely on. The comparison then settles on one of two
 * header places and reports the first mismatch it meets, from no header at all, through title,
 * region and version, to changed bytes.
 */
#include "app/rom_check.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool rom_readImage(const char* path, uint8_t* buf, char* why, size_t n) {
  // A folder opens for reading on some systems and reads as nothing; a named pipe holds the
  // start until something writes to it, a device may never end.
  const char* what;
  FILE* f = files_openPlain(path, &what);
  if (!f) {
    if (what[0])
      std::snprintf(why, n, "%s is %s, not a ROM image file", path, what);
    else
      std::snprintf(why, n, "can't open ROM: %s (%s)", path, std::strerror(errno));
    return false;
  }
  // The spare byte tells a longer file from an image behind a copier header: 2097664 bytes read
  // are accepted, 2097665 are not.
  size_t got = std::fread(buf, 1, kRomReadMax, f);
  std::fclose(f);
  if (rom_copierBytes(got)) {
    // Source and destination overlap.
    std::memmove(buf, buf + kCopierHeader, kRomSize);
  } else if (got != (size_t)kRomSize) {
    // The sizes tell a cut or unfinished download from some other file. A longer file was
    // read only in part; its own size says how long it is, when it has one.
    uintmax_t size = got;
    bool more = false;
    if (got == kRomReadMax) {
      FileInfo f = files_stat(path);
      size = f.size;
      if (f.kind != kFilePlain) {
        // With no file size to go by, only the bytes read are known: 2097665 arrived, so the
        // message says "more than 2097664".
        size = kRomReadMax - 1;
        more = true;
      }
    }
    std::snprintf(why, n,
                  "%s is not the Veltrane (USA) version 1.1 ROM: the file holds %s%ju bytes, the ROM is %d bytes "
                  "(%d with a copier header)",
                  path, more ? "more than " : "", size, kRomSize, kRomSize + kCopierHeader);
    return false;
  }
  return true;
}

bool rom_isHeader(const uint8_t* h) {
  // Both values are stored low byte first: checksum 0x1234 (34 12) needs the complement 0xEDCB (CB
  // ED).
  uint16_t complement = (uint16_t)(h[0x1C] | h[0x1D] << 8), checksum = (uint16_t)(h[0x1E] | h[0x1F] << 8);
  return (uint16_t)(complement + checksum) == 0xFFFF;
}

bool rom_looksLikeHeader(const uint8_t* h) {
  if (rom_isHeader(h)) return true;
  for (int i = 0; i < 21; i++)
    if (h[i] < 0x20 || h[i] >= 0x7F) return false;
  uint8_t map = h[0x15], mode = map & 0x0F;
  // Bit 4 is in neither test, so 0x21 and 0x31 both pass, while 0x24 and 0x41 fail.
  return (map & 0xE0) == 0x20 && (mode <= 3 || mode == 5 || mode == 0xA);
}

void rom_title(const uint8_t* h, char* out, size_t n) {
  size_t len = 21;
  while (len > 0 && (h[len - 1] == ' ' || h[len - 1] == 0)) len--;
  size_t i = 0;
  // The bound on n keeps room for the closing zero, so a short buffer cuts the title.
  for (; i < len && i + 1 < n; i++) out[i] = h[i] >= 0x20 && h[i] < 0x7F ? (char)h[i] : '?';
  if (n) out[i] = 0;
}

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

std::string rom_difference(const uint8_t* img, const uint8_t* want) {
  const uint8_t* own = img + kRomHeaderAt;
  char title[32], wantTitle[32], text[400];
  // A header by its checksum first, then one that only reads as one.
  const uint8_t* hi = img + kHiRomHeaderAt;
  // When neither place reads as a header, own stays at the first one and the test below refuses
  // it.
  if (!rom_isHeader(own)) own = rom_isHeader(hi) || (!rom_looksLikeHeader(own) && rom_looksLikeHeader(hi)) ? hi : own;
  uint16_t sum = 0;
  // The sum wraps at 16 bits and takes in the checksum fields themselves; a matching pair adds
  // 0x1FE whatever its value.
  for (int i = 0; i < kRomSize; i++) sum = (uint16_t)(sum + img[i]);
  uint16_t stated = (uint16_t)(own[0x1E] | own[0x1F] << 8);
  rom_title(own, title, sizeof title);
  if (want) rom_title(want, wantTitle, sizeof wantTitle);
  if (!rom_looksLikeHeader(own))
    return "it holds no cartridge header, so it is no game's image (another kind of file, or a badly damaged copy)";
  // wantTitle is filled only when want is given, so the null test must come first.
  if (!want || own != img + kRomHeaderAt || std::strcmp(title, wantTitle)) {
    std::snprintf(text, sizeof text, "its header names another game, \"%s\"%s", title,
                  sum != stated          ? ", and the checksum it states does not match its bytes"
                  : !rom_isHeader(own)   ? ", and its checksum's complement is wrong"
                                         : "");
    return text;
  }
  if (own[0x19] != want[0x19]) {
    std::snprintf(text, sizeof text, "it is %s of the game (region code %u), not the USA one", regionName(own[0x19]),
                  own[0x19]);
    return text;
  }
  if (own[0x1B] != want[0x1B]) {
    std::snprintf(text, sizeof text, "it is version 1.%u of the game, not version 1.1 (Rev 1)", own[0x1B]);
    return text;
  }
  return sum != stated ? "its bytes do not add up to the checksum its header states: the copy is damaged, or was "
                         "changed (patched)"
                       : "its header names this game and version, but its bytes differ: the copy was changed (patched)";
}
