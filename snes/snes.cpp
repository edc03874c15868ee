#include "snes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "cart.h"
#include "cpu.h"
#include "dma.h"
#include "input.h"
#include "ppu.h"
#include "snes_bus.h"
#include "snes_clock.h"

Snes* snes_init() {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  snes->cpu = cpu_init(snes, snes_cpuRead, snes_cpuWrite, snes_cpuIdle);
  snes->apu = apu_init(snes);
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init(snes);
  snes->cart = cart_init(snes);
  snes->input1 = input_init(snes);
  snes->input2 = input_init(snes);
  snes->palTiming = false;
  snes_mapRegions(snes);
  return snes;
}

void snes_free(Snes* snes) {
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  input_free(snes->input1);
  input_free(snes->input2);
  std::free(snes);
}

void snes_reset(Snes* snes, bool hard) {
  snes->ahead = {};
  cpu_reset(snes->cpu, hard);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  input_reset(snes->input1);
  input_reset(snes->input2);
  cart_reset(snes->cart);
  if (hard) std::memset(snes->ram, 0, sizeof(snes->ram));
  snes->ramAdr = 0;
  snes->hPos = 0;
  snes->vPos = 0;
  snes->frames = 0;
  snes->cycles = 0;
  snes->syncCycle = 0;
  snes->apuCatchupCycles = apuLeadAtReset;
  snes->hIrqEnabled = snes->vIrqEnabled = snes->nmiEnabled = false;
  snes->hTimer = snes->vTimer = 0x1FF;
  snes->inNmi = snes->irqCondition = snes->inIrq = snes->inVblank = false;
  std::memset(snes->portAutoRead, 0, sizeof(snes->portAutoRead));
  snes->autoJoyRead = false;
  snes->autoJoyTimer = 0;
  snes->ppuLatch = false;
  snes->multiplyA = 0xFF;
  snes->multiplyResult = 0xFE01;
  snes->divideA = 0xFFFF;
  snes->divideResult = 0x0101;
  snes->fastMem = false;
  snes->openBus = 0;
}

// Largest audio-unit debt a running console builds up is about a frame's worth (some 17,000
// clocks); anything far beyond it would stall the next catch-up for seconds.
constexpr double maxApuDebt = 1 << 20;

void snes_handleState(Snes* snes, StateHandler* sh) {
  snes_aheadSync(snes);
  sh->block = "console";
  sh_handleBools(sh, {&snes->palTiming, &snes->hIrqEnabled, &snes->vIrqEnabled, &snes->nmiEnabled, &snes->inNmi,
                      &snes->irqCondition, &snes->inIrq, &snes->inVblank, &snes->autoJoyRead, &snes->ppuLatch,
                      &snes->fastMem});
  sh_handleBytes(sh, {&snes->multiplyA, &snes->openBus});
  sh_handleWords(sh, {&snes->hPos, &snes->vPos, &snes->hTimer, &snes->vTimer, &snes->portAutoRead[0],
                      &snes->portAutoRead[1], &snes->portAutoRead[2], &snes->portAutoRead[3], &snes->autoJoyTimer,
                      &snes->multiplyResult, &snes->divideA, &snes->divideResult});
  // The frame position is judged as a whole when the image is loaded (snes_loadState); the
  // timing has been loaded already.
  sh_range(sh, &snes->hPos, 0, snes->palTiming ? 1366 : 1362);
  sh_range(sh, &snes->vPos, 0, snes->palTiming ? 312 : 262);
  sh_range(sh, &snes->hTimer, 0, 0x1FF);
  sh_range(sh, &snes->vTimer, 0, 0x1FF);
  sh_range(sh, &snes->autoJoyTimer, 0, 4224);
  sh_handleInts(sh, {&snes->ramAdr, &snes->frames});
  // The port address indexes work RAM: an image from elsewhere must not point past it.
  snes->ramAdr &= 0x1FFFF;
  sh_masked(sh, &snes->ramAdr, 0x1FFFF);
  sh_handleLongLongs(sh, {&snes->cycles, &snes->syncCycle});
  sh_handleDoubles(sh, {&snes->apuCatchupCycles});
  sh_rangeReal(sh, &snes->apuCatchupCycles, maxApuDebt);
  sh_handleByteArray(sh, snes->ram, sizeof(snes->ram));
  cpu_handleState(snes->cpu, sh);
  dma_handleState(snes->dma, sh);
  ppu_handleState(snes->ppu, sh);
  apu_handleState(snes->apu, sh);
  input_handleState(snes->input1, sh);
  input_handleState(snes->input2, sh);
  cart_handleState(snes->cart, sh);
}

// ---- the master clock ----

#if defined(__GNUC__)
#define VLT_NOINLINE __attribute__((noinline))
#else
#define VLT_NOINLINE
#endif

// All at once at vertical-blank start: the first button read lands in bit 15. A port
// delivers one bit per read, so the second data lines ([2], [3]) stay 0.
static void doAutoJoypad(Snes* snes) {
  std::memset(snes->portAutoRead, 0, sizeof(snes->portAutoRead));
  snes->autoJoyTimer = 4224;
  input_latch(snes->input1, true);
  input_latch(snes->input2, true);
  input_latch(snes->input1, false);
  input_latch(snes->input2, false);
  for (int b = 15; b >= 0; b--) {
    uint8_t v = input_read(snes->input1);
    snes->portAutoRead[0] |= static_cast<uint16_t>((v & 1) << b);
    snes->portAutoRead[2] |= static_cast<uint16_t>(((v >> 1) & 1) << b);
    v = input_read(snes->input2);
    snes->portAutoRead[1] |= static_cast<uint16_t>((v & 1) << b);
    snes->portAutoRead[3] |= static_cast<uint16_t>(((v >> 1) & 1) << b);
  }
}

static void startVblank(Snes* snes) {
  ppu_handleVblank(snes->ppu);
  snes->inVblank = true;
  snes->inNmi = true;
  if (snes->autoJoyRead) doAutoJoypad(snes);
  if (snes->nmiEnabled) cpu_nmi(snes->cpu);
}

// The length of line v of a frame that is even or not.
static unsigned lineLengthOf(const Snes* snes, unsigned v, bool even) {
  // Only those two lines can differ: the others need no look at the timing or the frame.
  if (v != 240 && v != 311) [[likely]] return snesLineLength;
  bool interlace = snes->ppu->frameInterlace;
  // Line 240 of a non-interlaced odd NTSC frame is 4 cycles short, line 311 of an
  // interlaced odd PAL frame 4 cycles long.
  if (!snes->palTiming) return (v == 240 && !even && !interlace) ? unsigned{snesShortLineEnd} : snesLineLength;
  return (v == 311 && interlace && !even) ? snesLongLineLength : snesLineLength;
}

static unsigned lastLineOf(const Snes* snes, bool even) {
  return (snes->palTiming ? 311 : 261) + (snes->ppu->frameInterlace && even ? 1 : 0);
}

unsigned snes_lineLength(const Snes* snes) { return lineLengthOf(snes, snes->vPos, snes->ppu->evenFrame); }

unsigned snes_lastLine(const Snes* snes) { return lastLineOf(snes, snes->ppu->evenFrame); }

// The H timer raises the IRQ snesTimerIrqDelay after the start of dot HTIME (of line VTIME
// alone when V is on too). Only dots that begin before their line's end raise one. Mostly
// that is a position of the dot's own line, timerIrqAt (below the shortest line's end, and
// none of the previous line's dots reaches this one).
static inline unsigned timerIrqAt(const Snes* snes) { return 4u * snes->hTimer + snesTimerIrqDelay; }

// Where the IRQ at `at` of a dot that begins before the end of its line of `length` lands
// on the next line, past that end: as far into it as past the end of an ordinary line. The
// short line lacks the 4 cycles that the ordinary line's long dots add before its last dots,
// so a dot's IRQ reaches the next line at the same place after either; one that passes the
// short line's end alone lands in the next line's first steps.
static inline unsigned carriedPlace(unsigned at, unsigned length) {
  return length < snesLineLength && at >= snesLineLength ? at - snesLineLength : at - length;
}

// Otherwise, near a line's end (out of line: rare), the positions on the current line: its
// own dot's, and the one that the previous line's carries over into it; noTimerIrq where
// there is none.
constexpr unsigned noTimerIrq = 0xFFFF;
struct TimerIrqs {
  unsigned carried, own;
};

static VLT_NOINLINE TimerIrqs timerIrqsNearTheEnd(const Snes* snes) {
  TimerIrqs t{noTimerIrq, noTimerIrq};
  unsigned at = timerIrqAt(snes);
  unsigned dot = at - snesTimerIrqDelay;
  unsigned v = snes->vPos;
  if (at < snes_lineLength(snes) && (!snes->vIrqEnabled || v == snes->vTimer)) t.own = at;
  // The previous line: the last of the previous frame on line 0, where the frame start
  // (made before any IRQ carried over) has turned evenFrame already.
  bool even = snes->ppu->evenFrame;
  if (v == 0) even = !even;
  unsigned prev = v == 0 ? lastLineOf(snes, even) : v - 1;
  unsigned prevLength = lineLengthOf(snes, prev, even);
  if (dot < prevLength && at >= prevLength && (!snes->vIrqEnabled || prev == snes->vTimer)) {
    t.carried = carriedPlace(at, prevLength);
  }
  return t;
}

// Master cycles from position h of the current line to the next position where the H timer
// raises the IRQ, on this line (its own dot's, or the previous line's carried over) or
// carried over into the next one; noTimerIrq where none is nearer than the next line's own.
static VLT_NOINLINE unsigned timerIrqDistance(const Snes* snes, unsigned h) {
  TimerIrqs t = timerIrqsNearTheEnd(snes);
  unsigned d = noTimerIrq;
  if (t.carried != noTimerIrq && t.carried >= h) d = t.carried - h;
  if (t.own != noTimerIrq && t.own >= h) d = std::min(d, t.own - h);
  unsigned at = timerIrqAt(snes);
  unsigned length = snes_lineLength(snes);
  bool line = !snes->vIrqEnabled || snes->vPos == snes->vTimer;
  if (line && at >= length && at - snesTimerIrqDelay < length) d = std::min(d, length - h + carriedPlace(at, length));
  return d;
}

// Whether the H timer's IRQ ahead stays masked by a late enable (snesTimerEnableDelay) after
// the step at h: it is within that step's reach.
static VLT_NOINLINE bool timerIrqMasked(const Snes* snes, unsigned h) {
  if (!snes->hIrqEnabled) return false;
  unsigned d = timerIrqDistance(snes, h);
  return d != 0 && d < snesTimerEnableDelay;
}

// The H/V timer condition at the step at the console's position. A dot whose IRQ lies
// before the shortest line's end raises it on its own line, and none carries over into it:
// that is the whole of timerIrqsNearTheEnd there, in both builds.
static inline bool timerCondition(const Snes* snes) {
  if (snes->hIrqEnabled) {
    unsigned at = timerIrqAt(snes);
    if (at < snesShortLineEnd) [[likely]] {
      return snes->hPos == at && (!snes->vIrqEnabled || snes->vPos == snes->vTimer);
    }
    // Past it, the dot's own IRQ lies there too, and one carried over into the line lies no
    // further in than it passes that end.
    if (snes->hPos < snesShortLineEnd && snes->hPos + (unsigned)snesShortLineEnd > at) return false;
    TimerIrqs t = timerIrqsNearTheEnd(snes);
    return snes->hPos == t.own || snes->hPos == t.carried;
  }
  return snes->vIrqEnabled && snes->vPos == snes->vTimer && snes->hPos >= snesVTimerIrqAt;
}

// After a write to the enables or a timer's position: a condition held from before that the
// next step does not find drops at that step, unless a late enable masks the H timer's IRQ
// ahead. It drops here already, which changes nothing that step does (no IRQ rises where the
// condition does not hold), so that the quiet room, which runs on past the V timer's IRQ
// where the condition holds, finds none held that only a step could have kept.
static void timerChanged(Snes* snes) {
  if (snes->irqCondition && !timerCondition(snes)) snes->irqCondition = timerIrqMasked(snes, snes->hPos);
}

// Once the line's last step has made the position reach its length.
static inline void nextLine(Snes* snes) {
  snes->hPos = 0;
  // No frame's last line lies before NTSC's 261, so the lines before it need no look at it.
  if (snes->vPos >= 261 && snes->vPos == snes_lastLine(snes)) {
    snes->frames++;
    snes->vPos = 0;  // the frame-start events run at the next step
  } else {
    snes->vPos++;
  }
}

// One step of 2 master cycles, made where snes_quietEnd finds an event (between them the
// steps are only counted): everything beyond a few comparisons happens only at the
// positions of snes_lineEvents.
static inline void runCycle(Snes* snes) {
  snes->apuCatchupCycles += snes->palTiming ? 2 * apuCyclesPerMasterPal : 2 * apuCyclesPerMaster;
  snes->cycles += 2;

  // Timer IRQ on the rising edge of the H/V condition, at the position before it advances.
  bool condition = timerCondition(snes);
  bool held = snes->irqCondition;
  if (condition && !held) {
    snes->inIrq = true;
    cpu_setIrq(snes->cpu, true);
  }
  snes->irqCondition = condition || (held && timerIrqMasked(snes, snes->hPos));

  switch (snes->hPos) {
    case snesLineStart:
      if (snes->vPos == 0) {
        snes->inVblank = false;
        snes->inNmi = false;
        ppu_handleFrameStart(snes->ppu);
      } else if (snes->vPos == 225) {
        if (!ppu_checkOverscan(snes->ppu)) startVblank(snes);
      } else if (snes->vPos == 240) {
        if (!snes->inVblank) startVblank(snes);
      }
      break;
    case snesHdmaSetup:
      if (snes->vPos == 0) snes->dma->hdmaInitRequested = true;
      break;
    case snesPictureLine: snes_pictureLine(snes); break;
    case snesHdmaRequest:
      if (!snes->inVblank) snes->dma->hdmaRunRequested = true;
      break;
    default: break;
  }

  if (snes->autoJoyTimer != 0) snes->autoJoyTimer -= 2;

  snes->hPos += 2;
  if (snes->hPos < snesShortLineEnd || snes->hPos != snes_lineLength(snes)) return;
  nextLine(snes);
}

void snes_runCycle(Snes* snes) { runCycle(snes); }

void snes_pictureLine(Snes* snes) {
  if (snes->vPos != 0 && !snes->inVblank) ppu_runLine(snes->ppu, snes->vPos);
}

// The events on a few lines, as a mask by line: bit i for the i-th of snes_lineEvents.
struct LineStarts {
  uint8_t mask[313];
  constexpr LineStarts() : mask() {
    unsigned n = sizeof(snes_lineEvents) / sizeof(snes_lineEvents[0]);
    for (unsigned i = 0; i < n; i++) {
      for (unsigned j = 0; j < snes_lineEvents[i].lineCount; j++) mask[snes_lineEvents[i].lines[j]] |= 1u << i;
    }
  }
};
static_assert(sizeof(snes_lineEvents) / sizeof(snes_lineEvents[0]) <= 8);
static constexpr LineStarts lineStarts;

unsigned snes_lineStartEnd(const Snes* snes, unsigned h, unsigned end) {
  for (unsigned m = snes->vPos < 313 ? lineStarts.mask[snes->vPos] : 0; m != 0; m &= m - 1) {
    unsigned pos = snes_lineEvents[std::countr_zero(m)].pos;
    if (pos >= end) break;
    if (pos >= h) return pos;
  }
  return end;
}

static VLT_NOINLINE unsigned timerEndNearTheEnd(const Snes* snes, unsigned h, unsigned end) {
  TimerIrqs t = timerIrqsNearTheEnd(snes);
  if (h <= t.carried && t.carried < end) end = t.carried;
  return (h <= t.own && t.own < end) ? t.own : end;
}

// The H/V timer condition holds at the H timer's IRQ positions (timerIrqAt, or near the
// line's end timerIrqsNearTheEnd), or with V alone on line VTIME from snesVTimerIrqAt to the
// line's end. It raises the IRQ where it starts to hold, so the end lies at the first such
// position from h. Elsewhere it only stays false or, with V alone on line VTIME, true (see
// snes_quietCondition). Small, so that the quiet room's callers here take it in.
unsigned snes_timerEnd(const Snes* snes, unsigned h, unsigned end) {
  if (snes->hIrqEnabled) {
    unsigned at = timerIrqAt(snes);
    if (at >= snesShortLineEnd) [[unlikely]] return timerEndNearTheEnd(snes, h, end);
    if (snes->vIrqEnabled && snes->vPos != snes->vTimer) return end;
    return (h <= at && at < end) ? at : end;
  }
  if (snes->vPos != snes->vTimer || snes->irqCondition) return end;
  unsigned at = std::max(h, unsigned{snesVTimerIrqAt});
  return at < end ? at : end;
}

// Quiet cycles lie within the quiet room, where the timer condition holds throughout only
// with V alone on line VTIME past its IRQ, and had held already; or where a late enable
// masks the H timer's IRQ ahead, up to its position (a write to the enables or the timers
// leaves no other held, see timerChanged).
void snes_quietCondition(Snes* snes) {
  unsigned h = snes->hPos;
  if (snes->hIrqEnabled) {
    snes->irqCondition = h != 0 && timerIrqMasked(snes, h - 2);
  } else {
    snes->irqCondition = snes->vIrqEnabled && snes->vPos == snes->vTimer && h > snesVTimerIrqAt;
  }
}

// The lines by the events that lie on a few lines only (those of snes_lineEvents that list
// their lines): a line's kind stands for the mask of them that lie on it (bit i for the i-th
// of snes_lineEvents), kind 0 for the lines without.
struct LineKinds {
  static constexpr unsigned lineCount = 313;
  uint8_t ofLine[lineCount];
  uint8_t mask[8];
  unsigned count;
  constexpr LineKinds() : ofLine(), mask(), count(1) {
    for (unsigned v = 0; v < lineCount; v++) {
      unsigned k = 0;
      while (k < count && mask[k] != lineStarts.mask[v]) k++;
      if (k == count) mask[count++] = lineStarts.mask[v];
      ofLine[v] = static_cast<uint8_t>(k);
    }
  }
};
static constexpr LineKinds lineKinds;

// Where the clock's steps from position h stop only counting: the step there is made in
// full. Those are the events of snes_lineEvents that the clock steps (in vertical blank only
// those that lie there too) and those of the line's kind at its first positions; the timer
// IRQ is that of the quiet room; else the line's end, up to which every step counts. The
// refresh is not among them (runTimed adds its cycles before it steps), nor the picture line
// and the HDMA request (countSteps). By the line's kind, vertical blank and position: the
// next such event, or lineEndMark where only the line end follows. Found by one look-up, as
// the run's positions give branches nothing to predict.
constexpr uint16_t lineEndMark = 0xFFFF;
struct ClockStopTable {
  uint16_t next[lineKinds.count][2][snesShortLineEnd];
  constexpr ClockStopTable() : next() {
    unsigned n = sizeof(snes_lineEvents) / sizeof(snes_lineEvents[0]);
    for (unsigned k = 0; k < lineKinds.count; k++) {
      for (unsigned vblank = 0; vblank < 2; vblank++) {
        for (unsigned h = 0; h < snesShortLineEnd; h++) {
          uint16_t stop = lineEndMark;
          for (unsigned i = 0; i < n; i++) {
            const SnesLineEvent& e = snes_lineEvents[i];
            if (e.pos < h || e.pos == snesShortLineEnd) continue;
            // The steps that pass the picture line draw it, those that pass the HDMA request
            // set it (countSteps).
            if (e.pos == snesPictureLine || e.pos == snesHdmaRequest) continue;
            bool stops = e.lineCount != 0 ? (lineKinds.mask[k] >> i) & 1 : e.step && (!vblank || e.vblank);
            if (!stops) continue;
            stop = e.pos;
            break;
          }
          next[k][vblank][h] = stop;
        }
      }
    }
  }
};
static constexpr ClockStopTable clockStopTable;

// The step at `pos` made in full, or with `lineEnd` the line's end at `pos`: the line's last
// step does nothing a counted step would not (no event lies there, and the timer's
// condition stays as the quiet room has it), so it is counted with those before it and only
// the move to the next line follows.
struct ClockStop {
  unsigned pos;
  bool lineEnd;
};

static inline ClockStop clockEnd(const Snes* snes, unsigned h) {
  unsigned kind = snes->vPos < LineKinds::lineCount ? lineKinds.ofLine[snes->vPos] : 0;
  unsigned end = h < snesShortLineEnd ? clockStopTable.next[kind][snes->inVblank][h] : lineEndMark;
  bool lineEnd = end == lineEndMark;
  if (lineEnd) end = snes_lineLength(snes);
  if (snes->vIrqEnabled | snes->hIrqEnabled) [[unlikely]] {
    unsigned timer = snes_timerEnd(snes, h, end);
    lineEnd &= timer == end;
    end = timer;
  }
  return {end, lineEnd};
}

// N steps that only count, and the steps of the picture line and the HDMA request where
// they pass them: they reach nothing that the picture unit draws from, so drawing the line
// once they are counted draws the same line, and nothing looks at the request before the
// next bus cycle, so a run of steps need not stop at either.
static inline void countSteps(Snes* snes, unsigned n) {
  unsigned h = snes->hPos;
  snes_addApuSteps(snes, n);
  snes_countQuiet(snes, 2 * n);
  if (snesPictureLine - h < 2 * n) snes_pictureLine(snes);
  if (snesHdmaRequest - h < 2 * n && !snes->inVblank) snes->dma->hdmaRunRequested = true;
}

// The DRAM refresh at position 536 stretches the access that it falls into by 40 cycles.
// Between the event positions the steps only count (the same sums, in the same order, as
// step by step), so the clock makes them in one go and steps only where an event lies; a
// plain build makes every step.
static VLT_NOINLINE void runSteps(Snes* snes, int cycles) {
  int h = snes->hPos;
  // Whether the run passes the refresh depends on where it starts: no branch to predict.
  cycles += static_cast<unsigned>(snesRefresh - h) < static_cast<unsigned>(cycles) ? 40 : 0;
  unsigned steps = static_cast<unsigned>(cycles + 1) / 2;
  if (!kFastPaths) {
    for (; steps != 0; steps--) runCycle(snes);
    return;
  }
  if (steps == 0) return;
  // Each turn counts the steps up to the next event and makes the event's step in full.
  for (;;) {
    ClockStop stop = clockEnd(snes, snes->hPos);
    unsigned quiet = (stop.pos - snes->hPos) / 2;
    if (quiet >= steps + stop.lineEnd) {
      countSteps(snes, steps);
      return;
    }
    if (quiet != 0) countSteps(snes, quiet);
    if (stop.lineEnd) {
      nextLine(snes);
      steps -= quiet;
    } else {
      runCycle(snes);
      steps -= quiet + 1;
    }
    if (steps == 0) return;
  }
}

// Most runs end before the next event position of the bus's quiet room, which lies no
// further than the clock's own and at the refresh at the latest: they only count, the
// audio debt's steps at once where its range allows. Those need no saved registers.
// The master cycles from the console's position to the next event of the quiet room.
static inline unsigned roomAhead(const Snes* snes) {
  unsigned h = snes->hPos;
  return h < snesShortLineEnd ? snes_quietEnd(snes, h) - h : 0;
}

static inline void runTimed(Snes* snes, int cycles) {
  if (!kFastPaths) return runSteps(snes, cycles);
  unsigned steps = static_cast<unsigned>(cycles + 1) / 2;
  double debt;
  if (2 * steps <= roomAhead(snes) && snes_apuStepsAtOnce(snes, steps, &debt)) {
    snes->apuCatchupCycles = debt;
    snes_countQuiet(snes, 2 * steps);
    return;
  }
  runSteps(snes, cycles);
}

void snes_runCycles(Snes* snes, int cycles) {
  snes_aheadSync(snes);
  runTimed(snes, cycles);
}

unsigned snes_clockRoom(Snes* snes) {
  snes_aheadSync(snes);
  return kFastPaths ? roomAhead(snes) : 0;
}

// The debt's range of doubles is [2^e, 2^(e+1)) with spacing u = 2^(e-52). There every sum
// debt + step rounds to debt + r, r being the step rounded to a multiple of u, as long as
// the exact sum stays below 2^(e+1) (the sums end below high = 2^(e+1) - u) and the step
// does not lie halfway between two multiples, where rounding to even would alternate.
// Below 1 the step keeps bits below u and the grid is not used.
// The exponent of a positive normal double, and the power of two of a normal double's
// exponent: exact, as ilogb and ldexp are there, and without their calls.
static int exponentOf(double d) { return static_cast<int>(std::bit_cast<uint64_t>(d) >> 52) - 1023; }

static double powerOfTwo(int e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }

static SnesApuGrid apuGridFor(double debt, double step, bool pal) {
  SnesApuGrid g{};
  if (!(debt >= 1.0) || !(debt < 0x1p60)) return g;
  int e = exponentOf(debt);
  double low = powerOfTwo(e);
  double u = powerOfTwo(e - 52);
  double r = (low + step) - low;
  if (std::fabs(step - r) * 2 == u) return g;
  g.low = low;
  g.high = 2 * low - u;
  g.step = r;
  g.pal = pal;
  return g;
}

// How many of n steps from the debt the grid sums at once (at least one, which it must
// allow): the most whose sum stays below its range's top, as snes_apuStepsAtOnce tests it.
static unsigned stepsInRange(double debt, const SnesApuGrid& g, unsigned n) {
  double fit = (g.high - debt) / g.step;  // rounded: settled on the test itself below
  unsigned k = fit < n ? static_cast<unsigned>(fit) : n;
  while (k > 1 && !(debt + k * g.step < g.high)) k--;
  while (k < n && debt + (k + 1) * g.step < g.high) k++;
  return k < 1 ? 1 : k;
}

// The top of the debt's range of doubles, 1 below it (apuGridFor uses none of them there),
// and none far up.
static double rangeTop(double debt) {
  if (!(debt >= 1.0)) return 1.0;
  if (!(debt < 0x1p60)) return HUGE_VAL;
  return powerOfTwo(exponentOf(debt) + 1);
}

// The steps where snes_apuStepsAtOnce declined them. Long runs of them pass at once through
// each range that has a grid and one by one up to the next range; a few are made one by one.
void snes_addApuStepsSlowly(Snes* snes, unsigned n) {
  const bool pal = snes->palTiming;
  const double step = pal ? 2 * apuCyclesPerMasterPal : 2 * apuCyclesPerMaster;
  double debt = snes->apuCatchupCycles;
  while (n > 32) {
    SnesApuGrid g = apuGridFor(debt, step, pal);
    if (debt >= g.low && debt + g.step < g.high) {
      unsigned k = stepsInRange(debt, g, n);
      debt += k * g.step;
      n -= k;
    }
    double top = rangeTop(debt);
    while (n != 0 && debt < top) {
      debt += step;
      n--;
    }
  }
  for (; n != 0; n--) debt += step;
  snes->apuCatchupCycles = debt;
  snes->apuGrid = apuGridFor(debt, step, pal);
}

unsigned snes_syncRun(Snes* snes, bool start, int syncCycles, unsigned ahead) {
  uint64_t now = snes->cycles + ahead;
  uint64_t count;
  if (start) {
    snes->syncCycle = now;
    count = now;
  } else {
    count = now - snes->syncCycle;
  }
  // The controller's unit of 8 cycles by a mask: a division by a variable of 64 bits is
  // slow, and the start of every run of the controller takes one.
  uint64_t length = static_cast<uint64_t>(syncCycles);
  unsigned rest = static_cast<unsigned>((length & (length - 1)) == 0 ? count & (length - 1) : count % length);
  return static_cast<unsigned>(syncCycles) - rest;
}

void snes_syncCycles(Snes* snes, bool start, int syncCycles) {
  snes_aheadSync(snes);
  runTimed(snes, static_cast<int>(snes_syncRun(snes, start, syncCycles, 0)));
}

static inline int accessTime(const Snes* snes, uint32_t adr) {
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t offset = static_cast<uint16_t>(adr);
  // ROM areas: 8 cycles, 6 in banks $80-$FF once $420D selects fast ROM.
  if ((bank & 0x40) | (offset & 0x8000)) return (snes->fastMem && bank >= 0x80) ? 6 : 8;
  return snes_lowAccessTime[offset >> 8];
}

// Every other bus cycle: DMA and HDMA take the bus first, then the clock runs step by step
// where it must. Out of line (like everything that leaves the quiet case) so that the
// quiet case needs no saved registers.
static void busCycle(Snes* snes, int cycles) {
  Dma* dma = snes->dma;
  if (dma->dmaState | dma->hdmaInitRequested | dma->hdmaRunRequested) {
    dma_busCycle(dma, cycles);
  } else {
    runSteps(snes, cycles);  // its callers found no quiet room for it
  }
}

// A read through the generic decode, its value left on the open bus.
static VLT_NOINLINE uint8_t readDecoded(Snes* snes, uint32_t adr) {
  uint8_t val = snes_rread(snes, adr);
  snes->openBus = val;
  return val;
}

// A read of a page that is not work RAM or ROM throughout: work RAM and the ROM of the
// pages that mirror it unevenly without the generic decode, the rest through snes_rread.
// Leaves the value on the open bus.
static VLT_NOINLINE uint8_t readDecodedPage(Snes* snes, uint32_t adr) {
  uint8_t val;
  uint32_t index;
  if (snes_wramIndex(adr, &index)) {
    val = snes->ram[index];
  } else if (snes_romIndex(snes->cart, adr, &index)) {
    val = snes->cart->rom[index];
  } else {
    return readDecoded(snes, adr);
  }
  snes->openBus = val;
  return val;
}

// Work RAM and the ROM, the bulk of all reads, by the page's region as the CPU's read
// finds them. Leaves the value on the open bus.
static inline uint8_t readFast(Snes* snes, uint32_t adr) {
  unsigned cycles;
  const uint8_t* src = snes_regionByte(snes, adr, &cycles);
  if (src == nullptr) return readDecodedPage(snes, adr);
  uint8_t val = *src;
  snes->openBus = val;
  return val;
}

// Work RAM: no cartridge map has its RAM window there, so snes_write would only store.
static inline void writeFast(Snes* snes, uint32_t adr, uint8_t val) {
  uint32_t index;
  if (snes_wramIndex(adr, &index)) {
    snes->openBus = val;
    snes->ram[index] = val;
  } else {
    snes_write(snes, adr, val);
  }
}

// Outside the plain room: the quiet room where the line's first positions or the timer
// IRQ left none to the plain one, else the bus cycle the long way. `hdmaFree` as for
// snes_quietRoom.
static void busCycleOut(Snes* snes, int cycles, bool hdmaFree = true) {
  bool more = snes->hPos <= 16 || (snes->vIrqEnabled | snes->hIrqEnabled);
  if (!more || !snes_quietSpan(snes, static_cast<unsigned>(cycles), hdmaFree)) busCycle(snes, cycles);
}

static VLT_NOINLINE uint8_t readBusy(Snes* snes, uint32_t adr) {
  busCycleOut(snes, accessTime(snes, adr));
  return readFast(snes, adr);
}

static VLT_NOINLINE void writeBusy(Snes* snes, uint32_t adr, uint8_t val) {
  busCycleOut(snes, accessTime(snes, adr), !snes_hdmaEnableWrite(adr));
  writeFast(snes, adr, val);
}

static VLT_NOINLINE void idleBusy(Snes* snes) { busCycleOut(snes, 6); }

// A waiting (or stopped) CPU idles 6 master cycles at a time until an interrupt wakes it,
// and only an event raises one: the idle cycles that fit before the next event position
// pass in one go together with the one that reaches it, the wake-up still found at the end
// of the same idle cycle. That one finds no quiet room and no DMA or HDMA waiting (the
// cycles before it only counted), so all of them are one run of the clock. The HDMA
// request stays an event here: the run would set it on the way, and a wait that vertical
// blank ends would leave it set, where a cycle at a time had cleared it already.
// The picture line and the refresh are no events here: the run makes the picture line's
// step on its way, and lengthens the idle cycle that the refresh falls into, so the room
// for the cycles before the last one is 40 cycles shorter where it passes the refresh (or
// ends with the cycle that the refresh falls into, where that reaches the event anyway).
// Nor is the end of an ordinary line, where the next is one too: the run goes on to that
// line's first event, its timer IRQ or HDMA request, past its picture line and refresh.

// The master cycles from position h (past the line's last event) to the next line's first
// event, or 0 where the wait must stop at the line's end: the frame or vertical blank
// changes there, the next line has events of its own, or a timer IRQ may fall on its first
// position or carry over into it.
static unsigned roomPastLineEnd(const Snes* snes, unsigned h) {
  unsigned v = snes->vPos;
  unsigned next = v + 1;
  if (v == snes_lastLine(snes) || next >= LineKinds::lineCount || lineKinds.ofLine[next] != 0) return 0;
  unsigned end = snes_quietLimits.end[2][snes_lineStartsLast + 1];
  if (snes->hIrqEnabled) {
    unsigned at = timerIrqAt(snes);
    if (at >= snesShortLineEnd) return 0;
    if ((!snes->vIrqEnabled || next == snes->vTimer) && at < end) end = at;
  } else if (snes->vIrqEnabled && next == snes->vTimer) {
    return 0;
  }
  return snes_lineLength(snes) - h + end;
}

// How many lines in a row from line v on are each followed by one that begins quietly:
// an ordinary line, whose first positions hold no events (the frame's end aside).
struct QuietRuns {
  uint16_t from[LineKinds::lineCount];
  constexpr QuietRuns() : from() {
    for (unsigned v = LineKinds::lineCount; v-- > 0;) {
      bool quiet = v + 1 < LineKinds::lineCount && lineKinds.ofLine[v + 1] == 0;
      from[v] = quiet ? static_cast<uint16_t>((v + 1 < LineKinds::lineCount ? from[v + 1] : 0) + 1) : 0;
    }
  }
};
static constexpr QuietRuns quietRuns;

// The line end only moves the console's position on to the next line, which nothing a
// budget holds can see, so the budget runs on across it where the next line is an ordinary
// one of the same frame, up to that line's first event. Where that is its end too, it runs
// on across the ends of the ordinary lines after it, as far as snesBudgetLines of them. The
// timer IRQ ends it on the line it comes on: where the H timer's comes there, at its
// position, and where the V timer's line begins, at that line's end. A dot near a line's
// end raises it in that line's last steps, past the quiet room, or carries it over into
// the next line: where that is this line's dot or the next one's, the budget ends here and
// the clock's steps find it. Every line entered but
// the last passes its refresh, and the last one where its end lies past it, so the budget
// keeps 40 cycles aside for each of them, and for the first line's where the budget starts
// before it; where the cycles past the last line's refresh do not fit, the budget ends
// there. Every line entered but the last is one of the ordinary length: the short line and
// the long one are the frame's and vertical blank's last, which none is entered past.
unsigned snes_budgetAcross(const Snes* snes) {
  unsigned v = snes->vPos;
  unsigned last = snes_lastLine(snes);
  unsigned most = v < last ? std::min<unsigned>(quietRuns.from[v], last - v) : 0;
  unsigned end = snes_budgetEnds(snes)[snes_lineStartsLast + 1];
  if (snes->vIrqEnabled | snes->hIrqEnabled) [[unlikely]] {
    unsigned vTimer = snes->vTimer;
    bool next = !snes->vIrqEnabled || vTimer == v + 1;
    if (snes->hIrqEnabled && (next || vTimer == v)) {
      unsigned at = timerIrqAt(snes);
      if (at >= snesShortLineEnd) return 0;  // a dot near the line's end: left to the clock
      if (next) {
        most = std::min(most, 1u);
        end = std::min(end, at);
      }
    } else if (snes->vIrqEnabled && vTimer > v) {
      most = std::min(most, vTimer - v - 1);
    }
  }
  if (most == 0) return 0;
  unsigned h = snes->hPos;
  unsigned entered = end == snesShortLineEnd - 1 ? std::min(most, snesBudgetLines) : 1;
  unsigned toLast = snes_lineLength(snes) - h + (entered - 1) * snesLineLength;  // the last line's start
  unsigned passed = entered - 1 + (h <= snesRefresh ? 1 : 0);  // the refreshes before the last line's
  unsigned room = toLast + end - 40 * passed;
  if (end > snesRefresh) {
    unsigned before = toLast + snesRefresh - 40 * passed;
    room = room - before > 40 ? room - 40 : before;
  }
  return room;
}

// The lines the cycles reach are found first, each line's refresh adding its 40 where the
// cycles pass it, then all of them are counted at once and the lines they pass drawn. They
// come from a budget, which never runs across the frame's end nor into the V timer's line.
void snes_countAcross(Snes* snes, unsigned c) {
  unsigned h = snes->hPos;
  unsigned toEnd = snes_lineLength(snes) - h;
  if (c < toEnd) {
    snes_addApuSteps(snes, c / 2);
    snes_countQuiet(snes, c);
    if (snesPictureLine - h < c) snes_pictureLine(snes);
    return;
  }
  unsigned total = c;
  unsigned rest = c - toEnd;  // into the next line
  unsigned lines = 1;
  for (;;) {
    unsigned refresh = snesRefresh < rest ? 40 : 0;
    total += refresh;
    rest += refresh;
    if (rest < snesLineLength) break;
    rest -= snesLineLength;
    lines++;
  }
  snes_addApuSteps(snes, total / 2);
  snes_countQuiet(snes, total);
  unsigned v = snes->vPos;
  if (h <= snesPictureLine) snes_pictureLine(snes);
  for (unsigned i = 1; i <= lines; i++) {
    snes->vPos = static_cast<uint16_t>(v + i);
    if (i < lines || snesPictureLine < rest) snes_pictureLine(snes);
  }
  snes->hPos = static_cast<uint16_t>(rest);
  // With V alone the condition held on the line left, and holds on this one only where its
  // first step has been made.
  if (snes->irqCondition && rest != 0) snes_quietCondition(snes);
}

static void idleToEvent(Snes* snes) {
  if (!kFastPaths) return idleBusy(snes);  // one idle cycle at a time
  unsigned h = snes->hPos;
  unsigned room = snes_quietRoom(snes, false, snes_quietLimits.end[2]);
  unsigned toRefresh = snesRefresh - h;  // past the refresh: more than any room
  bool crossing = false;
  if (h + room == snesShortLineEnd - 1) {  // only the line's end follows
    unsigned past = roomPastLineEnd(snes, h);
    if (past != 0) {
      crossing = true;
      room = past;
      toRefresh = snes_lineLength(snes) - h + snesRefresh;  // the next line's
    }
  }
  unsigned fit = room;
  if (toRefresh < room) fit = room - toRefresh > 40 ? room - 40 : toRefresh;
  unsigned c = fit / 6 * 6;
  if (c == 0) return idleBusy(snes);
  // The run adds the refresh's cycles where it passes the refresh of its own line; the next
  // line's are added here.
  runSteps(snes, static_cast<int>(c + (crossing && toRefresh < c + 6 ? 46 : 6)));
}

// A waiting CPU that no interrupt has woken would only idle again: it does so here, until
// one wakes it or vertical blank or the frame changes, where the frame's loop may stop.
static VLT_NOINLINE void idleWaiting(Snes* snes) {
  const Cpu* cpu = snes->cpu;
  bool vblank = snes->inVblank;
  uint32_t frame = snes->frames;
  do {
    idleToEvent(snes);
  } while (cpu->waiting && !cpu->irqWanted && !cpu->nmiWanted && !cpu->resetWanted && snes->inVblank == vblank &&
           snes->frames == frame);
}

// The CPU's bus cycles to work RAM and the ROM, and its idle cycles, are made ahead of
// the console's count as the pages make them (see snes_aheadTake): most of them only take
// from the budget. Where the budget runs out they take from a new one; every other bus
// cycle, and everything else that reaches the console, first leaves it the cycles made
// ahead (snes_settle).

uint8_t snes_busRead(Snes* snes, uint32_t adr) {
  if (!snes_quietAccess(snes, adr, false)) return readBusy(snes, adr);
  return readFast(snes, adr);
}

void snes_busWrite(Snes* snes, uint32_t adr, uint8_t val) {
  if (!snes_quietAccess(snes, adr, true)) return writeBusy(snes, adr, val);
  writeFast(snes, adr, val);
}

void snes_busIdle(Snes* snes, bool waiting) {
  if (waiting) return idleWaiting(snes);
  if (!snes_quietSpan(snes, 6, true, true)) idleBusy(snes);
}

VLT_NOINLINE uint8_t snes_readAhead(Snes* snes, uint32_t adr) {
  unsigned cycles;
  const uint8_t* src = snes_regionByte(snes, adr, &cycles);
  snes_aheadSync(snes);
  if (src != nullptr) {
    snes_aheadStart(snes);
    snes_regionByte(snes, adr, &cycles);  // as long as the new budget finds it
    if (snes_aheadTake(&snes->ahead, cycles)) {
      snes->ahead.last = *src;
      return *src;
    }
    snes_aheadDrop(&snes->ahead);
  }
  return snes_busRead(snes, adr);
}

VLT_NOINLINE void snes_writeAhead(Snes* snes, uint32_t adr, uint8_t val) {
  uint32_t i;
  snes_aheadSync(snes);
  if (snes_wramIndex(adr, &i)) {
    snes_aheadStart(snes);
    if (snes_aheadWrite(snes, adr, val)) return;
    snes_aheadDrop(&snes->ahead);
  }
  snes_busWrite(snes, adr, val);
}

VLT_NOINLINE void snes_idleAhead(Snes* snes, bool waiting) {
  snes_aheadSync(snes);
  if (!waiting) {
    snes_aheadStart(snes);
    if (snes_aheadTake(&snes->ahead, 6)) return;
    snes_aheadDrop(&snes->ahead);
  }
  snes_busIdle(snes, waiting);
}

void snes_mapRegions(Snes* snes) {
  const Cart* cart = snes->cart;
  constexpr uint32_t size = 1u << snesRegionShift;
  // Mirrors of an image smaller than a page, or of one whose size is no power of two, do not
  // run on linearly through a page: their pages stay decoded.
  bool linearRom = cart->romSize >= size && (cart->romSize & (cart->romSize - 1)) == 0;
  for (uint32_t page = 0; page < snesRegionPages; page++) {
    uint32_t adr = page << snesRegionShift;
    bool rom = false, lastRom = false;
    const uint8_t* first = snes_quietByte(snes, adr, &rom);
    const uint8_t* last = snes_quietByte(snes, adr + size - 1, &lastRom);
    bool whole = first != nullptr && last == first + size - 1 && rom == lastRom && (!rom || linearRom);
    snes->regions.base[page] = whole ? first : nullptr;
    for (int fast = 0; fast < 2; fast++) {
      uint16_t cycles = rom && adr >= 0x800000 && fast ? 6 : 8;
      snes->regions.cycles[fast * snesRegionPages + page] = whole ? cycles : snesRegionDecoded;
    }
  }
}

uint8_t snes_cpuRead(void* mem, uint32_t adr) { return snes_cpuReadOn(static_cast<Snes*>(mem), adr); }

void snes_cpuWrite(void* mem, uint32_t adr, uint8_t val) { snes_cpuWriteOn(static_cast<Snes*>(mem), adr, val); }

void snes_cpuIdle(void* mem, bool waiting) { snes_cpuIdleOn(static_cast<Snes*>(mem), waiting); }

void snes_settle(Snes* snes) { snes_aheadSync(snes); }

// ---- audio catch-up ----

void snes_catchupApu(Snes* snes) {
  snes_aheadSync(snes);
  int ran = apu_runCycles(snes->apu, static_cast<int>(snes->apuCatchupCycles));
  snes->apuCatchupCycles -= ran;
}

// ---- bus decode ----

uint8_t snes_readBBus(Snes* snes, uint8_t adr) {
  if (adr < 0x40) return ppu_read(snes->ppu, adr);
  if (adr < 0x80) {
    snes_aheadSync(snes);
    int ran;
    int owed = static_cast<int>(std::floor(snes->apuCatchupCycles));
    uint8_t val = apu_runToPortRead(snes->apu, owed, adr & 3, &ran);
    snes->apuCatchupCycles -= ran;
    return val;
  }
  if (adr == 0x80) {
    uint8_t val = snes->ram[snes->ramAdr];
    snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
    return val;
  }
  return snes->openBus;
}

void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val) {
  if (adr < 0x40) {
    ppu_write(snes->ppu, adr, val);
    return;
  }
  if (adr < 0x80) {
    snes_aheadSync(snes);
    int ran = apu_runToPortWrite(snes->apu, static_cast<int>(snes->apuCatchupCycles), adr & 3, val);
    snes->apuCatchupCycles -= ran;
    return;
  }
  switch (adr) {
    case 0x80:
      snes->ram[snes->ramAdr] = val;
      snes->ramAdr = (snes->ramAdr + 1) & 0x1FFFF;
      break;
    case 0x81: snes->ramAdr = (snes->ramAdr & 0x1FF00) | val; break;
    case 0x82: snes->ramAdr = (snes->ramAdr & 0x100FF) | (val << 8); break;
    case 0x83: snes->ramAdr = (snes->ramAdr & 0x0FFFF) | ((val & 1) << 16); break;
    default: break;
  }
}

void snes_writeRamPortRun(Snes* snes, const uint8_t* src, int step, unsigned n) {
  uint32_t adr = snes->ramAdr;
  for (; n != 0; n--, src += step) {
    snes->ram[adr] = *src;
    adr = (adr + 1) & 0x1FFFF;
  }
  snes->ramAdr = adr;
}

static uint8_t readReg(Snes* snes, uint16_t adr) {
  switch (adr) {
    case 0x4210: {
      uint8_t val = static_cast<uint8_t>((snes->inNmi << 7) | (snes->openBus & 0x70) | 0x02);
      snes->inNmi = false;
      return val;
    }
    case 0x4211: {
      uint8_t val = static_cast<uint8_t>((snes->inIrq << 7) | (snes->openBus & 0x7F));
      snes->inIrq = false;
      cpu_setIrq(snes->cpu, false);
      return val;
    }
    case 0x4212: {
      bool hBlank = static_cast<uint16_t>(snes->hPos - 4) > 1091;
      return static_cast<uint8_t>((snes->inVblank << 7) | (hBlank << 6) | (snes->autoJoyTimer != 0) |
                                  (snes->openBus & 0x3E));
    }
    case 0x4213: return static_cast<uint8_t>(snes->ppuLatch << 7);
    case 0x4214: return snes->divideResult & 0xFF;
    case 0x4215: return snes->divideResult >> 8;
    case 0x4216: return snes->multiplyResult & 0xFF;
    case 0x4217: return snes->multiplyResult >> 8;
    case 0x4218: case 0x4219: case 0x421A: case 0x421B:
    case 0x421C: case 0x421D: case 0x421E: case 0x421F: {
      uint16_t word = snes->portAutoRead[(adr - 0x4218) >> 1];
      return (adr & 1) ? word >> 8 : word & 0xFF;
    }
    default: return snes->openBus;
  }
}

static void writeReg(Snes* snes, uint16_t adr, uint8_t val) {
  switch (adr) {
    case 0x4200: {
      snes->autoJoyRead = val & 1;
      if (!snes->autoJoyRead) snes->autoJoyTimer = 0;
      bool hWasOn = snes->hIrqEnabled;
      snes->hIrqEnabled = val & 0x10;
      snes->vIrqEnabled = val & 0x20;
      timerChanged(snes);
      if (!snes->hIrqEnabled && !snes->vIrqEnabled) {
        snes->inIrq = false;
        cpu_setIrq(snes->cpu, false);
      }
      // Enabling NMI inside vertical blank, before $4210 was read, requests it at once.
      if (!snes->nmiEnabled && (val & 0x80) && snes->inNmi) cpu_nmi(snes->cpu);
      snes->nmiEnabled = val & 0x80;
      // Turned on too late for the H timer's IRQ just ahead: masked until its position.
      if (snes->hIrqEnabled && !hWasOn && timerIrqDistance(snes, snes->hPos) < snesTimerEnableDelay) {
        snes->irqCondition = true;
      }
      break;
    }
    case 0x4201:
      if (!(val & 0x80) && snes->ppuLatch) ppu_read(snes->ppu, 0x37);
      snes->ppuLatch = val & 0x80;
      break;
    case 0x4202: snes->multiplyA = val; break;
    case 0x4203: snes->multiplyResult = static_cast<uint16_t>(snes->multiplyA * val); break;
    case 0x4204: snes->divideA = static_cast<uint16_t>((snes->divideA & 0xFF00) | val); break;
    case 0x4205: snes->divideA = static_cast<uint16_t>((snes->divideA & 0x00FF) | (val << 8)); break;
    case 0x4206:
      if (val == 0) {
        snes->divideResult = 0xFFFF;
        snes->multiplyResult = snes->divideA;
      } else {
        snes->divideResult = static_cast<uint16_t>(snes->divideA / val);
        snes->multiplyResult = static_cast<uint16_t>(snes->divideA % val);
      }
      break;
    case 0x4207:  // HTIME's low byte and bit 8, then VTIME's
    case 0x4208:
    case 0x4209:
    case 0x420A: {
      uint16_t* timer = adr <= 0x4208 ? &snes->hTimer : &snes->vTimer;
      *timer = static_cast<uint16_t>(adr & 1 ? (*timer & 0x100) | val : (*timer & 0x0FF) | ((val & 1) << 8));
      timerChanged(snes);
      break;
    }
    case 0x420B: dma_startDma(snes->dma, val, false); break;
    case 0x420C: dma_startDma(snes->dma, val, true); break;
    case 0x420D: snes->fastMem = val & 1; break;
    default: break;
  }
}

uint8_t snes_rread(Snes* snes, uint32_t adr) {
  snes_aheadSync(snes);
  uint8_t bank = adr >> 16;
  uint16_t offset = adr & 0xFFFF;
  if (bank == 0x7E || bank == 0x7F) return snes->ram[adr & 0x1FFFF];
  if (bank & 0x40) return cart_read(snes->cart, bank, offset);
  if (offset < 0x2000) return snes->ram[offset];
  if (offset < 0x4000) {
    if (offset >= 0x2100 && offset < 0x2200) return snes_readBBus(snes, offset & 0xFF);
  } else if (offset < 0x4400) {
    if (offset == 0x4016) return input_read(snes->input1) | (snes->openBus & 0xFC);
    if (offset == 0x4017) return input_read(snes->input2) | (snes->openBus & 0xE0) | 0x1C;
    if (offset >= 0x4200 && offset < 0x4220) return readReg(snes, offset);
    if (offset >= 0x4300 && offset < 0x4380) return dma_read(snes->dma, offset);
  }
  return cart_read(snes->cart, bank, offset);
}

uint8_t snes_read(Snes* snes, uint32_t adr) {
  snes_aheadSync(snes);
  return readFast(snes, adr);
}

void snes_write(Snes* snes, uint32_t adr, uint8_t val) {
  snes_aheadSync(snes);
  uint8_t bank = adr >> 16;
  uint16_t offset = adr & 0xFFFF;
  snes->openBus = val;
  if (bank == 0x7E || bank == 0x7F) {
    snes->ram[adr & 0x1FFFF] = val;
  } else if ((bank & 0x40) == 0) {
    if (offset < 0x2000) {
      snes->ram[offset] = val;
    } else if (offset >= 0x2100 && offset < 0x2200) {
      snes_writeBBus(snes, offset & 0xFF, val);
    } else if (offset == 0x4016) {
      input_latch(snes->input1, val & 1);
      input_latch(snes->input2, val & 1);
    } else if (offset >= 0x4200 && offset < 0x4220) {
      writeReg(snes, offset, val);
    } else if (offset >= 0x4300 && offset < 0x4380) {
      dma_write(snes->dma, offset, val);
    }
  }
  // The cartridge sees every write and keeps only what falls into its RAM window.
  cart_write(snes->cart, bank, offset, val);
}

// ---- one frame ----

void snes_runFrame(Snes* snes) {
  snes_runCpuFrame(snes);
  dma_frameDone(snes->dma);
  snes_catchupApu(snes);
}
