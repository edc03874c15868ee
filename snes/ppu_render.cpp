// Line rendering: sprites of the line, then each console pixel composed from the main and
// the sub screen through the mode's layer order, the windows, colour math and brightness.

#include <cstring>

#include "ppu.h"

const int ppu_spriteSizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

const int ppu_layerCountPerMode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

const int ppu_layersPerMode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5}, {4, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5, 5},
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2, 5, 5}, {4, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5, 5},
};

const int ppu_prioritysPerMode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5}, {3, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5, 5},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0, 5, 5}, {3, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5, 5},
};

// ---- sprites ----

void ppu_evaluateSprites(Ppu* ppu, int line) {
  uint8_t found[32];
  int foundCount = 0;
  uint8_t index = ppu->objPriority ? (ppu->oamAdr & 0xFE) : 0;
  for (int n = 0; n < 128; n++, index += 2) {
    int y = ppu->oam[index] >> 8;
    int high = ppu->highOam[index >> 3] >> (index & 7);
    int x = (ppu->oam[index] & 0xFF) + ((high & 1) << 8);
    int size = ppu_spriteSizes[ppu->objSize][(high >> 1) & 1];
    int row = (line - 1 - y) & 0xFF;
    int height = ppu->objInterlace ? size / 2 : size;
    if (row < height && (x < 256 || x - 512 > -size)) {
      if (foundCount == 32) {
        ppu->rangeOver = true;
        break;
      }
      found[foundCount++] = index;
    }
  }
  int slices = 0;
  for (int f = foundCount - 1; f >= 0; f--) {
    uint8_t i = found[f];
    int high = ppu->highOam[i >> 3] >> (i & 7);
    int x = (ppu->oam[i] & 0xFF) + ((high & 1) << 8);
    if (x >= 256) x -= 512;
    int size = ppu_spriteSizes[ppu->objSize][(high >> 1) & 1];
    int row = (line - 1 - (ppu->oam[i] >> 8)) & 0xFF;
    if (ppu->objInterlace) row = 2 * row + (ppu->evenFrame ? 0 : 1);
    uint16_t attr = ppu->oam[static_cast<uint8_t>(i + 1)];
    int tileNumber = attr & 0xFF;
    uint16_t base = (attr & 0x100) ? ppu->objTileAdr2 : ppu->objTileAdr1;
    int palette = (attr >> 9) & 7;
    uint8_t priority = (attr >> 12) & 3;
    bool hFlip = attr & 0x4000;
    if (attr & 0x8000) row = size - 1 - row;
    for (int col = 0; col < size; col += 8) {
      int sx = x + col;
      if (sx < -7 || sx > 255) continue;
      if (++slices == 35) {
        ppu->timeOver = true;
        return;
      }
      int c = hFlip ? size - 1 - col : col;
      int tile = ((((tileNumber >> 4) + (row >> 3)) << 4) | ((tileNumber + c / 8) & 0xF)) & 0xFF;
      int adr = base + tile * 16 + (row & 7);
      uint16_t p1 = ppu->vram[adr & 0x7FFF];
      uint16_t p2 = ppu->vram[(adr + 8) & 0x7FFF];
      for (int k = 0; k < 8; k++) {
        int px = sx + k;
        if (px < 0 || px > 255) continue;
        int s = hFlip ? k : 7 - k;
        int pixel = ((p1 >> s) & 1) | (((p1 >> (s + 8)) & 1) << 1) | (((p2 >> s) & 1) << 2) |
                    (((p2 >> (s + 8)) & 1) << 3);
        if (pixel == 0) continue;
        ppu->objPixelBuffer[px] = static_cast<uint8_t>(128 + 16 * palette + pixel);
        ppu->objPriorityBuffer[px] = priority;
      }
    }
  }
}

// ---- windows ----

bool ppu_getWindowState(Ppu* ppu, int layer, int x) {
  const WindowLayer& w = ppu->windowLayer[layer];
  if (!w.window1enabled && !w.window2enabled) return false;
  bool t1 = (x >= ppu->window1left && x <= ppu->window1right) != w.window1inversed;
  bool t2 = (x >= ppu->window2left && x <= ppu->window2right) != w.window2inversed;
  if (!w.window2enabled) return t1;
  if (!w.window1enabled) return t2;
  switch (w.maskLogic) {
    case 0: return t1 || t2;
    case 1: return t1 && t2;
    case 2: return t1 != t2;
    default: return t1 == t2;
  }
}

// ---- composition ----

namespace {

struct Rgb {
  int r, g, b;
};

Rgb colorOf(uint16_t c) { return {c & 0x1F, (c >> 5) & 0x1F, (c >> 10) & 0x1F}; }

uint8_t outputLevel(int c, int brightness) { return static_cast<uint8_t>(((c << 3) | (c >> 2)) * brightness / 15); }

// Looks every layer up on its own: the reference path behind ppu_getPixel/ppu_handlePixel.
struct DirectSource {
  Ppu* ppu;
  int line;
  int bg(int layer, int priority, bool sub, int x) const {
    return ppu_getBgIndex(ppu, x, line, layer, priority, sub);
  }
  bool window(int w, int x) const { return ppu_getWindowState(ppu, w, x); }
  uint8_t level(int c) const { return outputLevel(c, ppu->brightness); }
};

// Reads the line cache that ppu_runLine fills before composing.
struct CachedSource {
  const Ppu* ppu;
  int bg(int layer, int priority, bool sub, int x) const {
    const PpuLineCache& lc = ppu->line;
    return (sub && lc.subDiffers[layer] ? lc.bgSub : lc.bgMain)[layer][priority != 0][x];
  }
  bool window(int w, int x) const { return ppu->line.window[w][x]; }
  uint8_t level(int c) const { return ppu->line.levels[c]; }
};

template <class Source>
int screenPixel(const Ppu* ppu, const Source& src, int x, bool sub, Rgb* out) {
  int row = ppu_modeRow(ppu);
  for (int e = 0; e < ppu_layerCountPerMode[row]; e++) {
    int layer = ppu_layersPerMode[row][e];
    int priority = ppu_prioritysPerMode[row][e];
    const Layer& l = ppu->layer[layer];
    bool enabled = sub ? l.subScreenEnabled : l.mainScreenEnabled;
    bool windowed = sub ? l.subScreenWindowed : l.mainScreenWindowed;
    if (!enabled || (windowed && src.window(layer, x))) continue;
    int p;
    if (layer == 4) {
      p = ppu->objPriorityBuffer[x] == priority ? ppu->objPixelBuffer[x] : 0;
    } else {
      p = src.bg(layer, priority, sub, x);
    }
    if (p == 0) continue;
    if (layer < 4 && ppu->directColor && ppu_bitDepthsPerMode[row][layer] == 8) {
      *out = {(p & 7) * 4 + ((p >> 8) & 1) * 2, ((p >> 3) & 7) * 4 + ((p >> 9) & 1) * 2,
              ((p >> 6) & 3) * 8 + ((p >> 10) & 1) * 4};
      return layer;
    }
    *out = colorOf(ppu->cgram[p & 0xFF]);
    return layer == 4 && p < 192 ? 6 : layer;
  }
  *out = colorOf(ppu->cgram[0]);
  return 5;
}

int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

template <class Source>
void composePixel(Ppu* ppu, const Source& src, int x, int line) {
  int row = ppu->evenFrame ? line - 1 : line + 238;
  uint8_t* q = ppu->pixelBuffer + (row * 256 + x) * 8 + ppu->pixelOutputFormat;
  if (ppu->forcedBlank) {
    q[0] = q[1] = q[2] = q[4] = q[5] = q[6] = 0;
    return;
  }
  bool hires = ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6;
  Rgb main, sub{0, 0, 0};
  int m = screenPixel(ppu, src, x, false, &main);
  bool w = src.window(5, x);
  bool clip = ppu->clipMode == 3 || (ppu->clipMode == 1 && !w) || (ppu->clipMode == 2 && w);
  if (clip) main = {0, 0, 0};
  bool allowed = ppu->preventMathMode == 0 || (ppu->preventMathMode == 1 && w) || (ppu->preventMathMode == 2 && !w);
  bool haveSub = false;
  if (m <= 5 && ppu->mathEnabled[m] && allowed) {
    Rgb operand{ppu->fixedColorR, ppu->fixedColorG, ppu->fixedColorB};
    bool halve = ppu->halfColor;
    if (ppu->addSubscreen) {
      int s = screenPixel(ppu, src, x, true, &sub);
      haveSub = true;
      if (s == 5) {
        halve = false;
      } else {
        operand = sub;
      }
    }
    int sign = ppu->subtractColor ? -1 : 1;
    int shift = halve ? 1 : 0;
    main = {clamp31((main.r + sign * operand.r) >> shift), clamp31((main.g + sign * operand.g) >> shift),
            clamp31((main.b + sign * operand.b) >> shift)};
  }
  if (hires && !haveSub) screenPixel(ppu, src, x, true, &sub);
  const Rgb& left = hires ? sub : main;
  q[0] = src.level(left.b);
  q[1] = src.level(left.g);
  q[2] = src.level(left.r);
  q[4] = src.level(main.b);
  q[5] = src.level(main.g);
  q[6] = src.level(main.r);
}

// Whether the current mode row draws background `layer` at all.
bool rowHasLayer(int row, int layer) {
  for (int e = 0; e < ppu_layerCountPerMode[row]; e++) {
    if (ppu_layersPerMode[row][e] == layer) return true;
  }
  return false;
}

void fillLineCache(Ppu* ppu, int line) {
  PpuLineCache& lc = ppu->line;
  for (int w = 0; w < 6; w++) {
    const WindowLayer& wl = ppu->windowLayer[w];
    if (!wl.window1enabled && !wl.window2enabled) {
      std::memset(lc.window[w], 0, sizeof(lc.window[w]));
    } else {
      for (int x = 0; x < 256; x++) lc.window[w][x] = ppu_getWindowState(ppu, w, x);
    }
  }
  for (int c = 0; c < 32; c++) lc.levels[c] = outputLevel(c, ppu->brightness);
  int row = ppu_modeRow(ppu);
  bool hires = ppu->mode == 5 || ppu->mode == 6;
  for (int l = 0; l < 4; l++) {
    const Layer& sl = ppu->layer[l];
    lc.subDiffers[l] = false;
    if (!rowHasLayer(row, l)) continue;
    if (sl.mainScreenEnabled || (sl.subScreenEnabled && !hires)) ppu_renderBgLine(ppu, line, l, false, lc.bgMain[l]);
    // In the hires modes the sub screen reads the even map columns, the main screen the
    // odd ones (both the even ones under mosaic).
    if (sl.subScreenEnabled && hires) {
      if (ppu->bgLayer[l].mosaicEnabled) {
        if (!sl.mainScreenEnabled) ppu_renderBgLine(ppu, line, l, false, lc.bgMain[l]);
      } else {
        ppu_renderBgLine(ppu, line, l, true, lc.bgSub[l]);
        lc.subDiffers[l] = true;
      }
    }
  }
}

}  // namespace

int ppu_getPixel(Ppu* ppu, int x, int line, bool sub, int* r, int* g, int* b) {
  Rgb c;
  int layer = screenPixel(ppu, DirectSource{ppu, line}, x, sub, &c);
  *r = c.r;
  *g = c.g;
  *b = c.b;
  return layer;
}

void ppu_handlePixel(Ppu* ppu, int x, int line) { composePixel(ppu, DirectSource{ppu, line}, x, line); }

void ppu_runLine(Ppu* ppu, int line) {
  std::memset(ppu->objPixelBuffer, 0, sizeof(ppu->objPixelBuffer));
  if (!ppu->forcedBlank) ppu_evaluateSprites(ppu, line);
  if (ppu->mode == 7) ppu_calculateMode7Starts(ppu, line);
  if (ppu->forcedBlank) {
    for (int x = 0; x < 256; x++) composePixel(ppu, CachedSource{ppu}, x, line);
    return;
  }
  fillLineCache(ppu, line);
  CachedSource src{ppu};
  for (int x = 0; x < 256; x++) composePixel(ppu, src, x, line);
}
