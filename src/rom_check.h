#pragma once
// The size check every start makes of the game's image file, also run by the page generator
// on the image it is to build the program for, so that a build never accepts what the
// program would refuse.

#include <cstddef>
#include <cstdint>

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
