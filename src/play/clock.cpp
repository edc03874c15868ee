/*
 * Keeps elapsed time as a capped balance that frames are paid from, and gathers underruns into
 * spaced-out counts.
 */
#include "play/clock.h"

namespace {
constexpr double kEarlyStart = 0.002;
}

void clock_advance(FrameClock* c, double seconds) {
  c->acc += seconds;
  if (c->acc > kClockMaxOwed) c->acc = kClockMaxOwed;
}

bool clock_take(FrameClock* c) {
  if (c->acc < c->period - kEarlyStart) return false;
  // An early start leaves a debt, 0.015 owed becoming about -0.0016, so the average rate holds.
  c->acc -= c->period;
  return true;
}

void clock_giveBack(FrameClock* c) { c->acc += c->period; }

void clock_videoFrames(FrameClock* c, uint32_t d) {
  // Unsigned d - 1 would wrap at 0.
  if (d > 1) c->acc -= (d - 1) * c->period;
}

double clock_wait(const FrameClock* c, double seconds) {
  double owed = c->acc + seconds;
  if (owed > kClockMaxOwed) owed = kClockMaxOwed;
  return c->period - kEarlyStart - owed;
}

// ---- audio underrun reports ----

uint32_t underrun_note(UnderrunLog* u, double now) {
  u->unreported++;
  // The first underrun is reported at once.
  if (u->any && now - u->lastLine < kUnderrunLineGap) return 0;
  uint32_t n = u->unreported;
  u->any = true;
  u->lastLine = now;
  u->unreported = 0;
  return n;
}
