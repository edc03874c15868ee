#pragma once
// The compiled program: the entry data resolved against the image, page by page. Every
// run is decoded from the image and must reproduce its stated last instruction and counts;
// what doesn't is reported and left to the interpreter.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "entries.h"

// The cartridge image as the console maps it (LoROM: the upper half of each bank): `data` is
// the cartridge's ROM, padded to a power of two; `accepted` the image the program accepts
// and hands to the console's loader (the file, without a copier header when it is one of
// 2 MiB + 512 bytes).
struct RcImage {
  std::vector<uint8_t> data;
  std::vector<uint8_t> accepted;
};

// Reads a ROM file and makes of it what the program and the console's loader make of it
// (copier header, header decision, padding). False with a message on failure, also for an
// image that the console maps otherwise than as LoROM.
bool rc_loadImage(RcImage* img, const std::string& path, std::string* error);

// The image byte the console shows at a 24-bit address; false where the address is not
// ROM (work RAM, I/O, the lower half of a bank).
bool rc_romByte(const RcImage& img, uint32_t addr, uint8_t* out);

// One compiled entry: the instruction at `addr` in register-width mode `mode`.
struct RcInsn {
  uint32_t addr = 0;  // 24-bit address of the opcode
  uint8_t mode = 0;   // xf * 2 + mf
  uint8_t len = 0;
  uint8_t bytes[4] = {0, 0, 0, 0};  // as the image holds them
  uint8_t inRom = 0;                // bit i set when byte i comes from the image
};

inline uint32_t rc_key(uint32_t addr, int mode) { return static_cast<uint32_t>(mode) << 16 | (addr & 0xffff); }

struct RcPage {
  uint32_t page = 0;
  std::map<uint32_t, RcInsn> entries;  // by rc_key
};

struct RcProgram {
  std::map<uint32_t, RcPage> pages;          // by page number
  std::map<uint32_t, std::string> names;     // routine names by 24-bit address
  std::vector<EntMessage> problems;          // runs and entries left to the interpreter
  std::vector<EntMessage> mismatches;        // pages and stretches whose counts differ from their records
  int runs = 0;                              // runs and chains in the data
  int runsMatched = 0;                       // of those, the ones the image reproduces
  // The pages in their plain form, for a build without fast paths: each conditional branch
  // an ordinary one, and the budget kept in the console at every take.
  bool plain = false;
  int entryCount() const;
};

// Decodes one instruction at addr in mode; false with a reason when it can't be compiled
// from this image (opcode outside the ROM, or a compiled operand byte outside it).
bool rc_decode(const RcImage& img, uint32_t addr, int mode, RcInsn* out, std::string* why);

// Resolves the entry data against the image.
void rc_resolve(const EntData& data, const RcImage& img, RcProgram* prog);
