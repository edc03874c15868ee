// Writes a random whole-machine program, for running one program in two builds of the console
// and comparing them frame by frame:
//
//   mkmachine [--seed N] OUTDIR
//
// OUTDIR/machine.sfc   256 KiB LoROM image, with a cartridge header the console's detection takes
// OUTDIR/cov.txt       coverage lines ("%06x %d") of the code that is compiled into pages
//
// The program sets up the picture unit, uploads a sound program through the audio unit's boot
// loader and then loops for ever through a list of random actions: timer IRQs and NMIs at
// random H and V (a line's last dots and the frame's last lines among them) taken by WAI,
// masked or with the handler, and from spin loops; NMITIMEN, HTIME and VTIME rewritten near
// the trigger; general DMA of random shapes and HDMA on random channels, tables and targets,
// started at random lines, and in vertical blank into every port the CPU's DMA reaches, of
// every length and across its lines and events; frames that end inside a long DMA (in vertical blank or past the
// frame's end), in a WAI or at an IRQ's entry; picture-unit register writes during the picture;
// VRAM writes into and beside the map rows that plainly scrolled layers of both parities show,
// during the picture and in vertical blank; and calls of
// random routines through entries that the pages compile, through an unlisted copy in the ROM
// and through a copy in work RAM. The sound program keys S-DSP voices on and off at random:
// looped BRR samples, echo, noise, pitch modulation, one voice alone for long stretches and
// silence. Every wait is bounded, so a lost interrupt changes the frames that follow but
// never stops the program. The seed (decimal or 0x hexadecimal) is printed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rom_header.h"
#include "seed_arg.h"

namespace {

// Work RAM use, in bank $00's view of its first 8 KiB (the data bank stays $80).
constexpr uint16_t kFrames = 0x0410;    // frames counted by the NMI handler (16 bits)
constexpr uint16_t kIrqs = 0x0412;      // IRQs taken by the handler
constexpr uint16_t kTimeup = 0x0413;    // the last TIMEUP read after a masked wait
constexpr uint16_t kShadow = 0x0414;    // the value NMITIMEN was last given
constexpr uint16_t kSeen = 0x0415;      // IRQ count at the start of a spin
constexpr uint16_t kApuSeen = 0x0416;   // audio port 0 as last read
constexpr uint16_t kLogH = 0x0500;      // latched H of each IRQ, 256 entries
constexpr uint16_t kLogV = 0x0600;      // latched V of each IRQ
constexpr uint32_t kWramCode = 0x7e2000;  // the routines' copy in work RAM
constexpr uint32_t kWramTables = 0x7e3000;  // HDMA tables in work RAM, 4 KiB
constexpr uint32_t kStaging = 0x838000;     // their bytes in the ROM, copied there at start
constexpr uint32_t kSpcBlob = 0x848000;     // the sound program and its samples
constexpr uint16_t kSpcBase = 0x0200;       // where the boot loader puts them
constexpr uint16_t kSpcCode = 0x0300;

// Picture-unit registers worth changing mid-frame (B-bus addresses), the ones written twice
// in a row marked.
struct PpuReg {
  uint8_t b;
  bool twice;
};
constexpr PpuReg kPpuRegs[] = {
    {0x01, false}, {0x05, false}, {0x06, false}, {0x07, false}, {0x08, false}, {0x09, false}, {0x0a, false},
    {0x0b, false}, {0x0c, false}, {0x0d, true},  {0x0e, true},  {0x0f, true},  {0x10, true},  {0x11, true},
    {0x12, true},  {0x13, true},  {0x14, true},  {0x1a, false}, {0x1b, true},  {0x1c, true},  {0x1d, true},
    {0x1e, true},  {0x1f, true},  {0x20, true},  {0x23, false}, {0x24, false}, {0x25, false}, {0x26, false},
    {0x27, false}, {0x28, false}, {0x29, false}, {0x2a, false}, {0x2b, false}, {0x2c, false}, {0x2d, false},
    {0x2e, false}, {0x2f, false}, {0x30, false}, {0x31, false}, {0x32, false}, {0x33, false}};
// HDMA targets: the registers above, brightness, the palette port and, rarely, the sprite
// table, VRAM and the audio ports.
constexpr uint8_t kHdmaTargets[] = {0x05, 0x06, 0x07, 0x0b, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x1a, 0x1b,
                                    0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
                                    0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32, 0x33};
constexpr uint8_t kHdmaRare[] = {0x00, 0x04, 0x18, 0x40, 0x41};
constexpr int kUnitBytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};

struct Gen {
  std::vector<uint8_t> img = std::vector<uint8_t>(256 << 10);
  std::mt19937 rng;
  uint32_t pc = 0;        // the 24-bit address being written
  bool m8 = true, x8 = true;
  bool listed = false;    // instructions written now go into the coverage lines
  std::string cov;
  uint32_t hdmaRom = 0x828000;  // next free byte for HDMA tables in the ROM
  uint32_t hdmaWram = 0;        // next free byte of the work-RAM tables (offset)

  explicit Gen(uint32_t seed) : rng(seed) {
    for (uint8_t& b : img) b = static_cast<uint8_t>(rng());
  }
  uint32_t rnd(uint32_t n) { return rng() % n; }
  bool oneIn(uint32_t n) { return rnd(n) == 0; }
  uint8_t& at(uint32_t addr) { return img[((addr >> 16 & 0x7f) << 15 | (addr & 0x7fff)) % img.size()]; }

  // ---- 65816 code ----
  void emit(uint8_t b) { at(pc++) = b; }
  void op(uint8_t code, std::initializer_list<uint8_t> operands = {}) {
    if (listed) {
      char line[32];
      std::snprintf(line, sizeof line, "%06x %d\n", pc, (m8 ? 1 : 0) | (x8 ? 2 : 0));
      cov += line;
    }
    emit(code);
    for (uint8_t b : operands) emit(b);
    if (code == 0xc2 || code == 0xe2) {
      uint8_t bits = *operands.begin();
      if (bits & 0x20) m8 = code == 0xe2;
      if (bits & 0x10) x8 = code == 0xe2;
    }
  }
  void immA(uint8_t code, uint32_t v) {
    if (m8) op(code, {static_cast<uint8_t>(v)});
    else op(code, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  }
  void immX(uint8_t code, uint32_t v) {
    if (x8) op(code, {static_cast<uint8_t>(v)});
    else op(code, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  }
  void abs(uint8_t code, uint32_t a) { op(code, {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)}); }
  void lng(uint8_t code, uint32_t a) {
    op(code, {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16)});
  }
  void widths(bool wantM8, bool wantX8) {
    uint8_t rep = (wantM8 ? 0 : (m8 ? 0x20 : 0)) | (wantX8 ? 0 : (x8 ? 0x10 : 0));
    uint8_t sep = (wantM8 ? (m8 ? 0 : 0x20) : 0) | (wantX8 ? (x8 ? 0 : 0x10) : 0);
    if (rep) op(0xc2, {rep});
    if (sep) op(0xe2, {sep});
  }
  void store(uint16_t reg, uint8_t v) {  // LDA #v / STA reg, 8-bit A
    widths(true, x8);
    op(0xa9, {v});
    abs(0x8d, reg);
  }
  // A branch forward, patched by land().
  uint32_t branch(uint8_t code) {
    op(code, {0});
    return pc - 1;
  }
  void land(uint32_t from) {
    int d = static_cast<int>(pc - (from + 1));
    if (d > 127) {
      std::fprintf(stderr, "mkmachine: a branch of %d bytes\n", d);
      std::exit(1);
    }
    at(from) = static_cast<uint8_t>(d);
  }
  void back(uint8_t code, uint32_t target) {
    int d = static_cast<int>(target) - static_cast<int>(pc + 2);
    op(code, {static_cast<uint8_t>(d)});
  }

  // Y counts down from `bound` (16 bits); `test` writes a loop test that branches out with
  // the returned patch positions.
  template <typename Test>
  void boundedLoop(uint16_t bound, Test test, bool narrowAfter = true) {
    widths(true, false);
    immX(0xa0, bound);
    uint32_t top = pc;
    std::vector<uint32_t> outs = test();
    op(0x88);  // DEY
    back(0xd0, top);
    for (uint32_t o : outs) land(o);
    if (narrowAfter) widths(true, true);
  }

  // Waits, bounded, until the latched V counter's low byte equals `line`.
  void waitLine(uint8_t line) {
    boundedLoop(static_cast<uint16_t>(3000 + rnd(4000)), [&] {
      abs(0xad, 0x213f);  // resets the counters' byte order
      abs(0xad, 0x2137);
      abs(0xad, 0x213d);
      op(0xc9, {line});
      return std::vector<uint32_t>{branch(0xf0)};
    });
  }
  void delay() {
    widths(true, true);
    op(0xa2, {static_cast<uint8_t>(1 + rnd(255))});
    uint32_t top = pc;
    op(0xca);
    back(0xd0, top);
  }
  uint8_t pickLine() {
    switch (rnd(4)) {
      case 0: return static_cast<uint8_t>(rnd(225));
      case 1: return static_cast<uint8_t>(200 + rnd(40));
      case 2: return static_cast<uint8_t>(rnd(16));
      default: return static_cast<uint8_t>(80 + rnd(100));
    }
  }

  // ---- random routine bodies ----
  // Flags on what a piece of body code may do: inside a forward branch or a push/pull pair
  // the widths must hold; inside a loop X must.
  enum { kKeepWidths = 1, kKeepX = 2 };

  void bodyOp(int keep, int depth) {
    static const uint8_t immOps[] = {0xa9, 0x69, 0xe9, 0x29, 0x09, 0x49, 0xc9, 0x89};
    static const uint8_t dpOps[] = {0xa5, 0x85, 0x65, 0xe5, 0x25, 0x05, 0x45, 0xc5, 0x64, 0x06, 0x46,
                                    0x26, 0x66, 0x04, 0x14, 0xe6, 0xc6};
    static const uint8_t absOps[] = {0xad, 0x8d, 0x6d, 0x2d, 0x0d, 0x4d, 0xcd, 0x9c, 0xee, 0xce};
    static const uint8_t implied[] = {0x1a, 0x3a, 0x0a, 0x4a, 0x2a, 0x6a, 0x18, 0x38, 0xb8, 0xea, 0xeb, 0x98, 0x8a};
    static const uint8_t impliedX[] = {0xe8, 0xc8, 0xca, 0x88, 0xaa, 0xa8, 0x9b, 0xbb};
    static const uint16_t ioReads[] = {0x2137, 0x213c, 0x213d, 0x213f, 0x4212, 0x2140, 0x2141, 0x2142,
                                       0x2143, 0x4214, 0x4216, 0x4210, 0x2134, 0x213e};
    static const uint16_t ioWrites[] = {0x4202, 0x4203, 0x4204, 0x4205, 0x4206, 0x2140, 0x2141, 0x2142, 0x2143};
    static const uint8_t conds[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xb0, 0xd0, 0xf0};
    switch (rnd(depth > 2 ? 8 : 15)) {
      case 0: immA(immOps[rnd(8)], rng()); break;
      case 1: op(dpOps[rnd(sizeof dpOps)], {static_cast<uint8_t>(rnd(0x80))}); break;
      case 2: abs(absOps[rnd(sizeof absOps)], 0x0200 + rnd(0x200)); break;
      case 3:
        if (rnd(2)) lng(0xaf, (rnd(2) ? 0x7f0000 : 0x7e0200) + rnd(0x200));
        else lng(0x8f, 0x7f0000 + rnd(0x10000));
        break;
      case 4: op(implied[rnd(sizeof implied)]); break;
      case 5:
        if (keep & kKeepX) op(implied[rnd(sizeof implied)]);
        else if (rnd(2)) op(impliedX[rnd(sizeof impliedX)]);
        else immX(rnd(2) ? 0xa2 : 0xa0, rng());
        break;
      case 6: abs(0xad, ioReads[rnd(sizeof ioReads / 2)]); break;
      case 7: abs(0x8d, ioWrites[rnd(sizeof ioWrites / 2)]); break;
      case 8:
        if (!(keep & kKeepWidths)) {
          static const uint8_t bits[] = {0x20, 0x10, 0x30};
          op(rnd(2) ? 0xc2 : 0xe2, {static_cast<uint8_t>(bits[rnd(3)] & ((keep & kKeepX) ? 0x20 : 0x30))});
        }
        break;
      case 9: {  // a branch over the one immediate operation that follows it
        static const uint8_t imms[] = {0x09, 0x29, 0x49, 0xa9, 0xc9, 0x69};
        uint8_t skipped = imms[rnd(6)];
        op(conds[rnd(8)], {static_cast<uint8_t>(m8 ? 2 : 3)});
        immA(skipped, rng());
        if (rnd(2)) {  // the flags either way left kept in memory
          op(conds[rnd(8)], {2});
          op(0xe6, {static_cast<uint8_t>(rnd(0x80))});
        }
        break;
      }
      case 10: {  // a branch over a few operations
        uint32_t b = branch(conds[rnd(8)]);
        for (int n = 1 + rnd(4); n > 0; n--) bodyOp(keep | kKeepWidths, depth + 1);
        land(b);
        break;
      }
      case 11: {  // a push and pull around other work
        static const uint8_t pairs[][2] = {{0x48, 0x68}, {0xda, 0xfa}, {0x5a, 0x7a}, {0x08, 0x28}};
        int p = static_cast<int>(rnd((keep & kKeepX) ? 1 : 4));
        bool m = m8, x = x8;
        op(pairs[p][0]);
        for (int n = 1 + rnd(3); n > 0; n--) bodyOp(p == 3 ? keep : keep | kKeepWidths, depth + 1);
        if (p == 3) {
          op(pairs[p][1]);
          m8 = m, x8 = x;
        } else {
          op(pairs[p][1]);
        }
        break;
      }
      case 12: {  // decimal arithmetic
        op(0xf8);
        for (int n = 1 + rnd(3); n > 0; n--) immA(rnd(2) ? 0x69 : 0xe9, rng());
        op(0xd8);
        break;
      }
      case 13: {  // a counted loop
        if (keep & kKeepX) break;
        immX(0xa2, 1 + rnd(12));
        uint32_t top = pc;
        for (int n = 1 + rnd(4); n > 0; n--) bodyOp(keep | kKeepWidths | kKeepX, depth + 1);
        op(0xca);
        int d = static_cast<int>(top) - static_cast<int>(pc + 2);
        if (d < -128) {
          std::fprintf(stderr, "mkmachine: a loop of %d bytes\n", -d);
          std::exit(1);
        }
        back(0xd0, top);
        break;
      }
      default: {  // multiply or divide, and its result
        widths(m8, x8);
        if (!m8) break;
        op(0xa9, {static_cast<uint8_t>(rng())});
        abs(0x8d, rnd(2) ? 0x4202 : 0x4204);
        op(0xa9, {static_cast<uint8_t>(rng())});
        abs(0x8d, rnd(2) ? 0x4203 : 0x4206);
        abs(0xad, 0x4214 + 2 * rnd(2));
        break;
      }
    }
  }

  // ---- actions of the main loop ----
  // Spins, bounded, until the IRQ handler has counted an IRQ.
  void spinForIrq(uint16_t bound) {
    abs(0xad, kIrqs);
    abs(0x8d, kSeen);
    boundedLoop(bound, [&] {
      abs(0xad, kIrqs);
      abs(0xcd, kSeen);
      return std::vector<uint32_t>{branch(0xd0)};
    });
  }

  void timerWait() {
    widths(true, true);
    uint16_t h;
    switch (rnd(4)) {
      case 0: h = static_cast<uint16_t>(330 + rnd(10)); break;
      case 1: h = static_cast<uint16_t>(rnd(340)); break;
      case 2: h = static_cast<uint16_t>(rnd(8)); break;
      default: h = static_cast<uint16_t>(320 + rnd(20)); break;
    }
    uint16_t v;
    switch (rnd(4)) {
      case 0: v = static_cast<uint16_t>(220 + rnd(43)); break;  // up to 262, which never comes
      case 1: v = static_cast<uint16_t>(rnd(262)); break;
      case 2: v = static_cast<uint16_t>(250 + rnd(12)); break;
      default: v = static_cast<uint16_t>(rnd(225)); break;
    }
    static const uint8_t timers[] = {0x10, 0x20, 0x30, 0x30};
    uint8_t nmitimen = static_cast<uint8_t>(timers[rnd(4)] | (rnd(4) ? 0x80 : 0) | (rnd(2) ? 0x01 : 0));
    int kind = static_cast<int>(rnd(5));
    if (kind <= 1) nmitimen |= 0x80;  // a WAI must always have something to wake it
    store(0x4207, static_cast<uint8_t>(h));
    store(0x4208, static_cast<uint8_t>(h >> 8));
    store(0x4209, static_cast<uint8_t>(v));
    store(0x420a, static_cast<uint8_t>(v >> 8));
    if (oneIn(3)) waitLine(static_cast<uint8_t>(v > 0 ? v - 1 : 0));
    store(0x4200, nmitimen);
    abs(0x8d, kShadow);
    if (oneIn(2)) {  // a rewrite near the trigger
      delay();
      switch (rnd(3)) {
        case 0: {
          uint8_t again = static_cast<uint8_t>(timers[rnd(4)] | (kind <= 1 ? 0x80 : nmitimen & 0x80));
          store(0x4200, again);
          abs(0x8d, kShadow);
          break;
        }
        case 1: store(0x4207, static_cast<uint8_t>(h + rnd(5) - 2)); break;
        default: store(0x4209, static_cast<uint8_t>(v + rnd(3) - 1)); break;
      }
    }
    switch (kind) {
      case 0:  // WAI with the IRQ masked, then TIMEUP
        op(0x78);
        op(0xcb);
        abs(0xad, 0x4211);
        abs(0x8d, kTimeup);
        op(0x58);
        break;
      case 1:  // WAI, the handler runs
        op(0x58);
        op(0xcb);
        break;
      case 2:  // spin until the handler has run
        op(0x58);
        spinForIrq(static_cast<uint16_t>(2000 + rnd(12000)));
        break;
      case 3:  // spin on TIMEUP with the IRQ masked
        op(0x78);
        boundedLoop(static_cast<uint16_t>(2000 + rnd(12000)), [&] {
          abs(0xad, 0x4211);
          return std::vector<uint32_t>{branch(0x30)};
        });
        op(0x58);
        break;
      default:  // other work, interrupted where it happens to be
        for (int n = 4 + rnd(16); n > 0; n--) bodyOp(0, 0);
        widths(true, true);
        break;
    }
    if (oneIn(3)) {
      store(0x4200, static_cast<uint8_t>(0x80 | (rnd(2) ? 0x01 : 0)));
      abs(0x8d, kShadow);
    }
  }

  void dmaAction() {
    widths(true, true);
    int ch = static_cast<int>(rnd(8));
    uint16_t base = static_cast<uint16_t>(0x4300 + ch * 16);
    uint8_t mode = 0, bReg;
    uint32_t aAddr = (0x81 + rnd(2)) << 16 | (0x8000 + rnd(0x7800));
    bool toA = false;
    switch (rnd(5)) {
      case 0:  // VRAM, either way
        store(0x2115, static_cast<uint8_t>(rnd(4) ? 0x80 : rnd(256) & 0x8f));
        store(0x2116, static_cast<uint8_t>(rng()));
        store(0x2117, static_cast<uint8_t>(rng()));
        toA = oneIn(3);
        if (toA) abs(0xad, 0x2139);
        bReg = toA ? 0x39 : 0x18;
        mode = static_cast<uint8_t>(toA ? 1 : rnd(5));
        break;
      case 1:  // CGRAM
        store(0x2121, static_cast<uint8_t>(rng()));
        toA = oneIn(3);
        bReg = toA ? 0x3b : 0x22;
        mode = static_cast<uint8_t>(toA ? 0 : 2 * rnd(2));
        break;
      case 2:  // the sprite table
        store(0x2102, static_cast<uint8_t>(rng()));
        store(0x2103, static_cast<uint8_t>(rnd(2)));
        toA = oneIn(3);
        bReg = toA ? 0x38 : 0x04;
        mode = static_cast<uint8_t>(toA ? 0 : 2 * rnd(2));
        break;
      case 3:  // the work-RAM port, from the ROM into bank $7F
        store(0x2181, static_cast<uint8_t>(rng()));
        store(0x2182, static_cast<uint8_t>(rng()));
        store(0x2183, 1);
        bReg = 0x80;
        break;
      default:  // a picture-unit register, as a program clears one
        bReg = kPpuRegs[rnd(sizeof kPpuRegs / sizeof kPpuRegs[0])].b;
        mode = static_cast<uint8_t>(rnd(5));
        break;
    }
    if (toA) aAddr = 0x7f0000 | rnd(0x10000);
    if (oneIn(6)) mode |= 0x08;  // fixed address
    else if (oneIn(6)) mode |= 0x10;  // decrement
    if (toA) mode |= 0x80;
    uint16_t size = static_cast<uint16_t>(oneIn(10) ? rnd(0x6000) : 1 + rnd(oneIn(2) ? 64 : 2048));
    dmaChannel(base, mode, bReg, aAddr, size);
    if (oneIn(2)) waitLine(pickLine());
    store(0x420b, static_cast<uint8_t>(1 << ch));
  }
  void dmaChannel(uint16_t base, uint8_t mode, uint8_t bReg, uint32_t aAddr, uint16_t size) {
    store(base + 0, mode);
    store(base + 1, bReg);
    store(base + 2, static_cast<uint8_t>(aAddr));
    store(base + 3, static_cast<uint8_t>(aAddr >> 8));
    store(base + 4, static_cast<uint8_t>(aAddr >> 16));
    store(base + 5, static_cast<uint8_t>(size));
    store(base + 6, static_cast<uint8_t>(size >> 8));
  }

  // ---- general DMA in vertical blank ----
  // One or two channels of any length (1 byte to 64 KiB) into VRAM (any mode, remapping and
  // step), CGRAM, the sprite table or the work-RAM port, from the ROM or from work RAM
  // (which the work-RAM port cannot reach), started on a line of vertical blank, so that
  // they run across its lines; a timer IRQ on some line of it, or the frame's end, may come
  // inside them.
  void vblankDmaAction() {
    widths(true, true);
    bool timers = oneIn(3);
    if (timers) {
      uint16_t h = static_cast<uint16_t>(rnd(340));
      store(0x4207, static_cast<uint8_t>(h)), store(0x4208, static_cast<uint8_t>(h >> 8));
      store(0x4209, static_cast<uint8_t>(225 + rnd(31))), store(0x420a, 0);
      static const uint8_t enables[] = {0x10, 0x20, 0x30};
      store(0x4200, static_cast<uint8_t>(0x80 | enables[rnd(3)]));
      abs(0x8d, kShadow);
    }
    int channels = oneIn(4) ? 2 : 1;
    int first = static_cast<int>(rnd(7));
    uint8_t start = 0;
    for (int c = 0; c < channels; c++) {
      int ch = first + c * static_cast<int>(1 + rnd(static_cast<uint32_t>(8 - first - 1)));
      if (ch > 7) ch = 7;
      start |= static_cast<uint8_t>(1 << ch);
      vblankDmaChannel(static_cast<uint16_t>(0x4300 + ch * 16));
    }
    waitLine(static_cast<uint8_t>(225 + rnd(31)));
    store(0x420b, start);
    if (timers) store(0x4200, 0x81), abs(0x8d, kShadow);
  }
  void vblankDmaChannel(uint16_t base) {
    static const uint8_t vramModes[] = {0, 1, 1, 1, 2, 3, 4, 5, 6, 7};
    uint8_t mode = 0, bReg;
    switch (rnd(5)) {
      case 0:
      case 1: {
        // Mostly the usual setting; else any remapping, step and byte that steps.
        uint8_t vmain = oneIn(3) ? static_cast<uint8_t>(rnd(256) & 0x8f) : 0x80;
        store(0x2115, vmain);
        store(0x2116, static_cast<uint8_t>(rng())), store(0x2117, static_cast<uint8_t>(rng()));
        bReg = oneIn(5) ? 0x19 : 0x18;
        mode = vramModes[rnd(sizeof vramModes)];
        break;
      }
      case 2:
        store(0x2121, static_cast<uint8_t>(rng()));
        bReg = 0x22;
        mode = static_cast<uint8_t>(oneIn(4) ? 1 : 0);
        break;
      case 3:
        store(0x2102, static_cast<uint8_t>(rng())), store(0x2103, static_cast<uint8_t>(rnd(2)));
        bReg = 0x04;
        mode = static_cast<uint8_t>(oneIn(4) ? 1 : 0);
        break;
      default:
        bReg = 0x80;
        mode = static_cast<uint8_t>(oneIn(6) ? 1 : 0);
        break;
    }
    uint16_t size;
    switch (rnd(5)) {
      case 0: size = static_cast<uint16_t>(1 + rnd(8)); break;
      case 1: size = static_cast<uint16_t>(1 + rnd(300)); break;
      case 2: size = static_cast<uint16_t>(1 + rnd(0x1000)); break;
      case 3: size = static_cast<uint16_t>(1 + rnd(0x6000)); break;
      default: size = oneIn(8) ? 0 : static_cast<uint16_t>(0x800 + rnd(0x1800)); break;  // 0: 64 KiB
    }
    uint32_t aAddr;
    switch (rnd(4)) {
      case 0: aAddr = 0x7e0000 | rnd(0x10000); break;
      case 1: aAddr = 0x7f0000 | rnd(0x10000); break;
      case 2: aAddr = static_cast<uint32_t>(rnd(2) ? 0x00 : 0x80) << 16 | rnd(0x2000); break;
      default: aAddr = (0x81 + rnd(2)) << 16 | (0x8000 + rnd(0x8000)); break;
    }
    if (bReg == 0x80) {
      // Into bank $7F, where nothing of the program lies, and never past its end.
      unsigned bytes = size == 0 ? 0x10000 : size;
      unsigned at = rnd(0x10000 - std::min(bytes, 0xffffu) + 1);
      store(0x2181, static_cast<uint8_t>(at)), store(0x2182, static_cast<uint8_t>(at >> 8)), store(0x2183, 1);
      if (size == 0) size = 0xffff;
    }
    if (oneIn(8)) mode |= 0x08;  // fixed address
    else if (oneIn(6)) mode |= 0x10;  // decrement
    dmaChannel(base, mode, bReg, aAddr, size);
  }

  // ---- the frame's end at particular places ----
  // A general DMA of some kilobytes started on the frame's last picture lines, which runs on
  // into vertical blank or past the frame's end into the next frame's picture, then a call;
  // a WAI that vertical blank's NMI ends; a timer IRQ whose entry meets vertical blank's
  // start. HDMA and the timer IRQ may be on meanwhile.
  void frameEndAction() {
    widths(true, true);
    switch (rnd(3)) {
      case 0: {
        if (oneIn(3)) hdmaAction();
        bool timers = oneIn(2);
        if (timers) {
          store(0x4207, static_cast<uint8_t>(rng())), store(0x4208, static_cast<uint8_t>(rnd(2)));
          store(0x4209, static_cast<uint8_t>(rng())), store(0x420a, 0);
          static const uint8_t timers[] = {0x10, 0x20, 0x30};
          store(0x4200, static_cast<uint8_t>(0x80 | timers[rnd(3)]));
          abs(0x8d, kShadow);
        }
        int ch = static_cast<int>(rnd(8));
        uint8_t bReg = 0x18, mode = 1;
        switch (rnd(3)) {
          case 0:
            store(0x2115, 0x80), store(0x2116, static_cast<uint8_t>(rng())), store(0x2117, static_cast<uint8_t>(rng()));
            break;
          case 1: bReg = 0x22, mode = 0; break;
          default:
            bReg = kPpuRegs[rnd(sizeof kPpuRegs / sizeof kPpuRegs[0])].b;
            mode = static_cast<uint8_t>(rnd(5));
            break;
        }
        if (oneIn(3)) mode |= 0x08;
        uint32_t aAddr = (0x81 + rnd(2)) << 16 | (0x8000 + rnd(0x8000));
        dmaChannel(static_cast<uint16_t>(0x4300 + ch * 16), mode, bReg, aAddr, static_cast<uint16_t>(0x1000 + rnd(0xf000)));
        waitLine(static_cast<uint8_t>(220 + rnd(5)));
        store(0x420b, static_cast<uint8_t>(1 << ch));
        if (oneIn(2)) {  // JSR to an RTS
          uint32_t over = branch(0x80);
          uint32_t rts = pc;
          op(0x60);
          land(over);
          abs(0x20, rts);
        } else {
          callAction();
        }
        if (timers) store(0x4200, 0x81), abs(0x8d, kShadow);
        break;
      }
      case 1:
        abs(0xad, kShadow);
        op(0x09, {0x80});
        abs(0x8d, 0x4200);
        abs(0x8d, kShadow);
        waitLine(static_cast<uint8_t>(222 + rnd(3)));
        op(rnd(2) ? 0x58 : 0x78);
        op(0xcb);
        op(0x58);
        break;
      default: {  // the IRQ in the last dots of the picture's last line
        uint16_t h = static_cast<uint16_t>(326 + rnd(12));
        // The masked stores keep an IRQ of the earlier timers from moving them meanwhile, and
        // the overscan setting is the action's own, so that its line is the last before
        // vertical blank.
        op(0x78);
        bool overscan = oneIn(2);
        store(0x2133, overscan ? 0x04 : 0x00);
        store(0x4207, static_cast<uint8_t>(h)), store(0x4208, static_cast<uint8_t>(h >> 8));
        store(0x4209, overscan ? 239 : 224), store(0x420a, 0);
        store(0x4200, static_cast<uint8_t>((rnd(2) ? 0x80 : 0) | 0x30));
        abs(0x8d, kShadow);
        // An IRQ of the earlier timers still held would be taken at once: drop it first.
        abs(0xad, 0x4211);
        op(0x58);
        if (oneIn(2)) {
          op(0xcb);
        } else {
          spinForIrq(static_cast<uint16_t>(4000 + rnd(8000)));
        }
        store(0x4200, 0x81);
        abs(0x8d, kShadow);
        break;
      }
    }
  }

  // An HDMA table of `units` bytes per line, its entries direct or pointing at data in
  // `dataBank`; written into the ROM or the work-RAM staging area, its address returned.
  // Bytes for brightness (target 0) mostly leave the forced blank off.
  uint32_t hdmaTable(int unit, bool indirect, uint32_t dataBank, bool inWram, uint8_t target) {
    std::vector<uint8_t> t;
    int lines = 0, goal = 40 + static_cast<int>(rnd(240));
    while (lines < goal && t.size() < 400) {
      int count = oneIn(4) ? 1 + static_cast<int>(rnd(127)) : 1 + static_cast<int>(rnd(12));
      bool repeat = rnd(2);
      if (oneIn(20)) count = 0x80, repeat = false;  // 128 lines
      t.push_back(static_cast<uint8_t>(count == 0x80 ? 0x80 : count | (repeat ? 0x80 : 0)));
      int bytes = unit * (repeat ? count : 1);
      if (indirect) {
        uint16_t ptr = dataBank == 0x7e ? static_cast<uint16_t>(0x3000 + rnd(0x0e00))
                                         : static_cast<uint16_t>(0x8000 + rnd(0x7000));
        t.push_back(static_cast<uint8_t>(ptr));
        t.push_back(static_cast<uint8_t>(ptr >> 8));
      } else {
        if (bytes > 300) bytes = 300;  // the rest runs into the bytes that follow
        // Random bytes, or each byte of the unit moving by a small step a line, as a window
        // or a scroll does, so that a register keeps most of its bits from line to line.
        bool ramp = rnd(2);
        uint8_t at[4], step[4];
        for (int j = 0; j < 4; j++) at[j] = static_cast<uint8_t>(rng()), step[j] = static_cast<uint8_t>(rnd(5) - 2);
        for (int i = 0; i < bytes; i++) {
          uint8_t& v = at[i % unit];
          uint8_t b = ramp ? v : static_cast<uint8_t>(rng());
          t.push_back(target == 0 && rnd(8) ? b & 0x0f : b);
          v = static_cast<uint8_t>(v + step[i % unit]);
        }
      }
      lines += count;
    }
    if (!oneIn(8)) t.push_back(0);
    uint32_t addr;
    if (inWram) {
      if (hdmaWram + t.size() > 0x0e00) hdmaWram = 0;
      addr = kWramTables + hdmaWram;
      for (size_t i = 0; i < t.size(); i++) at(kStaging + hdmaWram + static_cast<uint32_t>(i)) = t[i];
      hdmaWram += static_cast<uint32_t>(t.size());
    } else {
      if ((hdmaRom & 0xffff) + t.size() > 0xff00) hdmaRom = 0x828000;
      addr = hdmaRom;
      for (size_t i = 0; i < t.size(); i++) at(hdmaRom + static_cast<uint32_t>(i)) = t[i];
      hdmaRom += static_cast<uint32_t>(t.size());
    }
    return addr;
  }

  void hdmaAction() {
    widths(true, true);
    uint8_t mask = 0;
    for (int n = 1 + rnd(oneIn(3) ? 8 : 3); n > 0; n--) mask |= static_cast<uint8_t>(1 << rnd(8));
    for (int ch = 0; ch < 8; ch++) {
      if (!(mask >> ch & 1)) continue;
      uint16_t base = static_cast<uint16_t>(0x4300 + ch * 16);
      int mode = static_cast<int>(rnd(8));
      bool indirect = oneIn(3);
      uint32_t dataBank = rnd(2) ? 0x7e : 0x82;
      bool inWram = oneIn(3);
      uint8_t target = oneIn(12) ? kHdmaRare[rnd(sizeof kHdmaRare)] : kHdmaTargets[rnd(sizeof kHdmaTargets)];
      uint32_t table = hdmaTable(kUnitBytes[mode], indirect, dataBank, inWram, target);
      store(base + 0, static_cast<uint8_t>(mode | (indirect ? 0x40 : 0)));
      store(base + 1, target);
      store(base + 2, static_cast<uint8_t>(table));
      store(base + 3, static_cast<uint8_t>(table >> 8));
      store(base + 4, static_cast<uint8_t>(table >> 16));
      store(base + 7, static_cast<uint8_t>(dataBank));
    }
    if (oneIn(2)) waitLine(pickLine());
    store(0x420c, oneIn(8) ? 0 : mask);
  }

  void ppuRegWrite(const PpuReg& r) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (r.b == 0x30 && rnd(4)) v &= 0x3f;  // mostly not a main screen clipped to black everywhere
    store(static_cast<uint16_t>(0x2100 | r.b), v);
    if (r.twice) store(static_cast<uint16_t>(0x2100 | r.b), static_cast<uint8_t>(rnd(4)));
  }

  // Backgrounds the renderer draws by plain scrolling, in whole map rows that it keeps
  // from frame to frame: a mode without offset-per-tile or hires, no mosaic, maps of each
  // size and tiles of both sizes; the scrolls, VRAM and the palette then change now and
  // then, as every action may change them.
  void plainScene() {
    static const uint8_t kModes[] = {0, 1, 1, 3};
    uint8_t bigTiles = static_cast<uint8_t>(oneIn(2) ? rng() & 0xf0 : 0);
    store(0x2105, static_cast<uint8_t>(kModes[rnd(4)] | (oneIn(4) ? 0x08 : 0) | bigTiles));
    store(0x2106, static_cast<uint8_t>(rng() & 0x0f));  // mosaic of size 1: none
    for (uint16_t r = 0x2107; r <= 0x210c; r++) store(r, static_cast<uint8_t>(rng()));
    store(0x212c, static_cast<uint8_t>(rng() & 0x1f));
  }

  // ---- VRAM writes into and beside the map rows on screen ----
  // A scene of plainly scrolled layers of both parities whose maps, tiles and scrolls the
  // generator knows, so that writes can aim at what a line shows: its map words, the tile
  // rows they name, the rows of the map beside them, another layer's map, the sprites'
  // tiles and VRAM no layer reads. Other actions may change the scene meanwhile; the writes
  // then land beside the rows, which is as worth trying.
  struct RowScene {
    int depth[4];  // 0: the mode draws no such layer
    bool big;
    uint16_t map[4];
    bool wider[4], higher[4];
    uint16_t tiles[4];
    uint16_t h[4], v[4];
    uint16_t obj;
  };
  RowScene scene{};
  bool sceneSet = false;

  void rowScene() {
    static const uint8_t kModes[] = {0, 1, 1, 3};
    static const int kDepths[4][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {}, {8, 4, 0, 0}};
    uint8_t mode = kModes[rnd(4)];
    scene.big = oneIn(3);
    store(0x2105, static_cast<uint8_t>(mode | (scene.big ? 0xf0 : 0)));
    store(0x2106, 0);
    uint8_t nba[2] = {};
    for (int l = 0; l < 4; l++) {
      scene.depth[l] = kDepths[mode][l];
      uint8_t sc = static_cast<uint8_t>(rnd(0x40) << 2 | rnd(4));
      store(static_cast<uint16_t>(0x2107 + l), sc);
      scene.map[l] = static_cast<uint16_t>((sc & 0xfc) << 8 & 0x7fff);
      scene.wider[l] = sc & 1, scene.higher[l] = sc & 2;
      uint8_t t = static_cast<uint8_t>(rnd(8));
      nba[l / 2] |= static_cast<uint8_t>(t << (4 * (l & 1)));
      scene.tiles[l] = static_cast<uint16_t>(t << 12);
    }
    store(0x210b, nba[0]), store(0x210c, nba[1]);
    uint8_t objsel = static_cast<uint8_t>(rnd(8));
    store(0x2101, objsel);
    scene.obj = static_cast<uint16_t>(objsel << 13 & 0x7fff);
    // Layers of both parities on the main screen, the sprites mostly too.
    static const uint8_t kLayers[] = {0x03, 0x05, 0x06, 0x07, 0x0c, 0x0f, 0x09, 0x0a};
    store(0x212c, static_cast<uint8_t>(kLayers[rnd(8)] | (rnd(4) ? 0x10 : 0)));
    for (int l = 0; l < 4; l++) {
      scene.h[l] = static_cast<uint16_t>(rnd(0x400)), scene.v[l] = static_cast<uint16_t>(rnd(0x400));
      store(static_cast<uint16_t>(0x210d + 2 * l), static_cast<uint8_t>(scene.h[l]));
      store(static_cast<uint16_t>(0x210d + 2 * l), static_cast<uint8_t>(scene.h[l] >> 8));
      store(static_cast<uint16_t>(0x210e + 2 * l), static_cast<uint8_t>(scene.v[l]));
      store(static_cast<uint16_t>(0x210e + 2 * l), static_cast<uint8_t>(scene.v[l] >> 8));
    }
    if (oneIn(2)) store(0x2100, 0x0f);
    sceneSet = true;
  }

  // The map word layer l of the scene shows at screen column x of `line`.
  uint16_t shownMapWord(int l, int line, int x) const {
    int shift = scene.big ? 4 : 3;
    int X = (x + scene.h[l]) & 0x3ff, Y = (line + scene.v[l]) & 0x3ff;
    int adr = scene.map[l] + ((Y >> shift & 0x1f) << 5) + (X >> shift & 0x1f);
    if ((X >> (shift + 5) & 1) && scene.wider[l]) adr += 0x400;
    if ((Y >> (shift + 5) & 1) && scene.higher[l]) adr += scene.wider[l] ? 0x800 : 0x400;
    return static_cast<uint16_t>(adr & 0x7fff);
  }

  // `words` words from VRAM word adr on, through the port by stores or by a DMA from the ROM.
  void vramWords(uint16_t adr, int words, uint16_t value) {
    store(0x2115, 0x80);
    store(0x2116, static_cast<uint8_t>(adr));
    store(0x2117, static_cast<uint8_t>(adr >> 8));
    if (words > 4 || oneIn(3)) {
      int ch = static_cast<int>(rnd(8));
      dmaChannel(static_cast<uint16_t>(0x4300 + ch * 16), 1, 0x18, (0x81 + rnd(2)) << 16 | (0x8000 + rnd(0x7f00)),
                 static_cast<uint16_t>(2 * words));
      store(0x420b, static_cast<uint8_t>(1 << ch));
      return;
    }
    for (int i = 0; i < words; i++) {
      uint16_t w = i == 0 ? value : static_cast<uint16_t>(rng());
      store(0x2118, static_cast<uint8_t>(w));
      if (!oneIn(8)) store(0x2119, static_cast<uint8_t>(w >> 8));  // now and then the low byte alone
    }
  }

  void rowWrites() {
    widths(true, true);
    if (!sceneSet || oneIn(4)) rowScene();
    for (int n = 1 + rnd(4); n > 0; n--) {
      // On a line of the picture, or in vertical blank.
      int line = static_cast<int>(oneIn(3) ? 225 + rnd(12) : 1 + rnd(224));
      waitLine(static_cast<uint8_t>(line));
      int shown = line < 225 ? line + 1 + static_cast<int>(rnd(8)) : static_cast<int>(rnd(224));
      int l = static_cast<int>(rnd(4));
      while (scene.depth[l] == 0) l = static_cast<int>(rnd(4));
      uint16_t mapWord = shownMapWord(l, shown, static_cast<int>(rnd(256)));
      uint16_t entry = static_cast<uint16_t>(rng());
      int tileWords = 4 * scene.depth[l];
      uint16_t tile = static_cast<uint16_t>(scene.tiles[l] + (entry & 0x3ff) * tileWords);
      switch (rnd(7)) {
        case 0:  // the shown map word, the tile it now names and that tile's rows
          vramWords(mapWord, 1, entry);
          vramWords(static_cast<uint16_t>(tile & 0x7fff), static_cast<int>(rnd(2) ? 1 + rnd(8) : tileWords), 0);
          break;
        case 1: vramWords(mapWord, static_cast<int>(1 + rnd(6)), entry); break;
        case 2: {  // the map row below or above, or the other screen's
          static const int kBeside[] = {32, -32, 0x400};
          vramWords(static_cast<uint16_t>((mapWord + kBeside[rnd(3)]) & 0x7fff), static_cast<int>(1 + rnd(32)), entry);
          break;
        }
        case 3: {  // another layer's shown map word
          int other = (l + 1 + static_cast<int>(rnd(3))) & 3;
          vramWords(shownMapWord(scene.depth[other] ? other : l ^ 1, shown, static_cast<int>(rnd(256))),
                    static_cast<int>(1 + rnd(4)), entry);
          break;
        }
        case 4:  // the tile rows of the tile the word shows now, or its neighbours'
          vramWords(static_cast<uint16_t>((tile + tileWords * (static_cast<int>(rnd(3)) - 1) + rnd(8)) & 0x7fff),
                    static_cast<int>(1 + rnd(16)), 0);
          break;
        case 5:  // the sprites' tiles, as a game streams them
          vramWords(static_cast<uint16_t>((scene.obj + 16 * rnd(512)) & 0x7fff), static_cast<int>(16 + rnd(64)), 0);
          break;
        default: vramWords(static_cast<uint16_t>(rng() & 0x7fff), static_cast<int>(1 + rnd(64)), 0); break;
      }
      if (oneIn(4)) {  // a palette entry, of the shown layers' or the sprites'
        store(0x2121, static_cast<uint8_t>(rng()));
        store(0x2122, static_cast<uint8_t>(rng()));
        store(0x2122, static_cast<uint8_t>(rng()));
      }
    }
  }

  void ppuAction() {
    widths(true, true);
    if (oneIn(4)) waitLine(pickLine());
    if (oneIn(6)) plainScene();
    bool blanked = false;
    for (int n = 1 + rnd(8); n > 0; n--) {
      if (oneIn(10)) {
        store(0x2105, static_cast<uint8_t>(rnd(4) ? 7 : rnd(256)));  // mode 7 now and then
      } else if (oneIn(12)) {
        store(0x2100, static_cast<uint8_t>(rng()));
        blanked = true;
      } else {
        ppuRegWrite(kPpuRegs[rnd(sizeof kPpuRegs / sizeof kPpuRegs[0])]);
      }
    }
    // A forced blank or a dark screen for part of a frame only.
    if (blanked) store(0x2100, static_cast<uint8_t>(0x0f - rnd(4)));
  }

  // The routines: each written once where its entries are listed, copied unlisted into the
  // ROM and into work RAM. Their code is relative, so every copy runs alike.
  struct Routine {
    uint32_t off;
    bool m8, x8;
  };
  std::vector<Routine> routines;
  uint32_t listedAt = 0, unlistedAt = 0, routineBytes = 0;

  void makeRoutines(uint32_t listedBase, uint32_t unlistedBase) {
    listedAt = listedBase, unlistedAt = unlistedBase;
    pc = listedBase;
    listed = true;
    for (int n = 6 + rnd(8); n > 0; n--) {
      Routine r{pc - listedBase, rnd(2) != 0, rnd(2) != 0};
      m8 = r.m8, x8 = r.x8;
      for (int k = 8 + rnd(40); k > 0; k--) bodyOp(0, 0);
      op(0x6b);  // RTL
      routines.push_back(r);
    }
    listed = false;
    routineBytes = pc - listedBase;
    for (uint32_t i = 0; i < routineBytes; i++) at(unlistedBase + i) = at(listedBase + i);
  }

  void callAction() {
    const Routine& r = routines[rnd(static_cast<uint32_t>(routines.size()))];
    uint32_t where;
    switch (rnd(3)) {
      case 0: where = listedAt; break;
      case 1: where = unlistedAt; break;
      default: where = kWramCode; break;
    }
    widths(r.m8, r.x8);
    immA(0xa9, rng());
    immX(0xa2, rng());
    immX(0xa0, rng());
    lng(0x22, where + r.off);
    m8 = x8 = false;  // unknown: set again
    op(0xe2, {0x30});
    m8 = x8 = true;
  }

  void otherAction() {
    widths(true, true);
    switch (rnd(6)) {
      case 0:  // wait for the next frame
        abs(0xad, kShadow);
        op(0x09, {0x80});
        abs(0x8d, 0x4200);
        abs(0x8d, kShadow);
        op(0x58);
        op(0xcb);
        break;
      case 1:
        abs(0xad, static_cast<uint16_t>(0x2140 + rnd(4)));
        abs(0x8d, kApuSeen);
        store(static_cast<uint16_t>(0x2140 + rnd(4)), static_cast<uint8_t>(rng()));
        break;
      case 2: store(0x420d, static_cast<uint8_t>(rnd(2))); break;
      case 3:
        abs(0xad, static_cast<uint16_t>(0x4218 + rnd(8)));
        store(0x4016, 1);
        store(0x4016, 0);
        abs(0xad, 0x4016);
        break;
      case 4:
        store(0x2115, 0x80);
        store(0x2116, static_cast<uint8_t>(rng()));
        store(0x2117, static_cast<uint8_t>(rng()));
        for (int n = 1 + rnd(6); n > 0; n--) store(static_cast<uint16_t>(0x2118 + rnd(2)), static_cast<uint8_t>(rng()));
        break;
      default:
        for (int n = 2 + rnd(10); n > 0; n--) bodyOp(0, 0);
        widths(true, true);
        break;
    }
  }

  // ---- handlers ----
  void pushAll() {
    widths(false, false);
    op(0x48), op(0xda), op(0x5a);
    widths(true, true);
  }
  void pullAll() {
    widths(false, false);
    op(0x7a), op(0xfa), op(0x68);
    op(0x40);
  }

  void nmiHandler() {
    pushAll();
    abs(0xad, 0x4210);
    abs(0xee, kFrames);
    uint32_t b = branch(0xd0);
    abs(0xee, kFrames + 1);
    land(b);
    for (int n = static_cast<int>(rnd(4)); n > 0; n--) ppuRegWrite(kPpuRegs[rnd(sizeof kPpuRegs / sizeof kPpuRegs[0])]);
    if (oneIn(2)) store(0x420c, static_cast<uint8_t>(rng()));
    pullAll();
  }

  void irqHandler(uint32_t tables) {
    pushAll();
    abs(0xad, 0x2137);
    abs(0xae, kIrqs);
    abs(0xad, 0x213c);
    abs(0x9d, kLogH);
    abs(0xad, 0x213c);
    abs(0xad, 0x213d);
    abs(0x9d, kLogV);
    abs(0xad, 0x213f);
    abs(0xad, 0x4211);
    abs(0xee, kIrqs);
    // Now and then HTIME, VTIME or NMITIMEN from a table, by the count of IRQs.
    int rewrite = static_cast<int>(rnd(4));
    if (rewrite < 3) {
      static const uint16_t regs[] = {0x4207, 0x4209, 0x4200};
      for (int i = 0; i < 8; i++) {
        uint8_t v = static_cast<uint8_t>(rewrite == 0   ? (rnd(2) ? 80 + rnd(5) : rnd(256))
                                         : rewrite == 1 ? 200 + rnd(56)
                                                        : 0x80 | (rnd(4) << 4) | rnd(2));
        at(tables + i) = v;
      }
      abs(0xad, kIrqs);
      op(0x29, {0x07});
      op(0xaa);
      lng(0xbf, tables);
      abs(0x8d, regs[rewrite]);
      if (rewrite == 2) abs(0x8d, kShadow);
    }
    pullAll();
  }

  // ---- the sound program ----
  std::vector<uint8_t> spc;  // from kSpcBase
  void s(std::initializer_list<uint8_t> bytes) { spc.insert(spc.end(), bytes); }
  void dsp(uint8_t reg, uint8_t v) { s({0x8f, reg, 0xf2, 0x8f, v, 0xf3}); }
  void spcDelay(uint8_t n) { s({0x8d, n, 0xcd, 0x00, 0x1d, 0xd0, 0xfd, 0xdc, 0xd0, 0xf8}); }
  void randomVoice(int v) {
    uint8_t b = static_cast<uint8_t>(v << 4);
    dsp(b | 0, static_cast<uint8_t>(rng()));
    dsp(b | 1, static_cast<uint8_t>(rng()));
    dsp(b | 2, static_cast<uint8_t>(rng()));
    dsp(b | 3, static_cast<uint8_t>(rnd(0x40)));
    dsp(b | 4, static_cast<uint8_t>(rnd(8)));
    dsp(b | 5, static_cast<uint8_t>(rnd(4) ? 0x80 | rnd(128) : rnd(128)));
    dsp(b | 6, static_cast<uint8_t>(rng()));
    dsp(b | 7, static_cast<uint8_t>(rnd(2) ? 0x7f : rng()));
  }

  // The echo filter's coefficients, random or all 0 (the echo unit then adds nothing).
  void filter(bool off) {
    for (int c = 0; c < 8; c++) dsp(static_cast<uint8_t>(c << 4 | 0x0f), off ? 0 : static_cast<uint8_t>(rnd(0x40) - 0x20));
  }
  void stopPitches(uint8_t voices) {
    for (int v = 0; v < 8; v++) {
      if (voices >> v & 1) dsp(static_cast<uint8_t>(v << 4 | 2), 0), dsp(static_cast<uint8_t>(v << 4 | 3), 0);
    }
  }
  // Echo writes off and the echo area ($6000-$7FFF) cleared, so that the echo filter's
  // history runs out.
  void clearEcho() {
    dsp(0x6c, 0x20);
    s({0xe8, 0x00, 0x8d, 0x00, 0x8f, 0x00, 0x02, 0x8f, 0x60, 0x03});  // A = Y = 0, $02 = $6000
    s({0xd7, 0x02, 0xfc, 0xd0, 0xfb, 0xab, 0x03, 0xf8, 0x03, 0xc8, 0x80, 0xd0, 0xf3});
  }

  void soundProgram() {
    spc.assign(0x0a00, 0);  // directory at $0200, code from $0300, samples from $0C00
    // Samples: BRR blocks with random ranges and filters, the last with the end flag and
    // mostly the loop flag, the loop point at a random block.
    uint16_t addr = 0x0c00;
    for (int i = 0; i < 8; i++) {
      int blocks = 1 + static_cast<int>(rnd(oneIn(2) ? 4 : 30));
      uint16_t loop = static_cast<uint16_t>(addr + 9 * rnd(static_cast<uint32_t>(blocks)));
      spc[0x00 + i * 4] = static_cast<uint8_t>(addr), spc[0x01 + i * 4] = static_cast<uint8_t>(addr >> 8);
      spc[0x02 + i * 4] = static_cast<uint8_t>(loop), spc[0x03 + i * 4] = static_cast<uint8_t>(loop >> 8);
      for (int k = 0; k < blocks; k++) {
        bool last = k == blocks - 1;
        uint8_t range = static_cast<uint8_t>(oneIn(10) ? 13 + rnd(3) : rnd(13));
        spc.push_back(static_cast<uint8_t>(range << 4 | rnd(4) << 2 | (last ? (rnd(4) ? 3 : 1) : rnd(2) << 1)));
        for (int j = 0; j < 8; j++) spc.push_back(static_cast<uint8_t>(rng()));
        addr += 9;
      }
    }
    std::vector<uint8_t> samples(spc.begin() + 0x0a00, spc.end());
    spc.resize(0x0100);
    s({0x20, 0xcd, 0xef, 0xbd});  // CLRP, MOV X,#$EF, MOV SP,X
    dsp(0x6c, 0x20);
    dsp(0x5c, 0xff);
    dsp(0x5c, 0x00);
    dsp(0x5d, kSpcBase >> 8);
    dsp(0x6d, 0x60);
    dsp(0x7d, static_cast<uint8_t>(rnd(5)));
    clearEcho();
    dsp(0x0c, static_cast<uint8_t>(rng())), dsp(0x1c, static_cast<uint8_t>(rng()));
    dsp(0x2c, static_cast<uint8_t>(rng())), dsp(0x3c, static_cast<uint8_t>(rng()));
    dsp(0x0d, static_cast<uint8_t>(rnd(2) ? rnd(0x40) : 0xc0 + rnd(0x40)));
    filter(false);
    for (int v = 0; v < 8; v++) randomVoice(v);
    uint16_t loop = static_cast<uint16_t>(kSpcBase + spc.size());
    // Segments while the code has room below the samples (the longest one takes 600 bytes).
    for (int seg = 4 + rnd(10); seg > 0 && spc.size() < 0x0a00 - 0x280; seg--) {
      switch (rnd(6)) {
        case 0:
        case 4: {  // one voice alone, long: the others released and mostly at pitch 0
          uint8_t v = static_cast<uint8_t>(rnd(8));
          dsp(0x5c, static_cast<uint8_t>(~(1 << v)));
          dsp(0x5c, 0);
          if (rnd(4)) stopPitches(static_cast<uint8_t>(~(1 << v)));
          if (oneIn(2)) dsp(0x4d, 0), dsp(0x2d, 0);
          if (rnd(4)) dsp(0x3d, 0);
          if (rnd(4)) dsp(static_cast<uint8_t>(v << 4 | 5), static_cast<uint8_t>(0x80 | rnd(128)));
          dsp(0x4c, static_cast<uint8_t>(1 << v));
          switch (rnd(3)) {
            case 0:  // echo writes on
              dsp(0x6c, 0x00);
              break;
            case 1:  // echo writes off, the filter off too or not
              dsp(0x6c, 0x20);
              if (oneIn(2)) filter(true);
              break;
            default:  // the voice's echo written for a while, then only played back
              dsp(0x4d, static_cast<uint8_t>(1 << v)), dsp(0x6c, 0x00);
              spcDelay(static_cast<uint8_t>(10 + rnd(60)));
              dsp(0x6c, 0x20);
              break;
          }
          spcDelay(static_cast<uint8_t>(100 + rnd(156)));
          spcDelay(0);
          break;
        }
        case 1:
        case 5:  // silence, long: every voice released, mostly at pitch 0 and with no echo
          dsp(0x5c, 0xff);
          if (rnd(8)) stopPitches(0xff);
          if (rnd(4)) clearEcho(), filter(true);
          spcDelay(0);
          dsp(0x5c, 0);
          spcDelay(static_cast<uint8_t>(rng()));
          break;
        case 2: {  // timer 0 ticks
          s({0x8f, static_cast<uint8_t>(1 + rnd(255)), 0xfa, 0x8f, 0x01, 0xf1});
          for (int n = 1 + rnd(8); n > 0; n--) s({0xe4, 0xfd, 0xf0, 0xfc});
          break;
        }
        default:  // many changes
          for (int n = 1 + rnd(12); n > 0; n--) {
            switch (rnd(9)) {
              case 0: dsp(0x4c, static_cast<uint8_t>(rng())); break;
              case 1: dsp(0x5c, static_cast<uint8_t>(rng())), dsp(0x5c, 0); break;
              case 2: dsp(0x4d, static_cast<uint8_t>(rng())); break;
              case 3: dsp(0x3d, static_cast<uint8_t>(rnd(4) ? 0 : rng())); break;
              case 4: dsp(0x2d, static_cast<uint8_t>(rng())); break;
              case 5: dsp(0x6c, static_cast<uint8_t>((rnd(2) ? 0x20 : 0) | rnd(32))); break;
              case 6: rnd(2) ? dsp(0x7c, 0) : filter(false); break;
              case 7: randomVoice(static_cast<int>(rnd(8))); break;
              default: dsp(static_cast<uint8_t>(rnd(8) << 4 | 2), static_cast<uint8_t>(rng())); break;
            }
          }
          spcDelay(static_cast<uint8_t>(1 + rnd(40)));
          break;
      }
      s({0xab, 0x00, 0xfa, 0x00, 0xf4});  // INC $00, MOV $F4,$00
    }
    s({0x5f, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
    if (spc.size() > 0x0a00) {
      std::fprintf(stderr, "mkmachine: the sound program is too long\n");
      std::exit(1);
    }
    spc.resize(0x0a00);
    spc.insert(spc.end(), samples.begin(), samples.end());
    for (size_t i = 0; i < spc.size(); i++) at(kSpcBlob + static_cast<uint32_t>(i)) = spc[i];
  }

  // The CPU's side of the boot loader's upload, each wait bounded.
  void upload() {
    widths(true, false);
    boundedLoop(0xffff, [&] {
      widths(true, false);
      abs(0xae, 0x2140);
      immX(0xe0, 0xbbaa);
      return std::vector<uint32_t>{branch(0xf0)};
    });
    widths(true, false);
    immX(0xa2, kSpcBase);
    abs(0x8e, 0x2142);
    op(0xa9, {0x01});
    abs(0x8d, 0x2141);
    op(0xa9, {0xcc});
    abs(0x8d, 0x2140);
    auto echo = [&] {
      boundedLoop(
          0x0100,
          [&] {
            abs(0xcd, 0x2140);
            return std::vector<uint32_t>{branch(0xf0)};
          },
          false);
    };
    echo();
    // No answer to the kick: no upload (Y ran out).
    immX(0xc0, 0);
    uint32_t answered = branch(0xd0);
    op(0x82, {0, 0});
    uint32_t skip = pc - 2;
    land(answered);
    immX(0xa2, 0);
    uint32_t top = pc;
    lng(0xbf, kSpcBlob);  // LDA blob,X
    abs(0x8d, 0x2141);
    op(0x8a);  // TXA
    abs(0x8d, 0x2140);
    echo();
    op(0xe8);
    immX(0xe0, static_cast<uint32_t>(spc.size()));
    uint32_t more = branch(0xf0);
    op(0x82, {static_cast<uint8_t>(top - (pc + 3)), static_cast<uint8_t>((top - (pc + 3)) >> 8)});  // BRL top
    land(more);
    op(0x8a);
    op(0x1a);  // the last index + 2, never 0
    uint32_t nz = branch(0xd0);
    op(0x1a);
    land(nz);
    immX(0xa2, kSpcCode);
    abs(0x8e, 0x2142);
    abs(0x9c, 0x2141);
    abs(0x8d, 0x2140);
    echo();
    uint32_t d = pc - (skip + 2);
    at(skip) = static_cast<uint8_t>(d), at(skip + 1) = static_cast<uint8_t>(d >> 8);
    widths(true, true);
  }

  void header() {
    uint8_t* h = &img[0x7fc0];
    std::memset(h, ' ', 21);
    std::memcpy(h, "MKMACHINE", 9);
    h[21] = 0x20, h[22] = 0x00, h[23] = 0x08, h[24] = 0x00, h[25] = 0x01, h[26] = 0x00, h[27] = 0x00;
    h[28] = 0xff, h[29] = 0xff, h[30] = 0x00, h[31] = 0x00;
    uint16_t sum = 0;
    for (uint8_t b : img) sum = static_cast<uint16_t>(sum + b);
    h[28] = static_cast<uint8_t>(~sum), h[29] = static_cast<uint8_t>(~sum >> 8);
    h[30] = static_cast<uint8_t>(sum), h[31] = static_cast<uint8_t>(sum >> 8);
  }
  void vector(uint16_t at16, uint16_t target) {
    at(0x80ff00 | (at16 & 0xff)) = static_cast<uint8_t>(target);
    at(0x80ff00 | ((at16 + 1) & 0xff)) = static_cast<uint8_t>(target >> 8);
  }
};

bool write(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 1;
  if (argc == 4 && !std::strcmp(argv[1], "--seed")) {
    if (!parseSeed("mkmachine", argv[2], &seed)) return 1;
    argv += 2, argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkmachine [--seed N] OUTDIR\n");
    return 1;
  }
  std::printf("mkmachine: seed %u (0x%08x)\n", seed, seed);
  std::string out = argv[1];
  Gen g(seed);
  g.soundProgram();
  // $FFE0 holds an RTI for the vectors nobody uses.
  g.at(0x80ffe0) = 0x40;
  for (uint16_t v : {0xffe4, 0xffe6, 0xffe8, 0xfff4, 0xfff8, 0xfffa, 0xfffe}) g.vector(v, 0xffe0);

  // Bank $00 stubs: the reset (in emulation mode) and the two handlers jump to bank $80.
  const uint32_t start = 0x808100, nmi = 0x808020, irq = 0x808090;
  g.pc = 0x008000;
  g.op(0x78), g.op(0x18), g.op(0xfb);
  g.lng(0x5c, start);
  g.vector(0xfffc, 0x8000);
  uint32_t stub = g.pc;
  g.lng(0x5c, nmi);
  g.vector(0xffea, static_cast<uint16_t>(stub));
  stub = g.pc;
  g.lng(0x5c, irq);
  g.vector(0xffee, static_cast<uint16_t>(stub));

  g.listed = g.oneIn(2) != 0;
  g.pc = nmi;
  g.m8 = g.x8 = true;  // a handler starts in any mode: its first REP is always written
  g.nmiHandler();
  bool fits = g.pc <= irq;
  g.pc = irq;
  g.m8 = g.x8 = true;
  g.irqHandler(0x80f000);
  if (!fits || g.pc > start) {
    std::fprintf(stderr, "mkmachine: the handlers are too long\n");
    return 1;
  }
  g.makeRoutines(0x80c000, 0x80d800);
  if (g.routineBytes > 0x1800) {
    std::fprintf(stderr, "mkmachine: the routines are too long\n");
    return 1;
  }

  // Start: stack, direct page and data bank, a blank screen, random picture-unit settings and
  // memories, the work-RAM copies and the sound program.
  g.listed = false;
  g.pc = start;
  g.widths(false, false);
  g.immX(0xa2, 0x1fff);
  g.op(0x9a);
  g.immA(0xa9, 0);
  g.op(0x5b);
  g.widths(true, true);
  g.op(0x4b), g.op(0xab);
  g.abs(0x9c, 0x4200);
  g.store(0x2100, 0x8f);
  g.store(0x4201, 0xff);
  for (const PpuReg& r : kPpuRegs) g.ppuRegWrite(r);
  if (g.oneIn(2)) g.plainScene();
  auto copy = [&](uint8_t mode, uint8_t bReg, uint32_t from, uint16_t size) {
    g.store(0x4300, mode);
    g.store(0x4301, bReg);
    g.store(0x4302, static_cast<uint8_t>(from));
    g.store(0x4303, static_cast<uint8_t>(from >> 8));
    g.store(0x4304, static_cast<uint8_t>(from >> 16));
    g.store(0x4305, static_cast<uint8_t>(size));
    g.store(0x4306, static_cast<uint8_t>(size >> 8));
    g.store(0x420b, 0x01);
  };
  g.store(0x2115, 0x80), g.store(0x2116, 0), g.store(0x2117, 0);
  copy(0x01, 0x18, 0x818000, 0x8000);
  copy(0x01, 0x18, 0x828000, 0x8000);
  g.store(0x2121, 0);
  copy(0x00, 0x22, 0x858000, 512);
  g.store(0x2102, 0), g.store(0x2103, 0);
  copy(0x00, 0x04, 0x858200, 544);
  g.store(0x2181, kWramCode & 0xff), g.store(0x2182, kWramCode >> 8 & 0xff), g.store(0x2183, 0);
  copy(0x00, 0x80, g.unlistedAt, static_cast<uint16_t>(g.routineBytes));
  g.store(0x2181, kWramTables & 0xff), g.store(0x2182, kWramTables >> 8 & 0xff), g.store(0x2183, 0);
  copy(0x00, 0x80, kStaging, 0x1000);
  g.upload();
  g.store(0x2100, 0x0f);
  g.store(0x4200, 0x81);
  g.abs(0x8d, kShadow);
  g.op(0x58);

  // The main loop. The frame's-end actions and the writes beside the rows on screen come
  // between the others, each from a random state of its own, so that the others stay as a
  // seed has always drawn them.
  uint32_t loop = g.pc;
  std::mt19937 frameEnds(seed ^ 0x5eedf00du);
  std::mt19937 vblankDmas(seed ^ 0xd3a0b1a5u);
  std::mt19937 rowStream(seed ^ 0x70c5a11eu);
  // The DMAs of vertical blank and the writes beside the rows are the longest actions: near
  // the loop's end they are left out, so that one pass of the loop stays within its room.
  constexpr uint32_t kLastAction = 0x80be00;
  for (int n = 60 + g.rnd(80); n > 0; n--) {
    g.listed = g.rnd(3) != 0;
    switch (g.rnd(7)) {
      case 0:
      case 1: g.timerWait(); break;
      case 2: g.dmaAction(); break;
      case 3: g.hdmaAction(); break;
      case 4: g.ppuAction(); break;
      case 5: g.callAction(); break;
      default: g.otherAction(); break;
    }
    if (frameEnds() % 10 == 0 && g.pc <= 0x80bf00) {
      std::swap(g.rng, frameEnds);
      g.frameEndAction();
      std::swap(g.rng, frameEnds);
    }
    if (vblankDmas() % 6 == 0 && g.pc <= kLastAction) {
      std::swap(g.rng, vblankDmas);
      g.vblankDmaAction();
      std::swap(g.rng, vblankDmas);
    }
    if (rowStream() % 8 == 0 && g.pc <= kLastAction) {
      std::swap(g.rng, rowStream);
      g.rowWrites();
      std::swap(g.rng, rowStream);
    }
    if (g.pc > 0x80bf00) break;
  }
  g.widths(true, true);
  g.lng(0x5c, loop);  // JML: the loop runs for ever
  if (g.pc > 0x80c000) {
    std::fprintf(stderr, "mkmachine: the main loop is too long\n");
    return 1;
  }

  g.header();
  CartChoice c = snes_chooseHeader(g.img.data(), static_cast<int>(g.img.size()));
  if (c.slot != 0) {
    std::fprintf(stderr, "mkmachine: the console takes the header of slot %d, not the one written\n", c.slot);
    return 1;
  }
  std::filesystem::create_directories(out);
  if (!write(out + "/machine.sfc", g.img.data(), g.img.size()) || !write(out + "/cov.txt", g.cov.data(), g.cov.size())) {
    std::fprintf(stderr, "mkmachine: can't write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
