#pragma once
// The sound of play: the output device, and the resampling of the S-DSP's output ring to the
// device's rate: Catmull-Rom cubic interpolation, optionally after the console DAC filter. The
// resampler keeps its own read position in the ring, so it takes whatever the S-DSP wrote
// since the last pull.

#include <cstdint>

#include <SDL.h>

struct Snes;

struct Resampler {
  uint32_t read;        // input pair of the next output (second of the four points)
  uint32_t write;       // one past the newest input pair seen
  uint16_t lastOffset;  // Dsp.sampleOffset at the last pull
  double frac;          // position between read and read + 1
  double step;          // input pairs per output pair
  bool console;         // the console DAC filter is on
};

// The console DAC filter over the input pairs 3 before to 3 after a position.
extern const double zohTaps[7];

void rs_init(Resampler* rs, Snes* snes, int outRate);
// Writes up to maxOut stereo pairs into out; returns how many.
int rs_pull(Resampler* rs, Snes* snes, double ratio, int16_t* out, int maxOut);

double sampleAt(const Resampler* rs, const int16_t* buf, uint16_t s, int ch);
double hermite(double y0, double y1, double y2, double y3, double t);

// ---- the output device ----

constexpr int kAudioRate = 48000;  // asked of the device
// The sound library's start. A computer without any sound output still plays, paced by the
// frame clock: false, and one line says so.
bool audio_start();
// The output device, playing: 16-bit stereo; 0 when sound did not start (soundUp false) or no
// device opens (said in a line). *rate is the rate it plays at (kAudioRate without one).
SDL_AudioDeviceID audio_open(bool soundUp, int* rate);
