/*
 * Converts the DSP's 32040 Hz stereo ring to the output rate. rs_init sets the starting positions
 * and step; rs_pull counts the pairs produced since the last call, then interpolates each output
 * pair from four neighbouring samples, read through a seven-tap filter when console is set.
 * Position and fraction stay in the Resampler, so successive pulls join up.
 */
#include "audio.h"

#include "apu.h"
#include "dsp.h"
#include "snes.h"

const double zohTaps[7] = {0.005946, -0.016621, 0.074294, 0.87276, 0.074294, -0.016621, 0.005946};

namespace {

constexpr uint32_t kRingPairs = 1024;
constexpr uint32_t kMaxPending = 900;  // keeps every pair the filter needs inside the ring
constexpr double kDspRate = 32040.0;

inline double ringValue(const int16_t* buf, uint32_t slot, int ch) { return buf[(slot % kRingPairs) * 2 + ch]; }

}  // namespace

void rs_init(Resampler* rs, Snes* snes, int outRate) {
  rs->read = 5;
  rs->write = 10;
  rs->lastOffset = snes->apu->dsp->sampleOffset;
  rs->frac = 0;
  rs->step = kDspRate / outRate;
  rs->console = true;
}

double sampleAt(const Resampler* rs, const int16_t* buf, uint16_t s, int ch) {
  if (!rs->console) return ringValue(buf, s, ch);
  double v = 0;
  // Adding a whole ring before taking off 3 keeps the index from going below zero: slot 0 starts
  // at slot 1021.
  for (int i = 0; i < 7; i++) v += zohTaps[i] * ringValue(buf, (uint32_t)s + kRingPairs - 3 + i, ch);
  return v;
}

double hermite(double y0, double y1, double y2, double y3, double t) {
  double c1 = 0.5 * (y2 - y0);
  double c2 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3;
  double c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
  return ((c3 * t + c2) * t + c1) * t + y1;
}

int rs_pull(Resampler* rs, Snes* snes, double ratio, int16_t* out, int maxOut) {
  const Dsp* dsp = snes->apu->dsp;
  uint16_t off = dsp->sampleOffset;
  // The 16-bit difference survives a wrap of the offset: from 65530 to 4 it gives 10.
  rs->write += (uint16_t)(off - rs->lastOffset);
  rs->lastOffset = off;
  if (rs->write - rs->read > kMaxPending) rs->read = rs->write - kMaxPending;
  if (maxOut <= 0) return 0;
  int n = 0;
  double inc = rs->step * ratio;
  // The fourth sample is at read+2 and its filter reaches 3 further, so read+5 must already be
  // written.
  while (rs->read + 5 < rs->write) {
    uint16_t base = (uint16_t)((off - (rs->write - rs->read)) % kRingPairs);
    for (int ch = 0; ch < 2; ch++) {
      double y0 = sampleAt(rs, dsp->sampleBuffer, (uint16_t)((base + kRingPairs - 1) % kRingPairs), ch);
      double y1 = sampleAt(rs, dsp->sampleBuffer, base, ch);
      double y2 = sampleAt(rs, dsp->sampleBuffer, (uint16_t)((base + 1) % kRingPairs), ch);
      double y3 = sampleAt(rs, dsp->sampleBuffer, (uint16_t)((base + 2) % kRingPairs), ch);
      double v = hermite(y0, y1, y2, y3, rs->frac);
      out[2 * n + ch] = v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
    }
    n++;
    double t = rs->frac + inc;
    while (t >= 1) {
      t -= 1;
      rs->read++;
    }
    rs->frac = t;
    if (n == maxOut) break;
  }
  return n;
}
