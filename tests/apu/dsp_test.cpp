// The S-DSP on the audio unit's RAM, driven by register writes and single samples. Expected
// values are worked by hand from the hardware formulas.
//
// Each sample here runs the S-DSP 32 clocks on from just before it reads KON (the clock 28
// before it reads MVOLL): a sample's registers written before it count for it, but for PMON,
// NON, EON, ESA, EDL and voice 0's pitch, read earlier, which count for the sample after.
// The sample's right echo word is written, and the echo index moved, at the start of the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "apu.h"
#include "dsp.h"
#include "snes.h"

namespace {

class DspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init(nullptr);
    dsp = apu->dsp;
    reset();
  }
  void TearDown() override { apu_free(apu); }
  void reset() {
    apu_reset(apu);
    apu->cycles = kSampleStart;
    dsp_catchUp(dsp, apu->cycles);
  }
  void w(uint8_t reg, uint8_t val) { dsp_write(dsp, reg, val); }
  static void sampleOf(Apu* a) {
    a->cycles += 32;
    dsp_catchUp(a->dsp, a->cycles);
  }
  void sample() { sampleOf(apu); }
  void run(int samples) {
    for (int i = 0; i < samples; i++) sample();
  }
  // Just before the S-DSP reads KON for sample 2 (clock 28 before its MVOLL read at 32 * 2 +
  // 34 from power-on), an even sample like the first.
  static constexpr uint32_t kSampleStart = 32 * 2 + 34 - 28;
  int16_t lastL() const { return dsp->sampleBuffer[((dsp->sampleOffset - 1) & 1023) * 2]; }
  // Voice 0 playing one looping block of `header`, data bytes all `fill`: directory at
  // $0200, block at $0300, pitch $1000 (one sample per output sample), full direct gain;
  // ADSR1 left as reset made it unless `writeAdsr1`.
  void setUpVoice(uint8_t header, uint8_t fill, bool writeAdsr1 = true) {
    apu->ram[0x0200] = 0x00;
    apu->ram[0x0201] = 0x03;
    apu->ram[0x0202] = 0x00;
    apu->ram[0x0203] = 0x03;
    apu->ram[0x0300] = header;
    for (int i = 1; i < 9; i++) apu->ram[0x0300 + i] = fill;
    w(0x5D, 0x02);  // DIR
    w(0x04, 0x00);  // SRCN
    w(0x02, 0x00);
    w(0x03, 0x10);  // pitch $1000
    if (writeAdsr1) w(0x05, 0x00);  // GAIN mode
    w(0x07, 0x7F);  // direct gain $7F * 16 = 2032
    w(0x00, 127);
    w(0x01, 127);
    w(0x0C, 127);
    w(0x1C, 127);
    w(0x6D, 0x80);  // echo buffer well away from the sample
    w(0x6C, 0x20);  // unmute, out of reset, echo writes off
  }
  Apu* apu;
  Dsp* dsp;
};

TEST_F(DspTest, AfterResetMutedAndEchoWritesOff) {
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFF);
  for (int i = 0; i < 0x10000; i++) apu->ram[i] = 0x11;
  w(0x0C, 127);
  w(0x2C, 127);
  w(0x0F + 0x70, 127);  // C7
  run(64);
  EXPECT_EQ(apu->ram[0x0000], 0x11);  // echo buffer at $0000 untouched
  for (int i = 0; i < 64; i++) EXPECT_EQ(dsp->sampleBuffer[2 * i], 0) << i;
  w(0x7C, 0x12);  // any write clears ENDX
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x00);
}

// Four decoded samples from the bytes $18 $7F (nibbles 1, -8, 7, -1) or $00 $00, with the two
// previous samples already in the ring (stored doubled).
struct BrrCase {
  const char* name;
  uint8_t header;
  uint8_t byte0, byte1;
  int16_t prev1, prev2;  // decodeBuffer[o-1], [o-2] as stored
  int16_t out[4];        // stored (doubled) results
};

TEST_F(DspTest, BrrFiltersAndShifts) {
  const BrrCase cases[] = {
      {"shift 0", 0x00, 0x18, 0x7F, 0, 0, {0, -8, 6, -2}},
      {"shift 4", 0x40, 0x18, 0x7F, 0, 0, {16, -128, 112, -16}},
      {"shift 12", 0xC0, 0x18, 0x7F, 0, 0, {4096, -32768, 28672, -4096}},
      // Out-of-range shifts give 0 for nibbles 0-7 and -2048 (stored -4096) for 8-15.
      {"shift 13", 0xD0, 0x18, 0x7F, 0, 0, {0, -4096, 0, -4096}},
      {"shift 15", 0xF0, 0x18, 0x7F, 0, 0, {0, -4096, 0, -4096}},
      {"filter 1", 0x04, 0x00, 0x00, 1000, 0, {936, 876, 820, 768}},
      {"filter 2", 0x08, 0x00, 0x00, 1000, 800, {1156, 1264, 1324, 1336}},
      {"filter 3", 0x0C, 0x00, 0x00, 1000, 800, {1146, 1244, 1302, 1326}},
      // 14336 + 16383 - 1024 = 29695: in range, but doubled it wraps to -6146.
      {"filter 1 wraps when doubled", 0xC4, 0x70, 0x00, 32766, 0, {-6146, -5762, -5402, -5066}},
      // 14336 + 32766 - 1536 clamps to 32767, stored as -2.
      {"filter 2 clamps", 0xC8, 0x77, 0x77, 32766, 0, {-2, -2052, 24760, -2}},
  };
  for (const BrrCase& c : cases) {
    for (int o : {0, 4, 8}) {
      DspChannel* ch = &dsp->channel[2];
      std::memset(ch->decodeBuffer, 0, sizeof ch->decodeBuffer);
      ch->decodeBuffer[(o + 11) % 12] = c.prev1;
      ch->decodeBuffer[(o + 10) % 12] = c.prev2;
      ch->bufferOffset = o;
      ch->brrHeader = c.header;
      ch->decodeOffset = 0x0400;
      ch->blockOffset = 3;
      apu->ram[0x0403] = c.byte0;
      apu->ram[0x0404] = c.byte1;
      dsp_decodeBrr(dsp, 2, 0x1000);
      for (int n = 0; n < 4; n++) EXPECT_EQ(ch->decodeBuffer[o + n], c.out[n]) << c.name << " sample " << n;
      EXPECT_EQ(ch->bufferOffset, o == 8 ? 0 : o + 4);
      EXPECT_EQ(ch->blockOffset, 5);
    }
  }
}

TEST_F(DspTest, BrrBlockEnd) {
  DspChannel* ch = &dsp->channel[3];
  w(0x7C, 0);
  // Last byte pair of a block without the end flag: on to the next block.
  ch->brrHeader = 0x00;
  ch->decodeOffset = 0x0400;
  ch->blockOffset = 7;
  dsp_decodeBrr(dsp, 3, 0x1000);
  EXPECT_EQ(ch->decodeOffset, 0x0409);
  EXPECT_EQ(ch->blockOffset, 1);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x00);
  // With the end flag: to the restart address, and the voice's ENDX bit is set.
  ch->brrHeader = 0x03;
  ch->blockOffset = 7;
  dsp_decodeBrr(dsp, 3, 0x1000);
  EXPECT_EQ(ch->decodeOffset, 0x1000);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x08);
}

// Key-on on an even sample: taken at sample 0, restart at 1, three decodes at 2-4, the
// envelope starts at 5 and the voice is heard from sample 6.
TEST_F(DspTest, KeyOnTimelineAndFirstSample) {
  setUpVoice(0xC3, 0x77);  // shift 12, loop + end; every nibble 7: stored 28672
  ASSERT_TRUE(dsp->evenCycle);
  w(0x4C, 0x01);
  std::vector<int16_t> out;
  for (int i = 0; i < 8; i++) {
    sample();
    out.push_back(lastL());
  }
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], 0) << i;
  // Gaussian at fraction 0: (370 + 1305 + 374) * 28672 >> 11 = 28686; times gain 2032 >> 11
  // = 28460; voice volume 127 >> 7 = 28237; master volume 127 >> 7 = 28016.
  EXPECT_EQ(out[6], 28016);
  EXPECT_EQ(dsp->channel[0].decodeBuffer[0], 28672);
  EXPECT_EQ(dsp_read(dsp, 0x08), 2032 >> 4);  // ENVX
  EXPECT_EQ(dsp_read(dsp, 0x09), static_cast<uint8_t>(28460 >> 8));  // OUTX
}

// After reset ADSR1 reads 0, whose ADSR bit is clear: a program that writes only GAIN hears
// its voice at that gain.
TEST_F(DspTest, OnlyGainWrittenAfterResetIsHeard) {
  setUpVoice(0xC3, 0x77, false);
  w(0x4C, 0x01);
  run(7);
  EXPECT_EQ(lastL(), 28016);
  EXPECT_EQ(dsp_read(dsp, 0x08), 2032 >> 4);  // ENVX
}

TEST_F(DspTest, KeyOnOnAnOddSampleWaitsOneMore) {
  setUpVoice(0xC3, 0x77);
  run(1);
  ASSERT_FALSE(dsp->evenCycle);
  w(0x4C, 0x01);
  for (int i = 0; i < 7; i++) {
    sample();
    EXPECT_EQ(lastL(), 0) << i;
  }
  sample();
  EXPECT_EQ(lastL(), 28016);
}

TEST_F(DspTest, KeyOnWithdrawnBeforeItIsTaken) {
  setUpVoice(0xC3, 0x77);
  run(1);
  w(0x4C, 0x01);
  w(0x4C, 0x00);
  run(12);
  EXPECT_EQ(dsp->channel[0].startDelay, 0);
  EXPECT_EQ(lastL(), 0);
}

TEST_F(DspTest, EndWithoutLoopSilencesTheVoice) {
  setUpVoice(0xC1, 0x77);  // end flag, no loop flag
  w(0x4C, 0x01);
  run(12);  // past the block's last byte pair at sample 10
  EXPECT_EQ(dsp->channel[0].adsrState, 3);
  EXPECT_EQ(dsp->channel[0].gain, 0);
  EXPECT_EQ(lastL(), 0);
  EXPECT_EQ(dsp_read(dsp, 0x7C) & 1, 1);
}

TEST_F(DspTest, KeyOffReleasesBySteps) {
  setUpVoice(0xC3, 0x77);
  w(0x4C, 0x01);
  run(10);
  ASSERT_EQ(dsp->channel[0].gain, 2032);
  w(0x4C, 0x00);
  w(0x5C, 0x01);
  if (!dsp->evenCycle) run(1);
  run(1);
  EXPECT_EQ(dsp->channel[0].adsrState, 3);
  EXPECT_EQ(dsp->channel[0].gain, 2032 - 8);
  run(10);
  EXPECT_EQ(dsp->channel[0].gain, 2032 - 88);
}

// A voice released to silence still walks its sample at its pitch: its blocks end (ENDX)
// on time, its envelope registers read 0, and a key-on starts it again as from rest.
TEST_F(DspTest, SilentVoiceGoesOnThroughItsSample) {
  setUpVoice(0xC3, 0x77);
  w(0x4C, 0x01);
  run(10);
  w(0x4C, 0x00);
  w(0x5C, 0x01);
  run(2032 / 8 + 2);
  DspChannel* ch = &dsp->channel[0];
  ASSERT_EQ(ch->gain, 0);
  w(0x7C, 0);
  // Pitch $1000 takes one BRR sample a sample: the 16-sample block ends once in 16.
  int ends = 0;
  for (int i = 0; i < 64; i++) {
    sample();
    if (dsp_read(dsp, 0x7C) & 1) {
      ends++;
      w(0x7C, 0);
    }
    EXPECT_EQ(dsp_read(dsp, 0x08), 0);
    EXPECT_EQ(dsp_read(dsp, 0x09), 0);
    EXPECT_EQ(lastL(), 0);
  }
  EXPECT_EQ(ends, 4);
  EXPECT_EQ(ch->preclampGain, 0xFFF8);  // the last release step: 0 - 8, before the clamp
  // Keyed on at a sample that takes no block: heard 6 samples on, as from rest.
  w(0x5C, 0x00);
  while (!dsp->evenCycle || ch->pitchCounter > 0x3FFF) run(1);
  w(0x4C, 0x01);
  run(6);
  sample();
  EXPECT_EQ(lastL(), 28016);  // as in KeyOnTimelineAndFirstSample
}

// Voices that stay silent sample after sample still answer every register write and leave
// the silent path when their counter calls for a block.
TEST_F(DspTest, SilentVoicesAnswerWritesAndCounters) {
  run(4);  // every voice released to silence by the reset flag
  w(0x38, 0x55);  // ENVX and OUTX of voice 3: the next sample writes them over
  w(0x59, 0x66);
  run(1);
  EXPECT_EQ(dsp_read(dsp, 0x38), 0);
  EXPECT_EQ(dsp_read(dsp, 0x59), 0);
  // At pitch 0 the counter stays, but the header is still read from RAM each sample: the one
  // there at the last sample, whatever is written after it.
  dsp_settle(dsp);
  apu->ram[dsp->channel[6].decodeOffset] = 0x42;
  run(1);
  apu_write(apu, dsp->channel[6].decodeOffset, 0x43);
  dsp_settle(dsp);
  EXPECT_EQ(dsp->channel[6].brrHeader, 0x42);
  EXPECT_EQ(dsp->channel[6].pitchCounter, 0);
  // So too when the echo unit writes over it after the voices' turns.
  ASSERT_EQ(dsp->channel[6].decodeOffset, 0);  // never keyed on
  w(0x6D, 0x00);  // ESA $00, EDL 0: every sample's slot at $0000
  w(0x6C, 0xC0);  // echo writes on, still in reset: the slot is written with zeros
  run(2);
  dsp_settle(dsp);
  apu->ram[0] = 0x42;
  run(1);
  EXPECT_EQ(apu->ram[0], 0);
  dsp_settle(dsp);
  EXPECT_EQ(dsp->channel[6].brrHeader, 0x42);
  w(0x6C, 0xE0);
  run(1);
  w(0x43, 0x10);  // pitch $1000 for voice 4: four samples to the first block
  DspChannel* ch = &dsp->channel[4];
  run(4);
  ASSERT_EQ(ch->pitchCounter, 0x4000);
  run(1);
  EXPECT_EQ(ch->pitchCounter, 0x1000);  // the block taken, the whole part dropped
  run(3);
  EXPECT_EQ(ch->pitchCounter, 0x4000);
  w(0x6C, 0x20);  // out of reset: a key-on on a silent voice is heard as from rest
  setUpVoice(0xC3, 0x77);
  run(8);
  w(0x4C, 0x01);
  run(10);
  EXPECT_NE(lastL(), 0);
}

TEST_F(DspTest, FlagResetSilencesEveryVoice) {
  setUpVoice(0xC3, 0x77);
  w(0x4C, 0x01);
  run(10);
  ASSERT_NE(lastL(), 0);
  w(0x6C, 0xA0);
  // FLG is read after the voices' turns: the next sample's voices are reset, and heard for
  // that sample with the envelope they had.
  run(2);
  EXPECT_EQ(dsp->channel[0].gain, 0);
  EXPECT_NE(lastL(), 0);
  run(1);
  EXPECT_EQ(lastL(), 0);
}

// A voice past its key-on, with the envelope fields set directly.
class EnvelopeTest : public DspTest {
 protected:
  DspChannel* voice() { return &dsp->channel[1]; }
  void SetUp() override {
    DspTest::SetUp();
    outOfReset();
  }
  // FLG is read after the voices' turns: out of reset from the next sample's voices on.
  void outOfReset() {
    w(0x6C, 0x20);
    w(0x15, 0x00);  // GAIN mode unless a test writes ADSR1
    run(1);
  }
};

TEST_F(EnvelopeTest, AttackAtRate31ReachesFullInTwoSamples) {
  w(0x15, 0x8F);  // ADSR, attack 15 (rate 31), decay 0 (rate 16)
  w(0x16, 0xE0);  // sustain level 7, sustain rate 0
  voice()->adsrState = 0;
  run(1);
  EXPECT_EQ(voice()->gain, 1024);
  run(1);
  EXPECT_EQ(voice()->gain, 2047);
  EXPECT_EQ(voice()->adsrState, 1);
  EXPECT_EQ(voice()->preclampGain, 2048);
}

TEST_F(EnvelopeTest, ExponentialDecayAndSustainLevel) {
  w(0x15, 0xF0);  // ADSR, decay 7: rate 30 (every 2 samples)
  w(0x16, 0xE0);  // sustain level 7
  voice()->gain = 2047;
  // 2047 - ((2046 >> 8) + 1) = 2039; its level 7 equals the sustain level. The state turns
  // to sustain at once, the step comes on a sample the rate fires.
  for (int i = 0; i < 2 && voice()->gain == 2047; i++) {
    voice()->adsrState = 1;
    run(1);
  }
  EXPECT_EQ(voice()->gain, 2039);
  EXPECT_EQ(voice()->adsrState, 2);
}

// Sustain at rate 31 steps every sample. An envelope above 2047 comes only from a state image
// or a peer: its step is clamped like any other.
TEST_F(EnvelopeTest, SustainStepsAndTheirClamp) {
  struct Case {
    uint16_t from, preclamp, to;
  };
  const Case cases[] = {
      {1000, 996, 996},        // 1000 - (999 >> 8) - 1
      {1, 0, 0},               // the last step down
      {0, 0, 0},               // stays at 0
      {0xFFFF, 0xFEFF, 2047},  // out of range: clamped
  };
  w(0x15, 0x80);  // ADSR
  w(0x16, 0xFF);  // sustain level 7, sustain rate 31
  for (const Case& c : cases) {
    voice()->adsrState = 2;
    voice()->gain = c.from;
    sample();
    EXPECT_EQ(voice()->preclampGain, c.preclamp) << "from " << c.from;
    EXPECT_EQ(voice()->gain, c.to) << "from " << c.from;
    EXPECT_EQ(voice()->adsrState, 2) << "from " << c.from;
  }
}

TEST_F(EnvelopeTest, StepsComeOncePerRatePeriod) {
  const int rates[] = {1, 2, 3, 4, 10, 17, 23, 28, 30, 31};
  for (int rate : rates) {
    static const int period[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                   192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                   16,  12,   10,   8,    6,    5,   4,   3,   2,   1};
    reset();
    outOfReset();
    w(0x17, 0xC0 | rate);  // GAIN linear increase
    voice()->adsrState = 1;
    voice()->gain = 0;
    dsp->counter = period[rate];  // the counter wraps between the first and the third step
    std::vector<int> steps;
    for (int s = 0; s < 3 * period[rate] + 1 && steps.size() < 3; s++) {
      uint16_t before = voice()->gain;
      sample();
      if (voice()->gain != before) {
        EXPECT_EQ(voice()->gain, before + 32) << "rate " << rate;
        steps.push_back(s);
      }
    }
    ASSERT_EQ(steps.size(), 3u) << "rate " << rate;
    EXPECT_EQ(steps[1] - steps[0], period[rate]) << "rate " << rate;
    EXPECT_EQ(steps[2] - steps[1], period[rate]) << "rate " << rate;
  }
}

TEST_F(EnvelopeTest, GainModes) {
  struct Case {
    uint8_t gain;
    uint16_t from, preclamp, to;
  };
  const Case cases[] = {
      {0x40, 0, 0, 0x400},      // direct
      {0x9F, 100, 100, 68},     // linear decrease
      {0x9F, 10, 10, 0},        // ... clamped at 0
      {0xBF, 1000, 1000, 996},  // exponential: 1000 - (999 >> 8) - 1
      {0xDF, 2040, 2040, 2047}, // linear increase, clamped
      {0xFF, 100, 0x5FF, 132},  // bent line below $600
      {0xFF, 100, 0x600, 108},  // bent line from $600: follows preclampGain, not gain
  };
  for (const Case& c : cases) {
    w(0x17, c.gain);
    voice()->adsrState = 1;
    voice()->gain = c.from;
    voice()->preclampGain = c.preclamp;
    sample();
    EXPECT_EQ(voice()->gain, c.to) << std::hex << int(c.gain) << " from " << std::dec << c.from;
  }
}

TEST_F(DspTest, NoiseVoice) {
  setUpVoice(0xC3, 0x00);
  w(0x3D, 0x01);  // NON
  w(0x6C, 0x20 | 0x1F);  // noise every sample
  w(0x4C, 0x01);
  run(6);
  // Noise state after 6 steps from $4000: a single bit shifted right 6 times, $0100; the
  // voice hears it one sample late (the state before this sample's step).
  EXPECT_EQ(dsp->noiseSample, 0x0100);
  sample();
  // s = $0100 * 2 = 512; 512 * 2032 >> 11 = 508; * 127 >> 7 = 504; * 127 >> 7 = 500.
  EXPECT_EQ(dsp->channel[0].sampleOut, 508);
  EXPECT_EQ(lastL(), 500);
  run(7);  // the bit reaches bit 1 after 13 steps; the 14th feeds bit 14 back in
  EXPECT_EQ(dsp->noiseSample, 0x4001);
}

TEST_F(DspTest, PitchModulationFromThePreviousVoice) {
  setUpVoice(0xC3, 0x77);
  w(0x14, 0x00);  // voice 1 on the same sample
  w(0x12, 0x00);
  w(0x13, 0x10);
  w(0x17, 0x7F);
  w(0x2D, 0x02);  // PMON voice 1
  w(0x4C, 0x03);
  run(7);
  ASSERT_EQ(dsp->channel[0].sampleOut, 28460);
  uint16_t before = dsp->channel[1].pitchCounter;
  sample();
  // p = $1000 + ((28460 >> 5) * $1000 >> 10) = 4096 + 3556.
  EXPECT_EQ(dsp->channel[1].pitchCounter, (before & 0x3FFF) + 7652);
}

TEST_F(DspTest, EchoFirFeedbackAndVolumes) {
  w(0x6C, 0x00);  // echo writes on
  w(0x6D, 0x40);  // ESA $4000
  w(0x7D, 0x00);  // EDL 0: one 4-byte frame
  w(0x7F, 64);    // C7 = 64: the newest history entry at unity
  w(0x0D, 64);    // EFB 1/2
  w(0x2C, 127);   // EVOLL
  run(1);         // ESA and EDL count from the sample after
  apu->ram[0x4000] = 0x00;
  apu->ram[0x4001] = 0x10;  // 4096: history 2048, f = 2048
  apu->ram[0x4004] = 0x99;
  run(1);
  EXPECT_EQ(lastL(), 127 * 2048 >> 7);  // 2032
  // Written back: 0 + (2048 * 64 >> 7) = 1024.
  EXPECT_EQ(apu->ram[0x4000], 0x00);
  EXPECT_EQ(apu->ram[0x4001], 0x04);
  EXPECT_EQ(apu->ram[0x4004], 0x99);
  EXPECT_EQ(dsp->echoBufferIndex, 0);
  run(1);  // EDL 0 reads the same frame again
  EXPECT_EQ(dsp->firBufferL[dsp->firBufferIndex], 512);
}

TEST_F(DspTest, FirWeightsOldestFirst) {
  w(0x6D, 0x40);
  w(0x7D, 0x00);
  w(0x2C, 127);
  w(0x0F, 64);  // C0 = 64: only the oldest entry counts
  w(0x6C, 0x20);
  run(1);
  apu->ram[0x4001] = 0x10;  // 4096 once
  run(1);
  apu->ram[0x4001] = 0x00;
  for (int i = 0; i < 6; i++) {
    run(1);
    EXPECT_EQ(lastL(), 0) << i;
  }
  run(1);  // now the 4096 is the oldest of the eight
  EXPECT_EQ(lastL(), 2032);
  run(1);
  EXPECT_EQ(lastL(), 0);
}

TEST_F(DspTest, EchoBufferWrapsAndDelayChangesAtIndexZero) {
  w(0x6C, 0x00);
  w(0x6D, 0xFF);  // ESA $FF00: the buffer wraps around the 16-bit address space
  w(0x7D, 0x01);  // 2048 bytes: 512 frames
  w(0x7F, 64);
  w(0x0D, 127);
  for (int i = 0; i < 0x10000; i++) apu->ram[i] = 0;
  run(1);
  EXPECT_EQ(dsp->echoLength, 0);  // moved to the next slot with the EDL read before the write
  run(1);
  EXPECT_EQ(dsp->echoLength, 2048);
  w(0x7D, 0x02);  // takes effect when the index is next 0
  run(511);
  EXPECT_EQ(dsp->echoBufferIndex, 0);
  EXPECT_EQ(dsp->echoLength, 2048);
  run(1);
  EXPECT_EQ(dsp->echoLength, 4096);
  // Frame 64 lies at $FF00 + 256 = $0000.
  apu->ram[0x0000] = 0x00;
  apu->ram[0x0001] = 0x20;  // 8192: history 4096, f 4096, feedback 4096 * 127 >> 7 = 4064
  run(63);
  EXPECT_EQ(dsp->echoBufferIndex, 256);
  run(1);
  EXPECT_EQ(apu->ram[0x0000] | apu->ram[0x0001] << 8, 4064);
}

// A loaded image may leave the index anywhere: a frame at $FFFE has its right word at $0000,
// read sample by sample as in a catch-up over whole samples (a filter tap keeps those off the
// silent path).
TEST_F(DspTest, EchoFrameAtTheTopOfRamWraps) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole samples" : "sample by sample");
    reset();
    w(0x6D, 0xFF);
    w(0x7D, 0x01);
    w(0x0F, 0x01);
    run(2);
    dsp->echoBufferIndex = 0xFA;  // the next sample's slot is 4 on
    apu->ram[0xFFFE] = 0x00;
    apu->ram[0xFFFF] = 0x10;  // 4096: history 2048
    apu->ram[0x0000] = 0x00;
    apu->ram[0x0001] = 0xE0;  // -8192: history -4096
    if (whole) {
      apu->cycles += 64;  // the rest of this sample, a whole one and the start of the next
      dsp_catchUp(dsp, apu->cycles);
    } else {
      run(1);
    }
    int j = 0;
    while (j < 8 && dsp->firBufferL[j] != 2048) j++;
    ASSERT_LT(j, 8);
    EXPECT_EQ(dsp->firBufferR[j], -4096);
    if (!whole) {
      EXPECT_EQ(j, dsp->firBufferIndex);
    }
  }
}

TEST_F(DspTest, GetSamplesStretchesTheLastFrame) {
  for (int i = 0; i < 1024; i++) {
    dsp->sampleBuffer[2 * i] = i;
    dsp->sampleBuffer[2 * i + 1] = -i;
  }
  dsp->sampleOffset = 1000;
  std::vector<int16_t> out(1600);
  dsp_getSamples(dsp, out.data(), 800);
  EXPECT_EQ(out[0], 1000 - 534);
  EXPECT_EQ(out[1], -(1000 - 534));
  EXPECT_EQ(out[2 * 799], 999);
  std::vector<int> seen(1024);
  for (int i = 0; i < 800; i++) {
    seen[out[2 * i]]++;
    if (i > 0) {
      EXPECT_GE(out[2 * i], out[2 * i - 2]);
    }
  }
  for (int s = 466; s < 1000; s++) {
    EXPECT_GE(seen[s], 1) << s;
    EXPECT_LE(seen[s], 2) << s;
  }
  // Before the ring has filled, the positions wrap around its end.
  dsp->sampleOffset = 100;
  dsp_getSamples(dsp, out.data(), 534);
  EXPECT_EQ(out[0], 1024 - 434);
  EXPECT_EQ(out[2 * 533], 99);
  // Nothing is written when no pairs are asked.
  out[0] = 12345;
  dsp_getSamples(dsp, out.data(), 0);
  EXPECT_EQ(out[0], 12345);
}

TEST_F(DspTest, GetSamplesOnPalUsesItsLongerFrame) {
  Snes* snes = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  snes->palTiming = true;
  apu->snes = snes;
  for (int i = 0; i < 1024; i++) dsp->sampleBuffer[2 * i] = i;
  dsp->sampleOffset = 1000;
  std::vector<int16_t> out(2 * 641);
  dsp_getSamples(dsp, out.data(), 641);
  for (int i = 0; i < 641; i++) EXPECT_EQ(out[2 * i], 1000 - 641 + i);
  apu->snes = nullptr;
  std::free(snes);
}

TEST_F(DspTest, StateImageRoundTrip) {
  setUpVoice(0xC3, 0x77);
  w(0x4C, 0x01);
  w(0x1F, 0x80);
  run(20);
  StateHandler* sh = sh_init(true, nullptr, 0);
  dsp_handleState(dsp, sh);
  ASSERT_EQ(sh->offset, 697);
  EXPECT_EQ(sh->data[0], dsp->evenCycle);
  EXPECT_EQ(static_cast<int8_t>(sh->data[6 + 5 + 1]), -128);  // firValues[1]
  EXPECT_EQ(sh->data[73 + 22] | sh->data[73 + 23] << 8, 0x1000);  // voice 0 pitch
  EXPECT_EQ(sh->data[553 + 0x5D], 0x02);                           // register file DIR

  Apu* other = apu_init(nullptr);
  apu_reset(other);
  other->cycles = apu->cycles;
  std::memcpy(other->ram, apu->ram, sizeof apu->ram);
  StateHandler* ld = sh_init(false, sh->data, sh->offset);
  dsp_handleState(other->dsp, ld);
  run(50);
  for (int i = 0; i < 50; i++) sampleOf(other);
  EXPECT_EQ(std::memcmp(&other->dsp->sampleBuffer[0], &dsp->sampleBuffer[0], 0), 0);
  EXPECT_EQ(other->dsp->channel[0].gain, dsp->channel[0].gain);
  EXPECT_EQ(other->dsp->sampleOutL, dsp->sampleOutL);
  sh_free(ld);
  sh_free(sh);
  apu_free(other);
}

TEST_F(DspTest, LoadedStateKeepsIndicesInRange) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  dsp_handleState(dsp, sh);
  std::vector<uint8_t> img(sh->data, sh->data + sh->offset);
  sh_free(sh);
  for (int v = 0; v < 8; v++) {
    img[73 + 60 * v + 7] = 0xFF;   // bufferOffset
    img[73 + 60 * v + 12] = 0xFF;  // adsrRates[0]
    img[73 + 60 * v + 16] = 0xFF;  // adsrState
  }
  img[4] = 0xFF;  // noiseRate
  img[5] = 0xFF;  // firBufferIndex
  StateHandler* ld = sh_init(false, img.data(), static_cast<int>(img.size()));
  dsp_handleState(dsp, ld);
  sh_free(ld);
  w(0x6C, 0x00);
  w(0x4C, 0xFF);
  run(100);  // the sanitizers catch any access outside the tables and rings
  EXPECT_LE(dsp->channel[0].bufferOffset, 8);
}

}  // namespace
