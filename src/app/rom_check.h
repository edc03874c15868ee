#pragma once
// The size check every start makes of the game's image file, also run by the page generator
// on the image it is to build the program for, so that a build never accepts what the
// program would refuse.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kRomSize = 0x200000;
constexpr int kCopierHeader = 512;
// What a read of an image file needs room for: one byte more than the larger accepted size,
// so that a longer file is recognised.
constexpr size_t kRomReadMax = kRomSize + kCopierHeader + 1;

// The leading bytes of a file of this size that are a copier header and not the image: a
// file of 2 MiB + 512 bytes is the image behind one, whatever those bytes say.
constexpr size_t rom_copierBytes(size_t fileSize) {
  return fileSize == (size_t)kRomSize + kCopierHeader ? kCopierHeader : 0;
}

// Reads the file at path into buf (kRomReadMax bytes) and leaves the bare 2 MiB image at
// its start, a copier header dropped. False when the file cannot be opened or has neither
// accepted size; why (n bytes) then holds the line that says so, without a line end.
bool rom_readImage(const char* path, uint8_t* buf, char* why, size_t n);

// Where the game's cartridge header lies in its image (a LoROM cartridge's place), and where a
// HiROM cartridge's lies.
constexpr size_t kRomHeaderAt = 0x7FC0;
constexpr size_t kHiRomHeaderAt = 0xFFC0;

// A cartridge header's 32 bytes hold the title (21 bytes), the region, the version and the
// checksum with its complement; a header whose checksum and complement do not add up to
// 0xFFFF is none (random bytes, another kind of file).
bool rom_isHeader(const uint8_t* header);
// A header by its checksum, or one whose checksum does not add up but that reads as one: a
// title of printable ASCII and a known map mode (a test program's or a homebrew header, a
// damaged one).
bool rom_looksLikeHeader(const uint8_t* header);
// The title as it stands in the header, its trailing blanks dropped and any byte that is not
// printable ASCII shown as '?'.
void rom_title(const uint8_t* header, char* out, size_t n);
// Why a 2 MiB image is not the one whose header is `want`, in the words a start refuses it
// with: no header at all, another game's, another release or version, or changed bytes. With
// no `want` (no image known), any header that reads as one is another game's, and one whose
// sums fail is said to.
std::string rom_difference(const uint8_t* image, const uint8_t* want);
