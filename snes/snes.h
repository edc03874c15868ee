#pragma once
// The console: owns every component and is the 65816's bus. Its bus handlers turn CPU bus
// cycles into master cycles, let DMA/HDMA take the bus first, and drive the picture unit,
// vertical blank, NMI, the timer IRQ, HDMA requests and the automatic joypad read.

#include <cstdint>

#include "statehandler.h"

struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct Input;

// Audio-unit cycles per master cycle, NTSC and PAL.
constexpr double apuCyclesPerMaster = 1025280 / 21477272.7;
constexpr double apuCyclesPerMasterPal = 1025280 / 21281370.0;
// The audio unit runs off a clock of its own and comes out of reset before the 65816 does:
// when the console's first master cycle begins, it has run 204 master cycles' worth of its
// clocks (9.74), which is the debt a reset leaves. The fraction counts as much as the whole
// clocks, as it decides on which SPC700 clock each 65816 port access falls. Only where the
// 65816 keeps the boot ROM waiting does it show: such an upload starts 9 to 25 clocks later
// for it, as the boot ROM's polls fall, and the hardware's output of loaders like that allows
// 201 to 208 master cycles. Where the 65816 waits for the boot ROM instead, it follows the
// unit's clock and nothing moves.
constexpr double apuLeadAtReset = 204 * apuCyclesPerMaster;

// For debts d with low <= d and d + n * step < high, adding the step to d n times as
// doubles gives exactly d + n * step: the step rounds the same way throughout the range.
struct SnesApuGrid {
  double low;
  double high;
  double step;
  bool pal;
};

// Quiet bus cycles made ahead of the console's count: `budget` master cycles may still pass
// quietly, `counted` is what the budget was when the console last counted them (the cycles
// made since are the difference, so taking cycles writes one field), and `last` is the byte
// the last of them left on the bus.
struct SnesAhead {
  unsigned budget;
  unsigned counted;
  unsigned highRomCycles;  // an access to banks $80-$FF above $8000: 6 master cycles with fast ROM, else 8
  unsigned cycleRow;  // and where its row of SnesRegions::cycles starts: the second with fast ROM
  uint8_t last;
  bool moved;  // the console's vertical-blank state or frame counter changed in a bus cycle of its own since the pages last looked
  bool markVblank;  // and what they were when the page running was called
  uint32_t markFrames;
};

// Not machine state: the address space by pages of 8 KiB, where a CPU read finds work RAM
// or the cartridge ROM without decoding the address (snes_regionByte). Every such region is
// whole pages, and the ROM runs on linearly through each page of it. Made again whenever the
// cartridge changes (snes_mapRegions).
inline constexpr unsigned snesRegionShift = 13;
inline constexpr unsigned snesRegionPages = 1u << (24 - snesRegionShift);
// Where reads are decoded, more cycles than any budget holds.
inline constexpr uint16_t snesRegionDecoded = 0xFFFF;
struct SnesRegions {
  const uint8_t* base[snesRegionPages];  // the page's first byte, or null where reads are decoded
  uint16_t cycles[2 * snesRegionPages];  // master cycles of an access there, without and with fast ROM
};

struct Snes {
  // Not machine state: quiet bus cycles that recompiled code has made but not yet counted
  // (see rc_helpers.h); always empty outside it. First, where the pages reach it with the
  // shortest instructions.
  SnesAhead ahead;
  Cpu* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  bool palTiming;
  Input* input1;
  Input* input2;
  uint8_t ram[0x20000];
  SnesRegions regions;
  uint32_t ramAdr;
  uint16_t hPos;
  uint16_t vPos;
  uint32_t frames;
  uint64_t cycles;
  uint64_t syncCycle;
  double apuCatchupCycles;
  bool hIrqEnabled;
  bool vIrqEnabled;
  bool nmiEnabled;
  uint16_t hTimer;
  uint16_t vTimer;
  bool inNmi;
  bool irqCondition;
  bool inIrq;
  bool inVblank;
  uint16_t portAutoRead[4];
  bool autoJoyRead;
  uint16_t autoJoyTimer;
  bool ppuLatch;
  uint8_t multiplyA;
  uint16_t multiplyResult;
  uint16_t divideA;
  uint16_t divideResult;
  bool fastMem;
  uint8_t openBus;
  // Not machine state: what adding the audio debt's step amounts to in the range of
  // doubles the debt is in (see snes_addApuSteps). Zeroed, it matches no debt.
  SnesApuGrid apuGrid;
};

Snes* snes_init();
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);
void snes_runFrame(Snes* snes);
// The CPU's steps of a frame (each as cpu_runOpcode makes it) on the console's bus reached
// inline: while vertical blank lasts, then until it comes again or the frame ends.
void snes_runCpuFrame(Snes* snes);
void snes_handleState(Snes* snes, StateHandler* sh);

// The regions of snes->regions from the cartridge and work RAM.
void snes_mapRegions(Snes* snes);

uint8_t snes_cpuRead(void* mem, uint32_t adr);
// The CPU's quiet bus cycles are made ahead of the console's count (see SnesAhead): code
// that reads or changes the console's fields itself, between the CPU's steps, settles it
// first. The console's own entry points do.
void snes_settle(Snes* snes);
// A CPU bus cycle or idle cycle counted at once, with nothing made ahead (the console
// settled).
uint8_t snes_busRead(Snes* snes, uint32_t adr);
void snes_busWrite(Snes* snes, uint32_t adr, uint8_t val);
void snes_busIdle(Snes* snes, bool waiting);
void snes_cpuWrite(void* mem, uint32_t adr, uint8_t val);
void snes_cpuIdle(void* mem, bool waiting);

uint8_t snes_read(Snes* snes, uint32_t adr);
uint8_t snes_rread(Snes* snes, uint32_t adr);
void snes_write(Snes* snes, uint32_t adr, uint8_t val);
uint8_t snes_readBBus(Snes* snes, uint8_t adr);
void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val);
// N bytes step apart from src to the work-RAM port ($2180), as snes_writeBBus writes them
// one by one.
void snes_writeRamPortRun(Snes* snes, const uint8_t* src, int step, unsigned n);
void snes_runCycles(Snes* snes, int cycles);
// One step of the clock (2 master cycles) with all its events, nothing counted at once:
// what the quiet paths must match.
void snes_runCycle(Snes* snes);
// The current line's length in master cycles, and the frame's last line, by the timing,
// the interlace taken for the frame and the field.
unsigned snes_lineLength(const Snes* snes);
unsigned snes_lastLine(const Snes* snes);
// How many master cycles the clock may run from its position and only count: runs of
// snes_runCycles that fit reach no event (nor the refresh). None in a plain build.
unsigned snes_clockRoom(Snes* snes);
void snes_syncCycles(Snes* snes, bool start, int syncCycles);
// The length of that run when `ahead` more cycles that only count come first (they reach no
// event); the start is marked after them.
unsigned snes_syncRun(Snes* snes, bool start, int syncCycles, unsigned ahead);
void snes_catchupApu(Snes* snes);

// ---- snes_other: ROM loading and the calls of the shell ----

enum { pixelFormatXRGB = 0, pixelFormatRGBX = 1 };

bool snes_loadRom(Snes* snes, const uint8_t* data, int length);
void snes_setButtonState(Snes* snes, int player, int button, bool pressed);
void snes_setPixelFormat(Snes* snes, int pixelFormat);
void snes_setPixels(Snes* snes, uint8_t* pixels);
void snes_setSamples(Snes* snes, int16_t* samples, int samplesPerFrame);
int snes_saveBattery(Snes* snes, uint8_t* data);
bool snes_loadBattery(Snes* snes, const uint8_t* data, int size);
// The save-state image: snes_saveState with a null buffer returns the size only.
// Its size is fixed for a cartridge: this many bytes plus the cartridge RAM.
constexpr int snes_stateFixedSize = 264974;
int snes_stateSize(const Snes* snes);
int snes_saveState(Snes* snes, uint8_t* data);
bool snes_loadState(Snes* snes, const uint8_t* data, int size);
// Every field of the image in order, with the range each state function states for it
// (free it with sh_freeLayout).
void snes_stateLayout(Snes* snes, StateLayout* layout);
