// When the S-DSP reads each register, and when its outputs change, seen by SPC700 programs of
// ours that write or read at chosen audio clocks around a sample. Every clock is counted from
// power-on, as the hardware was measured: output sample N (the ring's pair N) has its MVOLL
// read at clock T = 32N + 34, and a write at clock t counts for sample N when t < T + kappa.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "apu.h"
#include "dsp.h"
#include "spc.h"
#include "statehandler.h"

namespace {

constexpr int kSample = 40;  // even: KON and KOFF are polled on it
constexpr uint32_t kT = 32 * kSample + 34;
constexpr uint16_t kProgram = 0x0800;
constexpr uint16_t kEcho = 0x4000;  // ESA $40, EDL 0: every sample's slot
constexpr uint16_t kMovedEcho = 0x5000;

struct Scenario {
  bool keyed = true;       // every voice keyed on at the start
  bool echoWrites = true;  // FLG's echo-write bit clear
  uint8_t gain = 0x60;     // every voice's GAIN
  bool still = false;      // every voice at pitch 0 and every filter tap at zero
  uint8_t voices = 0xFF;   // the voices keyed on; the others at pitch 0
  uint8_t noiseRate = 0;   // FLG's noise rate
  uint32_t clocks = 4000;  // how long CatchUpsSplitAnyWayAlike runs it
  bool taps = true;        // the filter's taps as below, else all zero
  uint8_t adsr1 = 0x00;    // every voice's ADSR1 and ADSR2: GAIN unless bit 7 of ADSR1
  uint8_t adsr2 = 0x00;
  uint8_t lastHeader = 0xB3;  // the second block's header: end and loop
  bool othersOff = false;     // the voices not keyed on keyed off, which puts them on the silent path
  uint8_t echoOn = 0xFF;      // EON
  uint8_t esa = 0x40;         // ESA: the echo slot at kEcho
  // The clock moved on by CatchUpsSplitAnyWayAlike alone, with no SPC700 and so no catch-up
  // at the echo writes: whole samples come in one catch-up even with echo writes on.
  bool clockOnly = false;
};

void dspWrite(Apu* a, uint8_t reg, uint8_t val) {
  apu_write(a, 0xF2, reg);
  apu_write(a, 0xF3, val);
}

uint8_t flagFor(const Scenario& s) { return static_cast<uint8_t>((s.echoWrites ? 0x00 : 0x20) | s.noiseRate); }

// Eight voices on one looping two-block sample of uneven nibbles, each at its own pitch and
// volumes, all into the echo unit, whose one-slot buffer feeds back through every tap.
Apu* prepare(const Scenario& s) {
  Apu* a = apu_init(nullptr);
  apu_reset(a);
  spc_runOpcode(a->spc);  // the reset sequence
  uint8_t* ram = a->ram;
  ram[0x0300] = ram[0x0302] = 0x00;
  ram[0x0301] = ram[0x0303] = 0x10;
  const uint8_t data[8] = {0x17, 0x3C, 0xE5, 0x9A, 0x42, 0x7F, 0x08, 0xD1};
  for (int b = 0; b < 2; b++) {
    ram[0x1000 + 9 * b] = b == 0 ? 0xB0 : s.lastHeader;
    for (int i = 0; i < 8; i++) ram[0x1001 + 9 * b + i] = static_cast<uint8_t>(data[i] + 0x31 * b);
  }
  dspWrite(a, 0x5D, 0x03);
  for (int k = 0; k < 8; k++) {
    uint8_t v = static_cast<uint8_t>(k << 4);
    uint16_t pitch = s.still || !(s.voices >> k & 1) ? 0 : static_cast<uint16_t>(0x0C00 + 0x0135 * k);
    dspWrite(a, v | 0x0, static_cast<uint8_t>(0x50 + k));
    dspWrite(a, v | 0x1, static_cast<uint8_t>(0xC0 - k));
    dspWrite(a, v | 0x2, pitch & 0xFF);
    dspWrite(a, v | 0x3, pitch >> 8);
    dspWrite(a, v | 0x4, 0x00);
    dspWrite(a, v | 0x5, s.adsr1);
    dspWrite(a, v | 0x6, s.adsr2);
    dspWrite(a, v | 0x7, s.gain);
    const int8_t fir[8] = {0x10, -0x08, 0x0C, 0x04, -0x10, 0x08, 0x14, 0x30};
    dspWrite(a, v | 0xF, s.still || !s.taps ? 0 : static_cast<uint8_t>(fir[k]));
  }
  const uint8_t regs[][2] = {{0x0C, 0x7F}, {0x1C, 0x70}, {0x2C, 0x40}, {0x3C, 0xC0}, {0x0D, 0x30},
                             {0x4D, s.echoOn}, {0x6D, s.esa}, {0x7D, 0x00}, {0x6C, flagFor(s)}};
  for (const auto& r : regs) dspWrite(a, r[0], r[1]);
  if (s.still) {
    // Silent voices, keyed off at gain 0: what shows is the echo unit reading a 2 KiB buffer
    // of data.
    for (int i = 0; i < 0x800; i++) ram[kEcho + i] = static_cast<uint8_t>(i * 29 + 5);
    dspWrite(a, 0x7D, 0x01);
    dspWrite(a, 0x5C, 0xFF);
  }
  if (s.othersOff) dspWrite(a, 0x5C, static_cast<uint8_t>(~s.voices));
  if (s.keyed) dspWrite(a, 0x4C, s.voices);
  return a;
}

// What can be seen at one clock: every voice's ENVX and OUTX, ENDX, and the echo slots.
using Seen = std::array<uint8_t, 17 + 16>;
struct Trace {
  std::vector<Seen> at;  // per clock from kT - 80
  std::vector<bool> taken;
  std::vector<int16_t> out;  // every sample made
};
constexpr uint32_t kFrom = kT - 80;
constexpr uint32_t kTo = kT + 260;

void look(Apu* a, Trace* t) {
  dsp_catchUp(a->dsp, a->cycles);
  if (a->cycles < kFrom || a->cycles >= kTo) return;
  Seen s{};
  for (int k = 0; k < 8; k++) {
    s[2 * k] = a->dsp->ram[k << 4 | 8];
    s[2 * k + 1] = a->dsp->ram[k << 4 | 9];
  }
  s[16] = a->dsp->ram[0x7C];
  std::memcpy(&s[17], &a->ram[kEcho], 8);
  std::memcpy(&s[25], &a->ram[kMovedEcho], 8);
  t->at[a->cycles - kFrom] = s;
  t->taken[a->cycles - kFrom] = true;
}

// Clocks without the SPC700 doing anything that matters, looking after each.
void idleTo(Apu* a, uint32_t clock, Trace* t) {
  while (a->cycles < clock) {
    apu_spcIdle(a, false);
    look(a, t);
  }
}

// MOV !adr,A: the write is the instruction's fifth and last clock. A read-only program:
// MOV A,!adr, whose read is its fourth.
Trace runWith(const Scenario& s, bool write, uint16_t adr, uint8_t dspAdr, uint8_t val, uint32_t at,
              uint8_t* readBack = nullptr) {
  Apu* a = prepare(s);
  const uint8_t prog[] = {static_cast<uint8_t>(write ? 0xC5 : 0xE5), static_cast<uint8_t>(adr & 0xFF),
                          static_cast<uint8_t>(adr >> 8), 0x2F, 0xFE};
  std::memcpy(&a->ram[kProgram], prog, sizeof prog);
  apu_write(a, 0xF2, dspAdr);
  a->spc->pc = kProgram;
  a->spc->a = val;
  Trace t;
  t.at.resize(kTo - kFrom);
  t.taken.resize(kTo - kFrom);
  idleTo(a, at - (write ? 4 : 3), &t);
  spc_runOpcode(a->spc);
  EXPECT_EQ(a->cycles, at + 1);
  if (readBack) *readBack = a->spc->a;
  look(a, &t);
  idleTo(a, kTo, &t);
  for (uint16_t i = 0; i < a->dsp->sampleOffset; i++) {
    t.out.push_back(a->dsp->sampleBuffer[2 * (i & 1023)]);
    t.out.push_back(a->dsp->sampleBuffer[2 * (i & 1023) + 1]);
  }
  apu_free(a);
  return t;
}

// Alike where both traces looked once both writes were made (before, an echo slot written
// by the SPC700 differs).
bool same(const Trace& x, const Trace& y, uint32_t from) {
  if (x.out != y.out) return false;
  for (size_t i = from - kFrom; i < x.at.size(); i++) {
    if (x.taken[i] && y.taken[i] && x.at[i] != y.at[i]) return false;
  }
  return true;
}

struct Row {
  const char* name;
  uint16_t adr;  // $00F3 for a register
  uint8_t reg;
  uint8_t val;
  int kappa;
  Scenario s{};
};

std::vector<Row> rows() {
  std::vector<Row> all;
  static char names[8][6][24];
  for (int k = 0; k < 8; k++) {
    uint8_t v = static_cast<uint8_t>(k << 4);
    const char* what[6] = {"PITCHL", "PITCHH", "ADSR1", "GAIN", "VOLL", "VOLR"};
    for (int i = 0; i < 6; i++) std::snprintf(names[k][i], sizeof names[k][i], "voice %d %s", k, what[i]);
    all.push_back({names[k][0], 0xF3, static_cast<uint8_t>(v | 2), static_cast<uint8_t>(0x5A ^ (0x35 * k)),
                   k == 0 ? -37 : -29 + 3 * k});
    all.push_back({names[k][1], 0xF3, static_cast<uint8_t>(v | 3), 0x2A, k == 0 ? -36 : -28 + 3 * k});
    all.push_back({names[k][2], 0xF3, static_cast<uint8_t>(v | 5), 0x8F, -28 + 3 * k});
    all.push_back({names[k][3], 0xF3, static_cast<uint8_t>(v | 7), 0x25, -28 + 3 * k});
    all.push_back({names[k][4], 0xF3, v, 0x11, -27 + 3 * k});
    all.push_back({names[k][5], 0xF3, static_cast<uint8_t>(v | 1), 0xEE, -26 + 3 * k});
  }
  Scenario silent;
  silent.keyed = false;
  Scenario noEchoWrites;
  noEchoWrites.echoWrites = false;
  const Row globals[] = {
      {"KON", 0xF3, 0x4C, 0x01, -28, silent},
      {"KOFF", 0xF3, 0x5C, 0x01, -28},
      {"PMON", 0xF3, 0x2D, 0xFE, -31},
      {"NON", 0xF3, 0x3D, 0xFF, -30},
      {"EON", 0xF3, 0x4D, 0x0F, -30},
      {"ESA", 0xF3, 0x6D, 0x50, -29},
      {"EDL", 0xF3, 0x7D, 0x01, -29},
      {"FIR0", 0xF3, 0x0F, 0x7F, -4},
      {"FIR1", 0xF3, 0x1F, 0x7E, -3},
      {"FIR2", 0xF3, 0x2F, 0x7D, -3},
      {"FIR3", 0xF3, 0x3F, 0x7C, -2},
      {"FIR4", 0xF3, 0x4F, 0x7B, -2},
      {"FIR5", 0xF3, 0x5F, 0x7A, -2},
      {"FIR6", 0xF3, 0x6F, 0x79, -1},
      {"FIR7", 0xF3, 0x7F, 0x78, -1},
      {"EVOLL", 0xF3, 0x2C, 0x10, 0},
      {"MVOLL", 0xF3, 0x0C, 0x20, 0},
      {"EFB", 0xF3, 0x0D, 0x70, 0},
      {"EVOLR", 0xF3, 0x3C, 0xE0, 1},
      {"MVOLR", 0xF3, 0x1C, 0x33, 1},
      {"FLG mute", 0xF3, 0x6C, 0x40, 1},
      {"FLG echo writes off", 0xF3, 0x6C, 0x20, 2},
      // The echo slot's words as the S-DSP reads them (with its writes off, so that what the
      // SPC700 wrote stays).
      {"echo slot left word read", kEcho + 1, 0, 0x40, -4, noEchoWrites},
      {"echo slot right word read", kEcho + 3, 0, 0xC0, -3, noEchoWrites},
  };
  all.insert(all.end(), std::begin(globals), std::end(globals));
  return all;
}

// A write one clock before the read counts for sample N, as one well before it does; a
// write in the clock of the read counts for N + 1 only, as one well after it does; and the
// two differ, so the register shows.
TEST(DspClocks, EachRegisterIsReadAtItsClockOfTheSample) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    const uint32_t read = static_cast<uint32_t>(static_cast<int>(kT) + r.kappa);
    Trace early = runWith(r.s, true, r.adr, r.reg, r.val, read - 12);
    Trace late = runWith(r.s, true, r.adr, r.reg, r.val, read + 12);
    ASSERT_FALSE(same(early, late, read + 13)) << "the write does not show";
    EXPECT_TRUE(same(runWith(r.s, true, r.adr, r.reg, r.val, read - 1), early, read)) << "one clock before its read";
    EXPECT_TRUE(same(runWith(r.s, true, r.adr, r.reg, r.val, read), late, read + 13)) << "in the clock of its read";
  }
}

// The slot's left word is written after the SPC700's access in the clock T + 2, the right
// word after its access at T + 3: a write of the SPC700's in that clock is lost, one in the
// next stays.
TEST(DspClocks, EchoSlotWritesComeAfterTheSpc700s) {
  struct Case {
    uint16_t adr;
    uint32_t at;
    bool stays;
  };
  const Case cases[] = {{kEcho + 1, kT + 2, false},
                        {kEcho + 1, kT + 3, true},
                        {kEcho + 3, kT + 3, false},
                        {kEcho + 3, kT + 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at - kT);
    SCOPED_TRACE(c.adr);
    Trace t = runWith(Scenario{}, true, c.adr, 0, 0x77, c.at);
    uint8_t after = t.at[c.at + 2 - kFrom][17 + (c.adr - kEcho)];
    if (c.stays) {
      EXPECT_EQ(after, 0x77);
    } else {
      EXPECT_NE(after, 0x77);
    }
  }
}

// Voice k's ENVX and OUTX change at T - 23 + 3k: a read in that clock sees the new value, one
// in the clock before the old. The prescalers of timers 0 and 1 step the same way at the
// clocks 8 past each multiple of 128 (T + 6 of one sample in four) and at no other.
TEST(DspClocks, OutputsAndTimersChangeAtTheirClocks) {
  Scenario rising;
  rising.gain = 0xDF;  // linear increase at rate 31: ENVX moves every sample
  for (int k = 0; k < 8; k++) {
    SCOPED_TRACE(k);
    const uint32_t change = kT - 23 + 3 * k;
    for (uint8_t reg : {static_cast<uint8_t>(k << 4 | 8), static_cast<uint8_t>(k << 4 | 9)}) {
      SCOPED_TRACE(reg & 0xF);
      uint8_t seen[4];
      for (int d = -2; d < 2; d++) runWith(rising, false, 0x00F3, reg, 0, change + d, &seen[d + 2]);
      EXPECT_EQ(seen[0], seen[1]);
      EXPECT_NE(seen[1], seen[2]);
      EXPECT_EQ(seen[2], seen[3]);
    }
  }
  // Timer 0 at target 1, on from clock 8 (its first step): its counter read at a clock
  // (MOV A,!$00FD, whose read is its fourth clock) is the steps made up to it.
  auto counterAt = [](uint32_t clock) {
    Apu* a = prepare(Scenario{});
    apu_write(a, 0xFA, 1);
    apu_write(a, 0xF1, 0x01);
    const uint8_t prog[] = {0xE5, 0xFD, 0x00, 0x2F, 0xFE};
    std::memcpy(&a->ram[kProgram], prog, sizeof prog);
    a->spc->pc = kProgram;
    while (a->cycles < clock - 3) apu_spcIdle(a, false);
    spc_runOpcode(a->spc);
    uint8_t seen = a->spc->a;
    apu_free(a);
    return seen;
  };
  constexpr uint32_t kStep = 128 * 10 + 8;  // T + 6 of sample 39; the eleventh step
  static_assert(kStep == 32 * (kSample - 1) + 34 + 6);
  EXPECT_EQ(counterAt(kStep - 1), 10);
  EXPECT_EQ(counterAt(kStep), 11);
  EXPECT_EQ(counterAt(kStep + 32), 11);  // T + 6 of the next sample: no step
  EXPECT_EQ(counterAt(kStep + 127), 11);
  EXPECT_EQ(counterAt(kStep + 128), 12);
}

// KON and KOFF are polled on even samples, counted from power-on: the first whole sample,
// output pair 0, is even. Written in successive samples, 18 clocks before the next sample's
// read, they are taken on the next sample (when even) or the one after. A key-on's voice
// shows an envelope in ENVX from its sixth sample after the one that took it (the first
// envelope step comes a sample earlier, with the output still 0); a key-off's release shows
// in the sample after the one that took it, as ENVX gives the envelope the sample's output
// used.
TEST(DspClocks, KeyOnAndKeyOffArePolledOnEvenSamplesFromPowerOn) {
  Scenario silent;
  silent.keyed = false;
  struct Case {
    const char* name;
    uint8_t reg;
    const Scenario* s;
    int written;  // the write falls in this sample: at clock 32 * written + 20
    int changes;  // the sample whose voice 0 turn changes voice 0's ENVX
  };
  const Scenario keyed{};
  const Case cases[] = {
      {"KON", 0x4C, &silent, kSample - 2, kSample + 6}, {"KON", 0x4C, &silent, kSample - 1, kSample + 6},
      {"KON", 0x4C, &silent, kSample, kSample + 8},     {"KON", 0x4C, &silent, kSample + 1, kSample + 8},
      {"KOFF", 0x5C, &keyed, kSample - 2, kSample + 1}, {"KOFF", 0x5C, &keyed, kSample - 1, kSample + 1},
      {"KOFF", 0x5C, &keyed, kSample, kSample + 3},     {"KOFF", 0x5C, &keyed, kSample + 1, kSample + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.written);
    const uint32_t at = 32 * c.written + 20;
    Trace t = runWith(*c.s, true, 0x00F3, c.reg, 0x01, at);
    // Voice 0's turn in sample N is at clock 32N + 11; what clock c leaves is looked at with
    // the unit's clock at c + 1.
    int changes = -1;
    for (uint32_t clock = at + 1; clock + 1 < kTo && changes < 0; clock++) {
      const size_t i = clock + 1 - kFrom;
      if (t.taken[i] && t.taken[i - 1] && t.at[i][0] != t.at[i - 1][0]) {
        EXPECT_EQ(clock % 32, 11u);
        changes = static_cast<int>(clock / 32);
      }
    }
    EXPECT_EQ(changes, c.changes);
  }
}

// All the S-DSP has made and left: samples, registers, voices, its other fields (counters,
// echo unit and mix) and audio RAM. Frees the unit.
struct Result {
  std::vector<int16_t> out;
  std::vector<uint8_t> regs, voices, fields, ram;
  bool operator==(const Result&) const = default;
};

Result finish(Apu* a) {
  dsp_catchUp(a->dsp, a->cycles);
  dsp_settle(a->dsp);
  Result r;
  const Dsp* d = a->dsp;
  for (uint16_t i = 0; i < d->sampleOffset; i++) {
    r.out.push_back(d->sampleBuffer[2 * (i & 1023)]);
    r.out.push_back(d->sampleBuffer[2 * (i & 1023) + 1]);
  }
  r.regs.assign(d->ram, d->ram + sizeof d->ram);
  const uint8_t* voices = reinterpret_cast<const uint8_t*>(d->channel);
  r.voices.assign(voices, voices + sizeof d->channel);
  r.fields.assign(reinterpret_cast<const uint8_t*>(&d->counter), reinterpret_cast<const uint8_t*>(d->sampleBuffer));
  r.ram.assign(a->ram, a->ram + sizeof a->ram);
  apu_free(a);
  return r;
}

// However the clocks are split into catch-ups, the S-DSP does the same work: one catch-up
// over many samples, one every few clocks and one every clock leave the same samples,
// registers, voices and audio RAM, with and without echo writes, voices playing or silent
// (also with noise stepping, long enough for the echo index to go round its buffer twice),
// one voice playing alone (released to silence on the way, or on ADSR: keyed off, coming to
// its sample's end, or with the echo slot over its first block) and a register written on the
// way.
TEST(DspClocks, CatchUpsSplitAnyWayAlike) {
  auto run = [](const Scenario& s, uint32_t every) {
    Apu* a = prepare(s);
    while (a->cycles < kT + s.clocks) {
      if (a->cycles == kT) dspWrite(a, 0x5C, 0x08);  // KOFF voice 3, then take it back
      if (a->cycles == kT + 1500) dspWrite(a, 0x5C, 0x00);
      if (s.clockOnly) {
        a->cycles++;
      } else {
        apu_spcIdle(a, false);
      }
      if (a->cycles % every == 0) dsp_catchUp(a->dsp, a->cycles);
    }
    return finish(a);
  };
  Scenario silent;
  silent.keyed = false;
  Scenario noEchoWrites;
  noEchoWrites.echoWrites = false;
  Scenario still = silent;
  still.echoWrites = false;
  still.gain = 0;
  still.still = true;
  Scenario stillNoise = still;
  stillNoise.noiseRate = 0x1A;
  stillNoise.clocks = 40000;
  Scenario alone;
  alone.voices = 0x08;  // voice 3, which the key-off releases to silence
  alone.gain = 0x20;
  Scenario aloneNoEchoWrites = alone;
  aloneNoEchoWrites.echoWrites = false;
  Scenario aloneAdsr = aloneNoEchoWrites;
  aloneAdsr.taps = false;
  aloneAdsr.adsr1 = 0xFF;  // attack at rate 31, decay at 30
  aloneAdsr.adsr2 = 0xFC;  // sustain level 7, reached at the first decay step; sustain rate 28
  aloneAdsr.clocks = 12000;
  aloneAdsr.othersOff = true;
  Scenario aloneAdsrEnds = aloneAdsr;
  aloneAdsrEnds.lastHeader = 0xB1;
  aloneAdsrEnds.voices = 0x10;  // voice 4, which the key-off leaves alone
  aloneAdsrEnds.echoOn = 0x00;
  Scenario aloneAdsrEcho = aloneAdsr;
  aloneAdsrEcho.echoWrites = true;
  aloneAdsrEcho.taps = true;
  aloneAdsrEcho.esa = 0x10;
  aloneAdsrEcho.clockOnly = true;
  for (const Scenario& s : {Scenario{}, noEchoWrites, silent, still, stillNoise, alone, aloneNoEchoWrites, aloneAdsr,
                            aloneAdsrEnds, aloneAdsrEcho}) {
    Result byClock = run(s, 1);
    EXPECT_GT(byClock.out.size(), 100u);
    for (uint32_t every : {3u, 7u, 32u, 100u, 100000u}) {
      EXPECT_TRUE(run(s, every) == byClock) << "keyed " << (s.keyed ? int{s.voices} : 0) << ", echo writes " << s.echoWrites
                                            << ", a catch-up every " << every << " clocks";
    }
  }
}

// A voice playing alone, its turns made by the lone-voice loop up to a catch-up that ends at
// any clock (so also on a sample whose turn crossed into the next BRR block), leaves the
// state image the voice-by-voice turns leave: every voice's header is that of the block it
// decoded last.
TEST(DspClocks, LoneVoiceStopsAtAnyClockAsVoiceByVoice) {
  auto image = [](Apu* a) {
    dsp_catchUp(a->dsp, a->cycles);
    StateHandler* sh = sh_init(true, nullptr, 0);
    dsp_handleState(a->dsp, sh);
    std::vector<uint8_t> bytes(sh->data, sh->data + sh->offset);
    sh_free(sh);
    return bytes;
  };
  Scenario quiet;  // the loop with the echo unit's reads made at its end
  quiet.voices = 0x08;
  quiet.echoWrites = false;
  quiet.taps = false;
  quiet.adsr1 = 0xFF;
  quiet.adsr2 = 0xFC;
  quiet.othersOff = true;
  quiet.clockOnly = true;
  Scenario echo = quiet;  // the loop with the echo unit sample by sample
  echo.echoWrites = true;
  echo.taps = true;
  echo.esa = 0x10;
  constexpr uint32_t kEnds = 48 * 32;  // some three BRR blocks of voice 3
  for (const Scenario& s : {quiet, echo}) {
    Apu* byClock = prepare(s);
    std::vector<std::vector<uint8_t>> want;
    while (byClock->cycles < kT + kEnds) {
      byClock->cycles++;
      if (byClock->cycles >= kT) want.push_back(image(byClock));
    }
    apu_free(byClock);
    int differ = 0;
    for (uint32_t i = 0; i < want.size(); i++) {
      Apu* a = prepare(s);
      a->cycles = kT;
      dsp_catchUp(a->dsp, kT);  // the registers read, the voice on its decay
      a->cycles = kT + i;
      differ += image(a) != want[i];
      apu_free(a);
    }
    EXPECT_EQ(differ, 0) << "echo writes " << s.echoWrites;
  }
}

// SPC700 programs that write where the S-DSP reads and writes, at every phase of a sample: in
// the start block, the loop address in the sample directory (moving the loop between pages of
// blocks), in the loop blocks, in the echo slots, and elsewhere. The S-DSP brought up to each
// write's clock first, as it was before each write, and left behind where the write cannot
// change its work make the same samples, registers, voices and audio RAM.
TEST(DspClocks, WritesWhereTheDspLooksMatchCatchingUpAtEach) {
  struct Case {
    const char* name;
    std::vector<uint8_t> writes;  // run with A = the count in $20, X = A & 9
  };
  const Case cases[] = {
      {"start block", {0xC5, 0x03, 0x10, 0x7D, 0xC5, 0x09, 0x10}},  // MOV !$1003,A; MOV A,X; MOV !$1009,A
      {"directory", {0x7D, 0x08, 0x20, 0xC5, 0x03, 0x03}},          // MOV A,X; OR A,#$20; MOV !$0303,A
      {"loop blocks", {0xD5, 0xF8, 0x21, 0xD5, 0xF8, 0x29}},        // MOV !$21F8+X,A; MOV !$29F8+X,A
      {"echo slots", {0xD5, 0x00, 0x40, 0xD5, 0x00, 0x42}},         // MOV !$4000+X,A; MOV !$4200+X,A
      {"elsewhere", {0xC4, 0x30, 0xC5, 0x00, 0x60}},                // MOV $30,A; MOV !$6000,A
      // Every 32nd trip voice 0 is keyed on again; the start block is written every trip.
      // AND A,#$1F; BNE +6; MOV $F2,#$4C; MOV $F3,#$01; MOV A,$20; MOV !$1004,A
      {"key-on", {0x28, 0x1F, 0xD0, 0x06, 0x8F, 0x4C, 0xF2, 0x8F, 0x01, 0xF3, 0xE4, 0x20, 0xC5, 0x04, 0x10}},
  };
  auto run = [](const Scenario& s, uint8_t edl, const Case& c, bool catchUpAtEach) {
    Apu* a = prepare(s);
    dspWrite(a, 0x7D, edl);  // 1: a 2 KiB echo buffer, the slot moving every sample
    // Blocks from $2000 on, every other one with the end flag; the loop goes to $21F7, a block
    // that runs into the next page.
    for (int i = 0; i < 0x1000; i++) {
      int at = i % 18;
      a->ram[0x2000 + i] = at == 0 ? 0xB0 : at == 9 ? 0xB3 : static_cast<uint8_t>(i * 37 + 11);
    }
    a->ram[0x0302] = 0xF7;
    a->ram[0x0303] = 0x21;
    if (catchUpAtEach) {
      a->spc->write = [](void* mem, uint16_t adr, uint8_t val) {
        Apu* apu = static_cast<Apu*>(mem);
        dsp_catchUp(apu->dsp, apu->cycles + 1);
        apu_spcWrite(mem, adr, val);
      };
    }
    // INC $20; MOV A,$20; AND A,#$09; MOV X,A; MOV A,$20; the writes; BRA to the start.
    std::vector<uint8_t> prog = {0xAB, 0x20, 0xE4, 0x20, 0x28, 0x09, 0x5D, 0xE4, 0x20};
    prog.insert(prog.end(), c.writes.begin(), c.writes.end());
    prog.push_back(0x2F);
    prog.push_back(static_cast<uint8_t>(-static_cast<int>(prog.size() + 1)));
    std::memcpy(&a->ram[kProgram], prog.data(), prog.size());
    a->spc->pc = kProgram;
    while (a->cycles < kT + 8000) spc_runOpcode(a->spc);
    return finish(a);
  };
  Scenario noEchoWrites;
  noEchoWrites.echoWrites = false;
  for (const Case& c : cases) {
    for (const Scenario& s : {Scenario{}, noEchoWrites}) {
      for (uint8_t edl : {0, 1}) {
        Result each = run(s, edl, c, true);
        EXPECT_GT(each.out.size(), 200u);
        EXPECT_TRUE(run(s, edl, c, false) == each) << c.name << ", echo writes " << s.echoWrites << ", EDL " << int{edl};
      }
    }
  }
}

// The clocks before the first whole sample (at 7 after power-on) hold the end of a sample:
// however they are split into catch-ups, and from a state image saved at any of them and
// loaded into another unit, the S-DSP comes to the same first samples (the parity of each
// and the rate counter show in the voice keyed on through the registers at clock 100). The
// ring is no part of an image: a unit that loaded one keeps its own.
TEST(DspClocks, PowerOnClocksSplitAndSaveAnyWayAlike) {
  auto run = [](uint32_t every, int saveAt) {
    Apu* a = apu_init(nullptr);
    apu_reset(a);
    while (a->cycles < 600) {
      if (static_cast<int>(a->cycles) == saveAt) {
        StateHandler* sh = sh_init(true, nullptr, 0);
        apu_handleState(a, sh);
        Apu* b = apu_init(nullptr);
        apu_reset(b);
        for (int i = 0; i < 45; i++) apu_spcIdle(b, false);  // at another phase
        StateHandler* ld = sh_init(false, sh->data, sh->offset);
        apu_handleState(b, ld);
        sh_free(ld);
        sh_free(sh);
        apu_free(a);
        a = b;
      }
      if (a->cycles == 100) {
        // Voice 0 at GAIN linear increase, rate 31, on a looping block at $0100.
        const uint8_t block[] = {0x00, 0x01, 0x00, 0x01};
        std::memcpy(a->ram, block, sizeof block);
        const uint8_t data[] = {0xB3, 0x17, 0x3C, 0xE5, 0x9A, 0x42, 0x7F, 0x08, 0xD1};
        std::memcpy(&a->ram[0x0100], data, sizeof data);
        const uint8_t regs[][2] = {{0x07, 0xDF}, {0x6C, 0x20}, {0x0C, 0x7F}, {0x1C, 0x7F},
                                   {0x00, 0x7F}, {0x01, 0x7F}, {0x4C, 0x01}};
        for (const auto& r : regs) dspWrite(a, r[0], r[1]);
      }
      apu_spcIdle(a, false);
      if (a->cycles % every == 0) dsp_catchUp(a->dsp, a->cycles);
    }
    Result r = finish(a);
    if (saveAt >= 0) r.out.clear();
    return r;
  };
  Result byClock = run(1, -1);
  EXPECT_NE(byClock.out.back(), 0);
  EXPECT_EQ(byClock.out.size(), 2u * ((599 - 35) / 32 + 1));  // sample N made at clock 32N + 35
  for (uint32_t every : {2u, 3u, 5u, 7u, 32u, 1000u}) EXPECT_TRUE(run(every, -1) == byClock) << "every " << every;
  byClock.out.clear();
  for (int at = 0; at <= 40; at++) EXPECT_TRUE(run(7, at) == byClock) << "image saved at clock " << at;
}

TEST(DspClocks, FlagReadsE0AtPowerOn) {
  Apu* a = apu_init(nullptr);
  apu_reset(a);
  apu_write(a, 0xF2, 0x6C);
  EXPECT_EQ(apu_read(a, 0xF3), 0xE0);
  EXPECT_TRUE(a->dsp->reset);
  EXPECT_TRUE(a->dsp->mute);
  EXPECT_FALSE(a->dsp->echoWrites);
  apu_free(a);
}

}  // namespace
