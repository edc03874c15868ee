#include "ppu.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "plain.h"
#include "snes.h"

Ppu* ppu_init(Snes* snes) {
  Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
  ppu->snes = snes;
  ppu->pixelOutputFormat = ppu_pixelOutputFormatBGRX;
  ppu->line.spritesStale = true;
  ppu->line.windowsWritten = true;
  return ppu;
}

void ppu_free(Ppu* ppu) { std::free(ppu); }

void ppu_reset(Ppu* ppu) {
  Snes* snes = ppu->snes;
  uint8_t format = ppu->pixelOutputFormat;
  std::memset(ppu, 0, offsetof(Ppu, mapRowPixels));
  ppu->snes = snes;
  ppu->pixelOutputFormat = format;
  ppu->vramIncrement = 1;
  ppu->mosaicSize = 1;
  ppu->mosaicStartLine = 1;
  ppu->forcedBlank = true;
  ppu->line.spritesStale = true;
  ppu->line.windowsWritten = true;
}

void ppu_handleState(Ppu* ppu, StateHandler* sh) {
  sh->block = "ppu";
  sh_handleBools(sh, {&ppu->vramIncrementOnHigh, &ppu->cgramSecondWrite, &ppu->oamInHigh,
                      &ppu->oamInHighWritten, &ppu->oamSecondWrite, &ppu->objPriority, &ppu->timeOver,
                      &ppu->rangeOver, &ppu->objInterlace, &ppu->m7largeField, &ppu->m7charFill,
                      &ppu->m7xFlip, &ppu->m7yFlip, &ppu->m7extBg, &ppu->addSubscreen, &ppu->subtractColor,
                      &ppu->halfColor, &ppu->mathEnabled[0], &ppu->mathEnabled[1], &ppu->mathEnabled[2],
                      &ppu->mathEnabled[3], &ppu->mathEnabled[4], &ppu->mathEnabled[5], &ppu->forcedBlank,
                      &ppu->bg3priority, &ppu->evenFrame, &ppu->pseudoHires, &ppu->overscan,
                      &ppu->frameOverscan, &ppu->interlace, &ppu->frameInterlace, &ppu->directColor,
                      &ppu->hCountSecond, &ppu->vCountSecond, &ppu->countersLatched});
  sh_handleBytes(sh, {&ppu->vramRemapMode, &ppu->cgramPointer, &ppu->cgramBuffer, &ppu->oamAdr,
                      &ppu->oamAdrWritten, &ppu->oamBuffer, &ppu->objSize, &ppu->scrollPrev, &ppu->scrollPrev2,
                      &ppu->mosaicSize, &ppu->mosaicStartLine, &ppu->m7prev, &ppu->window1left,
                      &ppu->window1right, &ppu->window2left, &ppu->window2right, &ppu->clipMode,
                      &ppu->preventMathMode, &ppu->fixedColorR, &ppu->fixedColorG, &ppu->fixedColorB,
                      &ppu->brightness, &ppu->mode, &ppu->ppu1openBus, &ppu->ppu2openBus});
  // Mode and sizes select table rows, the rest are bit fields of their registers.
  sh_range(sh, &ppu->vramRemapMode, 0, 3);
  sh_range(sh, &ppu->objSize, 0, 7);
  sh_range(sh, &ppu->mosaicSize, 1, 16);
  sh_range(sh, &ppu->clipMode, 0, 3);
  sh_range(sh, &ppu->preventMathMode, 0, 3);
  for (const uint8_t* c : {&ppu->fixedColorR, &ppu->fixedColorG, &ppu->fixedColorB}) sh_range(sh, c, 0, 31);
  sh_range(sh, &ppu->brightness, 0, 15);
  sh_range(sh, &ppu->mode, 0, 7);
  sh_handleWords(sh, {&ppu->vramPointer, &ppu->vramIncrement, &ppu->vramReadBuffer, &ppu->objTileAdr1,
                      &ppu->objTileAdr2, &ppu->hCount, &ppu->vCount});
  sh_handleWordsS(sh, {&ppu->m7matrix[0], &ppu->m7matrix[1], &ppu->m7matrix[2], &ppu->m7matrix[3],
                       &ppu->m7matrix[4], &ppu->m7matrix[5], &ppu->m7matrix[6], &ppu->m7matrix[7]});
  sh_handleIntsS(sh, {&ppu->m7startX, &ppu->m7startY});
  for (BgLayer& bg : ppu->bgLayer) {
    sh_handleBools(sh, {&bg.tilemapWider, &bg.tilemapHigher, &bg.bigTiles, &bg.mosaicEnabled});
    sh_handleWords(sh, {&bg.hScroll, &bg.vScroll, &bg.tilemapAdr, &bg.tileAdr});
  }
  for (Layer& l : ppu->layer) {
    sh_handleBools(sh, {&l.mainScreenEnabled, &l.subScreenEnabled, &l.mainScreenWindowed, &l.subScreenWindowed});
  }
  // The image keeps each window's enable and inversion together.
  for (WindowLayer& w : ppu->windowLayer) {
    sh_handleBools(sh, {&w.window1enabled, &w.window1inversed, &w.window2enabled, &w.window2inversed});
    sh_handleBytes(sh, {&w.maskLogic});
    sh_range(sh, &w.maskLogic, 0, 3);
  }
  sh_handleWordArray(sh, ppu->vram, 0x8000);
  sh_handleWordArray(sh, ppu->cgram, 256);
  sh_handleWordArray(sh, ppu->oam, 256);
  ppu->line.spritesStale = true;
  ppu->line.windowsWritten = true;
  if (!sh->saving) ppu_videoMemoryWritten(ppu);  // a saved image changes nothing the rows keep
  sh_handleByteArray(sh, ppu->highOam, 32);
  sh_handleByteArray(sh, ppu->objPixelBuffer, 256);
  // The renderer clears only the columns it knows a sprite pixel in; a loaded line may
  // hold one in any.
  ppu->line.objFirst = 0;
  ppu->line.objEnd = 256;
  ppu->line.objPriorities = 0xF;
  sh_handleByteArray(sh, ppu->objPriorityBuffer, 256);
}

void ppu_videoMemoryWritten(Ppu* ppu) {
  for (PpuMapRow& row : ppu->mapRows) row.key = 0;
  std::memset(ppu->vramReaders, 0, sizeof(ppu->vramReaders));
  std::memset(ppu->cgramReaders, 0, sizeof(ppu->cgramReaders));
}

void ppu_setPixelOutputFormat(Ppu* ppu, int format) {
  if (format != ppu->pixelOutputFormat && !ppu->spareBytesUsed) {
    const uint8_t* buffer = ppu->pixelBuffer;
    ppu->spareBytesUsed = std::any_of(buffer, buffer + ppu_pixelBufferSize, [](uint8_t b) { return b != 0; });
  }
  ppu->pixelOutputFormat = static_cast<uint8_t>(format);
}

bool ppu_checkOverscan(Ppu* ppu) {
  ppu->frameOverscan = ppu->overscan;
  return ppu->frameOverscan;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu->forcedBlank) {
    ppu->oamAdr = ppu->oamAdrWritten;
    ppu->oamInHigh = ppu->oamInHighWritten;
    ppu->oamSecondWrite = false;
  }
  ppu->frameInterlace = ppu->interlace;
}

void ppu_handleFrameStart(Ppu* ppu) {
  ppu->evenFrame = !ppu->evenFrame;
  ppu->mosaicStartLine = 1;
  ppu->timeOver = false;
  ppu->rangeOver = false;
  ppu->line.spriteGathers = 0;
}

// ---- ports ----

uint16_t ppu_getVramRemap(Ppu* ppu) {
  uint16_t a = ppu->vramPointer;
  switch (ppu->vramRemapMode) {
    case 1: a = (a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7); break;
    case 2: a = (a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7); break;
    case 3: a = (a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7); break;
    default: break;
  }
  return a & 0x7FFF;
}

namespace {

void prefetchVram(Ppu* ppu) { ppu->vramReadBuffer = ppu->vram[ppu_getVramRemap(ppu)]; }

// One step of the OAM port, shared by reads and writes: after the second byte of a pair
// the word address advances; wrapping it moves between the low and the high table.
void advanceOam(Ppu* ppu) {
  if (ppu->oamSecondWrite) {
    ppu->oamAdr++;
    if (ppu->oamAdr == 0) ppu->oamInHigh = !ppu->oamInHigh;
  }
  ppu->oamSecondWrite = !ppu->oamSecondWrite;
}

uint8_t& highOamByte(Ppu* ppu) {
  return ppu->highOam[((ppu->oamAdr * 2) & 0x1E) + (ppu->oamSecondWrite ? 1 : 0)];
}

void writeOam(Ppu* ppu, uint8_t val) {
  if (ppu->oamInHigh) {
    highOamByte(ppu) = val;
    ppu->line.spritesStale = true;
  } else if (!ppu->oamSecondWrite) {
    ppu->oamBuffer = val;
  } else {
    ppu->oam[ppu->oamAdr] = static_cast<uint16_t>((val << 8) | ppu->oamBuffer);
    ppu->line.spritesStale = true;
  }
  advanceOam(ppu);
}

uint8_t readOam(Ppu* ppu) {
  uint8_t ret;
  if (ppu->oamInHigh) {
    ret = highOamByte(ppu);
  } else {
    uint16_t w = ppu->oam[ppu->oamAdr];
    ret = ppu->oamSecondWrite ? w >> 8 : w & 0xFF;
  }
  advanceOam(ppu);
  return ret;
}

// One byte of the VRAM port, the high byte of the word or the low one; the address steps
// after the byte that the port's setting names.
void writeVram(Ppu* ppu, bool high, uint8_t val) {
  const uint16_t adr = ppu_getVramRemap(ppu);
  uint16_t& w = ppu->vram[adr];
  w = high ? static_cast<uint16_t>((w & 0x00FF) | (val << 8)) : static_cast<uint16_t>((w & 0xFF00) | val);
  if (ppu->vramIncrementOnHigh == high) ppu->vramPointer += ppu->vramIncrement;
  // Most writes (sprite tiles, areas no layer shows) touch no kept row: one look-up. Last,
  // so that the call is a jump and the port's other writes pay nothing for it.
  if (kFastPaths && ppu->vramReaders[adr >> 3] != 0) ppu_dropRowsReading(ppu, adr);
}

// Palette entry `index` is written: the layers whose kept rows of colours read it drop them.
inline void paletteWritten(Ppu* ppu, uint8_t index) {
  for (unsigned layers = ppu->cgramReaders[index]; layers != 0; layers &= layers - 1) {
    ppu->paletteWrites[std::countr_zero(layers)]++;
  }
}

void writeCgram(Ppu* ppu, uint8_t val) {
  if (!ppu->cgramSecondWrite) {
    ppu->cgramBuffer = val;
  } else {
    paletteWritten(ppu, ppu->cgramPointer);
    ppu->cgram[ppu->cgramPointer++] = static_cast<uint16_t>((val << 8) | ppu->cgramBuffer);
  }
  ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
}

uint8_t readCgram(Ppu* ppu) {
  uint16_t w = ppu->cgram[ppu->cgramPointer];
  uint8_t ret;
  if (!ppu->cgramSecondWrite) {
    ret = w & 0xFF;
  } else {
    ret = (ppu->ppu2openBus & 0x80) | ((w >> 8) & 0x7F);
    ppu->cgramPointer++;
  }
  ppu->cgramSecondWrite = !ppu->cgramSecondWrite;
  return ret;
}

// Horizontal scroll takes bits 3-7 from the previous scroll byte and bits 0-2 from the
// one before it; vertical scroll takes its low byte from the previous one.
void writeHScroll(Ppu* ppu, int bg, uint8_t val) {
  ppu->bgLayer[bg].hScroll =
      static_cast<uint16_t>(((val << 8) | (ppu->scrollPrev & 0xF8) | (ppu->scrollPrev2 & 7)) & 0x3FF);
  ppu->scrollPrev = val;
  ppu->scrollPrev2 = val;
}

void writeVScroll(Ppu* ppu, int bg, uint8_t val) {
  ppu->bgLayer[bg].vScroll = static_cast<uint16_t>(((val << 8) | ppu->scrollPrev) & 0x3FF);
  ppu->scrollPrev = val;
}

void writeM7(Ppu* ppu, int index, uint8_t val, bool thirteenBits) {
  int v = (val << 8) | ppu->m7prev;
  if (thirteenBits) v &= 0x1FFF;
  ppu->m7matrix[index] = static_cast<int16_t>(static_cast<uint16_t>(v));
  ppu->m7prev = val;
}

void writeWindowNibbles(Ppu* ppu, int first, uint8_t val) {
  for (int i = 0; i < 2; i++) {
    WindowLayer& w = ppu->windowLayer[first + i];
    uint8_t n = static_cast<uint8_t>(val >> (4 * i));
    w.window1inversed = n & 1;
    w.window1enabled = n & 2;
    w.window2inversed = n & 4;
    w.window2enabled = n & 8;
  }
}

void latchCounters(Ppu* ppu) {
  ppu->hCount = ppu->snes->hPos / 4;
  ppu->vCount = ppu->snes->vPos;
  ppu->countersLatched = true;
}

// Reads of the first group that return that chip's open bus unchanged.
bool readsPpu1OpenBus(uint8_t adr) {
  switch (adr) {
    case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A:
    case 0x14: case 0x15: case 0x16: case 0x18: case 0x19: case 0x1A:
    case 0x24: case 0x25: case 0x26: case 0x28: case 0x29: case 0x2A:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint8_t ppu_read(Ppu* ppu, uint8_t adr) {
  switch (adr) {
    case 0x34: case 0x35: case 0x36: {
      int32_t p = ppu->m7matrix[0] * static_cast<int8_t>(static_cast<uint16_t>(ppu->m7matrix[1]) >> 8);
      ppu->ppu1openBus = static_cast<uint8_t>(p >> (8 * (adr - 0x34)));
      return ppu->ppu1openBus;
    }
    case 0x37:
      latchCounters(ppu);
      return ppu->snes->openBus;
    case 0x38:
      ppu->ppu1openBus = readOam(ppu);
      return ppu->ppu1openBus;
    case 0x39: case 0x3A: {
      bool high = adr == 0x3A;
      uint8_t ret = high ? ppu->vramReadBuffer >> 8 : ppu->vramReadBuffer & 0xFF;
      if (ppu->vramIncrementOnHigh == high) {
        prefetchVram(ppu);
        ppu->vramPointer += ppu->vramIncrement;
      }
      ppu->ppu1openBus = ret;
      return ret;
    }
    case 0x3B:
      ppu->ppu2openBus = readCgram(ppu);
      return ppu->ppu2openBus;
    case 0x3C: case 0x3D: {
      bool vertical = adr == 0x3D;
      bool& second = vertical ? ppu->vCountSecond : ppu->hCountSecond;
      uint16_t count = vertical ? ppu->vCount : ppu->hCount;
      uint8_t ret = second ? (ppu->ppu2openBus & 0xFE) | ((count >> 8) & 1) : count & 0xFF;
      second = !second;
      ppu->ppu2openBus = ret;
      return ret;
    }
    case 0x3E:
      ppu->ppu1openBus = static_cast<uint8_t>((ppu->timeOver ? 0x80 : 0) | (ppu->rangeOver ? 0x40 : 0) |
                                              (ppu->ppu1openBus & 0x10) | 1);
      return ppu->ppu1openBus;
    case 0x3F:
      // The field bit reads 0 in the frame that evenFrame marks (the one with the extra line
      // when interlaced), 1 in the other.
      ppu->ppu2openBus = static_cast<uint8_t>((ppu->evenFrame ? 0 : 0x80) | (ppu->countersLatched ? 0x40 : 0) |
                                              (ppu->ppu2openBus & 0x20) | (ppu->snes->palTiming ? 0x10 : 0) | 3);
      ppu->countersLatched = false;
      ppu->hCountSecond = false;
      ppu->vCountSecond = false;
      return ppu->ppu2openBus;
    default:
      return readsPpu1OpenBus(adr) ? ppu->ppu1openBus : ppu->snes->openBus;
  }
}

namespace {

// The sprite table's port for a run of bytes: the pairs of the low table are written as
// words, everything else byte by byte by writeOam.
void writeOamRun(Ppu* ppu, const uint8_t* src, int step, unsigned n) {
  while (n != 0) {
    if (!ppu->oamInHigh && !ppu->oamSecondWrite && n >= 2) {
      // Whole pairs up to the end of the low table, where the address wraps into the high one.
      unsigned pairs = n / 2;
      if (pairs > 256u - ppu->oamAdr) pairs = 256u - ppu->oamAdr;
      uint8_t adr = ppu->oamAdr;
      for (unsigned p = 0; p < pairs; p++) {
        ppu->oamBuffer = src[0];
        ppu->oam[adr++] = static_cast<uint16_t>((src[step] << 8) | src[0]);
        src += 2 * step;
      }
      ppu->oamAdr = adr;
      if (adr == 0) ppu->oamInHigh = true;
      ppu->line.spritesStale = true;
      n -= 2 * pairs;
      continue;
    }
    writeOam(ppu, *src);
    src += step;
    n--;
  }
}

// The palette's port for a run of bytes, its pairs written as words.
void writeCgramRun(Ppu* ppu, const uint8_t* src, int step, unsigned n) {
  if (n != 0 && ppu->cgramSecondWrite) {
    writeCgram(ppu, *src);
    src += step;
    n--;
  }
  uint8_t pointer = ppu->cgramPointer;
  for (; n >= 2; n -= 2) {
    paletteWritten(ppu, pointer);
    ppu->cgramBuffer = src[0];
    ppu->cgram[pointer++] = static_cast<uint16_t>((src[step] << 8) | src[0]);
    src += 2 * step;
  }
  ppu->cgramPointer = pointer;
  if (n != 0) writeCgram(ppu, *src);
}

// Pairs of bytes, low then high, to the VRAM port, `usual` where it remaps no address and
// steps after the high byte: the copy of the loop for it folds its tests away.
template <bool usual>
const uint8_t* writeVramPairs(Ppu* ppu, const uint8_t* src, int step, unsigned pairs) {
  if (usual && kFastPaths) {
    // Both bytes of a pair land in one word and step the address once: the word is written
    // whole and the kept rows looked up once, which the second byte's look-up would find
    // dropped already.
    uint16_t pointer = ppu->vramPointer;
    const uint16_t increment = ppu->vramIncrement;
    for (; pairs != 0; pairs--, src += 2 * step) {
      const uint16_t adr = pointer & 0x7FFF;
      // A whole 8 words that no kept row reads, from consecutive bytes, as a plain copy:
      // nothing the copy does could mark them read.
      if (increment == 1 && step == 1 && (adr & 7) == 0 && pairs >= 8 && ppu->vramReaders[adr >> 3] == 0) {
        for (int k = 0; k < 8; k++) ppu->vram[adr + k] = static_cast<uint16_t>(src[2 * k] | src[2 * k + 1] << 8);
        pointer = static_cast<uint16_t>(pointer + 8);
        src += 14;
        pairs -= 7;
        continue;
      }
      ppu->vram[adr] = static_cast<uint16_t>(src[0] | src[step] << 8);
      pointer = static_cast<uint16_t>(pointer + increment);
      if (ppu->vramReaders[adr >> 3] != 0) ppu_dropRowsReading(ppu, adr);
    }
    ppu->vramPointer = pointer;
    return src;
  }
  for (; pairs != 0; pairs--, src += 2 * step) {
    if (usual && (ppu->vramRemapMode != 0 || !ppu->vramIncrementOnHigh)) __builtin_unreachable();
    writeVram(ppu, false, src[0]);
    writeVram(ppu, true, src[step]);
  }
  return src;
}

}  // namespace

void ppu_writeVramUnits(Ppu* ppu, const uint8_t* src, int step, unsigned n, unsigned highs, unsigned unit) {
  // DMA's usual pattern, low byte then high byte, in pairs: the byte each goes to known.
  if (highs == 0b1010) {
    if ((unit & 1) != 0 && n != 0) {
      writeVram(ppu, true, *src);
      src += step;
      n--;
    }
    if (ppu->vramRemapMode == 0 && ppu->vramIncrementOnHigh) {
      src = writeVramPairs<true>(ppu, src, step, n / 2);
    } else {
      src = writeVramPairs<false>(ppu, src, step, n / 2);
    }
    n &= 1;
    unit = 0;
  }
  for (; n != 0; n--, src += step, unit = (unit + 1) & 3) writeVram(ppu, (highs >> unit) & 1, *src);
}

void ppu_writeRun(Ppu* ppu, uint8_t adr, const uint8_t* src, int step, unsigned n) {
  switch (adr) {
    case 0x04: writeOamRun(ppu, src, step, n); return;
    case 0x22: writeCgramRun(ppu, src, step, n); return;
    case 0x18:
    case 0x19:
      for (; n != 0; n--, src += step) writeVram(ppu, adr == 0x19, *src);
      return;
    default:
      for (; n != 0; n--, src += step) ppu_write(ppu, adr, *src);
      return;
  }
}

void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val) {
  // The sprite table's and VRAM's ports take most writes, DMA streaming whole blocks
  // through them: they are served ahead of the switch over every register.
  if (adr == 0x04) {
    writeOam(ppu, val);
    return;
  }
  if ((adr & 0xFE) == 0x18) {
    writeVram(ppu, adr == 0x19, val);
    return;
  }
  // $2123-$212B: the renderer looks at the windows again on the next line.
  if (static_cast<unsigned>(adr - 0x23) <= 0x2B - 0x23) ppu->line.windowsWritten = true;
  switch (adr) {
    case 0x00:
      ppu->forcedBlank = val & 0x80;
      ppu->brightness = val & 0xF;
      break;
    case 0x01:
      if (ppu->objSize != val >> 5) ppu->line.spritesStale = true;
      ppu->objSize = val >> 5;
      ppu->objTileAdr1 = static_cast<uint16_t>((val & 7) << 13);
      ppu->objTileAdr2 = static_cast<uint16_t>(ppu->objTileAdr1 + ((((val >> 3) & 3) + 1) << 12));
      break;
    case 0x02:
      ppu->oamAdr = ppu->oamAdrWritten = val;
      ppu->oamInHigh = ppu->oamInHighWritten;
      ppu->oamSecondWrite = false;
      break;
    case 0x03:
      ppu->objPriority = val & 0x80;
      ppu->oamInHigh = ppu->oamInHighWritten = val & 1;
      ppu->oamAdr = ppu->oamAdrWritten;
      ppu->oamSecondWrite = false;
      break;
    case 0x05:
      ppu->mode = val & 7;
      ppu->bg3priority = val & 8;
      for (int i = 0; i < 4; i++) ppu->bgLayer[i].bigTiles = val & (0x10 << i);
      break;
    case 0x06:
      for (int i = 0; i < 4; i++) ppu->bgLayer[i].mosaicEnabled = val & (1 << i);
      ppu->mosaicSize = static_cast<uint8_t>((val >> 4) + 1);
      ppu->mosaicStartLine = static_cast<uint8_t>(ppu->snes->vPos);
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: {
      BgLayer& bg = ppu->bgLayer[adr - 7];
      bg.tilemapWider = val & 1;
      bg.tilemapHigher = val & 2;
      bg.tilemapAdr = static_cast<uint16_t>((val & 0xFC) << 8);
      break;
    }
    case 0x0B: case 0x0C: {
      int first = (adr - 0x0B) * 2;
      ppu->bgLayer[first].tileAdr = static_cast<uint16_t>((val & 0xF) << 12);
      ppu->bgLayer[first + 1].tileAdr = static_cast<uint16_t>((val >> 4) << 12);
      break;
    }
    case 0x0D:
      writeM7(ppu, 6, val, true);
      writeHScroll(ppu, 0, val);
      break;
    case 0x0E:
      writeM7(ppu, 7, val, true);
      writeVScroll(ppu, 0, val);
      break;
    case 0x0F: case 0x11: case 0x13:
      writeHScroll(ppu, (adr - 0x0D) / 2, val);
      break;
    case 0x10: case 0x12: case 0x14:
      writeVScroll(ppu, (adr - 0x0E) / 2, val);
      break;
    case 0x15: {
      static const uint16_t steps[4] = {1, 32, 128, 128};
      ppu->vramIncrement = steps[val & 3];
      ppu->vramRemapMode = (val >> 2) & 3;
      ppu->vramIncrementOnHigh = val & 0x80;
      break;
    }
    case 0x16:
      ppu->vramPointer = (ppu->vramPointer & 0xFF00) | val;
      prefetchVram(ppu);
      break;
    case 0x17:
      ppu->vramPointer = static_cast<uint16_t>((ppu->vramPointer & 0x00FF) | (val << 8));
      prefetchVram(ppu);
      break;
    case 0x1A:
      ppu->m7largeField = val & 0x80;
      ppu->m7charFill = val & 0x40;
      ppu->m7yFlip = val & 2;
      ppu->m7xFlip = val & 1;
      break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      writeM7(ppu, adr - 0x1B, val, false);
      break;
    case 0x1F: case 0x20:
      writeM7(ppu, adr - 0x1B, val, true);
      break;
    case 0x21:
      ppu->cgramPointer = val;
      ppu->cgramSecondWrite = false;
      break;
    case 0x22:
      writeCgram(ppu, val);
      break;
    case 0x23: case 0x24: case 0x25:
      writeWindowNibbles(ppu, (adr - 0x23) * 2, val);
      break;
    case 0x26: ppu->window1left = val; break;
    case 0x27: ppu->window1right = val; break;
    case 0x28: ppu->window2left = val; break;
    case 0x29: ppu->window2right = val; break;
    case 0x2A:
      for (int i = 0; i < 4; i++) ppu->windowLayer[i].maskLogic = (val >> (2 * i)) & 3;
      break;
    case 0x2B:
      ppu->windowLayer[4].maskLogic = val & 3;
      ppu->windowLayer[5].maskLogic = (val >> 2) & 3;
      break;
    case 0x2C: case 0x2D: case 0x2E: case 0x2F:
      for (int i = 0; i < 5; i++) {
        Layer& l = ppu->layer[i];
        bool on = val & (1 << i);
        switch (adr) {
          case 0x2C: l.mainScreenEnabled = on; break;
          case 0x2D: l.subScreenEnabled = on; break;
          case 0x2E: l.mainScreenWindowed = on; break;
          default: l.subScreenWindowed = on; break;
        }
      }
      break;
    case 0x30:
      ppu->directColor = val & 1;
      ppu->addSubscreen = val & 2;
      ppu->preventMathMode = (val >> 4) & 3;
      ppu->clipMode = val >> 6;
      break;
    case 0x31:
      for (int i = 0; i < 6; i++) ppu->mathEnabled[i] = val & (1 << i);
      ppu->halfColor = val & 0x40;
      ppu->subtractColor = val & 0x80;
      break;
    case 0x32:
      if (val & 0x20) ppu->fixedColorR = val & 0x1F;
      if (val & 0x40) ppu->fixedColorG = val & 0x1F;
      if (val & 0x80) ppu->fixedColorB = val & 0x1F;
      break;
    case 0x33:
      ppu->interlace = val & 1;
      if (ppu->objInterlace != static_cast<bool>(val & 2)) ppu->line.spritesStale = true;
      ppu->objInterlace = val & 2;
      ppu->overscan = val & 4;
      ppu->pseudoHires = val & 8;
      ppu->m7extBg = val & 0x40;
      break;
    default:
      break;
  }
}

// ---- frame output ----

void ppu_putPixels(Ppu* ppu, uint8_t* pixels) {
  constexpr int rowBytes = 2048;
  constexpr int fieldRows = 239;
  int height = ppu->frameOverscan ? 239 : 224;
  int first = ppu->frameOverscan ? 2 : 16;
  const uint8_t* field0 = ppu->pixelBuffer;
  const uint8_t* field1 = ppu->pixelBuffer + fieldRows * rowBytes;
  const uint8_t* drawn = ppu->evenFrame ? field0 : field1;
  for (int y = 0; y < height; y++) {
    uint8_t* dst = pixels + (first + 2 * y) * rowBytes;
    const uint8_t* a = ppu->frameInterlace ? field0 : drawn;
    const uint8_t* b = ppu->frameInterlace ? field1 : drawn;
    std::memcpy(dst, a + y * rowBytes, rowBytes);
    std::memcpy(dst + rowBytes, b + y * rowBytes, rowBytes);
  }
  std::memset(pixels, 0, first * rowBytes);
  int end = first + 2 * height;
  std::memset(pixels + end * rowBytes, 0, (480 - end) * rowBytes);
}
