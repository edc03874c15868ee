#pragma once
// The master clock's line: where on a line its events lie, and the steps between them that
// only count, which the clock (snes.cpp) makes in one go and the quiet case of a CPU bus cycle
// (snes_bus.h) makes inline. Their out-of-line parts are the clock's and are defined with it
// in snes.cpp; nothing here looks at the bus.

#include <cstdint>

#include "snes.h"

// Forced inline: these are the fast paths of the clock and of the bus handlers, and callers
// that pass constant lengths rely on them folding away.
#if defined(__GNUC__)
#define SNES_INLINE __attribute__((always_inline)) inline
#else
#define SNES_INLINE inline
#endif

// A line's events, by their position in master cycles from the line's start.
enum SnesLinePos : uint16_t {
  snesLineStart = 0,        // frame start on line 0, vertical blank's start on lines 225 and 240
  snesHdmaSetup = 16,       // line 0: the HDMA set-up is requested
  snesPictureLine = 512,    // outside vertical blank, lines 1 on: the picture unit draws the line
  snesRefresh = 535,        // the DRAM refresh: an access that passes it takes 40 cycles more
  snesHdmaRequest = 1104,   // outside vertical blank: the line's HDMA is requested
  snesShortLineEnd = 1360,  // the end of the shortest line (see snes_lineLength)
};

// The H timer's IRQ comes 3.5 dots after its dot begins (the comparison is made once per
// dot and reaches the CPU's IRQ input some cycles later): the step at 4 * HTIME + 14 raises
// it, on the next line where that passes the line's end. It is no entry of snes_lineEvents,
// as it moves with HTIME: the quiet room and the clock's steps end there through
// snes_timerEnd.
inline constexpr unsigned snesTimerIrqDelay = 14;

// With V alone the IRQ comes 2 dots into line VTIME, one dot before an H and V one at HTIME
// 0 would: the step at this position raises it, and the condition holds from there to the
// line's end.
inline constexpr unsigned snesVTimerIrqAt = 8;

// A write to NMITIMEN that turns the H timer on reaches the comparison 2 dots later than
// one that turns it off or a write to HTIME: where it lands less than this before the H
// timer's IRQ position, that IRQ is not raised. Until the position, irqCondition holds to
// say so (as it does for a step after its edge, so that no other field is needed).
inline constexpr unsigned snesTimerEnableDelay = 8;

// The line lengths: the short NTSC line 240, the ordinary line, the long PAL line 311.
inline constexpr unsigned snesLineLength = 1364;
inline constexpr unsigned snesLongLineLength = 1368;

// The one list of a line's events, in order of position, from which the clock's steps
// (runCycle and clockEnd in snes.cpp) and the quiet room (snes_quietLimits,
// snes_lineStartEnd) are derived: the events of a moved or added position come to all of
// them. `lines` lists the lines an event lies on (none: every line); `step` tells an event
// the clock makes at a step of its own from one that lengthens the access passing it (the
// refresh); `vblank` that it lies in vertical blank too; `hdma` that it only matters while
// HDMA may run (see Dma::quietEnd). The line end is the last, at the shortest line's end:
// the clock looks at the line's length there.
struct SnesLineEvent {
  uint16_t pos;
  uint8_t lineCount;
  uint16_t lines[3];
  bool step;
  bool vblank;
  bool hdma;
};
inline constexpr SnesLineEvent snes_lineEvents[] = {
  {snesLineStart, 3, {0, 225, 240}, true, true, false},
  {snesHdmaSetup, 1, {0}, true, true, false},
  {snesPictureLine, 0, {}, true, false, false},
  {snesRefresh, 0, {}, false, true, false},
  {snesHdmaRequest, 0, {}, true, false, true},
  {snesShortLineEnd, 0, {}, true, true, false},
};

static_assert([] {
  unsigned n = sizeof(snes_lineEvents) / sizeof(snes_lineEvents[0]);
  for (unsigned i = 1; i < n; i++) {
    if (snes_lineEvents[i].pos <= snes_lineEvents[i - 1].pos) return false;
  }
  return snes_lineEvents[n - 1].pos == snesShortLineEnd;
}(), "a line's events are listed by position, the line end last");

// The last position of the events that lie on a few lines only: up to there the quiet room
// looks at the line (snes_lineStartEnd).
inline constexpr unsigned snes_lineStartsLast = [] {
  unsigned last = 0;
  for (const SnesLineEvent& e : snes_lineEvents) {
    if (e.lineCount != 0) last = e.pos;
  }
  return last;
}();

// Where a CPU bus cycle starting at a position must end at the latest for its steps to
// only count, by the events of every line; at the line end, before the shortest line's
// end. Past that a cycle never passes quietly (the table ends there). Up to the events on
// a few lines the table keeps each position to itself, and snes_quietEnd looks at the line
// there, as it does at the timer IRQ. Row bit 0 leaves out the HDMA request, for cycles
// that cannot enable HDMA while no channel has it enabled (see Dma::quietEnd); row bit 1
// the picture line and the refresh, for the budget of cycles made ahead, whose count draws
// the line and adds the refresh's cycles where it passes them (see snes_budgetRoom and
// snes_aheadFlush).
struct SnesQuietLimits {
  uint16_t end[4][snesShortLineEnd];
  constexpr SnesQuietLimits() : end() {
    for (unsigned h = 0; h < snesShortLineEnd; h++) {
      for (int row = 0; row < 4; row++) {
        unsigned e = snesShortLineEnd - 1;
        for (const SnesLineEvent& ev : snes_lineEvents) {
          if (ev.pos < h || ev.pos == snesShortLineEnd || ((row & 1) && ev.hdma)) continue;
          if ((row & 2) && (ev.pos == snesPictureLine || ev.pos == snesRefresh)) continue;
          e = ev.lineCount != 0 ? h : ev.pos;
          break;
        }
        end[row][h] = static_cast<uint16_t>(e);
      }
    }
  }
};
inline constexpr SnesQuietLimits snes_quietLimits;

// Where the events on a few lines (the line's first positions) end the room that would end
// at `end`, from position h up to snes_lineStartsLast: elsewhere those positions only count.
// Out of line, as the cold paths of the quiet case are.
unsigned snes_lineStartEnd(const Snes* snes, unsigned h, unsigned end);

// Where the timer IRQ ends the quiet room that would end at `end` (see snes_timerEnd in
// snes.cpp). Out of line, as the cold paths of the quiet case are, so that the quiet case
// needs no saved registers.
unsigned snes_timerEnd(const Snes* snes, unsigned h, unsigned end);

// Where the steps of the clock from position h (below 1360) stop only counting: h + c must
// not pass it for C master cycles to pass quietly. `ends` is a row of snes_quietLimits.
SNES_INLINE unsigned snes_quietEnd(const Snes* snes, unsigned h, const uint16_t* ends = snes_quietLimits.end[0]) {
  unsigned end = ends[h];
  if (h <= snes_lineStartsLast) [[unlikely]] end = snes_lineStartEnd(snes, h, ends[snes_lineStartsLast + 1]);
  if (snes->vIrqEnabled | snes->hIrqEnabled) [[unlikely]] end = snes_timerEnd(snes, h, end);
  return end;
}

// The audio debt grows by a double step every 2 master cycles, a rounded sum each time,
// and the sums chain every bus cycle to the next. Where the debt's range of doubles makes
// each sum add the same amount, n of them are one exact addition: true, with the new debt
// in *next. Elsewhere (below 1, at the top of a range, after a change of timing) false, and
// snes_addApuStepsSlowly makes them one by one.
SNES_INLINE bool snes_apuStepsAtOnce(const Snes* snes, unsigned n, double* next) {
  const SnesApuGrid& g = snes->apuGrid;
  double debt = snes->apuCatchupCycles;
  *next = debt + n * g.step;
  return debt >= g.low && *next < g.high && g.pal == snes->palTiming;
}

// Adds n steps of 2 master cycles to the audio debt one by one, as the clock does;
// the out-of-line part of snes_addApuSteps.
void snes_addApuStepsSlowly(Snes* snes, unsigned n);

SNES_INLINE void snes_addApuSteps(Snes* snes, unsigned n) {
  double next;
  if (snes_apuStepsAtOnce(snes, n, &next)) {
    snes->apuCatchupCycles = next;
  } else {
    snes_addApuStepsSlowly(snes, n);
  }
}

// The timer condition after quiet cycles that found it held, or the H timer's IRQ ahead
// masked (see snes.cpp).
void snes_quietCondition(Snes* snes);

// C master cycles that pass quietly, but for the audio debt: they only count. With the
// timer IRQ off the condition is false after them.
SNES_INLINE void snes_countQuiet(Snes* snes, unsigned c, bool timerOff = false) {
  snes->cycles += c;
  snes->autoJoyTimer = static_cast<uint16_t>(snes->autoJoyTimer > c ? snes->autoJoyTimer - c : 0);
  snes->hPos = static_cast<uint16_t>(snes->hPos + c);
  if (timerOff) {
    snes->irqCondition = false;
  } else if (snes->irqCondition) [[unlikely]] {
    snes_quietCondition(snes);
  }
}

// The picture line of the step at snesPictureLine, which a budget passes (see
// SnesQuietLimits): the cycles made ahead reach nothing that the picture unit draws from,
// so drawing it when they are counted draws the same line.
void snes_pictureLine(Snes* snes);

