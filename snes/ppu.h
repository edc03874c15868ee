#pragma once
// Picture unit: video memory (VRAM), palette (CGRAM), sprite attributes (OAM), every display
// register behind $2100-$213F, and the line renderer that turns them into the 512-pixel-wide
// output picture. The bus calls ppu_read/ppu_write with the low byte of the B-bus address,
// the three frame hooks at fixed points of the frame and ppu_runLine once per visible line.

#include <cstdint>

#include "statehandler.h"

// The SSE2 paths of the line renderer, where the target has SSE2; the build switch
// VLT_PORTABLE_PPU selects the portable paths there too, so that tests reach them.
#if defined(__SSE2__) && !defined(VLT_PORTABLE_PPU)
#define PPU_SSE2 1
#else
#define PPU_SSE2 0
#endif

struct Snes;

enum { ppu_pixelOutputFormatXBGR = 0, ppu_pixelOutputFormatBGRX = 1 };

struct BgLayer {
  uint16_t hScroll;  // 10 bits used
  uint16_t vScroll;
  bool tilemapWider;   // 64 entries wide
  bool tilemapHigher;  // 64 entries high
  uint16_t tilemapAdr;  // word addresses
  uint16_t tileAdr;
  bool bigTiles;  // 16x16 tiles
  bool mosaicEnabled;
};

struct Layer {
  bool mainScreenEnabled;
  bool subScreenEnabled;
  bool mainScreenWindowed;
  bool subScreenWindowed;
};

struct WindowLayer {
  bool window1enabled;
  bool window2enabled;
  bool window1inversed;
  bool window2inversed;
  uint8_t maskLogic;  // 0 OR, 1 AND, 2 XOR, 3 XNOR
};

// A background line's columns in the line cache: the line's 256 and 8 of slack.
constexpr int ppu_bgLineColumns = 256 + 8;

// Per-line scratch of the renderer: never saved; rebuilt for every line drawn, but for
// what its keys show to be current still.
struct PpuLineCache {
  // Colour index of each background per screen column, split by the priority at which it
  // shows ([layer][priority][x]; 0 = transparent), or on a line of colours (colorLines)
  // the colour there with bit 15 set. bgSub holds the sub screen's view for the hires
  // modes, where the two screens read different map columns. The columns past 255 are
  // slack that the last tile row of a scrolled line may run into.
  uint16_t bgMain[4][2][ppu_bgLineColumns];
  uint16_t bgSub[4][2][ppu_bgLineColumns];
  bool subDiffers[4];
  // Whether the background lines hold colours: a tile row's colours then are looked up
  // once, where it is decoded, not for every column it shows in, which pays where rows
  // repeat along the line. How many rows the line before decoded tells whether they will.
  bool colorLines;
  int decodedRows;
  // How many tile rows each plainly scrolled layer's last line decoded: many, and its next
  // line decodes each row in place with no look-back for repeats.
  uint8_t layerRows[4];
  // Window areas of BG1-BG4, OBJ and the colour window per column.
  bool window[6][256];
  // The frontmost pixel of the main [0] and the sub [1] screen: its 15-bit colour and the
  // layer number that ppu_getPixel would return.
  uint16_t screenColor[2][256];
  uint8_t screenLayer[2][256];
  // Whether bgMain [0] or bgSub [1] of [layer][priority] holds any pixel at all, and where
  // those columns are (bgLine): in bgMain or bgSub, or in a kept map row that holds them
  // already (ppu_renderBgLines).
  bool bgAny[2][4][2];
  const uint16_t* bgLine[2][4][2];
  // The sprites of each line as the range scan finds them, worked out again only when
  // the sprite table, the size setting or sprite interlace has changed since
  // (spritesStale): a set of 128 bits carried from one line to the next. A sprite whose
  // X keeps it off every line is in no set; the others enter the set on the line where
  // their Y byte is line - 1 and leave it on the line where it is line - 1 - their
  // height (halved under interlace), so that a line's set is the set of the line before
  // with the bits of spriteToggle[line - 1] flipped.
  uint8_t spriteY[128];
  uint8_t spriteLast[128];  // each sprite's last row on the line: its height - 1
  uint64_t spriteWide[2];   // the sprites whose X lets them on a line
  uint64_t spriteToggle[256][2];
  uint64_t spriteOn[2];  // the set of line spriteLine (0: none worked out)
  int16_t spriteLine;
  bool spritesStale;
  uint8_t spriteGathers;  // how many times this frame the tables have been worked out
  // The columns objPixelBuffer may hold a sprite pixel in: [objFirst, objEnd); it is 0
  // in all others.
  int16_t objFirst;
  int16_t objEnd;
  // The priorities the line's sprite pixels may have, a bit each (bit p: priority p).
  uint8_t objPriorities;
  // What window[] and the output tables were last built for, so that a line whose
  // settings match the line before keeps them; zero describes the zeroed cache.
  uint64_t windowKey[6];
  // The window registers (windowLayer to window2right) window[] was last looked at for,
  // and whether any of them has been written (or loaded) since.
  uint8_t windowRegisters[34];
  bool windowsWritten;
  uint8_t outputKey;
  // The output bytes of a 15-bit colour at the line's brightness (blue in the lowest):
  // outputLow[c & 0x3FF] | outputHigh[c >> 10], so that a brightness that changes from
  // line to line costs a small table, not one of every colour.
  uint32_t outputLow[0x400];
  uint32_t outputHigh[0x20];
};

constexpr int ppu_pixelBufferSize = 2 * 239 * 512 * 4;

// A plainly scrolled background's whole map row as the line renderer decodes it, for every
// column the row repeats over (256, kept twice over, or 512), split by priority as a line
// is: a picture mostly shows the same rows frame after frame, at scrolls that change, and a
// line of it is then read from its row where it lies, or copied from it where it runs past
// the row's end. A slot for each layer, map line (Y & 0xFF) and kind (colour indexes or
// colours): ppu_mapRowSlot. Never saved; key 0 describes no row.
constexpr int ppu_mapRowColumns = 512;
constexpr int ppu_mapRowSlots = 2048;
inline int ppu_mapRowSlot(int layer, int Y, bool colors) { return (Y & 0xFF) | layer << 8 | int{colors} << 10; }
struct PpuMapRow {
  uint64_t key;  // what the row was decoded from (mapRowKey), 0 for none
  // The layer's tileWrites of the row's map line (Y & 7) and, for a row of colours, its
  // paletteWrites, when decoded.
  uint32_t tileWrites;
  uint32_t paletteWrites;
  // The word addresses of the map words it was decoded from: 32 from each (the same twice
  // where the map is one screen wide).
  uint16_t mapAdr[2];
  uint8_t rows;  // tile rows decoded per 256 columns, which the line renderer's choices go by
  bool any[2];   // whether its pixels[priority] hold any pixel
};

struct Ppu {
  Snes* snes;
  // VRAM and its port
  uint16_t vram[0x8000];
  uint16_t vramPointer;
  bool vramIncrementOnHigh;
  uint16_t vramIncrement;
  uint8_t vramRemapMode;
  uint16_t vramReadBuffer;
  // CGRAM and its port
  uint16_t cgram[256];
  uint8_t cgramPointer;
  bool cgramSecondWrite;
  uint8_t cgramBuffer;
  // OAM and its port
  uint16_t oam[256];
  uint8_t highOam[32];
  uint8_t oamAdr;
  uint8_t oamAdrWritten;
  bool oamInHigh;
  bool oamInHighWritten;
  bool oamSecondWrite;
  uint8_t oamBuffer;
  // sprites
  bool objPriority;
  uint16_t objTileAdr1;
  uint16_t objTileAdr2;
  uint8_t objSize;
  uint8_t objPixelBuffer[256];  // 0 = none, else 128-255
  uint8_t objPriorityBuffer[256];
  bool timeOver;
  bool rangeOver;
  bool objInterlace;
  // backgrounds
  BgLayer bgLayer[4];
  uint8_t scrollPrev;
  uint8_t scrollPrev2;
  uint8_t mosaicSize;
  uint8_t mosaicStartLine;
  // screen enables of BG1-BG4 and OBJ
  Layer layer[5];
  // mode 7: A, B, C, D, centre X, centre Y, horizontal and vertical scroll
  int16_t m7matrix[8];
  uint8_t m7prev;
  bool m7largeField;
  bool m7charFill;
  bool m7xFlip;
  bool m7yFlip;
  bool m7extBg;
  int32_t m7startX;
  int32_t m7startY;
  // windows of BG1-BG4, OBJ and the colour window
  WindowLayer windowLayer[6];
  uint8_t window1left;
  uint8_t window1right;
  uint8_t window2left;
  uint8_t window2right;
  // colour math
  uint8_t clipMode;
  uint8_t preventMathMode;
  bool addSubscreen;
  bool subtractColor;
  bool halfColor;
  bool mathEnabled[6];  // BG1-BG4, OBJ, backdrop
  uint8_t fixedColorR;
  uint8_t fixedColorG;
  uint8_t fixedColorB;
  // display
  bool forcedBlank;
  uint8_t brightness;
  uint8_t mode;
  bool bg3priority;
  bool evenFrame;
  bool pseudoHires;
  bool overscan;
  bool frameOverscan;
  bool interlace;
  bool frameInterlace;
  bool directColor;
  // latched counters
  uint16_t hCount;
  uint16_t vCount;
  bool hCountSecond;
  bool vCountSecond;
  bool countersLatched;
  // open bus of the two read groups
  uint8_t ppu1openBus;
  uint8_t ppu2openBus;
  // output: field 0 in rows 0-238, field 1 in rows 239-477, 512 pixels of 4 bytes per row
  uint8_t pixelBuffer[ppu_pixelBufferSize];
  // Not machine state: per row of pixelBuffer, 1 + the pixel format in which forced blank
  // last cleared it, 0 once anything has been drawn there since.
  uint8_t blankRow[2 * 239];
  // Not machine state: per row of pixelBuffer, the colours a line outside hires last wrote
  // there and the key of what else they were written with (1 + the pixel format + 2 x the
  // brightness; 0 when the row holds anything else), so that a line the same as the one
  // of the frame before is not written out again.
  uint16_t rowColors[2 * 239][256];
  uint8_t rowKey[2 * 239];
  uint8_t pixelOutputFormat;  // byte offset of blue within a pixel
  // Not machine state: whether a change of pixel format found anything drawn, so that the
  // byte each pixel leaves unused may hold a colour byte of the other format. Until then
  // those bytes are all 0, and a line can be written out with whole stores.
  bool spareBytesUsed;
  PpuLineCache line;
  // Not machine state: the kept map rows and what tells them current. A write drops only
  // the rows that read what it changes: per 8 VRAM words, the layers whose kept rows read
  // map words there (bits 0-3) and tile rows (bits 4-7); per palette entry, the layers whose
  // rows of colours read it (bits 0-3). Marks are set where a row is decoded and cleared
  // only with every row (ppu_videoMemoryWritten), so that they may name more than is read
  // now. A map word written drops the rows decoded from it; row r of a tile the layer's
  // rows on map lines 8k + r and 8k + 7 - r (which a flip shows it on), through
  // tileWrites[layer][Y & 7]; a palette entry the layer's rows of colours, through
  // paletteWrites[layer].
  uint8_t vramReaders[0x1000];
  uint8_t cgramReaders[256];
  uint32_t tileWrites[4][8];
  uint32_t paletteWrites[4];
  PpuMapRow mapRows[ppu_mapRowSlots];
  // Last, as a reset leaves it as it is (the zeroed keys describe no row): the rows'
  // pixels, [slot][priority][column], whose memory is so touched only where rows are kept.
  uint16_t mapRowPixels[ppu_mapRowSlots][2][ppu_mapRowColumns];
};

Ppu* ppu_init(Snes* snes);
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_handleState(Ppu* ppu, StateHandler* sh);
uint8_t ppu_read(Ppu* ppu, uint8_t adr);
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t val);
// N bytes to one port, as n ppu_write calls make them: the bytes lie `step` (1, -1 or 0)
// apart from src on. DMA streams whole blocks through the sprite table's, palette's and
// VRAM's ports.
void ppu_writeRun(Ppu* ppu, uint8_t adr, const uint8_t* src, int step, unsigned n);
// N bytes step apart from src to the VRAM port, byte by byte: the i-th of each unit of four
// to its high byte ($2119) where bit i of `highs` is set, else to its low byte ($2118), from
// position `unit` of a unit on, as a DMA whose unit addresses both of them sends them.
void ppu_writeVramUnits(Ppu* ppu, const uint8_t* src, int step, unsigned n, unsigned highs, unsigned unit);
void ppu_setPixelOutputFormat(Ppu* ppu, int format);
bool ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void ppu_handleFrameStart(Ppu* ppu);
void ppu_runLine(Ppu* ppu, int line);
void ppu_putPixels(Ppu* ppu, uint8_t* pixels);

// VRAM or the palette written other than through their ports (a loaded state does it
// itself): the renderer's kept map rows are then no longer current.
void ppu_videoMemoryWritten(Ppu* ppu);
// VRAM word adr, which a kept map row may have read (vramReaders), was written through the
// port: the rows that read it are dropped.
void ppu_dropRowsReading(Ppu* ppu, int adr);

// The word address the VRAM port uses for vramPointer under the current remap mode.
uint16_t ppu_getVramRemap(Ppu* ppu);

// ---- renderer pieces (ppu_render.cpp, ppu_bg.cpp) ----

// Fills objPixelBuffer/objPriorityBuffer for the line (objPixelBuffer cleared first); sets
// rangeOver and timeOver.
void ppu_evaluateSprites(Ppu* ppu, int line);
// Composes console pixel x of the line and writes its two output pixels, looking every
// layer up on its own (the line renderer gets the same result from its per-line cache).
void ppu_handlePixel(Ppu* ppu, int x, int line);
// The frontmost visible pixel of the main or the sub screen; returns its layer number
// (0-3 BG, 4 OBJ with palettes 4-7, 5 backdrop, 6 OBJ with palettes 0-3).
int ppu_getPixel(Ppu* ppu, int x, int line, bool sub, int* r, int* g, int* b);
// Whether x lies in the window area of window layer 0-5.
bool ppu_getWindowState(Ppu* ppu, int layer, int x);

// Colour index (0 transparent) of background `layer` at screen x of the line, at the
// given priority, as the main or sub screen sees it (modes 0-7).
int ppu_getBgIndex(Ppu* ppu, int x, int line, int layer, int priority, bool sub);
// Tile-based lookup at map coordinates (X, Y).
int ppu_getPixelForBgLayer(Ppu* ppu, int x, int y, int layer, int priority);
void ppu_handleOPT(Ppu* ppu, int layer, int* x, int* y);
uint16_t ppu_getOffsetValue(Ppu* ppu, int col, int row);
void ppu_calculateMode7Starts(Ppu* ppu, int line);
int ppu_getPixelForMode7(Ppu* ppu, int x, int layer, int priority);
// The colour of colour index p (not 0) of background `layer` in mode row `row`.
uint16_t ppu_bgColor(const Ppu* ppu, int row, int layer, int p);
// The backgrounds' lines of `line` for the line renderer's cache, for each layer of `todo`
// (a bit per layer): colour indexes, or with `colors` each pixel's colour with bit 15 set
// (0 where transparent). The 256 columns of each layer and priority are then at bgLine[0]
// (the main screen's view, in bgMain or a kept map row that holds them already) and, in the
// hires modes for the layers of onSub, bgLine[1] (the sub screen's, subDiffers set);
// bgAny tells which hold any pixel. onMain and onSub are the layers on either screen (onSub
// 0 where nothing looks at the sub screen). Returns how many tile rows it decoded (256 a
// line for mode 7, whose pixels are each their own).
int ppu_renderBgLines(Ppu* ppu, int line, unsigned todo, unsigned onMain, unsigned onSub, bool colors);

extern const int ppu_bitDepthsPerMode[10][4];
extern const int ppu_layerCountPerMode[10];
extern const int ppu_layersPerMode[10][12];
extern const int ppu_prioritysPerMode[10][12];
extern const int ppu_spriteWidths[8][2];
extern const int ppu_spriteHeights[8][2];

// The mode row of the layer tables: the mode, 8 for mode 1 with BG3 in front, 9 for
// mode 7 with EXTBG. Worked out without branches, and inline: every line asks for it
// several times.
inline int ppu_modeRow(const Ppu* ppu) {
  int mode = ppu->mode;
  return mode + 7 * (mode == 1 && ppu->bg3priority) + 2 * (mode == 7 && ppu->m7extBg);
}

// Whether that layer's pixels are colours of their own (an 8-bit layer under direct colour).
inline bool ppu_directLayer(const Ppu* ppu, int row, int layer) {
  return ppu->directColor && ppu_bitDepthsPerMode[row][layer] == 8;
}

// Byte k of entry b holds bit 7 - k of b (bit k when flipped, [1]): a plane byte of a tile
// row turned into one bit per pixel, leftmost pixel in the lowest byte.
struct PpuSpreadTable {
  uint64_t v[256];
  constexpr explicit PpuSpreadTable(bool flipped) : v() {
    for (int b = 0; b < 256; b++) {
      for (int k = 0; k < 8; k++) {
        if ((b >> (flipped ? k : 7 - k)) & 1) v[b] |= uint64_t{1} << (8 * k);
      }
    }
  }
};
inline constexpr PpuSpreadTable ppu_spread[2] = {PpuSpreadTable(false), PpuSpreadTable(true)};
