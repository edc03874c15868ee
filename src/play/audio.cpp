#include "play/audio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "apu.h"
#include "dsp.h"
#include "platform/platform.h"
#include "snes.h"

const double zohTaps[7] = {0.005946, -0.016621, 0.074294, 0.87276, 0.074294, -0.016621, 0.005946};

namespace {

constexpr uint32_t kRingPairs = 1024;
constexpr uint32_t kMaxPending = 900;  // keeps every pair the filter needs inside the ring
constexpr double kDspRate = 32040.0;

// The input pairs from read up to write; below 0 when read has gone past write.
inline int32_t pendingPairs(uint32_t read, uint32_t write) { return (int32_t)(write - read); }
inline double ringValue(const int16_t* buf, uint32_t slot, int ch) { return buf[(slot % kRingPairs) * 2 + ch]; }

// Catmull-Rom through y1 at t = 0 and y2 at t = 1 as the coefficients of a cubic in t, for
// one channel (double) or both at once (Stereo).
template <class T>
struct Cubic {
  T c1, c2, c3, y1;
};

template <class T>
Cubic<T> catmullRom(T y0, T y1, T y2, T y3) {
  return {0.5 * (y2 - y0), y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3, 0.5 * (y3 - y0) + 1.5 * (y1 - y2), y1};
}

template <class T>
T cubicAt(const Cubic<T>& c, double t) {
  return ((c.c3 * t + c.c2) * t + c.c1) * t + c.y1;
}

// Left and right of a pair; arithmetic on it is the same double arithmetic on each.
typedef double Stereo __attribute__((vector_size(16)));

// Both channels clamped to 16 bits and truncated toward zero, into out[0] and out[1]. No
// value is ever NaN, so taking the minimum and the maximum gives what the comparisons do.
inline void store(int16_t* out, Stereo v) {
#if defined(__SSE2__)
  __m128i w = _mm_cvttpd_epi32(_mm_max_pd(_mm_min_pd(v, _mm_set1_pd(32767)), _mm_set1_pd(-32768)));
  int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(w, w));
  std::memcpy(out, &pair, sizeof pair);
#else
  for (int ch = 0; ch < 2; ch++) out[ch] = v[ch] > 32767 ? 32767 : v[ch] < -32768 ? -32768 : (int16_t)v[ch];
#endif
}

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
  for (int i = 0; i < 7; i++) v += zohTaps[i] * ringValue(buf, (uint32_t)s + kRingPairs - 3 + i, ch);
  return v;
}

double hermite(double y0, double y1, double y2, double y3, double t) { return cubicAt(catmullRom(y0, y1, y2, y3), t); }

int rs_pull(Resampler* rs, Snes* snes, double ratio, int16_t* out, int maxOut) {
  const Dsp* dsp = snes->apu->dsp;
  uint16_t off = dsp->sampleOffset;
  rs->write += (uint16_t)(off - rs->lastOffset);
  rs->lastOffset = off;
  // The counters wrap after 2^32 pairs (37 hours of play): they are compared by their
  // difference, which stays small, never by their values.
  if (pendingPairs(rs->read, rs->write) > (int32_t)kMaxPending) rs->read = rs->write - kMaxPending;
  if (maxOut <= 0 || pendingPairs(rs->read, rs->write) <= 5) return 0;

  // The pending input, from pair read - 4 (the oldest the filter takes) to write - 1, at
  // most kMaxPending + 4 pairs, is converted once and filtered once: the outputs then
  // interpolate between these points, and the cubic through four of them is worked out once
  // for all the outputs between its middle two. The sums are sampleAt's and hermite's, term
  // for term, so every value is the same double.
  const uint32_t first = rs->read - 4, count = rs->write - first;
  const uint32_t toSlot = off - rs->write;  // input pair i lies in ring slot (i + toSlot) mod 1024
  Stereo pts[kMaxPending + 4];
  for (uint32_t i = 0; i < count;) {
    uint32_t slot = (first + i + toSlot) % kRingPairs, run = std::min(count - i, kRingPairs - slot);
    const int16_t* pair = &dsp->sampleBuffer[slot * 2];
    for (uint32_t j = 0; j < run; j++, i++) pts[i] = Stereo{(double)pair[2 * j], (double)pair[2 * j + 1]};
  }
  uint32_t ptsFirst = first;  // the input pair of pts[0]
  if (rs->console) {
    // In place: the filtered pair i goes to pts[i - 3], which no later sum takes.
    for (uint32_t i = 3; i + 3 < count; i++) {
      Stereo v = {0, 0};
      for (int k = 0; k < 7; k++) v += zohTaps[k] * pts[i - 3 + k];
      pts[i - 3] = v;
    }
    ptsFirst = first + 3;
  }

  const double inc = rs->step * ratio;
  uint32_t read = rs->read;
  double frac = rs->frac;
  int n = 0;
  while (pendingPairs(read, rs->write) > 5 && n < maxOut) {
    const Stereo* y = &pts[read - 1 - ptsFirst];
    Cubic<Stereo> cubic = catmullRom(y[0], y[1], y[2], y[3]);
    for (uint32_t at = read; read == at && n < maxOut; n++) {
      Stereo v = cubicAt(cubic, frac);
      store(&out[2 * n], v);
      frac += inc;
      while (frac >= 1) {
        frac -= 1;
        read++;
      }
    }
  }
  rs->read = read;
  rs->frac = frac;
  return n;
}

// The sound library's own complaints about a missing device are kept out of the output: one
// line of ours says it.
bool audio_start() {
  platform_quiet_stderr(1);
  bool soundUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  platform_quiet_stderr(0);
  if (!soundUp) std::printf("no sound: %s\n", SDL_GetError());
  return soundUp;
}

SDL_AudioDeviceID audio_open(bool soundUp, int* rate) {
  SDL_AudioSpec want{}, have{};
  want.freq = kAudioRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  platform_quiet_stderr(1);
  SDL_AudioDeviceID audio = soundUp ? SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
  if (soundUp && !audio) std::printf("no sound: %s\n", SDL_GetError());
  platform_quiet_stderr(0);
  if (audio) SDL_PauseAudioDevice(audio, 0);
  *rate = audio ? have.freq : kAudioRate;
  return audio;
}
