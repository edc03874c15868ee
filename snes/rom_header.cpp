#include "rom_header.h"

#include <cstring>

#include "cart.h"

namespace {

struct Candidate {
  uint32_t location;
  bool copierHeader;
};

// Odd slots are the even ones behind a 512-byte copier header.
const Candidate candidates[6] = {
  {0x7FC0, false}, {0x81C0, true}, {0xFFC0, false}, {0x101C0, true}, {0x40FFC0, false}, {0x4101C0, true},
};

// Header size fields are 1 KiB shifted by a byte of the file. Codes whose size does not fit
// 32 bits saturate instead of shifting out of range.
uint32_t headerSize(uint8_t code) { return code <= 21 ? 1024u << code : 0xFFFFFFFFu; }

void copyFiltered(char* out, const uint8_t* in, int count) {
  for (int i = 0; i < count; i++) out[i] = (in[i] >= 0x20 && in[i] < 0x7F) ? static_cast<char>(in[i]) : '.';
  out[count] = 0;
}

// Decodes the candidate at `location` (the caller made sure that bytes location-16 to
// location+63 lie inside the image) and scores how much it looks like a real header.
void readHeader(const uint8_t* data, uint32_t location, CartHeader* h) {
  const uint8_t* p = data + location;
  h->maker = p[26];
  h->headerVersion = h->maker == 0x33 ? 3 : (p[20] == 0 ? 2 : 1);
  copyFiltered(h->name, p, 21);
  h->speed = p[21] >> 4;
  h->type = p[21] & 0xF;
  h->coprocessor = p[22] >> 4;
  h->chips = p[22] & 0xF;
  h->romSize = headerSize(p[23]);
  h->ramSize = headerSize(p[24]);
  h->region = p[25];
  h->version = p[27];
  h->checksumComplement = static_cast<uint16_t>(p[28] | (p[29] << 8));
  h->checksum = static_cast<uint16_t>(p[30] | (p[31] << 8));
  if (h->headerVersion == 3) {
    copyFiltered(h->makerCode, p - 16, 2);
    copyFiltered(h->gameCode, p - 14, 4);
    h->flashSize = headerSize(p[-4]);
    h->exRamSize = headerSize(p[-3]);
    h->specialVersion = p[-2];
  }
  if (h->headerVersion >= 2) h->exCoprocessor = p[-1];
  h->pal = (h->region >= 2 && h->region <= 12) || h->region == 17;
  h->cartType = location <= 0x8FFF ? cartLoRom : (location > 0x400000 ? cartExHiRom : cartHiRom);

  int score = 0;
  score += (h->speed == 2 || h->speed == 3) ? 5 : -4;
  score += (h->type <= 3 || h->type == 5) ? 5 : -2;
  score += (h->coprocessor >= 6 && h->coprocessor <= 13) ? -2 : 5;
  score += ((0x067F >> h->chips) & 1) ? 5 : -2;
  score += h->region < 21 ? 5 : -2;
  score += (h->checksum + h->checksumComplement == 0xFFFF) ? 8 : -6;
  uint16_t resetVector = static_cast<uint16_t>(p[60] | (p[61] << 8));
  score += resetVector >= 0x8000 ? 8 : -20;
  // Where the reset vector points for this candidate's map: at most location + 63.
  uint8_t opcode = data[location + (resetVector & 0x7FFF) - 0x7FC0];
  switch (opcode) {
    case 0x78: case 0x18: score += 6; break;             // SEI, CLC
    case 0x4C: case 0x5C: case 0x9C: score += 3; break;  // JMP, JML, STZ
    case 0x00: case 0xFF: case 0xDB: score -= 6; break;  // BRK, SBC long,X, STP
    default: break;
  }
  h->score = static_cast<int16_t>(score);
}

// The map-mode nibble of a header that describes the map of its own place: 0 LoROM, 1 HiROM,
// 5 ExHiROM.
bool namesItsPlace(const CartHeader& h) {
  switch (h.cartType) {
    case cartLoRom: return h.type == 0;
    case cartHiRom: return h.type == 1;
    case cartExHiRom: return h.type == 5;
    default: return false;
  }
}

}  // namespace

CartChoice snes_chooseHeader(const uint8_t* data, int length) {
  CartHeader headers[6];
  std::memset(headers, 0, sizeof(headers));
  for (int i = 1; i < 6; i++) headers[i].score = -50;
  for (int i = 0; i < 6; i++) {
    if (static_cast<uint64_t>(length) >= candidates[i].location + 64u) readHeader(data, candidates[i].location, &headers[i]);
  }
  int used = 0;
  int bestScore = 0;
  for (int i = 5; i >= 0; i--) {
    bool better = headers[i].score > bestScore ||
                  (headers[i].score == bestScore && bestScore > 0 && namesItsPlace(headers[i]) &&
                   !namesItsPlace(headers[used]));
    if (better) {
      bestScore = headers[i].score;
      used = i;
    }
  }
  return {used, candidates[used].copierHeader, headers[used]};
}

CartLayout snes_cartLayout(const uint8_t* data, int length) {
  CartLayout l;
  l.choice = snes_chooseHeader(data, length);
  l.dumpOffset = l.choice.copierHeader ? 512 : 0;
  l.dumpSize = static_cast<uint32_t>(length) - l.dumpOffset;
  l.romSize = 0x8000;
  while (l.romSize < l.dumpSize) l.romSize <<= 1;
  // No header RAM size beyond what a window can reach.
  const CartHeader& h = l.choice.header;
  l.ramSize = h.chips != 0 ? h.ramSize : 0;
  if (l.ramSize > cartMaxRamSize) l.ramSize = cartMaxRamSize;
  return l;
}

void snes_cartRom(const uint8_t* data, const CartLayout& layout, uint8_t* rom) {
  uint32_t size = layout.dumpSize;
  std::memcpy(rom, data + layout.dumpOffset, size);
  for (uint32_t step = 1; size < layout.romSize; step <<= 1) {
    if (size & step) {
      std::memcpy(rom + size, rom + size - step, step);
      size += step;
    }
  }
}
