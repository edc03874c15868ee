// The resampler against values worked out by hand, on an S-DSP ring filled by the test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "apu.h"
#include "dsp.h"
#include "play/audio.h"
#include "play/clock.h"
#include "snes.h"

namespace {

class Resample : public ::testing::Test {
 protected:
  std::unique_ptr<Snes> snes = std::make_unique<Snes>();
  Apu apu{};
  Dsp dsp{};
  Resampler rs{};
  int16_t out[2 * 4096];

  void SetUp() override {
    snes->apu = &apu;
    apu.dsp = &dsp;
  }
  // The S-DSP writes n pairs of this value (right channel negated).
  void produce(int n, int16_t v) {
    for (int i = 0; i < n; i++) {
      dsp.sampleBuffer[(dsp.sampleOffset % 1024) * 2] = v;
      dsp.sampleBuffer[(dsp.sampleOffset % 1024) * 2 + 1] = (int16_t)-v;
      dsp.sampleOffset++;
    }
  }
  void fillRing(int16_t v) {
    for (int i = 0; i < 2048; i++) dsp.sampleBuffer[i] = (int16_t)((i & 1) ? -v : v);
  }
};

TEST(Hermite, ByHand) {
  // c1 = 500, c2 = 1500, c3 = -1000.
  EXPECT_DOUBLE_EQ(hermite(0, 0, 1000, 1000, 0.5), 500);
  EXPECT_DOUBLE_EQ(hermite(0, 0, 1000, 1000, 0.25), 203.125);
  EXPECT_DOUBLE_EQ(hermite(10, 20, 30, 40, 0.0), 20);
  EXPECT_DOUBLE_EQ(hermite(10, 20, 30, 40, 1.0), 30);
  EXPECT_DOUBLE_EQ(hermite(10, 20, 30, 40, 0.5), 25);  // a line stays a line
}

TEST_F(Resample, NothingNewGivesNothing) {
  dsp.sampleOffset = 777;
  rs_init(&rs, snes.get(), 48000);
  EXPECT_EQ(rs.read, 5u);
  EXPECT_EQ(rs.write, 10u);
  EXPECT_DOUBLE_EQ(rs.step, 0.6675);
  EXPECT_TRUE(rs.console);
  EXPECT_EQ(rs_pull(&rs, snes.get(), 1.0, out, 4096), 0);
}

TEST_F(Resample, ConstantInput) {
  struct {
    bool filter;
    int16_t in, want;
  } cases[] = {
      {false, 1000, 1000}, {false, -32768, -32768}, {true, 10000, 9999},  // 10000 x 0.999998 = 9999.98
      {true, -10000, -9999},                                              // truncated toward zero
      {true, 32767, 32766},
  };
  for (auto& c : cases) {
    fillRing(c.in);
    dsp.sampleOffset = 0;
    rs_init(&rs, snes.get(), 48000);
    rs.console = c.filter;
    produce(534, c.in);
    int n = rs_pull(&rs, snes.get(), 1.0, out, 4096);
    EXPECT_NEAR(n, 800, 1);  // one NTSC frame at 48 kHz
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(out[2 * i], c.want) << c.in << " at " << i;
      ASSERT_EQ(out[2 * i + 1], c.filter ? -c.want : (int16_t)-c.in) << c.in << " at " << i;
    }
  }
}

TEST_F(Resample, LongPauseSkipsToTheNewest900) {
  for (int i = 0; i < 1024; i++) dsp.sampleBuffer[2 * i] = (int16_t)i;  // slot number as value
  dsp.sampleOffset = 10;
  rs_init(&rs, snes.get(), 48000);
  rs.console = false;
  dsp.sampleOffset = 2010;  // 2000 new pairs without a pull; the ring contents stay
  ASSERT_GT(rs_pull(&rs, snes.get(), 1.0, out, 1), 0);
  EXPECT_EQ(rs.write, 2010u);
  // First output at pair write - 900 = 1110, in ring slot (2010 - 900) mod 1024 = 86.
  EXPECT_EQ(out[0], 86);
}

TEST_F(Resample, OvershootIsClamped) {
  fillRing(0);
  dsp.sampleOffset = 0;
  rs_init(&rs, snes.get(), 64080);  // step 0.5: the second output lies halfway
  rs.console = false;
  // Pair 5 (the first output's point y1) is slot 5; y0 = -32768, y1 = y2 = y3 = 32767.
  for (int s = 0; s < 12; s++) {
    int16_t v = s <= 4 ? -32768 : 32767;
    dsp.sampleBuffer[2 * s] = v;
    dsp.sampleBuffer[2 * s + 1] = (int16_t)(s <= 4 ? 32767 : -32768);
  }
  dsp.sampleOffset = 12;
  rs.write = 12;  // pairs 0..11 are the slots 0..11
  rs.lastOffset = 12;
  ASSERT_GE(rs_pull(&rs, snes.get(), 1.0, out, 2), 2);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[2], 32767);   // p(0.5) = 36862.9 would wrap without the clamp
  EXPECT_EQ(out[3], -32768);  // the mirror image undershoots
}

TEST_F(Resample, OnePairAtATimeGivesTheSameStream) {
  int16_t all[2 * 4096];
  for (int i = 0; i < 2048; i++) dsp.sampleBuffer[i] = (int16_t)(i * 37 % 2001 - 1000);
  dsp.sampleOffset = 0;
  Resampler a{}, b{};
  rs_init(&a, snes.get(), 48000);
  rs_init(&b, snes.get(), 48000);
  dsp.sampleOffset = 300;
  int n = rs_pull(&a, snes.get(), 1.0, all, 4096);
  ASSERT_GT(n, 400);
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(rs_pull(&b, snes.get(), 1.0, out, 1), 1) << i;
    ASSERT_EQ(out[0], all[2 * i]) << i;
    ASSERT_EQ(out[1], all[2 * i + 1]) << i;
  }
  EXPECT_EQ(rs_pull(&b, snes.get(), 1.0, out, 1), 0);
  EXPECT_EQ(rs_pull(&b, snes.get(), 1.0, out, 0), 0);
}

// The counts of input pairs wrap after 2^32 pairs, some 37 hours of play: a resampler whose
// counts cross the wrap gives the same stream, pull for pull, as one whose counts are far from it.
TEST_F(Resample, CountsAcrossTheirWrapGiveTheSameStream) {
  for (int i = 0; i < 2048; i++) dsp.sampleBuffer[i] = (int16_t)(i * 37 % 2001 - 1000);
  dsp.sampleOffset = 0;
  Resampler a{}, b{};
  rs_init(&a, snes.get(), 48000);
  rs_init(&b, snes.get(), 48000);
  const uint32_t shift = 0u - 3000u;  // b's counts wrap within its sixth pull
  b.read += shift;
  b.write += shift;
  int16_t want[2 * 4096];
  for (int pull = 0; pull < 40; pull++) {
    produce(520 + pull % 30, (int16_t)(pull * 811 % 20000 - 10000));
    int n = rs_pull(&a, snes.get(), 1.0, want, 4096);
    ASSERT_GT(n, 700) << pull;
    ASSERT_EQ(rs_pull(&b, snes.get(), 1.0, out, 4096), n) << "pull " << pull;
    ASSERT_EQ(0, std::memcmp(out, want, (size_t)n * 4)) << "pull " << pull;
    ASSERT_EQ(b.read - a.read, shift) << "pull " << pull;
  }
  EXPECT_LT(b.write, 100000u) << "the counts crossed the wrap";
}

// The resampler in its plainest form: for every output, each of the four points of each
// channel filtered afresh from the ring, and the cubic through them worked out.
int plainPull(Resampler* rs, const Dsp& dsp, double ratio, int16_t* out, int maxOut) {
  uint16_t off = dsp.sampleOffset;
  rs->write += (uint16_t)(off - rs->lastOffset);
  rs->lastOffset = off;
  if (rs->write - rs->read > 900) rs->read = rs->write - 900;
  if (maxOut <= 0) return 0;
  auto value = [&](uint32_t slot, int ch) { return (double)dsp.sampleBuffer[slot % 1024 * 2 + ch]; };
  int n = 0;
  while (rs->read + 5 < rs->write) {
    uint32_t base = off - (rs->write - rs->read);
    for (int ch = 0; ch < 2; ch++) {
      double y[4];
      for (int p = 0; p < 4; p++) {
        uint32_t s = base + 1024 - 1 + p;
        y[p] = value(s, ch);
        if (rs->console) {
          y[p] = 0;
          for (int i = 0; i < 7; i++) y[p] += zohTaps[i] * value(s + 1024 - 3 + i, ch);
        }
      }
      double t = rs->frac;
      double c1 = 0.5 * (y[2] - y[0]);
      double c2 = y[0] - 2.5 * y[1] + 2 * y[2] - 0.5 * y[3];
      double c3 = 0.5 * (y[3] - y[0]) + 1.5 * (y[1] - y[2]);
      double v = ((c3 * t + c2) * t + c1) * t + y[1];
      out[2 * n + ch] = v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
    }
    n++;
    double t = rs->frac + rs->step * ratio;
    while (t >= 1) {
      t -= 1;
      rs->read++;
    }
    rs->frac = t;
    if (n == maxOut) break;
  }
  return n;
}

TEST_F(Resample, SameStreamAsThePlainForm) {
  // Full-scale noise (the cubic overshoots, so both clamps are taken) arriving in pieces of
  // every size up to beyond the ring, the ring's slots and the count of pairs wrapping, the
  // filter switched on and off between pulls, and pulls cut short by a small maxOut.
  struct {
    int outRate;
    double ratio;
  } cases[] = {{48000, 1.0}, {48000, 1.0 / 1.01}, {44100, 1.0 / 0.98}, {32040, 1.0}, {22050, 1.0}, {96000, 1.0}};
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (auto& c : cases) {
    for (int i = 0; i < 2048; i++) dsp.sampleBuffer[i] = (int16_t)rnd();
    dsp.sampleOffset = 65000;
    Resampler a{}, b{};
    rs_init(&a, snes.get(), c.outRate);
    rs_init(&b, snes.get(), c.outRate);
    int16_t want[2 * 4096];
    for (int pull = 0; pull < 200; pull++) {
      uint32_t r = rnd();
      int fresh = r % 8 == 0 ? (int)(r >> 3) % 1200 : 520 + (int)(r >> 3) % 30;
      for (int i = 0; i < fresh; i++) {
        dsp.sampleBuffer[dsp.sampleOffset % 1024 * 2] = (int16_t)rnd();
        dsp.sampleBuffer[dsp.sampleOffset % 1024 * 2 + 1] = (int16_t)rnd();
        dsp.sampleOffset++;
      }
      a.console = b.console = rnd() % 3 != 0;
      int maxOut = rnd() % 5 == 0 ? (int)(rnd() % 300) : 4096;
      int n = rs_pull(&a, snes.get(), c.ratio, out, maxOut);
      ASSERT_EQ(n, plainPull(&b, dsp, c.ratio, want, maxOut)) << c.outRate << " pull " << pull;
      ASSERT_EQ(0, std::memcmp(out, want, (size_t)n * 4)) << c.outRate << " pull " << pull;
      ASSERT_EQ(a.read, b.read);
      ASSERT_EQ(a.write, b.write);
      ASSERT_EQ(a.frac, b.frac);
    }
  }
}

TEST_F(Resample, FilterTapsByHand) {
  // One pair of 1000 among zeros: the filtered value at each offset is 1000 x that tap.
  fillRing(0);
  dsp.sampleBuffer[2 * 500] = 1000;
  rs.console = true;
  for (int d = -3; d <= 3; d++)
    EXPECT_NEAR(sampleAt(&rs, dsp.sampleBuffer, (uint16_t)(500 + d), 0), 1000 * zohTaps[3 - d], 1e-9) << d;
  EXPECT_DOUBLE_EQ(sampleAt(&rs, dsp.sampleBuffer, 504, 0), 0);
  // Slots wrap around the ring.
  dsp.sampleBuffer[2 * 1023] = 2000;
  EXPECT_NEAR(sampleAt(&rs, dsp.sampleBuffer, 1, 0), 2000 * zohTaps[1], 1e-9);
  rs.console = false;
  EXPECT_DOUBLE_EQ(sampleAt(&rs, dsp.sampleBuffer, 1023 + 1024, 0), 2000);
}

}  // namespace

// ---- the frame clock of play without sound ----

namespace {

// Passes of the play loop every `step` seconds for `seconds`; frames run.
int framesOver(FrameClock* c, double seconds, double step, int perPass = 4) {
  int frames = 0;
  for (double t = 0; t < seconds - 1e-9; t += step) {
    clock_advance(c, step);
    for (int i = 0; i < perPass && clock_take(c); i++) frames++;
  }
  return frames;
}

TEST(FrameClock, RateAndCatchUp) {
  // At a 144 Hz display, 600 frames take about 9.98 s.
  FrameClock c{};
  int frames = framesOver(&c, 9.98, 1.0 / 144);
  EXPECT_NEAR(frames, 600, 2);
  // At 30 passes a second the four frames of a pass keep up.
  c = {};
  EXPECT_NEAR(framesOver(&c, 10, 1.0 / 30), 601, 2);

  // A one-second stall is caught up by at most 0.1 s: six frames, four in the first pass.
  c = {};
  clock_advance(&c, 1.0);
  EXPECT_DOUBLE_EQ(c.acc, 0.1);
  int first = 0;
  for (int i = 0; i < 4 && clock_take(&c); i++) first++;
  EXPECT_EQ(first, 4);
  int rest = 0;
  while (clock_take(&c)) rest++;
  EXPECT_EQ(first + rest, 6);

  // A frame may start 2 ms early, not earlier.
  c = {kFramePeriod - 0.0021};
  EXPECT_FALSE(clock_take(&c));
  c = {kFramePeriod - 0.0019};
  EXPECT_TRUE(clock_take(&c));

  // A frame given back is owed again; a console frame spanning three video frames spends two.
  c = {};
  clock_giveBack(&c);
  EXPECT_TRUE(clock_take(&c));
  c = {0.05};
  clock_videoFrames(&c, 3);
  EXPECT_NEAR(c.acc, 0.05 - 2 / 60.0988, 1e-12);
  clock_videoFrames(&c, 1);
  EXPECT_NEAR(c.acc, 0.05 - 2 / 60.0988, 1e-12);
}

TEST(FrameClock, WaitUntilTheNextFrame) {
  // Just after a frame the next one is due a period less the early start later; the time
  // that passed since counts, beyond what the clock may owe it does not.
  FrameClock c{};
  EXPECT_DOUBLE_EQ(clock_wait(&c, 0), kFramePeriod - 0.002);
  EXPECT_DOUBLE_EQ(clock_wait(&c, 0.01), kFramePeriod - 0.012);
  EXPECT_LE(clock_wait(&c, kFramePeriod), 0);
  c = {0.1};
  EXPECT_DOUBLE_EQ(clock_wait(&c, 5.0), kFramePeriod - 0.102);
  // Sleeping for the wait and advancing by it lets exactly one frame start.
  c = {};
  clock_advance(&c, clock_wait(&c, 0));
  EXPECT_TRUE(clock_take(&c));
  EXPECT_FALSE(clock_take(&c));
}

TEST(FrameClock, BoundsAFastSoundDevice) {
  // A device that takes samples as fast as they come: the queue would run frames on every
  // pass; the clock keeps them to the console's rate, a fast sound card's 0.2 % above it.
  FrameClock c{kClockMaxOwed, kAudioClockPeriod};
  int frames = framesOver(&c, 10.0, 0.001, 4);
  EXPECT_GE(frames, 602);
  EXPECT_LE(frames, 609);  // 601 frames in 10 s at 60.1 per second, 0.2 % and what was owed at start
  // Its start owes the most the clock may owe, so that the queue fills at once: six frames.
  c = {kClockMaxOwed, kAudioClockPeriod};
  int burst = 0;
  while (clock_take(&c)) burst++;
  EXPECT_EQ(burst, 6);
}

TEST(UnderrunLog, AFewLinesASecondWithACount) {
  UnderrunLog u{};
  // The first underrun is reported at once, alone.
  EXPECT_EQ(underrun_note(&u, 3.0), 1u);
  // One every frame: the next line comes a quarter second later and counts the ones between.
  uint32_t lines = 0, reported = 1, total = 1;
  for (int f = 1; f <= 600; f++) {
    total++;
    if (uint32_t n = underrun_note(&u, 3.0 + f / 60.0)) {
      lines++;
      reported += n;
      EXPECT_GT(n, 1u);
    }
  }
  EXPECT_EQ(lines, 40u);  // ten seconds
  EXPECT_EQ(reported + u.unreported, total);
  // After a quiet while, a single underrun is a line of its own.
  u = {};
  EXPECT_EQ(underrun_note(&u, 1.0), 1u);
  EXPECT_EQ(underrun_note(&u, 1.1), 0u);
  EXPECT_EQ(underrun_note(&u, 9.0), 2u);
  EXPECT_EQ(underrun_note(&u, 20.0), 1u);
}

}  // namespace
