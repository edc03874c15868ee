// Background pixels: the tile-based layers of modes 0-6 (mosaic, scroll, 16-pixel tiles,
// hires, offset-per-tile) and the rotated and scaled layer of mode 7 with its EXTBG half.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include "plain.h"
#include "ppu.h"
#if PPU_SSE2
#include <emmintrin.h>
#endif

namespace {

// Signed remainder, as the mosaic grid counts from its start line in either direction.
int mosaicBase(int v, int start, int size) { return v - ((v - start) % size); }

bool mosaicActive(const Ppu* ppu, int layer) {
  return ppu->bgLayer[layer].mosaicEnabled && ppu->mosaicSize > 1;
}

// The part of a tilemap entry's map word address that map row py (within 0-1023) gives,
// the same for every column of a line.
int tilemapRowAddress(const BgLayer& bg, int py, int by, int hy) {
  int adr = bg.tilemapAdr + (((py >> by) << 5) & 0x3E0);
  if ((py & hy) && bg.tilemapHigher) adr += bg.tilemapWider ? 0x800 : 0x400;
  return adr;
}

// Map word address of the tilemap entry that covers map pixel (px, py), px and py already
// within 0-1023.
int tilemapAddress(const BgLayer& bg, int px, int py, int bx, int hx, int by, int hy) {
  int adr = tilemapRowAddress(bg, py, by, hy) + ((px >> bx) & 0x1F);
  if ((px & hx) && bg.tilemapWider) adr += 0x400;
  return adr & 0x7FFF;
}

int32_t sext13(int16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 19) >> 19; }

// Keeps 10 bits and the sign of a scroll-minus-centre difference.
int32_t clip10(int32_t d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

int32_t round64(int32_t v) { return v & ~63; }

}  // namespace

const int ppu_bitDepthsPerMode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

// An 8-bit layer's pixel under direct colour: the pixel's bits and the palette number's
// are the colour's own.
static uint16_t directColor(int p) {
  int r = (p & 7) * 4 + ((p >> 8) & 1) * 2;
  int g = ((p >> 3) & 7) * 4 + ((p >> 9) & 1) * 2;
  int b = ((p >> 6) & 3) * 8 + ((p >> 10) & 1) * 4;
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

uint16_t ppu_bgColor(const Ppu* ppu, int row, int layer, int p) {
  return ppu_directLayer(ppu, row, layer) ? directColor(p) : ppu->cgram[p & 0xFF];
}

uint16_t ppu_getOffsetValue(Ppu* ppu, int col, int row) {
  const BgLayer& bg3 = ppu->bgLayer[2];
  int x = (bg3.hScroll + col * 8) & 0x3FF;
  int y = (bg3.vScroll + row * 8) & 0x3FF;
  int b = bg3.bigTiles ? 4 : 3;
  int h = bg3.bigTiles ? 0x200 : 0x100;
  return ppu->vram[tilemapAddress(bg3, x, y, b, h, b, h)];
}

void ppu_handleOPT(Ppu* ppu, int layer, int* x, int* y) {
  const BgLayer& bg = ppu->bgLayer[layer];
  int X = *x;
  int ly = *y - bg.vScroll;
  int c;
  if (ppu->mode == 6) {
    c = ((X & ~15) - ((2 * bg.hScroll) & ~15)) / 16;
  } else {
    c = ((X & ~7) - (bg.hScroll & ~7)) / 8;
  }
  if (c <= 0) return;
  int valid = layer == 0 ? 0x2000 : 0x4000;
  uint16_t h = ppu_getOffsetValue(ppu, c - 1, 0);
  if (ppu->mode == 4) {
    if (h & 0x8000) {
      if (h & valid) *y = ly + (h & 0x3FF);
    } else if (h & valid) {
      *x = ((h & 0x3F8) + c * 8) | (X & 7);
    }
    return;
  }
  uint16_t v = ppu_getOffsetValue(ppu, c - 1, 1);
  if (h & valid) {
    *x = ppu->mode == 6 ? (((h & 0x3F8) + c * 8) * 2) | (X & 15) : ((h & 0x3F8) + c * 8) | (X & 7);
  }
  if (v & valid) *y = ly + (v & 0x3FF);
}

namespace {

// What a tile-based layer's tile rows depend on besides the map coordinates, worked out
// once for a whole line.
struct TileRowSetup {
  const Ppu* ppu;
  const uint16_t* vram;
  const BgLayer* bg;
  bool wide;   // 16 pixels per map column: big tiles or a hires mode
  int bx, hx, by, hy;
  int row;  // of the mode's layer tables
  int layer;
  int depth;
  int paletteOffset;  // mode 0 gives each layer its own 32 colours
  bool direct;        // the layer's pixels are colours of their own (ppu_directLayer)
  // For the tile rows of one map row Y (setRow), by whether the entry flips vertically:
  // the word address of the row within a tile, and what a 16-pixel-high tile adds to
  // the tile's number for its lower half.
  int rowAdr[2];
  int tallStep[2];
};

// Fills the setup's fields for the tile rows of map row Y.
void setRow(TileRowSetup& t, int Y) {
  for (int vFlip = 0; vFlip < 2; vFlip++) {
    t.rowAdr[vFlip] = t.bg->tileAdr + (vFlip ? 7 - (Y & 7) : Y & 7);
    t.tallStep[vFlip] = t.bg->bigTiles && (((Y >> 3) & 1) != vFlip) ? 16 : 0;
  }
}

TileRowSetup tileRowSetup(const Ppu* ppu, int layer) {
  TileRowSetup t;
  t.ppu = ppu;
  t.vram = ppu->vram;
  t.bg = &ppu->bgLayer[layer];
  t.wide = t.bg->bigTiles || ppu->mode == 5 || ppu->mode == 6;
  t.bx = t.wide ? 4 : 3;
  t.hx = t.wide ? 0x200 : 0x100;
  t.by = t.bg->bigTiles ? 4 : 3;
  t.hy = t.bg->bigTiles ? 0x200 : 0x100;
  t.row = ppu_modeRow(ppu);
  t.layer = layer;
  t.depth = ppu_bitDepthsPerMode[t.row][layer];
  t.paletteOffset = ppu->mode == 0 ? 8 * layer : 0;
  t.direct = ppu_directLayer(ppu, t.row, layer);
  return t;
}

// The planes of a tile row whose first word is at adr, one bit per plane in each of the 8
// pixel bytes: planes 2k and 2k+1 sit in the low and high byte of word adr + 8k.
inline uint64_t tilePlanes(const uint16_t* vram, int adr, const uint64_t* spread, int depth) {
  uint64_t packed = 0;
  for (int plane = 0; plane < depth; plane += 2) {
    uint16_t w = vram[(adr + plane * 4) & 0x7FFF];
    packed |= (spread[w & 0xFF] << plane) | (spread[w >> 8] << (plane + 1));
  }
  return packed;
}

// The tilemap entry at map coordinates (X, Y).
inline uint16_t tileEntry(const TileRowSetup& t, int X, int Y) {
  return t.vram[tilemapAddress(*t.bg, X & 0x3FF, Y & 0x3FF, t.bx, t.hx, t.by, t.hy)];
}

// Where the tile row of `entry` that holds map coordinates (X, Y) lies, for the columns
// X & ~7 to X | 7, whatever their priority: the word address of its first two planes in
// *adr and the palette's number in *palette; returns the entry's priority bit. With `onRow`
// Y is the map row the setup's row fields were set for (setRow).
template <bool onRow = false>
inline bool entryAddress(const TileRowSetup& t, int depth, uint16_t entry, int X, int Y, int* adr, int* palette) {
  const BgLayer& bg = *t.bg;
  bool hFlip = entry & 0x4000, vFlip = entry & 0x8000;
  int n = entry & 0x3FF;
  if (t.wide && (((X >> 3) & 1) != hFlip)) n++;
  if (onRow) {
    *adr = t.rowAdr[vFlip] + ((n + t.tallStep[vFlip]) & 0x3FF) * depth * 4;
  } else {
    int row = vFlip ? 7 - (Y & 7) : Y & 7;
    if (bg.bigTiles && (((Y >> 3) & 1) != vFlip)) n += 16;
    n &= 0x3FF;
    *adr = bg.tileAdr + row + n * depth * 4;
  }
  *palette = ((entry >> 10) & 7) + t.paletteOffset;
  return entry & 0x2000;
}

// The 8 pixels' values of a tile row whose first word is at adr, leftmost in the lowest
// byte, by the spreading tables: each plane byte spreads into one bit of each pixel byte.
inline uint64_t tableRow(const uint16_t* vram, int adr, bool hFlip, int depth) {
  const uint64_t* spread = ppu_spread[hFlip].v;
  // The depths of the modes each with a loop of its own length, which unrolls.
  switch (depth) {
    case 2: return tilePlanes(vram, adr, spread, 2);
    case 4: return tilePlanes(vram, adr, spread, 4);
    case 8: return tilePlanes(vram, adr, spread, 8);
    default: return tilePlanes(vram, adr, spread, depth);
  }
}

#if PPU_SSE2
// A decoded tile row: the 8 pixels' values in the low 8 bytes, leftmost in the lowest.
using RowBits = __m128i;

// The bit of a plane byte each of a row's 8 pixels takes, leftmost first, as drawn [0] and
// flipped [1]; twice over, for two planes at a time.
alignas(16) constexpr uint8_t kPixelBits[2][16] = {
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
};

// What a set bit of planes 4q + 0 to 4q + 3 adds to a pixel's value: in the low 8 bytes
// of [q][0] the first plane's, in the high ones the second's, in [q][1] the third and fourth.
alignas(16) constexpr uint8_t kPlaneValues[2][2][16] = {
    {{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8}},
    {{16, 16, 16, 16, 16, 16, 16, 16, 32, 32, 32, 32, 32, 32, 32, 32},
     {64, 64, 64, 64, 64, 64, 64, 64, 128, 128, 128, 128, 128, 128, 128, 128}},
};

inline __m128i load16(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The tile row of `depth` (2, 4 or 8) planes at adr as vector lanes: each plane byte
// repeated over 8 lanes, tested against each pixel's bit and turned into its value, with
// no table to look up. Where rows are decoded one after another in a vector loop this
// costs less than the tables; elsewhere, and for the single-pixel look-up (which so
// checks this decode), the tables do it.
template <int depth>
inline RowBits vectorRow(const uint16_t* vram, int adr, bool hFlip) {
  const __m128i bits = load16(kPixelBits[hFlip]);
  __m128i v = _mm_setzero_si128();
  for (int q = 0; q < depth / 4 + (depth == 2); q++) {
    uint32_t planes = vram[(adr + 16 * q) & 0x7FFF];
    if (depth > 2) planes |= uint32_t{vram[(adr + 16 * q + 8) & 0x7FFF]} << 16;
    __m128i x = _mm_cvtsi32_si128(static_cast<int>(planes));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);  // each plane byte four times
    __m128i low = _mm_unpacklo_epi32(x, x);
    auto planeValues = [&bits](__m128i planeBytes, const uint8_t* values) {
      return _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(planeBytes, bits), bits), load16(values));
    };
    v = _mm_or_si128(v, planeValues(low, kPlaneValues[q][0]));
    if (depth > 2) v = _mm_or_si128(v, planeValues(_mm_unpackhi_epi32(x, x), kPlaneValues[q][1]));
  }
  return _mm_or_si128(v, _mm_srli_si128(v, 8));
}

// The row's pixel values as a machine word, leftmost in the lowest byte.
inline uint64_t rowWord(RowBits bits) {
  uint64_t packed;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&packed), bits);
  return packed;
}
#else
using RowBits = uint64_t;
inline uint64_t rowWord(RowBits bits) { return bits; }
#endif

#if PPU_SSE2
// The colour indexes of a decoded row whose palette's base is `base`: each byte widened to
// a word, the base added to the non-zero ones; false from *any when all 8 are 0.
inline __m128i indexLanes(RowBits bits, int base, bool* any) {
  const __m128i zero = _mm_setzero_si128();
  __m128i w = _mm_unpacklo_epi8(bits, zero);
  __m128i clear = _mm_cmpeq_epi16(w, zero);
  *any = _mm_movemask_epi8(clear) != 0xFFFF;
  return _mm_add_epi16(w, _mm_andnot_si128(clear, _mm_set1_epi16(static_cast<int16_t>(base))));
}
#endif

// The row of `entry` (entryAddress) decoded by the spreading tables.
template <bool onRow = false>
inline bool entryBits(const TileRowSetup& t, int depth, uint16_t entry, int X, int Y, RowBits* bits, int* palette) {
  int adr;
  bool high = entryAddress<onRow>(t, depth, entry, X, Y, &adr, palette);
  uint64_t packed = tableRow(t.vram, adr, entry & 0x4000, depth);
#if PPU_SSE2
  *bits = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packed));
#else
  *bits = packed;
#endif
  return high;
}

// Colour indexes of the 8 pixels of the tile row of `entry` (entryBits); false from *any
// when all 8 are transparent. `depth` is the layer's, so that the decode unrolls (0: as
// the setup has it).
template <int depth = 0, bool onRow = false>
[[gnu::always_inline]] inline bool entryRow(const TileRowSetup& t, uint16_t entry, int X, int Y, uint16_t pixels[8],
                                            bool* any) {
  const int d = depth ? depth : t.depth;
  RowBits bits;
  int palette;
  bool high = entryBits<onRow>(t, d, entry, X, Y, &bits, &palette);
  int base = palette << d;
#if PPU_SSE2
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), indexLanes(bits, base, any));
#else
  *any = bits != 0;
  for (int k = 0; k < 8; k++) {
    int pixel = static_cast<int>((bits >> (8 * k)) & 0xFF);
    pixels[k] = static_cast<uint16_t>(pixel == 0 ? 0 : pixel + base);
  }
#endif
  return high;
}

// A colour index of a layer as a line of colours holds it: its colour with bit 15 set,
// which tells it from a transparent pixel (0).
inline uint16_t lineColor(const Ppu* ppu, int row, int layer, int p) {
  return p == 0 ? 0 : static_cast<uint16_t>(ppu_bgColor(ppu, row, layer, p) | 0x8000);
}

// The line colours of the tile row of `entry` (entryPlanes); false from *any when all 8
// are transparent. At depths 2, 4 and 8 the palette's base and a pixel never carry into
// each other, so that each colour is one look-up into the palette from the base on.
// Kept out of the tile loops, which keep their registers so; `depth` is the layer's, so
// that the plane loop unrolls (0: as the setup has it).
template <int depth, bool onRow = false>
[[gnu::noinline]] bool colorRow(const TileRowSetup& t, uint16_t entry, int X, int Y, uint16_t pixels[8], bool* any) {
  const int d = depth ? depth : t.depth;
  RowBits bits;
  int palette;
  bool high = entryBits<onRow>(t, d, entry, X, Y, &bits, &palette);
  uint64_t packed = rowWord(bits);
  *any = packed != 0;
  if (packed == 0) {
    std::memset(pixels, 0, 8 * sizeof(uint16_t));
    return high;
  }
  int base = palette << d;
  if (t.direct || (d != 2 && d != 4 && d != 8)) {
    for (int k = 0; k < 8; k++) {
      int pixel = static_cast<int>((packed >> (8 * k)) & 0xFF);
      pixels[k] = pixel == 0 ? 0 : lineColor(t.ppu, t.row, t.layer, pixel + base);
    }
    return high;
  }
  const uint16_t* colors = t.ppu->cgram + (base & 0xFF);
#if PPU_SSE2
  // Each colour inserted into a vector straight from the palette, bit 15 set where the
  // pixel is not 0.
  const __m128i zero = _mm_setzero_si128();
  __m128i c = _mm_cvtsi32_si128(colors[packed & 0xFF]);
  c = _mm_insert_epi16(c, colors[(packed >> 8) & 0xFF], 1);
  c = _mm_insert_epi16(c, colors[(packed >> 16) & 0xFF], 2);
  c = _mm_insert_epi16(c, colors[(packed >> 24) & 0xFF], 3);
  c = _mm_insert_epi16(c, colors[(packed >> 32) & 0xFF], 4);
  c = _mm_insert_epi16(c, colors[(packed >> 40) & 0xFF], 5);
  c = _mm_insert_epi16(c, colors[(packed >> 48) & 0xFF], 6);
  c = _mm_insert_epi16(c, colors[packed >> 56], 7);
  c = _mm_or_si128(c, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
  __m128i w = _mm_unpacklo_epi8(bits, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_andnot_si128(_mm_cmpeq_epi16(w, zero), c));
#else
  for (int k = 0; k < 8; k++) {
    int pixel = static_cast<int>((packed >> (8 * k)) & 0xFF);
    pixels[k] = pixel == 0 ? 0 : static_cast<uint16_t>(colors[pixel] | 0x8000);
  }
#endif
  return high;
}

// A tile row as the line asks for it: colour indexes, or line colours.
template <bool colors, int depth = 0, bool onRow = false>
inline bool lineRow(const TileRowSetup& t, uint16_t entry, int X, int Y, uint16_t pixels[8], bool* any) {
  return colors ? colorRow<depth, onRow>(t, entry, X, Y, pixels, any)
                : entryRow<depth, onRow>(t, entry, X, Y, pixels, any);
}

inline bool tileRow(const TileRowSetup& t, int X, int Y, uint16_t pixels[8], bool* any) {
  return entryRow(t, tileEntry(t, X, Y), X, Y, pixels, any);
}

}  // namespace

int ppu_getPixelForBgLayer(Ppu* ppu, int x, int y, int layer, int priority) {
  uint16_t pixels[8];
  bool any;
  bool high = tileRow(tileRowSetup(ppu, layer), x, y, pixels, &any);
  return high == (priority != 0) ? pixels[x & 7] : 0;
}

// Map coordinates of screen x on the line for a tile-based layer.
static void bgMapPosition(Ppu* ppu, int x, int line, int layer, bool sub, int* outX, int* outY) {
  const BgLayer& bg = ppu->bgLayer[layer];
  int lx = x, ly = line;
  if (mosaicActive(ppu, layer)) {
    lx = x - (x % ppu->mosaicSize);
    ly = mosaicBase(line, ppu->mosaicStartLine, ppu->mosaicSize);
  }
  int X = lx + bg.hScroll;
  if (ppu->mode == 5 || ppu->mode == 6) {
    X = 2 * X + ((sub || bg.mosaicEnabled) ? 0 : 1);
    if (ppu->interlace) ly = 2 * ly + ((ppu->evenFrame || bg.mosaicEnabled) ? 0 : 1);
  }
  int Y = ly + bg.vScroll;
  if ((ppu->mode == 2 || ppu->mode == 4 || ppu->mode == 6) && layer < 2) ppu_handleOPT(ppu, layer, &X, &Y);
  *outX = X;
  *outY = Y;
}

void ppu_calculateMode7Starts(Ppu* ppu, int line) {
  const int16_t* m = ppu->m7matrix;
  int32_t hScroll = sext13(m[6]), vScroll = sext13(m[7]);
  int32_t centreX = sext13(m[4]), centreY = sext13(m[5]);
  int32_t cH = clip10(hScroll - centreX), cV = clip10(vScroll - centreY);
  int y = line;
  if (mosaicActive(ppu, 0)) y = mosaicBase(line, ppu->mosaicStartLine, ppu->mosaicSize);
  int32_t ry = (ppu->m7yFlip ? 255 - y : y) & 0xFF;
  int32_t a = m[0], b = m[1], c = m[2], d = m[3];
  ppu->m7startX = round64(a * cH) + centreX * 256 + round64(b * cV) + round64(b * ry);
  ppu->m7startY = round64(c * cH) + centreY * 256 + round64(d * cV) + round64(d * ry);
}

// Mode-7 pixel byte at screen x, 0 when transparent (before the EXTBG priority split).
static int mode7Pixel(Ppu* ppu, int x, int layer) {
  int lx = mosaicActive(ppu, layer) ? x - (x % ppu->mosaicSize) : x;
  int32_t rx = (ppu->m7xFlip ? 255 - lx : lx) & 0xFF;
  // Products that leave 32 bits have no defined result; wrap them instead of trapping.
  int32_t xPos = static_cast<int32_t>(static_cast<uint32_t>(ppu->m7matrix[0] * rx) +
                                      static_cast<uint32_t>(ppu->m7startX));
  int32_t yPos = static_cast<int32_t>(static_cast<uint32_t>(ppu->m7matrix[2] * rx) +
                                      static_cast<uint32_t>(ppu->m7startY));
  bool outside = static_cast<uint32_t>(xPos >> 8) > 0x3FF || static_cast<uint32_t>(yPos >> 8) > 0x3FF;
  int tile;
  if (outside && ppu->m7largeField) {
    if (!ppu->m7charFill) return 0;
    tile = 0;
  } else {
    tile = ppu->vram[((yPos >> 11) & 0x7F) * 128 + ((xPos >> 11) & 0x7F)] & 0xFF;
  }
  return ppu->vram[tile * 64 + ((yPos >> 8) & 7) * 8 + ((xPos >> 8) & 7)] >> 8;
}

int ppu_getPixelForMode7(Ppu* ppu, int x, int layer, int priority) {
  int pixel = mode7Pixel(ppu, x, layer);
  if (layer == 1) {
    if (((pixel & 0x80) != 0) != (priority != 0)) return 0;
    pixel &= 0x7F;
  }
  return pixel;
}

int ppu_getBgIndex(Ppu* ppu, int x, int line, int layer, int priority, bool sub) {
  if (ppu->mode == 7) return ppu_getPixelForMode7(ppu, x, layer, priority);
  int X, Y;
  bgMapPosition(ppu, x, line, layer, sub, &X, &Y);
  return ppu_getPixelForBgLayer(ppu, X, Y, layer, priority);
}

// Mode 7's line: EXTBG (BG2) splits it by the pixel's priority bit, BG1 shows whatever
// priority the entry asks for.
static void renderMode7Line(Ppu* ppu, int layer, bool colors, uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  int row = ppu_modeRow(ppu);
  for (int x = 0; x < 256; x++) {
    int pixel = mode7Pixel(ppu, x, layer);
    if (layer == 1) {
      int high = pixel >> 7;
      out[high][x] = static_cast<uint16_t>(colors ? lineColor(ppu, row, layer, pixel & 0x7F) : pixel & 0x7F);
      out[high ^ 1][x] = 0;
    } else {
      out[0][x] = out[1][x] = static_cast<uint16_t>(colors ? lineColor(ppu, row, layer, pixel) : pixel);
    }
  }
  any[0] = any[1] = true;
}

// The map words of the line's tile columns from column T0 on (the map's 8-pixel columns):
// the column of entries is T (T / 2 for wide tiles) within a half of the map, and the half
// is the next bit; for wide tiles the key also tells the half of the tile.
[[gnu::always_inline]] static inline void lineMapWords(const TileRowSetup& setup, const BgLayer& bg, int rowAdr, int T0, int tiles, uint32_t keys[33]) {
  const int halfAdr[2] = {rowAdr, rowAdr + (bg.tilemapWider ? 0x400 : 0)};
  const uint16_t* vram = setup.vram;
  if (setup.wide) {
    for (int t = 0; t < tiles; t++) {
      int T = T0 + t;
      keys[t] = vram[(halfAdr[T >> 6 & 1] + (T >> 1 & 0x1F)) & 0x7FFF] | (T & 1u) << 16;
    }
    return;
  }
  // A run of columns at a time, up to the end of the half.
  for (int t = 0; t < tiles;) {
    int T = T0 + t;
    int start = halfAdr[T >> 5 & 1] + (T & 0x1F);
    int n = 32 - (T & 0x1F) < tiles - t ? 32 - (T & 0x1F) : tiles - t;
    if ((start & 0x7FFF) + n <= 0x8000) {
      const uint16_t* words = vram + (start & 0x7FFF);
      for (int i = 0; i < n; i++) keys[t + i] = words[i];
    } else {  // the run wraps around the end of VRAM
      for (int i = 0; i < n; i++) keys[t + i] = vram[(start + i) & 0x7FFF];
    }
    t += n;
  }
}

// The map words of a line's tiles (at most 33) with room after them for whole vectors of
// four, which repeat the last tile's.
constexpr int kPaddedKeys = 36;

// The priority every tile of a line has, or -1 where they differ. Where it is the same
// all along, the line's other priority shows nothing: its buffer is left as it is, for
// its flag in any says that it holds no pixel, and nothing looks at it.
static int linePriority(const uint32_t* keys, int tiles) {
#if PPU_SSE2
  int all = 0xF, some = 0;
  for (int t = 0; t < tiles; t += 4) {
    // The priority bit of four entries in their lanes' sign bits.
    __m128i key = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + t)), 18);
    int high = _mm_movemask_ps(_mm_castsi128_ps(key));
    all &= high;
    some |= high;
  }
  return all == 0xF ? 1 : some == 0 ? 0 : -1;
#else
  uint32_t all = ~uint32_t{0}, some = 0;
  for (int t = 0; t < tiles; t++) {
    all &= keys[t];
    some |= keys[t];
  }
  return (all & 0x2000) ? 1 : (some & 0x2000) ? -1 : 0;
#endif
}

// Eight pixels of a background line as a value of their own.
#if PPU_SSE2
using EightPixels = __m128i;
inline EightPixels loadPixels(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storePixels(uint16_t* p, EightPixels v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#else
struct EightPixels {
  uint16_t p[8];
};
inline EightPixels loadPixels(const uint16_t* p) {
  EightPixels v;
  std::memcpy(v.p, p, sizeof(v.p));
  return v;
}
inline void storePixels(uint16_t* p, const EightPixels& v) { std::memcpy(p, v.p, sizeof(v.p)); }
#endif

// Plain scrolling: whole tile rows in a run, each written to the buffer of its priority and
// as transparent to the other, so that both are whole without clearing them first (but
// where all of the line's tiles have one priority: linePriority). The
// first tile's row goes in at column 0 less the columns the scroll cuts off (what it leaves
// behind them the next tile covers), and the last runs on into the buffers' slack. On one
// line a tile row depends only on the map entry (and, for wide tiles, the half of the
// tile): the line's map words are read first, then each row is decoded only when it is
// neither the last one nor the one before, as a map often repeats a tile or alternates
// between two. `depth` is the layer's, so that the decode's plane loop unrolls (0: left
// as the setup has it).
template <int depth, bool colors>
static int scrolledTiles(TileRowSetup setup, int X0, int Y, int k, int tiles, const uint32_t* keys,
                         uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  static const uint16_t kClear[8] = {};
  if (depth) setup.depth = depth;
  setRow(setup, Y);
  // The two buffers by priority, picked by index rather than by a product of it.
  uint16_t* const buffers[2] = {out[0], out[1]};
  int decoded = 0;
  // Where each row is decoded: its 8 pixels, then transparent ones for the first tile's cut.
  alignas(16) uint16_t decodedPixels[16] = {};
  auto decode = [&](int t, uint32_t key) {
    bool rowAny;
    bool high = lineRow<colors, depth, true>(setup, static_cast<uint16_t>(key), X0 + 8 * t, Y, decodedPixels, &rowAny);
    decoded++;
    any[high] |= rowAny;
    return high;
  };
  // The row of the tile before and the last other one decoded, each with its map word and
  // priority, held as values that stay in registers along the line.
  uint32_t key = keys[0], beforeKey = UINT32_MAX;
  bool high = decode(0, key), beforeHigh = false;
  EightPixels row = loadPixels(decodedPixels), before = row;
  std::memcpy(buffers[high], decodedPixels + k, sizeof(kClear));
  int priority = linePriority(keys, tiles);
  if (priority < 0) std::memcpy(buffers[!high], kClear, sizeof(kClear));
  for (int t = 1; t < tiles; t++) {
    uint32_t next = keys[t];
    if (next != key) {
      std::swap(row, before);
      std::swap(key, beforeKey);
      std::swap(high, beforeHigh);
      if (next != key) {
        high = decode(t, next);
        key = next;
        row = loadPixels(decodedPixels);
      }
    }
    int at = 8 * t - k;
    if (priority >= 0) {
      storePixels(buffers[priority] + at, row);
    } else {
      storePixels(buffers[high] + at, row);
      std::memcpy(buffers[!high] + at, kClear, sizeof(kClear));
    }
  }
  return decoded;
}

// How many of a line's tile rows the look-back decodes, near enough: the first, and those
// that differ from both the one before and the one before that.
static int lookBackRows(const uint32_t* keys, int tiles) {
  int rows = 1 + (tiles > 1 && keys[1] != keys[0]);
#if PPU_SSE2
  // Four columns at a time; the lanes past the line's last tile are left out.
  static constexpr uint8_t kSetBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  for (int t = 2; t < tiles; t += 4) {
    __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + t));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + t - 1));
    __m128i twoBefore = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + t - 2));
    __m128i same = _mm_or_si128(_mm_cmpeq_epi32(key, before), _mm_cmpeq_epi32(key, twoBefore));
    int differ = ~_mm_movemask_ps(_mm_castsi128_ps(same)) & 0xF;
    if (tiles - t < 4) differ &= (1 << (tiles - t)) - 1;
    rows += kSetBits[differ];
  }
#else
  for (int t = 2; t < tiles; t++) rows += keys[t] != keys[t - 1] && keys[t] != keys[t - 2];
#endif
  return rows;
}

#if PPU_SSE2
// entryAddress of every tile of a plainly scrolled line (keys padded to kPaddedKeys), and
// each one's palette base, four tiles at a time: the map word of each in a 32-bit lane.
template <int depth>
static void lineAddresses(const TileRowSetup& t, const uint32_t* keys, int tiles, int32_t* adr, int32_t* base) {
  static_assert(depth == 2 || depth == 4 || depth == 8);
  constexpr int rowWords = depth == 2 ? 3 : depth == 4 ? 4 : 5;  // log2 of a tile's words
  const __m128i rowAdr[2] = {_mm_set1_epi32(t.rowAdr[0]), _mm_set1_epi32(t.rowAdr[1])};
  const __m128i tallStep[2] = {_mm_set1_epi32(t.tallStep[0]), _mm_set1_epi32(t.tallStep[1])};
  const __m128i low10 = _mm_set1_epi32(0x3FF), one = _mm_set1_epi32(1), seven = _mm_set1_epi32(7);
  const __m128i paletteOffset = _mm_set1_epi32(t.paletteOffset);
  auto select = [](__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  };
  for (int i = 0; i < tiles; i += 4) {
    __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i));
    __m128i vFlip = _mm_srai_epi32(_mm_slli_epi32(key, 16), 31);
    __m128i n = _mm_and_si128(key, low10);
    // A wide tile's right half, or its left one flipped: the next tile (the key's bit 16
    // tells the half).
    if (t.wide) {
      n = _mm_add_epi32(n, _mm_and_si128(_mm_xor_si128(_mm_srli_epi32(key, 16), _mm_srli_epi32(key, 14)), one));
    }
    n = _mm_and_si128(_mm_add_epi32(n, select(vFlip, tallStep[1], tallStep[0])), low10);
    n = _mm_add_epi32(_mm_slli_epi32(n, rowWords), select(vFlip, rowAdr[1], rowAdr[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(adr + i), n);
    __m128i palette = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(key, 10), seven), paletteOffset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + i), _mm_slli_epi32(palette, depth));
  }
}

// distinctTiles of colour indexes at depth 2, 4 or 8: the addresses and palettes of the
// line's rows worked out for all its tiles first, so that each tile's step only decodes
// its row and writes it out.
template <int depth>
static void distinctIndexes(const TileRowSetup& setup, int k, int tiles, const uint32_t* keys,
                            uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  alignas(16) int32_t adr[kPaddedKeys], base[kPaddedKeys];
  lineAddresses<depth>(setup, keys, tiles, adr, base);
  uint16_t* const buffers[2] = {out[0], out[1]};
  const __m128i zero = _mm_setzero_si128();
  unsigned anyBits = 0;
  // The first tile's row, then transparent pixels for the columns the scroll cuts off.
  alignas(16) uint16_t first[16] = {};
  bool rowAny;
  bool high = keys[0] & 0x2000;
  auto row = [&](int t) {
    return indexLanes(vectorRow<depth>(setup.vram, adr[t], keys[t] & 0x4000), base[t], &rowAny);
  };
  _mm_store_si128(reinterpret_cast<__m128i*>(first), row(0));
  anyBits |= unsigned{rowAny} << high;
  std::memcpy(buffers[high], first + k, 16);
  int priority = linePriority(keys, tiles);
  if (priority >= 0) {
    uint16_t* mine = buffers[priority];
    for (int t = 1; t < tiles; t++) {
      __m128i pixels = row(t);
      anyBits |= rowAny;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mine + 8 * t - k), pixels);
    }
    any[priority] |= anyBits != 0;
    return;
  }
  std::memcpy(buffers[!high], first + 8, 16);
  for (int t = 1; t < tiles; t++) {
    uint32_t key = keys[t];
    int at = 8 * t - k;
    high = key & 0x2000;
    __m128i pixels = row(t);
    anyBits |= unsigned{rowAny} << high;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffers[high] + at), pixels);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffers[!high] + at), zero);
  }
  any[0] |= anyBits & 1;
  any[1] |= anyBits >> 1;
}
#endif

// The plain scroll of a map whose line holds a different tile row in nearly every
// column: each row decoded straight into its place, with none of the look-back that pays
// where rows repeat. Returns how many rows the look-back would have decoded, near enough
// (lookBackRows).
template <int depth, bool colors>
static int distinctTiles(TileRowSetup setup, int X0, int Y, int k, int tiles, const uint32_t* keys,
                         uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  static const uint16_t kClear[8] = {};
  if (depth) setup.depth = depth;
  setRow(setup, Y);
#if PPU_SSE2
  if constexpr (!colors && depth != 0) {
    distinctIndexes<depth>(setup, k, tiles, keys, out, any);
    return lookBackRows(keys, tiles);
  }
#endif
  uint16_t* const buffers[2] = {out[0], out[1]};
  // The first tile's row, then transparent pixels for the columns the scroll cuts off.
  alignas(16) uint16_t first[16] = {};
  bool rowAny;
  bool high = lineRow<colors, depth, true>(setup, static_cast<uint16_t>(keys[0]), X0, Y, first, &rowAny);
  any[high] |= rowAny;
  std::memcpy(buffers[high], first + k, sizeof(kClear));
  std::memcpy(buffers[!high], kClear, sizeof(kClear));
  for (int t = 1; t < tiles; t++) {
    uint32_t key = keys[t];
    int at = 8 * t - k;
    // The entry's priority bit, which the decode returns, tells its buffer beforehand.
    high = key & 0x2000;
    lineRow<colors, depth, true>(setup, static_cast<uint16_t>(key), X0 + 8 * t, Y, buffers[high] + at, &rowAny);
    any[high] |= rowAny;
    std::memcpy(buffers[!high] + at, kClear, sizeof(kClear));
  }
  return lookBackRows(keys, tiles);
}

// The fewest rows the line before of a layer decoded for its next line to take
// distinctTiles: at about three quarters of the columns, the look-back costs more than
// it saves.
constexpr int kDistinctRows = 24;

template <int depth, bool colors>
static int lineTiles(bool distinct, const TileRowSetup& setup, int X0, int Y, int k, int tiles, const uint32_t* keys,
                     uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  return distinct ? distinctTiles<depth, colors>(setup, X0, Y, k, tiles, keys, out, any)
                  : scrolledTiles<depth, colors>(setup, X0, Y, k, tiles, keys, out, any);
}

// The tiles of a plainly scrolled line from map row Y and map column X0 (a tile's first
// column) on, the first k columns cut off: `tiles` of them into out, as lineTiles has it;
// returns the tile rows decoded.
template <bool colors>
static int scrolledRow(Ppu* ppu, int layer, const TileRowSetup& setup, int Y, int X0, int k, int tiles,
                       uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  const BgLayer& bg = ppu->bgLayer[layer];
  uint32_t keys[kPaddedKeys];
  lineMapWords(setup, bg, tilemapRowAddress(bg, Y & 0x3FF, setup.by, setup.hy), X0 >> 3, tiles, keys);
  uint8_t& rowsBefore = ppu->line.layerRows[layer];
  bool distinct = rowsBefore >= kDistinctRows;
  for (int t = tiles; t < kPaddedKeys; t++) keys[t] = keys[tiles - 1];
  int rows;
  switch (setup.depth) {
    case 2: rows = lineTiles<2, colors>(distinct, setup, X0, Y, k, tiles, keys, out, any); break;
    case 4: rows = lineTiles<4, colors>(distinct, setup, X0, Y, k, tiles, keys, out, any); break;
    case 8: rows = lineTiles<8, colors>(distinct, setup, X0, Y, k, tiles, keys, out, any); break;
    default: rows = lineTiles<0, colors>(distinct, setup, X0, Y, k, tiles, keys, out, any); break;
  }
  rowsBefore = static_cast<uint8_t>(rows);
  return rows;
}

// How many columns a plainly scrolled layer's map row repeats over: 256 or 512, or 0
// where it is wider than a kept row holds.
static int mapRowPeriod(const BgLayer& bg) {
  int period = (bg.bigTiles ? 512 : 256) << bg.tilemapWider;
  return period <= ppu_mapRowColumns ? period : 0;
}

// Everything a decoded map row depends on but VRAM, the palette and what its slot tells
// (the layer, the kind and Y & 0xFF), with a bit that no zeroed key has: the layer's map
// and tile settings as they lie in BgLayer, 7 bytes from tilemapWider to bigTiles, and in
// the top byte the rest of Y, the mode row and direct colour. `row` is the mode row
// (ppu_modeRow).
static_assert(offsetof(BgLayer, tilemapHigher) == offsetof(BgLayer, tilemapWider) + 1 &&
                  offsetof(BgLayer, tilemapAdr) == offsetof(BgLayer, tilemapWider) + 2 &&
                  offsetof(BgLayer, tileAdr) == offsetof(BgLayer, tilemapWider) + 4 &&
                  offsetof(BgLayer, bigTiles) == offsetof(BgLayer, tilemapWider) + 6 &&
                  sizeof(BgLayer) >= offsetof(BgLayer, tilemapWider) + 8,
              "a map row's settings lie together in BgLayer");
static uint64_t mapRowKey(const Ppu* ppu, const BgLayer& bg, int row, int Y) {
  uint64_t settings;
  std::memcpy(&settings, &bg.tilemapWider, 8);
  const uint64_t top = 0x80 | uint64_t{ppu->directColor} << 6 | uint64_t(row) << 2 | uint64_t((Y >> 8) & 3);
  return (settings & 0x00FFFFFFFFFFFFFFu) | top << 56;
}

// Marks what the kept row of `layer` decoded from map row Y reads, so that a write there
// drops it (Ppu::vramReaders, cgramReaders): its map words, the tile rows they name and,
// for a row of colours, the palette entries its pixels may take.
static void markRowReads(Ppu* ppu, int layer, const TileRowSetup& setup, int Y, int period, bool colors,
                         PpuMapRow& kept) {
  const BgLayer& bg = *setup.bg;
  const int rowAdr = tilemapRowAddress(bg, Y & 0x3FF, setup.by, setup.hy);
  kept.mapAdr[0] = static_cast<uint16_t>(rowAdr & 0x7FE0);
  kept.mapAdr[1] = static_cast<uint16_t>((rowAdr + (bg.tilemapWider ? 0x400 : 0)) & 0x7FE0);
  for (uint16_t adr : kept.mapAdr) {
    for (int i = 0; i < 4; i++) ppu->vramReaders[(adr >> 3) + i] |= static_cast<uint8_t>(1 << layer);
  }
  const int depth = setup.depth;
  uint32_t palettes = 0;
  for (int X = 0; X < period; X += 8) {
    int adr, palette;
    entryAddress(setup, depth, tileEntry(setup, X, Y), X, Y, &adr, &palette);
    // Planes 2k and 2k + 1 lie in the k-th 8 words from the row's first.
    for (int k = 0; k < depth / 2; k++) ppu->vramReaders[((adr >> 3) + k) & 0xFFF] |= static_cast<uint8_t>(0x10 << layer);
    palettes |= uint32_t{1} << palette;
  }
  if (!colors || setup.direct) return;
  // Pixel 0 is transparent and takes no colour; at 8 bits every palette is the whole one,
  // whichever the entries name.
  if (depth == 8) palettes = 1;
  for (; palettes != 0; palettes &= palettes - 1) {
    const int base = std::countr_zero(palettes) << depth;
    for (int i = 1; i < 1 << depth; i++) ppu->cgramReaders[(base + i) & 0xFF] |= static_cast<uint8_t>(1 << layer);
  }
}

void ppu_dropRowsReading(Ppu* ppu, int adr) {
  const unsigned readers = ppu->vramReaders[adr >> 3];
  // Row r of a tile shows in map rows 8k + r and, where the entry flips it, 8k + 7 - r.
  for (unsigned layers = readers >> 4; layers != 0; layers &= layers - 1) {
    uint32_t* tiles = ppu->tileWrites[std::countr_zero(layers)];
    tiles[adr & 7]++;
    tiles[7 - (adr & 7)]++;
  }
  // The rows decoded from the map row of this word: those whose map line, within the 256
  // lines the slots keep apart, lies on map row R of 8 or of 16 lines.
  const int R = adr >> 5 & 0x1F;
  const uint16_t mapAdr = static_cast<uint16_t>(adr & 0x7FE0);
  for (unsigned layers = readers & 0xF; layers != 0; layers &= layers - 1) {
    const int layer = std::countr_zero(layers);
    auto drop = [&](int Y) {
      for (bool colors : {false, true}) {
        PpuMapRow& kept = ppu->mapRows[ppu_mapRowSlot(layer, Y, colors)];
        if (kept.mapAdr[0] == mapAdr || kept.mapAdr[1] == mapAdr) kept.key = 0;
      }
    };
    for (int i = 0; i < 8; i++) drop(8 * R + i);
    for (int i = 0; i < 16; i++) drop(16 * R + i);
    // No kept row of the layer reads this map row now: the rest of a map row's upload
    // costs the look-up alone.
    for (int i = 0; i < 4; i++) ppu->vramReaders[(mapAdr >> 3) + i] &= static_cast<uint8_t>(~(1u << layer));
  }
}

// Decodes the kept row of slot `slot` anew from map row Y (key, tiles and palette as
// keptRowLine has them). A row of 256 columns is kept twice over, so that each of its lines
// lies in one piece. Out of line: a line whose row is current, as most are, then costs the
// look-up alone.
template <bool colors>
[[gnu::noinline]] static void decodeKeptRow(Ppu* ppu, int layer, int Y, int period, int slot, uint64_t key,
                                            uint32_t tiles, uint32_t palette) {
  const TileRowSetup setup = tileRowSetup(ppu, layer);
  PpuMapRow& kept = ppu->mapRows[slot];
  uint16_t (*pixels)[ppu_mapRowColumns] = ppu->mapRowPixels[slot];
  // The same key reads the same map words (a write to them would have cleared it), so the
  // same tiles and palettes: their marks stand.
  if (kept.key != key) markRowReads(ppu, layer, setup, Y, period, colors, kept);
  kept.key = key;
  kept.tileWrites = tiles;
  kept.paletteWrites = palette;
  kept.any[0] = kept.any[1] = false;
  int rows = 0;
  for (int from = 0; from < ppu_mapRowColumns; from += 256) {
    if (from >= period) {
      for (int p = 0; p < 2; p++) std::memcpy(pixels[p] + from, pixels[p], 256 * sizeof(uint16_t));
      continue;
    }
    uint16_t half[2][ppu_bgLineColumns];
    bool halfAny[2] = {false, false};
    rows += scrolledRow<colors>(ppu, layer, setup, Y, from, 0, 32, half, halfAny);
    // A priority none of the half's tiles has may be left as it was: it shows nothing.
    for (int p = 0; p < 2; p++) {
      if (halfAny[p]) {
        std::memcpy(pixels[p] + from, half[p], 256 * sizeof(uint16_t));
      } else {
        std::memset(pixels[p] + from, 0, 256 * sizeof(uint16_t));
      }
      kept.any[p] |= halfAny[p];
    }
  }
  kept.rows = static_cast<uint8_t>(rows * 256 / period);
}

// A plainly scrolled line from its kept map row, decoded first where it is not current:
// lines[p] points at its 256 columns there, or in out where they run past the kept
// columns' end. Returns the tile rows the row's decode took per 256 columns.
template <bool colors>
[[gnu::always_inline]] inline int keptRowLine(Ppu* ppu, int layer, int Y, int period,
                                              uint16_t (*out)[ppu_bgLineColumns], bool any[2],
                                              const uint16_t* lines[2]) {
  const BgLayer& bg = ppu->bgLayer[layer];
  const int slot = ppu_mapRowSlot(layer, Y, colors);
  const PpuMapRow& kept = ppu->mapRows[slot];
  const uint64_t key = mapRowKey(ppu, bg, ppu_modeRow(ppu), Y);
  const uint32_t tiles = ppu->tileWrites[layer][Y & 7];
  const uint32_t palette = colors ? ppu->paletteWrites[layer] : 0;
  if (kept.key != key || kept.tileWrites != tiles || kept.paletteWrites != palette) {
    decodeKeptRow<colors>(ppu, layer, Y, period, slot, key, tiles, palette);
  }
  // Screen column x shows map column hScroll + x, and the row repeats every period.
  const uint16_t (*pixels)[ppu_mapRowColumns] = ppu->mapRowPixels[slot];
  const int start = bg.hScroll & (period - 1);
  const int first = ppu_mapRowColumns - start;
  for (int p = 0; p < 2; p++) {
    any[p] = kept.any[p];
    lines[p] = pixels[p] + start;
    if (!any[p] || first >= 256) continue;
    std::memcpy(out[p], pixels[p] + start, first * sizeof(uint16_t));
    std::memcpy(out[p] + first, pixels[p], (256 - first) * sizeof(uint16_t));
    lines[p] = out[p];
  }
  return kept.rows;
}

// Mosaic, offset-per-tile and hires, pixel by pixel, and in a plain build every line.
// Neighbouring columns mostly share a tile row: decode each row once (plain: each column
// its own). Both buffers start transparent, and a row's pixels go only to the buffer of its
// priority.
static int renderLineByPixel(Ppu* ppu, int line, int layer, bool sub, bool colors, const TileRowSetup& setup,
                             uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  std::memset(out, 0, 2 * sizeof(out[0]));
  uint16_t pixels[8];
  bool rowAny = false;
  int lastTile = -1, lastY = -1;
  bool high = false;
  int decoded = 0;
  for (int x = 0; x < 256; x++) {
    int X, Y;
    bgMapPosition(ppu, x, line, layer, sub, &X, &Y);
    if (!kFastPaths || (X >> 3) != lastTile || Y != lastY) {
      uint16_t entry = tileEntry(setup, X, Y);
      high = colors ? lineRow<true>(setup, entry, X, Y, pixels, &rowAny) : lineRow<false>(setup, entry, X, Y, pixels, &rowAny);
      decoded++;
      lastTile = X >> 3;
      lastY = Y;
    }
    uint16_t p = pixels[X & 7];
    out[high][x] = p;
    any[high] |= p != 0;
  }
  return decoded;
}

// A line of a layer that plain scrolling does not draw (mode 7, offset-per-tile, hires,
// mosaic, a map wider than a kept row): out of line, so that the kept rows' path stays
// small.
[[gnu::noinline]] static int renderOtherLine(Ppu* ppu, int line, int layer, bool sub, bool colors,
                                             uint16_t (*out)[ppu_bgLineColumns], bool any[2]) {
  if (ppu->mode == 7) {
    renderMode7Line(ppu, layer, colors, out, any);
    return 256;
  }
  const BgLayer& bg = ppu->bgLayer[layer];
  bool opt = (ppu->mode == 2 || ppu->mode == 4 || ppu->mode == 6) && layer < 2;
  TileRowSetup setup = tileRowSetup(ppu, layer);
  if (kFastPaths && !opt && !mosaicActive(ppu, layer) && ppu->mode != 5 && ppu->mode != 6) {
    int k = bg.hScroll & 7;
    int Y = line + bg.vScroll;
    return colors ? scrolledRow<true>(ppu, layer, setup, Y, bg.hScroll - k, k, k ? 33 : 32, out, any)
                  : scrolledRow<false>(ppu, layer, setup, Y, bg.hScroll - k, k, k ? 33 : 32, out, any);
  }
  return renderLineByPixel(ppu, line, layer, sub, colors, setup, out, any);
}

// The whole line of one background into per-priority buffers, for the line renderer;
// any[priority] tells whether that buffer holds any pixel, lines[priority] where its
// columns are.
[[gnu::always_inline]] inline int renderBgLine(Ppu* ppu, int line, int layer, bool sub, bool colors,
                                               uint16_t (*out)[ppu_bgLineColumns], bool any[2],
                                               const uint16_t* lines[2]) {
  lines[0] = out[0];
  lines[1] = out[1];
  any[0] = any[1] = false;
  const BgLayer& bg = ppu->bgLayer[layer];
  // Plainly scrolled: modes 0, 1 and 3, and the layers of modes 2 and 4 without
  // offset-per-tile, with no mosaic. Such a line is one of the layer's kept map rows (plain:
  // every line decoded anew).
  const int mode = ppu->mode;
  const bool plain = ((0x0B >> mode) & 1) || ((mode == 2 || mode == 4) && layer >= 2);
  if (const int period = mapRowPeriod(bg); kFastPaths && plain && period != 0 && !mosaicActive(ppu, layer)) {
    int Y = line + bg.vScroll;
    return colors ? keptRowLine<true>(ppu, layer, Y, period, out, any, lines)
                  : keptRowLine<false>(ppu, layer, Y, period, out, any, lines);
  }
  return renderOtherLine(ppu, line, layer, sub, colors, out, any);
}

int ppu_renderBgLines(Ppu* ppu, int line, unsigned todo, unsigned onMain, unsigned onSub, bool colors) {
  PpuLineCache& lc = ppu->line;
  const bool hires = ppu->mode == 5 || ppu->mode == 6;
  std::memset(lc.subDiffers, 0, sizeof(lc.subDiffers));
  int decoded = 0;
  for (; todo != 0; todo &= todo - 1) {
    int l = std::countr_zero(todo);
    // In the hires modes the sub screen reads the even map columns, the main screen the
    // odd ones (both the even ones under mosaic).
    bool separateSub = hires && (onSub >> l & 1) && !ppu->bgLayer[l].mosaicEnabled;
    if ((onMain >> l & 1) || !separateSub) {
      decoded += renderBgLine(ppu, line, l, false, colors, lc.bgMain[l], lc.bgAny[0][l], lc.bgLine[0][l]);
    }
    if (separateSub) {
      decoded += renderBgLine(ppu, line, l, true, colors, lc.bgSub[l], lc.bgAny[1][l], lc.bgLine[1][l]);
      lc.subDiffers[l] = true;
    }
  }
  return decoded;
}
