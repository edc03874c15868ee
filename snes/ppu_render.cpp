// Line rendering: sprites of the line, then each console pixel composed from the main and
// the sub screen through the mode's layer order, the windows, colour math and brightness.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include "plain.h"
#include "ppu.h"
#if PPU_SSE2
#include <emmintrin.h>
#endif

// [size setting][small, large]. Settings 6 and 7 are rectangles: 16x32 and 32x64, and 16x32
// and 32x32; a program that picks them draws with the hardware's shapes.
const int ppu_spriteWidths[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
const int ppu_spriteHeights[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};

constexpr int ppu_layerCountPerMode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

constexpr int ppu_layersPerMode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3}, {4, 0, 1, 4, 0, 1, 4, 2, 4, 2, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5}, {4, 0, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5},
    {4, 0, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5}, {4, 4, 4, 0, 4, 5, 5, 5, 5, 5, 5, 5},
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2, 5, 5}, {4, 4, 1, 4, 0, 4, 1, 5, 5, 5, 5, 5},
};

constexpr int ppu_prioritysPerMode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0}, {3, 1, 1, 2, 0, 0, 1, 1, 0, 0, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5}, {3, 1, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5},
    {3, 1, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5}, {3, 2, 1, 0, 0, 5, 5, 5, 5, 5, 5, 5},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0, 5, 5}, {3, 2, 1, 1, 0, 0, 0, 5, 5, 5, 5, 5},
};

// Sets the 256 bytes of a line's column table: as vector stores where there are vectors,
// cheaper than a call to the library for so few.
static inline void fillColumns(uint8_t* p, uint8_t v) {
#if PPU_SSE2
  const __m128i b = _mm_set1_epi8(static_cast<char>(v));
#pragma GCC unroll 16
  for (int x = 0; x < 256; x += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), b);
#else
  std::memset(p, v, 256);
#endif
}

// ---- sprites ----

// The per-sprite tables of the range scan from the sprite table as it stands: mostly it
// is written once a frame, while the scan runs on every line.
static void gatherSprites(Ppu* ppu) {
  PpuLineCache& lc = ppu->line;
  lc.spritesStale = false;
  lc.spriteLine = 0;
  std::memset(lc.spriteToggle, 0, sizeof(lc.spriteToggle));
  lc.spriteWide[0] = lc.spriteWide[1] = 0;
  // Per size (small, large): the height, and the least X from which a sprite wraps
  // around onto the line.
  int height[2], wraps[2];
  for (int large = 0; large < 2; large++) {
    height[large] = ppu_spriteHeights[ppu->objSize][large] >> ppu->objInterlace;
    wraps[large] = 512 - ppu_spriteWidths[ppu->objSize][large] + 1;
  }
  for (int g = 0; g < 32; g++) {
    unsigned high = ppu->highOam[g];  // X bit 8 and size of four sprites
    for (int n = 4 * g; n < 4 * g + 4; n++, high >>= 2) {
      uint16_t xy = ppu->oam[2 * n];
      int x = (xy & 0xFF) | (high & 1) << 8;
      int large = (high >> 1) & 1;
      uint8_t y = static_cast<uint8_t>(xy >> 8);
      lc.spriteY[n] = y;
      lc.spriteLast[n] = static_cast<uint8_t>(height[large] - 1);
      if (x >= 256 && x < wraps[large]) continue;
      uint64_t bit = uint64_t{1} << (n & 63);
      lc.spriteWide[n >> 6] |= bit;
      lc.spriteToggle[y][n >> 6] ^= bit;
      lc.spriteToggle[static_cast<uint8_t>(y + height[large])][n >> 6] ^= bit;
    }
  }
}

// How many times a frame the tables are gathered at most: a sprite table that is written
// again and again within a frame is scanned line by line instead.
constexpr int kSpriteGathersPerFrame = 2;

// The set of sprites on the line straight from the sprite table: the Y bytes rule most
// sprites out, 16 at a time, against the large height (no sprite is taller), and only
// those left are looked at whole.
static void scanSpritesOnLine(Ppu* ppu, int line) {
  PpuLineCache& lc = ppu->line;
  const int tallest = ppu_spriteHeights[ppu->objSize][1] >> ppu->objInterlace;
  uint64_t near[2] = {0, 0};
#if PPU_SSE2
  // d < tallest as unsigned bytes is min(d, tallest - 1) == d.
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i lines = _mm_set1_epi8(static_cast<char>(line - 1));
  const __m128i below = _mm_set1_epi8(static_cast<char>(tallest - 1));
  const __m128i* oam = reinterpret_cast<const __m128i*>(ppu->oam);
  for (int g = 0; g < 8; g++) {
    __m128i y[4];
    for (int q = 0; q < 4; q++) y[q] = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(oam + 4 * g + q), 8), low);
    __m128i ys = _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]));
    __m128i d = _mm_sub_epi8(lines, ys);
    uint64_t bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, below), d)));
    near[g >> 2] |= bits << (16 * (g & 3));
  }
#else
  for (int n = 0; n < 128; n++) {
    if (((line - 1 - (ppu->oam[2 * n] >> 8)) & 0xFF) < tallest) near[n >> 6] |= uint64_t{1} << (n & 63);
  }
#endif
  for (int q = 0; q < 2; q++) {
    lc.spriteOn[q] = 0;
    for (uint64_t bits = near[q]; bits != 0; bits &= bits - 1) {
      int n = 64 * q + std::countr_zero(bits);
      int high = ppu->highOam[n >> 2] >> (2 * (n & 3));
      int x = (ppu->oam[2 * n] & 0xFF) | (high & 1) << 8;
      int large = (high >> 1) & 1;
      int height = ppu_spriteHeights[ppu->objSize][large] >> ppu->objInterlace;
      int row = (line - 1 - (ppu->oam[2 * n] >> 8)) & 0xFF;
      if (row < height && (x < 256 || x - 512 > -ppu_spriteWidths[ppu->objSize][large])) {
        lc.spriteOn[q] |= bits & -bits;
      }
    }
  }
  // The tables stay stale: the next line is found from scratch too.
  lc.spriteLine = 0;
}

// The set of sprites on the line (row line - 1 - Y, taken bytewise, below the height, and
// X on a line) from scratch.
[[gnu::noinline]] static void findSpritesOnLine(Ppu* ppu, int line) {
  PpuLineCache& lc = ppu->line;
  if (lc.spritesStale) {
    if (lc.spriteGathers >= kSpriteGathersPerFrame) {
      scanSpritesOnLine(ppu, line);
      return;
    }
    lc.spriteGathers++;
    gatherSprites(ppu);
  }
  uint8_t v = static_cast<uint8_t>(line - 1);
  uint64_t on[2] = {0, 0};
#if PPU_SSE2
  // d <= last as unsigned bytes is min(d, last) == d: 16 sprites a step.
  const __m128i lines = _mm_set1_epi8(static_cast<char>(v));
  for (int g = 0; g < 8; g++) {
    __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.spriteY + 16 * g));
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.spriteLast + 16 * g));
    __m128i d = _mm_sub_epi8(lines, ys);
    uint64_t bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, last), d)));
    on[g >> 2] |= bits << (16 * (g & 3));
  }
#else
  for (int n = 0; n < 128; n++) {
    if (static_cast<uint8_t>(v - lc.spriteY[n]) <= lc.spriteLast[n]) on[n >> 6] |= uint64_t{1} << (n & 63);
  }
#endif
  for (int q = 0; q < 2; q++) lc.spriteOn[q] = on[q] & lc.spriteWide[q];
  lc.spriteLine = static_cast<int16_t>(line);
}

// The set of sprites on the line: from the set of the line before where that is the line
// worked out last and the tables still hold, as they mostly do.
static void spritesOnLine(Ppu* ppu, int line) {
  if constexpr (!kFastPaths) return scanSpritesOnLine(ppu, line);  // every line from scratch
  PpuLineCache& lc = ppu->line;
  if (lc.spritesStale || lc.spriteLine == 0 || lc.spriteLine + 1 != line) {
    findSpritesOnLine(ppu, line);
    return;
  }
  lc.spriteLine = static_cast<int16_t>(line);
  lc.spriteOn[0] ^= lc.spriteToggle[line - 1][0];
  lc.spriteOn[1] ^= lc.spriteToggle[line - 1][1];
}

// The range scan: the OAM word indexes of the sprites on this line, in scan order, into
// found, and their count. It starts at the priority sprite, if one is chosen, and wraps
// around (sprites first..127, then 0..first - 1); a 33rd sprite on the line ends it with
// the range flag.
static int spritesInRange(Ppu* ppu, const uint64_t on[2], uint8_t found[32]) {
  int foundCount = 0;
  int first = ppu->objPriority ? (ppu->oamAdr & 0xFE) >> 1 : 0;
  for (int part = 0; part < 2; part++) {
    int from = part == 0 ? first : 0, to = part == 0 ? 128 : first;
    for (int q = from >> 6; (q << 6) < to; q++) {
      uint64_t bits = on[q];
      if (from > (q << 6)) bits &= ~uint64_t{0} << (from - (q << 6));
      if (to < (q << 6) + 64) bits &= (uint64_t{1} << (to - (q << 6))) - 1;
      for (; bits != 0; bits &= bits - 1) {
        if (foundCount == 32) {
          ppu->rangeOver = true;
          return foundCount;
        }
        found[foundCount++] = static_cast<uint8_t>(2 * ((q << 6) + std::countr_zero(bits)));
      }
    }
  }
  return foundCount;
}

// One 8-column slice of a sprite's row from column sx on (-7 to 255), planes 0-1 in p1 and
// 2-3 in p2, as drawSprites' pixel loop draws it: all 8 columns decoded at once, one byte
// each, and merged into the line's sprite pixels with whole-word stores. A slice that the
// line's edge cuts is shifted to lie within it, its cut-off columns dropped.
static inline void drawSlice(Ppu* ppu, int sx, uint16_t p1, uint16_t p2, bool hFlip, int palette, uint8_t priority) {
  const uint64_t* spread = ppu_spread[hFlip].v;
  uint64_t v = spread[p1 & 0xFF] | spread[p1 >> 8] << 1 | spread[p2 & 0xFF] << 2 | spread[p2 >> 8] << 3;
  const int at = sx < 0 ? 0 : (sx > 248 ? 248 : sx);
  v = sx < at ? v >> (8 * (at - sx)) : v << (8 * (sx - at));
  // A byte's value is below 16: adding 0x7F sets its top bit just where it is not 0.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t mask = (((v + 0x7F * kOnes) >> 7) & kOnes) * 0xFF;
  if (mask == 0) return;
  auto merge = [mask](uint8_t* p, uint64_t bytes) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w = (w & ~mask) | (bytes & mask);
    std::memcpy(p, &w, 8);
  };
  merge(ppu->objPixelBuffer + at, v | static_cast<uint64_t>(128 + 16 * palette) * kOnes);
  merge(ppu->objPriorityBuffer + at, priority * kOnes);
  PpuLineCache& lc = ppu->line;
  lc.objPriorities |= static_cast<uint8_t>(1 << priority);
  const int first = at + std::countr_zero(mask) / 8, end = at + 8 - std::countl_zero(mask) / 8;
  if (first < lc.objFirst) lc.objFirst = static_cast<int16_t>(first);
  if (end > lc.objEnd) lc.objEnd = static_cast<int16_t>(end);
}

// The sprite fetch of the sprites found on the line: the last found is drawn first, so
// that the sprites found earlier cover it.
[[gnu::noinline]] static void drawSprites(Ppu* ppu, int line) {
  PpuLineCache& lc = ppu->line;
  uint8_t found[32];
  int foundCount = spritesInRange(ppu, lc.spriteOn, found);
  int slices = 0;
  for (int f = foundCount - 1; f >= 0; f--) {
    uint8_t i = found[f];
    int high = ppu->highOam[i >> 3] >> (i & 7);
    int x = (ppu->oam[i] & 0xFF) + ((high & 1) << 8);
    if (x >= 256) x -= 512;
    int width = ppu_spriteWidths[ppu->objSize][(high >> 1) & 1];
    int height = ppu_spriteHeights[ppu->objSize][(high >> 1) & 1];
    int row = (line - 1 - (ppu->oam[i] >> 8)) & 0xFF;
    if (ppu->objInterlace) row = 2 * row + (ppu->evenFrame ? 0 : 1);
    uint16_t attr = ppu->oam[static_cast<uint8_t>(i + 1)];
    int tileNumber = attr & 0xFF;
    uint16_t base = (attr & 0x100) ? ppu->objTileAdr2 : ppu->objTileAdr1;
    int palette = (attr >> 9) & 7;
    uint8_t priority = (attr >> 12) & 3;
    bool hFlip = attr & 0x4000;
    if (attr & 0x8000) row = height - 1 - row;
    for (int col = 0; col < width; col += 8) {
      int sx = x + col;
      if (sx < -7 || sx > 255) continue;
      if (++slices == 35) {
        ppu->timeOver = true;
        return;
      }
      int c = hFlip ? width - 1 - col : col;
      int tile = ((((tileNumber >> 4) + (row >> 3)) << 4) | ((tileNumber + c / 8) & 0xF)) & 0xFF;
      int adr = base + tile * 16 + (row & 7);
      uint16_t p1 = ppu->vram[adr & 0x7FFF];
      uint16_t p2 = ppu->vram[(adr + 8) & 0x7FFF];
      if (kFastPaths) {
        drawSlice(ppu, sx, p1, p2, hFlip, palette, priority);
        continue;
      }
      for (int k = 0; k < 8; k++) {
        int px = sx + k;
        if (px < 0 || px > 255) continue;
        int s = hFlip ? k : 7 - k;
        int pixel = ((p1 >> s) & 1) | (((p1 >> (s + 8)) & 1) << 1) | (((p2 >> s) & 1) << 2) |
                    (((p2 >> (s + 8)) & 1) << 3);
        if (pixel == 0) continue;
        ppu->objPixelBuffer[px] = static_cast<uint8_t>(128 + 16 * palette + pixel);
        ppu->objPriorityBuffer[px] = priority;
        lc.objPriorities |= static_cast<uint8_t>(1 << priority);
        if (px < lc.objFirst) lc.objFirst = static_cast<int16_t>(px);
        if (px >= lc.objEnd) lc.objEnd = static_cast<int16_t>(px + 1);
      }
    }
  }
}

// Clears the line's sprite pixels: only the columns that the line before drew in hold any
// (plain: all are cleared).
static inline void clearSpritePixels(Ppu* ppu) {
  PpuLineCache& lc = ppu->line;
  if (!kFastPaths) {
    std::memset(ppu->objPixelBuffer, 0, sizeof(ppu->objPixelBuffer));
  } else if (lc.objFirst < lc.objEnd) {
    std::memset(ppu->objPixelBuffer + lc.objFirst, 0, lc.objEnd - lc.objFirst);
  }
  lc.objFirst = 256;
  lc.objEnd = 0;
  lc.objPriorities = 0;
}

static inline void evaluateSprites(Ppu* ppu, int line) {
  clearSpritePixels(ppu);
  spritesOnLine(ppu, line);
  // Most lines show no sprite at all.
  const PpuLineCache& lc = ppu->line;
  if ((lc.spriteOn[0] | lc.spriteOn[1]) != 0) drawSprites(ppu, line);
}

void ppu_evaluateSprites(Ppu* ppu, int line) { evaluateSprites(ppu, line); }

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

// Sprites of palettes 0-3 never take part in colour math: they report layer 6.
int objLayer(int p) { return p < 192 ? 6 : 4; }

bool layerOnScreen(const Ppu* ppu, int layer, bool sub) {
  const Layer& l = ppu->layer[layer];
  return sub ? l.subScreenEnabled : l.mainScreenEnabled;
}

bool layerWindowed(const Ppu* ppu, int layer, bool sub) {
  const Layer& l = ppu->layer[layer];
  return sub ? l.subScreenWindowed : l.mainScreenWindowed;
}

// The layer walk for one pixel, every lookup made on its own.
int directScreenPixel(Ppu* ppu, int x, int line, bool sub, uint16_t* color) {
  int row = ppu_modeRow(ppu);
  for (int e = 0; e < ppu_layerCountPerMode[row]; e++) {
    int layer = ppu_layersPerMode[row][e];
    int priority = ppu_prioritysPerMode[row][e];
    if (!layerOnScreen(ppu, layer, sub)) continue;
    if (layerWindowed(ppu, layer, sub) && ppu_getWindowState(ppu, layer, x)) continue;
    if (layer == 4) {
      int p = ppu->objPriorityBuffer[x] == priority ? ppu->objPixelBuffer[x] : 0;
      if (p == 0) continue;
      *color = ppu->cgram[p];
      return objLayer(p);
    }
    int p = ppu_getBgIndex(ppu, x, line, layer, priority, sub);
    if (p == 0) continue;
    *color = ppu_bgColor(ppu, row, layer, p);
    return layer;
  }
  *color = ppu->cgram[0];
  return 5;
}

// Per mode row and place in pickEntries' set of what shows (for a background 2 x its layer
// + whether its priority is non-zero, for the sprites 8 + their priority), the row's
// entries of that place, a bit each.
constexpr struct ShowEntries {
  uint16_t entries[10][12] = {};
  constexpr ShowEntries() {
    for (int r = 0; r < 10; r++) {
      for (int e = 0; e < ppu_layerCountPerMode[r]; e++) {
        int layer = ppu_layersPerMode[r][e], priority = ppu_prioritysPerMode[r][e];
        if (layer == 5) continue;
        entries[r][layer < 4 ? 2 * layer + (priority != 0) : 8 + priority] |= static_cast<uint16_t>(1 << e);
      }
    }
  }
} kShowEntries;

// The entries of the walk for a whole line that hold anything to paint, back to front:
// their numbers in picked, and how many there are. What shows is worked out as a set of
// places first, and the entries picked out from it with no branch on each one: which of
// them show changes from line to line, and a branch on each was often mispredicted.
[[gnu::always_inline]] inline int pickEntries(const Ppu* ppu, bool sub, int row, int8_t picked[12]) {
  const PpuLineCache& lc = ppu->line;
  unsigned shows = 0;
  for (int l = 0; l < 4; l++) {
    bool ownSub = sub && lc.subDiffers[l];
    unsigned on = layerOnScreen(ppu, l, sub);
    shows |= (on & lc.bgAny[ownSub][l][0]) << (2 * l) | (on & lc.bgAny[ownSub][l][1]) << (2 * l + 1);
  }
  // Only the columns some sprite drew on can show one, and only at the priorities the
  // line's sprites drew with (plain: at every priority).
  unsigned objShows = layerOnScreen(ppu, 4, sub) & (lc.objFirst < lc.objEnd);
  shows |= objShows * (kFastPaths ? lc.objPriorities : 0xFu) << 8;
  unsigned entries = 0;
  for (; shows != 0; shows &= shows - 1) entries |= kShowEntries.entries[row][std::countr_zero(shows)];
  // Back to front is from the last entry to the first.
  int n = 0;
  for (; entries != 0; entries &= ~(1u << picked[n++])) picked[n] = static_cast<int8_t>(31 - std::countl_zero(entries));
  return n;
}

// The background line that the walk paints for `layer` at `priority`.
const uint16_t* entrySource(const Ppu* ppu, bool sub, int layer, int priority) {
  const PpuLineCache& lc = ppu->line;
  bool ownSub = sub && lc.subDiffers[layer];
  return lc.bgLine[ownSub][layer][priority != 0];
}

// The window area that keeps `layer` off the screen, or null where it is not windowed.
const bool* entryMask(const Ppu* ppu, bool sub, int layer) {
  return layerWindowed(ppu, layer, sub) ? ppu->line.window[layer] : nullptr;
}

// Where the backmost of the picked entries is a background, first(layer, src, masked)
// paints it onto the backdrop in the same pass that puts the backdrop in place; returns
// how many entries that painted (0 when the backdrop is still to be filled in).
template <class FirstFn>
int paintBackmost(const Ppu* ppu, bool sub, int row, const int8_t* picked, int n, FirstFn first) {
  if (n == 0) return 0;
  int layer = ppu_layersPerMode[row][picked[0]];
  if (layer == 4) return 0;
  first(layer, entrySource(ppu, sub, layer, ppu_prioritysPerMode[row][picked[0]]), entryMask(ppu, sub, layer));
  return 1;
}

// The walk for a whole line from the cached layer lines over the picked entries: they are
// painted back to front, so each column ends with the frontmost pixel that shows. obj(x, p)
// paints sprite pixel p, bg(layer, src, masked) a background's line (masked null when not
// windowed).
template <class ObjFn, class BgFn>
void walkEntries(Ppu* ppu, bool sub, int row, const int8_t* picked, int n, ObjFn obj, BgFn bg) {
  PpuLineCache& lc = ppu->line;
  for (int i = 0; i < n; i++) {
    int layer = ppu_layersPerMode[row][picked[i]];
    int priority = ppu_prioritysPerMode[row][picked[i]];
    const bool* masked = entryMask(ppu, sub, layer);
    if (layer == 4) {
      const uint8_t* objPixel = ppu->objPixelBuffer;
      const uint8_t* objPriority = ppu->objPriorityBuffer;
#if PPU_SSE2
      if (kFastPaths) {
        // Sixteen columns tested at a time, from the block objFirst lies in: the columns
        // outside [objFirst, objEnd) hold no sprite pixel (plain: column by column).
        const __m128i zero = _mm_setzero_si128(), want = _mm_set1_epi8(static_cast<char>(priority));
        for (int x = lc.objFirst & ~15; x < lc.objEnd; x += 16) {
          __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(objPixel + x));
          __m128i on = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(objPriority + x)), want);
          on = _mm_andnot_si128(_mm_cmpeq_epi8(p, zero), on);
          if (masked) {
            on = _mm_and_si128(on, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masked + x)), zero));
          }
          for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(on)); bits != 0; bits &= bits - 1) {
            int at = x + std::countr_zero(bits);
            obj(at, objPixel[at]);
          }
        }
        continue;
      }
#endif
      for (int x = lc.objFirst; x < lc.objEnd; x++) {
        int p = objPixel[x];
        if (p == 0 || objPriority[x] != priority || (masked && masked[x])) continue;
        obj(x, p);
      }
      continue;
    }
    bg(layer, entrySource(ppu, sub, layer, priority), masked);
  }
}

template <class ObjFn, class BgFn>
void walkScreen(Ppu* ppu, bool sub, int row, ObjFn obj, BgFn bg) {
  int8_t picked[12];
  int n = pickEntries(ppu, sub, row, picked);
  walkEntries(ppu, sub, row, picked, n, obj, bg);
}

// Column x of src, or with `both` of src and other together (paintColors).
template <bool both>
inline uint16_t pairedColumn(const uint16_t* src, const uint16_t* other, int x) {
  return both ? static_cast<uint16_t>(src[x] | other[x]) : src[x];
}
#if PPU_SSE2
template <bool both>
inline __m128i pairedLanes(const uint16_t* src, const uint16_t* other, int x) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
  return both ? _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + x))) : a;
}
#endif

// Where src shows (not 0, not masked), index takes its palette entry and layerOut `layer`.
// With `first` src is the backmost thing the walk paints, and the columns where it does not
// show take the backdrop (entry 0, layer 5) in the same pass: no need to fill them first.
template <bool first = false>
void paintIndexes(uint8_t* index, uint8_t* layerOut, const uint16_t* src, const bool* masked, int layer) {
#if PPU_SSE2
  const __m128i zero = _mm_setzero_si128(), entry = _mm_set1_epi16(0xFF);
  const __m128i ones = _mm_cmpeq_epi8(zero, zero), tag = _mm_set1_epi8(static_cast<char>(layer));
  const __m128i five = _mm_set1_epi8(5);
  for (int x = 0; x < 256; x += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
    __m128i clear = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    __m128i show = _mm_xor_si128(clear, ones);
    if (masked) {
      __m128i open = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masked + x)), zero);
      show = _mm_and_si128(show, open);
    }
    __m128i* i = reinterpret_cast<__m128i*>(index + x);
    __m128i* l = reinterpret_cast<__m128i*>(layerOut + x);
    if (_mm_movemask_epi8(show) == 0) {
      if (first) {
        _mm_storeu_si128(i, zero);
        _mm_storeu_si128(l, five);
      }
      continue;
    }
    __m128i p = _mm_packus_epi16(_mm_and_si128(a, entry), _mm_and_si128(b, entry));
    __m128i underIndex = first ? zero : _mm_loadu_si128(i), underLayer = first ? five : _mm_loadu_si128(l);
    _mm_storeu_si128(i, _mm_or_si128(_mm_andnot_si128(show, underIndex), _mm_and_si128(show, p)));
    _mm_storeu_si128(l, _mm_or_si128(_mm_andnot_si128(show, underLayer), _mm_and_si128(show, tag)));
  }
#else
  for (int x = 0; x < 256; x++) {
    if (src[x] == 0 || (masked && masked[x])) {
      if (first) index[x] = 0, layerOut[x] = 5;
      continue;
    }
    index[x] = static_cast<uint8_t>(src[x]);
    layerOut[x] = static_cast<uint8_t>(layer);
  }
#endif
}

// Where src, a line of colours, shows (opaque, not masked), color takes its colour and
// layerOut `layer`. With `first`, as paintIndexes has it, the other columns take the
// backdrop, in colour `backdrop`. Without `layers` layerOut is left as it is, for a line
// that nothing looks at it on. With `both`, src is one of a layer's two lines and `other`
// the other one, painted in the same pass: a background's lines at its two priorities
// never both hold a pixel in a column (or hold the same one, in mode 7), so that where
// nothing else shows between them their columns or'ed are the frontmost.
template <bool first = false, bool layers = true, bool both = false>
void paintColors(uint16_t* color, uint8_t* layerOut, const uint16_t* src, const bool* masked, int layer,
                 uint16_t backdrop = 0, const uint16_t* other = nullptr) {
#if PPU_SSE2
  const __m128i zero = _mm_setzero_si128(), low15 = _mm_set1_epi16(0x7FFF);
  const __m128i tag = _mm_set1_epi8(static_cast<char>(layer)), five = _mm_set1_epi8(5);
  const __m128i back = _mm_set1_epi16(static_cast<int16_t>(backdrop));
  // The colours of the lanes that show: a transparent pixel is 0, so that where no window
  // masks the layer its lanes need no clearing (plain: always cleared).
  auto shown = [&](__m128i v, __m128i show) {
    return kFastPaths && !masked ? _mm_and_si128(v, low15) : _mm_and_si128(show, _mm_and_si128(v, low15));
  };
  for (int x = 0; x < 256; x += 16) {
    __m128i a = pairedLanes<both>(src, other, x);
    __m128i b = pairedLanes<both>(src, other, x + 8);
    // Bit 15 spread over each lane: the opaque pixels.
    __m128i showA = _mm_srai_epi16(a, 15), showB = _mm_srai_epi16(b, 15);
    if (masked) {
      __m128i open = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masked + x)), zero);
      showA = _mm_and_si128(showA, _mm_unpacklo_epi8(open, open));
      showB = _mm_and_si128(showB, _mm_unpackhi_epi8(open, open));
    }
    __m128i show = _mm_packs_epi16(showA, showB);
    __m128i* c = reinterpret_cast<__m128i*>(color + x);
    __m128i* l = reinterpret_cast<__m128i*>(layerOut + x);
    if (!layers) {
      // No layer to tag: each half's colours on their own; the backmost paints every group,
      // the others only those they show in.
      if (!first && _mm_movemask_epi8(_mm_or_si128(showA, showB)) == 0) continue;
      __m128i underA = first ? back : _mm_loadu_si128(c), underB = first ? back : _mm_loadu_si128(c + 1);
      _mm_storeu_si128(c, _mm_or_si128(_mm_andnot_si128(showA, underA), shown(a, showA)));
      _mm_storeu_si128(c + 1, _mm_or_si128(_mm_andnot_si128(showB, underB), shown(b, showB)));
      continue;
    }
    if (_mm_movemask_epi8(show) == 0) {
      if (first) {
        _mm_storeu_si128(c, back);
        _mm_storeu_si128(c + 1, back);
        _mm_storeu_si128(l, five);
      }
      continue;
    }
    __m128i colorA = shown(a, showA), colorB = shown(b, showB);
    __m128i underA = first ? back : _mm_loadu_si128(c), underB = first ? back : _mm_loadu_si128(c + 1);
    __m128i underLayer = first ? five : _mm_loadu_si128(l);
    _mm_storeu_si128(c, _mm_or_si128(_mm_andnot_si128(showA, underA), colorA));
    _mm_storeu_si128(c + 1, _mm_or_si128(_mm_andnot_si128(showB, underB), colorB));
    _mm_storeu_si128(l, _mm_or_si128(_mm_andnot_si128(show, underLayer), _mm_and_si128(show, tag)));
  }
#else
  for (int x = 0; x < 256; x++) {
    uint16_t p = pairedColumn<both>(src, other, x);
    if (!(p & 0x8000) || (masked && masked[x])) {
      if (first) {
        color[x] = backdrop;
        if (layers) layerOut[x] = 5;
      }
      continue;
    }
    color[x] = p & 0x7FFF;
    if (layers) layerOut[x] = static_cast<uint8_t>(layer);
  }
#endif
}

#if PPU_SSE2
// The palette colours of the eight entries in the low bytes of at[0] to at[7], each
// inserted into a vector straight from the palette: two instructions a column.
template <typename Entry>
[[gnu::always_inline]] inline __m128i paletteColors(const uint16_t* cgram, const Entry* at) {
  __m128i c = _mm_cvtsi32_si128(cgram[at[0] & 0xFF]);
  c = _mm_insert_epi16(c, cgram[at[1] & 0xFF], 1);
  c = _mm_insert_epi16(c, cgram[at[2] & 0xFF], 2);
  c = _mm_insert_epi16(c, cgram[at[3] & 0xFF], 3);
  c = _mm_insert_epi16(c, cgram[at[4] & 0xFF], 4);
  c = _mm_insert_epi16(c, cgram[at[5] & 0xFF], 5);
  c = _mm_insert_epi16(c, cgram[at[6] & 0xFF], 6);
  c = _mm_insert_epi16(c, cgram[at[7] & 0xFF], 7);
  return c;
}
#endif

// The colours of a background line of colour indexes (0 transparent, the low byte the
// palette entry) where it is the only thing the screen shows: the backdrop (layerOut 5)
// where it is transparent, its palette colour and layerOut `layer` elsewhere.
void lookUpSingle(uint16_t* color, uint8_t* layerOut, const uint16_t* src, const uint16_t* cgram, uint16_t backdrop,
                  int layer) {
#if PPU_SSE2
  const __m128i zero = _mm_setzero_si128(), back = _mm_set1_epi16(static_cast<int16_t>(backdrop));
  const __m128i tag = _mm_set1_epi8(static_cast<char>(layer)), five = _mm_set1_epi8(5);
  for (int x = 0; x < 256; x += 8) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    __m128i clear = _mm_cmpeq_epi16(s, zero);
    if (_mm_movemask_epi8(clear) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(color + x), back);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(layerOut + x), five);
      continue;
    }
    __m128i c = paletteColors(cgram, src + x);
    c = _mm_or_si128(_mm_and_si128(clear, back), _mm_andnot_si128(clear, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(color + x), c);
    __m128i clear8 = _mm_packs_epi16(clear, clear);
    __m128i tags = _mm_or_si128(_mm_and_si128(clear8, five), _mm_andnot_si128(clear8, tag));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(layerOut + x), tags);
  }
#else
  for (int x = 0; x < 256; x++) {
    int p = src[x];
    color[x] = p ? cgram[p & 0xFF] : backdrop;
    layerOut[x] = static_cast<uint8_t>(p ? layer : 5);
  }
#endif
}

// The backdrop, in colour `backdrop`, all along a screen's line.
void fillBackdrop(uint16_t* color, uint8_t* layerOut, uint16_t backdrop) {
  fillColumns(layerOut, 5);
#if PPU_SSE2
  const __m128i back = _mm_set1_epi16(static_cast<int16_t>(backdrop));
#pragma GCC unroll 32
  for (int x = 0; x < 256; x += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(color + x), back);
#else
  for (int x = 0; x < 256; x++) color[x] = backdrop;
#endif
}

// The background whose two lines are the picked entries, where they are all there is to
// paint (they then paint as one: paintColors), else 4 (plain: each painted on its own).
int pairedLayer(int row, const int8_t* picked, int n) {
  if (!kFastPaths || n != 2) return 4;
  int layer = ppu_layersPerMode[row][picked[0]];
  return layer < 4 && layer == ppu_layersPerMode[row][picked[1]] ? layer : 4;
}

// renderScreen where the background lines hold colours: the walk paints colours, and only
// the columns a sprite shows in look the palette up. Without `layers` each column's layer
// is left out, as nothing looks at it.
template <bool layers>
void paintColorScreen(Ppu* ppu, bool sub, int row, uint16_t backdrop) {
  PpuLineCache& lc = ppu->line;
  uint16_t* color = lc.screenColor[sub];
  uint8_t* layerOut = lc.screenLayer[sub];
  const uint16_t* cgram = ppu->cgram;
  int8_t picked[12];
  int n = pickEntries(ppu, sub, row, picked);
  if (n == 0) {
    fillBackdrop(color, layerOut, backdrop);
    return;
  }
  if (int pair = pairedLayer(row, picked, n); pair != 4) {
    const uint16_t* low = entrySource(ppu, sub, pair, 0);
    const uint16_t* high = entrySource(ppu, sub, pair, 1);
    paintColors<true, layers, true>(color, layerOut, low, entryMask(ppu, sub, pair), pair, backdrop, high);
    return;
  }
  int painted = paintBackmost(ppu, sub, row, picked, n, [&](int layer, const uint16_t* src, const bool* masked) {
    paintColors<true, layers>(color, layerOut, src, masked, layer, backdrop);
  });
  if (painted == 0) fillBackdrop(color, layerOut, backdrop);
  walkEntries(
      ppu, sub, row, picked + painted, n - painted,
      [&](int x, int p) {
        color[x] = cgram[p];
        if (layers) layerOut[x] = static_cast<uint8_t>(objLayer(p));
      },
      [&](int layer, const uint16_t* src, const bool* masked) {
        paintColors<false, layers>(color, layerOut, src, masked, layer);
      });
}

// The screen's frontmost pixels, the backdrop in colour `backdrop`; without `layers`, a line
// that is written out as its main screen shows it, where each column's layer is looked at
// by nothing, the layers may be left out (plain: always worked out).
void renderScreen(Ppu* ppu, bool sub, uint16_t backdrop, bool layers = true) {
  PpuLineCache& lc = ppu->line;
  uint16_t* color = lc.screenColor[sub];
  uint8_t* layerOut = lc.screenLayer[sub];
  const uint16_t* cgram = ppu->cgram;
  int row = ppu_modeRow(ppu);
  if (lc.colorLines) {
    layers ? paintColorScreen<true>(ppu, sub, row, backdrop) : paintColorScreen<false>(ppu, sub, row, backdrop);
    return;
  }
  bool direct = false;
  for (int l = 0; l < 4; l++) direct |= ppu_directLayer(ppu, row, l);
  if (direct) {
    // An 8-bit layer's pixels are colours of their own, no palette entries.
    fillColumns(layerOut, 5);
    for (int x = 0; x < 256; x++) color[x] = backdrop;
    walkScreen(
        ppu, sub, row,
        [&](int x, int p) {
          color[x] = cgram[p];
          layerOut[x] = static_cast<uint8_t>(objLayer(p));
        },
        [&](int layer, const uint16_t* src, const bool* masked) {
          for (int x = 0; x < 256; x++) {
            int p = src[x];
            if (p == 0 || (masked && masked[x])) continue;
            color[x] = ppu_bgColor(ppu, row, layer, p);
            layerOut[x] = static_cast<uint8_t>(layer);
          }
        });
    return;
  }
  // Otherwise every column's colour is a palette entry (0 the backdrop): the walk settles
  // each column's entry, and the colours are looked up once at the end.
  int8_t picked[12];
  int n = pickEntries(ppu, sub, row, picked);
  if (n == 0) {
    // Nothing but the backdrop: no entries to settle or look up.
    fillBackdrop(color, layerOut, backdrop);
    return;
  }
  int single = n == 1 ? ppu_layersPerMode[row][picked[0]] : 4;
  if (single != 4 && !layerWindowed(ppu, single, sub)) {
    // One background alone shows, unwindowed: its line is the screen's entries already,
    // and the colours are looked up from it in the same pass.
    lookUpSingle(color, layerOut, entrySource(ppu, sub, single, ppu_prioritysPerMode[row][picked[0]]), cgram,
                 backdrop, single);
    return;
  }
  alignas(16) uint8_t index[256];
  int painted = paintBackmost(ppu, sub, row, picked, n, [&](int layer, const uint16_t* src, const bool* masked) {
    paintIndexes<true>(index, layerOut, src, masked, layer);
  });
  if (painted == 0) {
    fillColumns(index, 0);
    fillColumns(layerOut, 5);
  }
  walkEntries(
      ppu, sub, row, picked + painted, n - painted,
      [&](int x, int p) {
        index[x] = static_cast<uint8_t>(p);
        layerOut[x] = static_cast<uint8_t>(objLayer(p));
      },
      [&](int layer, const uint16_t* src, const bool* masked) { paintIndexes(index, layerOut, src, masked, layer); });
  // Entry 0 is the backdrop, which colour math may have given a colour other than the
  // palette's: the columns of entry 0 take it after the look-up, so that the palette is
  // never copied.
#if PPU_SSE2
  // Entry 0's lanes turn from the palette's colour into the backdrop's by one exclusive or.
  const __m128i zero = _mm_setzero_si128(), toBackdrop = _mm_set1_epi16(static_cast<int16_t>(backdrop ^ cgram[0]));
#endif
  // Runs of backdrop are common: eight columns of entry 0 take the backdrop at once.
  for (int x = 0; x < 256; x += 8) {
    uint64_t eight;
    std::memcpy(&eight, index + x, 8);
    if (eight == 0) {
      for (int k = 0; k < 8; k++) color[x + k] = backdrop;
      continue;
    }
#if PPU_SSE2
    // Each colour inserted into a vector straight from the palette: two instructions a
    // column, and one store for the eight.
    __m128i c = paletteColors(cgram, index + x);
    __m128i entries = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(index + x)), zero);
    __m128i isBackdrop = _mm_cmpeq_epi16(entries, zero);
    c = _mm_xor_si128(c, _mm_and_si128(isBackdrop, toBackdrop));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(color + x), c);
#else
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) color[x + k] = index[x + k] ? cgram[index[x + k]] : backdrop;
#endif
  }
}

int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

// Colour math of colour c with the fixed colour, as on a line without the sub screen: a
// sum clamps only at 31 (halved it never needs to), a difference only at 0.
uint16_t mixWithFixed(const Ppu* ppu, uint16_t c) {
  const int fixed[3] = {ppu->fixedColorR, ppu->fixedColorG, ppu->fixedColorB};
  const int shift = ppu->halfColor;
  int out = 0;
  if (ppu->subtractColor) {
    for (int i = 0; i < 3; i++) out |= (std::max(((c >> (5 * i)) & 0x1F) - fixed[i], 0) >> shift) << (5 * i);
  } else {
    for (int i = 0; i < 3; i++) out |= std::min((((c >> (5 * i)) & 0x1F) + fixed[i]) >> shift, 31) << (5 * i);
  }
  return static_cast<uint16_t>(out);
}

bool isHires(const Ppu* ppu) { return ppu->pseudoHires || ppu->mode == 5 || ppu->mode == 6; }

// Clip, colour math, the hires pair and brightness for one console pixel whose main screen
// shows layer m in colour main; sub(&colour) fetches the sub screen's pixel when needed.
template <class SubFn, class LevelFn>
void composePixel(Ppu* ppu, uint8_t* q, int m, uint16_t mainColor, bool w, SubFn sub, LevelFn level) {
  Rgb main = colorOf(mainColor);
  bool hires = isHires(ppu);
  bool clip = ppu->clipMode == 3 || (ppu->clipMode == 1 && !w) || (ppu->clipMode == 2 && w);
  if (clip) main = {0, 0, 0};
  bool allowed = ppu->preventMathMode == 0 || (ppu->preventMathMode == 1 && w) || (ppu->preventMathMode == 2 && !w);
  uint16_t subColor = 0;
  bool haveSub = false;
  if (m <= 5 && ppu->mathEnabled[m] && allowed) {
    Rgb operand{ppu->fixedColorR, ppu->fixedColorG, ppu->fixedColorB};
    // A main colour clipped to black is never halved: the result is the operand itself.
    bool halve = ppu->halfColor && !clip;
    if (ppu->addSubscreen) {
      int s = sub(&subColor);
      haveSub = true;
      if (s == 5) {
        halve = false;
      } else {
        operand = colorOf(subColor);
      }
    }
    int sign = ppu->subtractColor ? -1 : 1;
    int shift = halve ? 1 : 0;
    main = {clamp31((main.r + sign * operand.r) >> shift), clamp31((main.g + sign * operand.g) >> shift),
            clamp31((main.b + sign * operand.b) >> shift)};
  }
  if (hires && !haveSub) sub(&subColor);
  Rgb left = hires ? colorOf(subColor) : main;
  q[0] = level(left.b);
  q[1] = level(left.g);
  q[2] = level(left.r);
  q[4] = level(main.b);
  q[5] = level(main.g);
  q[6] = level(main.r);
}

static int outputRow(const Ppu* ppu, int line) { return ppu->evenFrame ? line - 1 : line + 238; }

uint8_t* outputPixel(Ppu* ppu, int x, int line) {
  return ppu->pixelBuffer + (outputRow(ppu, line) * 256 + x) * 8 + ppu->pixelOutputFormat;
}

void blankPixel(uint8_t* q) { q[0] = q[1] = q[2] = q[4] = q[5] = q[6] = 0; }

// The layers each mode row draws at all, a bit per layer, worked out once from the rows'
// layer lists.
constexpr struct RowLayers {
  uint8_t layers[10] = {};
  constexpr RowLayers() {
    for (int r = 0; r < 10; r++) {
      for (int e = 0; e < ppu_layerCountPerMode[r]; e++) layers[r] |= static_cast<uint8_t>(1 << ppu_layersPerMode[r][e]);
    }
  }
} kRowLayers;

// The window areas depend only on the window registers, which seldom change within a
// frame: each layer's area is rebuilt only when its settings differ from the line before.
static_assert(offsetof(Ppu, window2right) + 1 - offsetof(Ppu, windowLayer) == sizeof(PpuLineCache::windowRegisters),
              "the window registers lie together");

void fillWindows(Ppu* ppu) {
  PpuLineCache& lc = ppu->line;
  // Mostly none of them has been written since the line before, or changed if it was
  // (plain: every line built anew).
  if (kFastPaths && !lc.windowsWritten) return;
  lc.windowsWritten = false;
  if (kFastPaths && std::memcmp(lc.windowRegisters, ppu->windowLayer, sizeof(lc.windowRegisters)) == 0) return;
  std::memcpy(lc.windowRegisters, ppu->windowLayer, sizeof(lc.windowRegisters));
  uint8_t l1 = ppu->window1left, r1 = ppu->window1right, l2 = ppu->window2left, r2 = ppu->window2right;
  for (int w = 0; w < 6; w++) {
    const WindowLayer& wl = ppu->windowLayer[w];
    uint64_t key = 0;
    if (wl.window1enabled || wl.window2enabled) {
      key = 1 | wl.window1enabled << 1 | wl.window2enabled << 2 | wl.window1inversed << 3 | wl.window2inversed << 4 |
            uint64_t{wl.maskLogic} << 5 | uint64_t{l1} << 8 | uint64_t{r1} << 16 | uint64_t{l2} << 24 |
            uint64_t{r2} << 32;
    }
    if (kFastPaths && lc.windowKey[w] == key) continue;
    lc.windowKey[w] = key;
    bool* out = lc.window[w];
    if (key == 0) {
      std::memset(out, 0, 256);
      continue;
    }
    for (int x = 0; x < 256; x++) out[x] = ppu_getWindowState(ppu, w, x);
  }
}

// The most tile rows the line before may have decoded for a line to draw its background
// lines as colours (colorLines): beyond, a look-up per column shown costs less than one
// per decoded row.
constexpr int kColorLineRows = 8;

void fillLineCache(Ppu* ppu, int line, bool needSub, uint16_t mainBackdrop, bool mainLayers) {
  PpuLineCache& lc = ppu->line;
  fillWindows(ppu);
  bool colors = lc.decodedRows <= kColorLineRows;
  lc.colorLines = colors;
  int row = ppu_modeRow(ppu);
  // The backgrounds on either screen, as bits: only those the mode draws are visited.
  unsigned onMain = 0, onSub = 0;
  for (int l = 0; l < 4; l++) {
    onMain |= unsigned{ppu->layer[l].mainScreenEnabled} << l;
    onSub |= unsigned{ppu->layer[l].subScreenEnabled} << l;
  }
  if (!needSub) onSub = 0;
  int decoded = ppu_renderBgLines(ppu, line, (onMain | onSub) & kRowLayers.layers[row] & 0xF, onMain, onSub, colors);
  lc.decodedRows = decoded;
  renderScreen(ppu, false, mainBackdrop, mainLayers);
  if (needSub) renderScreen(ppu, true, ppu->cgram[0]);
}

}  // namespace

int ppu_getPixel(Ppu* ppu, int x, int line, bool sub, int* r, int* g, int* b) {
  uint16_t color;
  int layer = directScreenPixel(ppu, x, line, sub, &color);
  Rgb c = colorOf(color);
  *r = c.r;
  *g = c.g;
  *b = c.b;
  return layer;
}

// Lines outside 1-239 and columns outside 0-255 have no place in the pixel buffer.
static bool onPicture(int x, int line) { return x >= 0 && x < 256 && line >= 1 && line <= 239; }

void ppu_handlePixel(Ppu* ppu, int x, int line) {
  if (!onPicture(x, line)) return;
  uint8_t* q = outputPixel(ppu, x, line);
  ppu->blankRow[outputRow(ppu, line)] = 0;
  ppu->rowKey[outputRow(ppu, line)] = 0;
  if (ppu->forcedBlank) {
    blankPixel(q);
    return;
  }
  uint16_t mainColor;
  int m = directScreenPixel(ppu, x, line, false, &mainColor);
  composePixel(
      ppu, q, m, mainColor, ppu_getWindowState(ppu, 5, x),
      [&](uint16_t* c) { return directScreenPixel(ppu, x, line, true, c); },
      [&](int c) { return outputLevel(c, ppu->brightness); });
}

#if !PPU_SSE2
// Colour math on all three components at once: each 5-bit component sits in a 10-bit
// field, so a sum or a difference stays in its field, and the field's bit 5 tells an
// overflow (of a sum) or no borrow (of a difference plus 32).
namespace {

constexpr uint32_t kLow5 = 0x1F | 0x1F << 10 | 0x1F << 20;
constexpr uint32_t kLow4 = 0xF | 0xF << 10 | 0xF << 20;
constexpr uint32_t kBit5 = 0x20 | 0x20 << 10 | 0x20 << 20;

uint32_t spreadColor(uint16_t c) { return (c & 0x1F) | (c & 0x3E0) << 5 | (c & 0x7C00) << 10; }
uint16_t packColor(uint32_t v) { return static_cast<uint16_t>((v & 0x1F) | (v >> 5 & 0x3E0) | (v >> 10 & 0x7C00)); }

// clamp31((a + b) >> halve) per component.
uint32_t mathAdd(uint32_t a, uint32_t b, bool halve) {
  uint32_t sum = a + b;
  if (halve) return (sum >> 1) & kLow5;
  uint32_t over = sum & kBit5;
  return (sum | (over - (over >> 5))) & kLow5;
}

// clamp31((a - b) >> halve) per component: a negative difference gives 0, halved or not.
uint32_t mathSubtract(uint32_t a, uint32_t b, bool halve) {
  uint32_t diff = (a | kBit5) - b;
  uint32_t kept = diff & kBit5;
  diff &= kept - (kept >> 5);
  return halve ? (diff >> 1) & kLow4 : diff & kLow5;
}

}  // namespace
#else
namespace {

// Colour math on eight colours at once, each 5-bit component at the top of a 16-bit lane
// of its own, where a saturating sum clamps at 31 and a saturating difference at 0, and
// the low bits stay clear for halving.
struct Lanes {
  __m128i r, g, b;
};

Lanes lanesOf(__m128i c) {
  const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
  return {_mm_slli_epi16(c, 11), _mm_and_si128(_mm_slli_epi16(c, 6), top5), _mm_and_si128(_mm_slli_epi16(c, 1), top5)};
}

__m128i colorsOf(const Lanes& l) {
  __m128i g = _mm_and_si128(_mm_srli_epi16(l.g, 6), _mm_set1_epi16(0x3E0));
  __m128i b = _mm_and_si128(_mm_srli_epi16(l.b, 1), _mm_set1_epi16(0x7C00));
  return _mm_or_si128(_mm_or_si128(_mm_srli_epi16(l.r, 11), g), b);
}

// clamp31((a +/- b) >> halve) of one component. Halving a sum takes the exact mean: both
// low bits are clear, so the mean's rounding up never shows in the top five bits.
template <bool subtract, bool halve>
__m128i mathLane(__m128i a, __m128i b) {
  const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
  if (subtract) {
    __m128i d = _mm_subs_epu16(a, b);
    return halve ? _mm_and_si128(_mm_srli_epi16(d, 1), top5) : d;
  }
  return halve ? _mm_and_si128(_mm_avg_epu16(a, b), top5) : _mm_adds_epu16(a, b);
}

template <bool subtract, bool halve>
Lanes mathLanes(const Lanes& a, const Lanes& b) {
  return {mathLane<subtract, halve>(a.r, b.r), mathLane<subtract, halve>(a.g, b.g),
          mathLane<subtract, halve>(a.b, b.b)};
}

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Sixteen pixels a step: the colour window, the layer and the sub screen's backdrop are
// byte masks, widened to the colours' 16-bit lanes eight pixels at a time.
template <bool addSub, bool subtract, bool halve>
void composeLanes(const Ppu* ppu, const uint16_t keepMask[2], const bool allowed[2], uint16_t* out) {
  const PpuLineCache& lc = ppu->line;
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep0 = _mm_set1_epi16(static_cast<short>(keepMask[0]));
  const __m128i keep1 = _mm_set1_epi16(static_cast<short>(keepMask[1]));
  const __m128i allowedOut = _mm_set1_epi8(allowed[0] ? -1 : 0);
  const __m128i allowedIn = _mm_set1_epi8(allowed[1] ? -1 : 0);
  // Mostly the colour window changes neither clip nor math, and its area is not looked at.
  const bool windowed = keepMask[0] != keepMask[1] || allowed[0] != allowed[1];
  // Halving lanes on a line that clips the main colour on one side of the colour window:
  // the clipped columns are not halved (a line that clips throughout is given unhalved
  // lanes).
  const bool clipsSome = halve && (keepMask[0] == 0 || keepMask[1] == 0);
  // The layers colour math is enabled for, as byte values to compare.
  __m128i layerOf[6];
  int layers = 0;
  for (int m = 0; m < 6; m++) {
    if (ppu->mathEnabled[m]) layerOf[layers++] = _mm_set1_epi8(static_cast<char>(m));
  }
  const uint16_t fixedColor =
      static_cast<uint16_t>(ppu->fixedColorR | ppu->fixedColorG << 5 | ppu->fixedColorB << 10);
  const __m128i fixedWord = _mm_set1_epi16(static_cast<short>(fixedColor));
  const Lanes fixed = lanesOf(fixedWord);
  const __m128i fixedRed = _mm_set1_epi16(ppu->fixedColorR);
  const __m128i fixedGreen = _mm_set1_epi16(static_cast<short>(ppu->fixedColorG << 5));
  const __m128i fixedBlue = _mm_set1_epi16(static_cast<short>(ppu->fixedColorB << 10));
  // Colour math with the fixed colour on eight colours.
  auto withFixed = [&](__m128i c) {
    if (halve) return colorsOf(mathLanes<subtract, halve>(lanesOf(c), fixed));
    // Unhalved, each component can stay where it is: a sum clamps at its field's top,
    // blue's at the lane's, and a difference clamps at 0 as it is.
    const __m128i low5 = _mm_set1_epi16(0x1F), mid5 = _mm_set1_epi16(0x3E0), high5 = _mm_set1_epi16(0x7C00);
    __m128i r = _mm_and_si128(c, low5), g = _mm_and_si128(c, mid5);
    if (subtract) {
      return _mm_or_si128(_mm_or_si128(_mm_subs_epu16(r, fixedRed), _mm_subs_epu16(g, fixedGreen)),
                          _mm_subs_epu16(_mm_and_si128(c, high5), fixedBlue));
    }
    __m128i b = _mm_srli_epi16(_mm_adds_epu16(_mm_slli_epi16(c, 1), fixed.b), 1);
    return _mm_or_si128(_mm_or_si128(_mm_min_epi16(_mm_add_epi16(r, fixedRed), low5),
                                     _mm_min_epi16(_mm_add_epi16(g, fixedGreen), mid5)),
                        _mm_and_si128(b, high5));
  };
  const __m128i backdrop = _mm_set1_epi8(5);
  if (!addSub && !windowed && allowed[0] && layers == 1 && ppu->mathEnabled[5]) {
    // Math on the backdrop alone, which is one colour all along the line: its result is
    // worked out once, and every other column keeps its colour.
    const __m128i backdropColor = _mm_set1_epi16(static_cast<short>(ppu->cgram[0]));
    const __m128i mixed = withFixed(_mm_and_si128(backdropColor, keep0));
    for (int x = 0; x < 256; x += 16) {
      __m128i layer = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenLayer[0] + x));
      __m128i back = _mm_cmpeq_epi8(layer, backdrop);
      for (int h = 0; h < 2; h++) {
        int at = x + 8 * h;
        __m128i back16 = h ? _mm_unpackhi_epi8(back, back) : _mm_unpacklo_epi8(back, back);
        __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenColor[0] + at)), keep0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(back16, mixed, c));
      }
    }
    return;
  }
  const uint8_t* window = reinterpret_cast<const uint8_t*>(lc.window[5]);
  for (int x = 0; x < 256; x += 16) {
    // A window column is a bool, 0 or 1: 0 minus it is the column's byte mask.
    __m128i inside = zero;
    if (windowed) inside = _mm_sub_epi8(zero, _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + x)));
    __m128i layer = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenLayer[0] + x));
    __m128i math = zero;
    for (int i = 0; i < layers; i++) math = _mm_or_si128(math, _mm_cmpeq_epi8(layer, layerOf[i]));
    math = _mm_and_si128(math, windowed ? select(inside, allowedIn, allowedOut) : allowedOut);
    __m128i subBackdrop = zero;
    if (addSub) {
      subBackdrop = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenLayer[1] + x)), backdrop);
    }
    for (int h = 0; h < 2; h++) {
      int at = x + 8 * h;
      __m128i math16 = h ? _mm_unpackhi_epi8(math, math) : _mm_unpacklo_epi8(math, math);
      __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenColor[0] + at));
      __m128i clipped = zero;  // the columns clipped to black, where clipsSome
      if (windowed) {
        __m128i in16 = h ? _mm_unpackhi_epi8(inside, inside) : _mm_unpacklo_epi8(inside, inside);
        __m128i keep = select(in16, keep1, keep0);
        c = _mm_and_si128(c, keep);
        if (clipsSome) clipped = _mm_cmpeq_epi16(keep, zero);
      } else {
        c = _mm_and_si128(c, keep0);
      }
      __m128i done;
      if (!addSub) {
        done = withFixed(c);
        // Black with the fixed colour, unhalved: the fixed colour itself, or black.
        if (clipsSome) done = select(clipped, subtract ? zero : fixedWord, done);
      } else {
        // A sub screen showing its backdrop gives the fixed colour, never halved.
        __m128i back16 = h ? _mm_unpackhi_epi8(subBackdrop, subBackdrop) : _mm_unpacklo_epi8(subBackdrop, subBackdrop);
        __m128i sub = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lc.screenColor[1] + at));
        Lanes main = lanesOf(c);
        Lanes operand = lanesOf(select(back16, fixedWord, sub));
        done = colorsOf(mathLanes<subtract, halve>(main, operand));
        if (halve) done = select(_mm_or_si128(back16, clipped), colorsOf(mathLanes<subtract, false>(main, operand)), done);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), select(math16, done, c));
    }
  }
}

template <bool addSub>
void composeLanes(const Ppu* ppu, const uint16_t keepMask[2], const bool allowed[2], uint16_t* out, bool subtract,
                  bool halve) {
  if (subtract) {
    halve ? composeLanes<addSub, true, true>(ppu, keepMask, allowed, out)
          : composeLanes<addSub, true, false>(ppu, keepMask, allowed, out);
  } else {
    halve ? composeLanes<addSub, false, true>(ppu, keepMask, allowed, out)
          : composeLanes<addSub, false, false>(ppu, keepMask, allowed, out);
  }
}

}  // namespace
#endif

// composePixel for a whole line from the line cache, its settings read once: they are
// the same for every pixel of the line. The results go to main (the right pixel of each
// pair; in hires the left one is the sub screen's, as it is); ppu_runLine writes them out.
static void composeLine(Ppu* ppu, uint16_t* main) {
  // Per colour-window state: the mask that clips the main screen's colour (or keeps it),
  // whether colour math halves (never where the main colour is clipped to black) and per
  // layer number whether colour math applies.
  uint16_t keepMask[2];
  bool allowed[2];
  bool halveAt[2];
  for (int w = 0; w < 2; w++) {
    bool clip = ppu->clipMode == 3 || (ppu->clipMode == 1 && !w) || (ppu->clipMode == 2 && w);
    allowed[w] = ppu->preventMathMode == 0 || (ppu->preventMathMode == 1 && w) || (ppu->preventMathMode == 2 && !w);
    keepMask[w] = clip ? 0 : 0x7FFF;
    halveAt[w] = ppu->halfColor && !clip;
  }
  const bool addSub = ppu->addSubscreen, subtract = ppu->subtractColor;
#if PPU_SSE2
  // Halved lanes leave the clipped columns of a line that clips only some unhalved.
  const bool halve = halveAt[0] || halveAt[1];
  if (addSub) {
    composeLanes<true>(ppu, keepMask, allowed, main, subtract, halve);
  } else {
    composeLanes<false>(ppu, keepMask, allowed, main, subtract, halve);
  }
#else
  const PpuLineCache& lc = ppu->line;
  bool doMath[2][8] = {};
  for (int w = 0; w < 2; w++) {
    for (int m = 0; m < 6; m++) doMath[w][m] = allowed[w] && ppu->mathEnabled[m];
  }
  const uint32_t fixed = ppu->fixedColorR | ppu->fixedColorG << 10 | ppu->fixedColorB << 20;
  // Math with the fixed colour (halved only when the sub screen is not asked for) gives
  // each component from its own value alone: a table of 32 results per component, for
  // each colour-window state (the second a copy where it halves alike).
  uint16_t withFixed[2][3][32];
  for (int w = 0; w < 2; w++) {
    bool fixedHalve = !addSub && halveAt[w];
    if (w == 1 && fixedHalve == (!addSub && halveAt[0])) {
      std::memcpy(withFixed[1], withFixed[0], sizeof(withFixed[0]));
      break;
    }
    for (int v = 0; v < 32; v++) {
      uint32_t same = v | v << 10 | v << 20;
      uint32_t c = subtract ? mathSubtract(same, fixed, fixedHalve) : mathAdd(same, fixed, fixedHalve);
      withFixed[w][0][v] = static_cast<uint16_t>(c & 0x1F);
      withFixed[w][1][v] = static_cast<uint16_t>((c >> 10 & 0x1F) << 5);
      withFixed[w][2][v] = static_cast<uint16_t>((c >> 20 & 0x1F) << 10);
    }
  }
  auto withFixedColor = [&withFixed](uint16_t c, int w) {
    return static_cast<uint16_t>(withFixed[w][0][c & 0x1F] | withFixed[w][1][(c >> 5) & 0x1F] |
                                 withFixed[w][2][c >> 10]);
  };
  const uint16_t* mainColor = lc.screenColor[0];
  const uint8_t* mainLayer = lc.screenLayer[0];
  const uint16_t* subColor = lc.screenColor[1];
  const uint8_t* subLayer = lc.screenLayer[1];
  const bool* colorWindow = lc.window[5];
  if (!addSub) {
    for (int x = 0; x < 256; x++) {
      int w = colorWindow[x];
      uint16_t c = mainColor[x] & keepMask[w];
      main[x] = doMath[w][mainLayer[x] & 7] ? withFixedColor(c, w) : c;
    }
  } else {
    for (int x = 0; x < 256; x++) {
      int w = colorWindow[x];
      uint16_t c = mainColor[x] & keepMask[w];
      if (doMath[w][mainLayer[x] & 7]) {
        if (subLayer[x] == 5) {
          c = withFixedColor(c, w);
        } else {
          uint32_t operand = spreadColor(subColor[x]);
          uint32_t m = spreadColor(c);
          c = packColor(subtract ? mathSubtract(m, operand, halveAt[w]) : mathAdd(m, operand, halveAt[w]));
        }
      }
      main[x] = c;
    }
  }
#endif
}

// The unused byte of each half of an output pair: the last one in XBGR order, the first in
// BGRX order.
static constexpr uint64_t spareBytes(int format) {
  return format == ppu_pixelOutputFormatXBGR ? 0xFF000000FF000000u : 0x000000FF000000FFu;
}

#if PPU_SSE2
// A level times the brightness over 15, for every product of the two there is, by a
// multiplication and shifts, which 16-bit lanes have.
constexpr bool fifteenthsByMultiplying() {
  for (uint32_t v = 0; v <= 255 * 15; v++) {
    if ((v * 0x8889) >> 19 != v / 15) return false;
  }
  return true;
}
static_assert(fifteenthsByMultiplying());

// outputLevel of eight components, at a brightness below full.
static __m128i levelLanes(__m128i c, __m128i brightness) {
  __m128i level = _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
  __m128i scaled = _mm_mullo_epi16(level, brightness);
  return _mm_srli_epi16(_mm_mulhi_epu16(scaled, _mm_set1_epi16(static_cast<short>(0x8889))), 3);
}

// outputLevel at full brightness of the components in both bytes of each lane at once:
// they are below 32, so that neither shift carries into the other byte unmasked.
static __m128i fullLevelBytes(__m128i v) {
  return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_and_si128(_mm_srli_epi16(v, 2), _mm_set1_epi16(0x0707)));
}

// The output pixels of eight colours (blue, green, red from the pixel's byte `format` up),
// the first four in *first, the others in *last.
template <bool full, int format>
static void pixelLanes(__m128i c, __m128i brightness, __m128i* first, __m128i* last) {
  // The pixel's low and high 16 bits, each with a component in one or both of its bytes.
  __m128i low, high;
  if (full) {
    const __m128i low5 = _mm_set1_epi16(0x1F), next5 = _mm_set1_epi16(0x1F00);
    if (format == 0) {
      low = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(c, 10), low5), _mm_and_si128(_mm_slli_epi16(c, 3), next5));
      high = _mm_and_si128(c, low5);
    } else {
      low = _mm_and_si128(_mm_srli_epi16(c, 2), next5);
      high = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(c, 5), low5), _mm_and_si128(_mm_slli_epi16(c, 8), next5));
    }
    low = fullLevelBytes(low);
    high = fullLevelBytes(high);
  } else {
    const __m128i low5 = _mm_set1_epi16(0x1F);
    __m128i r = levelLanes(_mm_and_si128(c, low5), brightness);
    __m128i g = levelLanes(_mm_and_si128(_mm_srli_epi16(c, 5), low5), brightness);
    __m128i b = levelLanes(_mm_and_si128(_mm_srli_epi16(c, 10), low5), brightness);
    if (format == 0) {
      low = _mm_or_si128(b, _mm_slli_epi16(g, 8));
      high = r;
    } else {
      low = _mm_slli_epi16(b, 8);
      high = _mm_or_si128(g, _mm_slli_epi16(r, 8));
    }
  }
  *first = _mm_unpacklo_epi16(low, high);
  *last = _mm_unpackhi_epi16(low, high);
}

template <bool keepSpare, bool full, int format>
static void writePairs(uint8_t* line, const uint16_t* left, const uint16_t* right, int brightness, uint32_t groups,
                       uint16_t* kept) {
  const __m128i keep = _mm_set1_epi64x(static_cast<long long>(spareBytes(format)));
  const __m128i level = _mm_set1_epi16(static_cast<short>(brightness));
  auto lanes = [](const uint16_t* colors) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors)); };
  // The pairs of the eight columns from x on, whose right colours are `right`.
  auto writeGroup = [&](int x, __m128i right8, bool same) {
    uint8_t* row = line + 8 * x;
    __m128i r0, r1, pairs[4];
    pixelLanes<full, format>(right8, level, &r0, &r1);
    if (same) {
      // Outside hires both pixels of a pair are one colour: each pixel twice.
      pairs[0] = _mm_shuffle_epi32(r0, 0x50);
      pairs[1] = _mm_shuffle_epi32(r0, 0xFA);
      pairs[2] = _mm_shuffle_epi32(r1, 0x50);
      pairs[3] = _mm_shuffle_epi32(r1, 0xFA);
    } else {
      __m128i l0, l1;
      pixelLanes<full, format>(lanes(left + x), level, &l0, &l1);
      pairs[0] = _mm_unpacklo_epi32(l0, r0);
      pairs[1] = _mm_unpackhi_epi32(l0, r0);
      pairs[2] = _mm_unpacklo_epi32(l1, r1);
      pairs[3] = _mm_unpackhi_epi32(l1, r1);
    }
    for (int i = 0; i < 4; i++) {
      __m128i* at = reinterpret_cast<__m128i*>(row + 16 * i);
      if (keepSpare) pairs[i] = _mm_or_si128(pairs[i], _mm_and_si128(_mm_loadu_si128(at), keep));
      _mm_storeu_si128(at, pairs[i]);
    }
  };
  if (kept) {
    // Outside hires: the groups whose colours differ from kept's, which take them.
    for (int x = 0; x < 256; x += 8) {
      __m128i* k = reinterpret_cast<__m128i*>(kept + x);
      __m128i c = lanes(right + x);
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(k), c)) == 0xFFFF) continue;
      _mm_storeu_si128(k, c);
      writeGroup(x, c, true);
    }
    return;
  }
  const bool same = left == right;
  for (; groups != 0; groups &= groups - 1) {
    int x = 8 * std::countr_zero(groups);
    same ? writeGroup(x, lanes(right + x), true) : writeGroup(x, lanes(right + x), false);
  }
}

template <bool keepSpare, bool full>
static void writePairs(uint8_t* row, const uint16_t* left, const uint16_t* right, int format, int brightness,
                       uint32_t groups, uint16_t* kept) {
  format == ppu_pixelOutputFormatXBGR
      ? writePairs<keepSpare, full, ppu_pixelOutputFormatXBGR>(row, left, right, brightness, groups, kept)
      : writePairs<keepSpare, full, ppu_pixelOutputFormatBGRX>(row, left, right, brightness, groups, kept);
}

// Writes a line's pairs of pixels, left and right colour of each, in the groups of eight
// columns whose bits `groups` sets (bit g: columns 8g to 8g + 7); the byte each output
// pixel leaves unused keeps what it holds (0 unless a change of format left a colour byte
// there). Bit 15 of a colour is no part of it (a palette word may carry one). With `kept`
// (outside hires, left the same as right) the groups written are instead those whose
// colours differ from kept's, which take them.
static void writeLine(Ppu* ppu, uint8_t* row, const uint16_t* left, const uint16_t* right, uint32_t groups,
                      uint16_t* kept = nullptr) {
  int format = ppu->pixelOutputFormat, brightness = ppu->brightness;
  bool full = brightness == 15;
  if (ppu->spareBytesUsed) {
    full ? writePairs<true, true>(row, left, right, format, brightness, groups, kept)
         : writePairs<true, false>(row, left, right, format, brightness, groups, kept);
  } else {
    full ? writePairs<false, true>(row, left, right, format, brightness, groups, kept)
         : writePairs<false, false>(row, left, right, format, brightness, groups, kept);
  }
}
#else
// Whether the eight colours at `colors` differ from the eight at `kept`, which take them.
static inline bool takeGroup(uint16_t* kept, const uint16_t* colors) {
  if (std::memcmp(kept, colors, 16) == 0) return false;
  std::memcpy(kept, colors, 16);
  return true;
}

// The output bytes of a 15-bit colour at the line's brightness: blue, green, red from the
// lowest byte up.
static void fillOutputColors(Ppu* ppu) {
  PpuLineCache& lc = ppu->line;
  // Brightness + 1, so that a zeroed cache holds no table.
  if (lc.outputKey == ppu->brightness + 1) return;
  lc.outputKey = static_cast<uint8_t>(ppu->brightness + 1);
  uint8_t levels[32];
  for (int c = 0; c < 32; c++) levels[c] = outputLevel(c, ppu->brightness);
  for (int c = 0; c < 0x400; c++) lc.outputLow[c] = levels[(c >> 5) & 0x1F] << 8 | levels[c & 0x1F] << 16;
  for (int c = 0; c < 0x20; c++) lc.outputHigh[c] = levels[c];
}

// The output bytes of every 15-bit colour at full brightness, where a picture spends most
// of its time: one lookup a pixel instead of two.
static const uint32_t* fullBrightnessColors() {
  static const struct Table {
    uint32_t color[0x8000];
    Table() {
      for (int c = 0; c < 0x8000; c++) {
        color[c] = outputLevel(c >> 10, 15) | outputLevel((c >> 5) & 0x1F, 15) << 8 | outputLevel(c & 0x1F, 15) << 16;
      }
    }
  } table;
  return table.color;
}

template <bool keepSpare, typename Out>
static void writePairs(uint8_t* line, const uint16_t* left, const uint16_t* right, int format, uint32_t groups,
                       uint16_t* kept, Out out) {
  int shift = 8 * format;
  const uint64_t keep = spareBytes(format);
  auto writeGroup = [&](int from) {
    uint8_t* row = line + 8 * from;
    for (int x = from; x < from + 8; x++, row += 8) {
      // Outside hires both pixels of a pair are one colour: one lookup for the two.
      uint64_t pair = (left == right ? out(right[x]) * 0x100000001u : out(left[x]) | out(right[x]) << 32) << shift;
      if (keepSpare) {
        uint64_t w;
        std::memcpy(&w, row, 8);
        pair |= w & keep;
      }
      std::memcpy(row, &pair, 8);
    }
  };
  if (kept) {
    for (int x = 0; x < 256; x += 8) {
      if (takeGroup(kept + x, right + x)) writeGroup(x);
    }
    return;
  }
  for (; groups != 0; groups &= groups - 1) writeGroup(8 * std::countr_zero(groups));
}

template <typename Out>
static void writePairs(Ppu* ppu, uint8_t* row, const uint16_t* left, const uint16_t* right, uint32_t groups,
                       uint16_t* kept, Out out) {
  int format = ppu->pixelOutputFormat;
  if (ppu->spareBytesUsed) {
    writePairs<true>(row, left, right, format, groups, kept, out);
  } else {
    writePairs<false>(row, left, right, format, groups, kept, out);
  }
}

// Writes a line's pairs of pixels, left and right colour of each, in the groups of eight
// columns whose bits `groups` sets (bit g: columns 8g to 8g + 7); the byte each output
// pixel leaves unused keeps what it holds (0 unless a change of format left a colour byte
// there). Bit 15 of a colour is no part of it (a palette word may carry one). With `kept`
// (outside hires, left the same as right) the groups written are instead those whose
// colours differ from kept's, which take them.
static void writeLine(Ppu* ppu, uint8_t* row, const uint16_t* left, const uint16_t* right, uint32_t groups,
                      uint16_t* kept = nullptr) {
  if (ppu->brightness == 15) {
    const uint32_t* full = fullBrightnessColors();
    writePairs(ppu, row, left, right, groups, kept, [full](uint16_t c) { return uint64_t{full[c & 0x7FFF]}; });
    return;
  }
  const uint32_t* low = ppu->line.outputLow;
  const uint32_t* high = ppu->line.outputHigh;
  writePairs(ppu, row, left, right, groups, kept,
             [low, high](uint16_t c) { return uint64_t{low[c & 0x3FF] | high[(c >> 10) & 0x1F]}; });
}
#endif

static uint8_t* rowPixels(Ppu* ppu, int r) { return ppu->pixelBuffer + r * 256 * 8; }

// writeLine into row r of the pixel buffer, but for the columns the row holds already as
// written from the same colours in the same format and brightness: a picture mostly
// stands still, or changes in a few places.
static void writeRow(Ppu* ppu, int r, const uint16_t* left, const uint16_t* right) {
  if (!kFastPaths || left != right) {  // hires: two colours a pair, not kept (plain: none kept)
    ppu->rowKey[r] = 0;
    writeLine(ppu, rowPixels(ppu, r), left, right, ~uint32_t{0});
    return;
  }
  // All of the row unless it was last written in the same format and brightness, else
  // the columns whose colours differ from the ones it was written from.
  uint8_t want = static_cast<uint8_t>(1 + ppu->pixelOutputFormat + 2 * ppu->brightness);
  uint8_t& key = ppu->rowKey[r];
  uint16_t* kept = ppu->rowColors[r];
  if (key != want) {
    key = want;
    std::memcpy(kept, right, sizeof(ppu->rowColors[r]));
    writeLine(ppu, rowPixels(ppu, r), right, right, ~uint32_t{0});
    return;
  }
  if (std::memcmp(kept, right, sizeof(ppu->rowColors[r])) == 0) return;
  writeLine(ppu, rowPixels(ppu, r), right, right, 0, kept);
}

// blankPixel for a whole line, a machine word per pixel. The display stays off for long
// stretches: a row that forced blank has cleared and nothing has drawn on since is left
// as it is, rather than rewriting the whole picture every frame.
static void blankLine(Ppu* ppu, int line) {
  uint8_t& mark = ppu->blankRow[outputRow(ppu, line)];
  if (kFastPaths && mark == ppu->pixelOutputFormat + 1) return;
  mark = static_cast<uint8_t>(ppu->pixelOutputFormat + 1);
  ppu->rowKey[outputRow(ppu, line)] = 0;
  uint8_t* p = outputPixel(ppu, 0, line) - ppu->pixelOutputFormat;
  const uint64_t keep = spareBytes(ppu->pixelOutputFormat);
  for (int x = 0; x < 256; x++, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w &= keep;
    std::memcpy(p, &w, 8);
  }
}

// Bit i set where flags[i] is, of six flags: one multiplication gathers the low bits of
// eight bytes, each of its own place, into the top byte.
static uint8_t flagBits6(const bool* flags) {
  uint64_t bytes = 0;
  std::memcpy(&bytes, flags, 6);
  return static_cast<uint8_t>((bytes * 0x0102040810204080u) >> 56);
}

void ppu_runLine(Ppu* ppu, int line) {
  if (!onPicture(0, line)) return;
  if (ppu->forcedBlank) {
    clearSpritePixels(ppu);
  } else {
    evaluateSprites(ppu, line);
  }
  if (ppu->mode == 7) ppu_calculateMode7Starts(ppu, line);
  if (ppu->forcedBlank) {
    blankLine(ppu, line);
    return;
  }
  // The sub screen is looked at only by colour math with the sub screen and by hires.
  const bool hires = isHires(ppu);
  bool needSub = ppu->addSubscreen || hires;
  uint8_t mathLayers = flagBits6(ppu->mathEnabled);
  // Colour math with the fixed colour on the backdrop alone, neither clipped nor kept out
  // by the colour window: the line is its main screen with the backdrop's colour mixed
  // (plain: composed as any other).
  bool mixBackdrop = kFastPaths && !needSub && ppu->clipMode == 0 && ppu->preventMathMode == 0 && mathLayers == 0x20;
  // Neither clip nor colour math beyond the backdrop's: both output pixels show the main
  // screen as it is (plain: composed as any other).
  const bool asShown = kFastPaths && !needSub && ppu->clipMode == 0 &&
                       (mathLayers == 0 || ppu->preventMathMode == 3 || mixBackdrop);
  fillLineCache(ppu, line, needSub, mixBackdrop ? mixWithFixed(ppu, ppu->cgram[0]) : ppu->cgram[0], !asShown);
  const PpuLineCache& lc = ppu->line;
#if !PPU_SSE2
  fillOutputColors(ppu);
#endif
  int r = outputRow(ppu, line);
  ppu->blankRow[r] = 0;
  if (asShown) {
    writeRow(ppu, r, lc.screenColor[0], lc.screenColor[0]);
    return;
  }
  uint16_t main[256];
  composeLine(ppu, main);
  writeRow(ppu, r, hires ? lc.screenColor[1] : main, main);
}
