#pragma once
// The S-DSP: eight BRR voices with Gaussian interpolation, ADSR/GAIN envelopes, noise and
// pitch modulation, mixed to stereo with an echo unit (delay buffer in audio RAM, 8-tap FIR,
// feedback), into a ring of 1024 stereo pairs (32,040 Hz). It works each sample through over
// 32 audio clocks as the hardware does: every register is read at its own clock of the
// sample, the voices run one after the other, then the echo unit and the mix. It runs behind
// the unit's clock and is brought up to it (dsp_catchUp) before anything it reads or makes
// is touched.

#include <cstdint>

#include "statehandler.h"

struct Apu;

struct DspChannel {
  uint16_t pitch;         // 14 bits
  uint16_t pitchCounter;  // 12 fractional bits, at most $7FFF
  bool pitchModulation;
  int16_t decodeBuffer[12];  // the last 12 decoded samples, each doubled
  uint8_t bufferOffset;      // where the next four go: 0, 4 or 8
  uint8_t srcn;
  uint16_t decodeOffset;  // address of the current BRR block
  uint8_t blockOffset;    // next byte pair in the block: 1, 3, 5 or 7
  uint8_t brrHeader;
  bool useNoise;
  uint8_t startDelay;     // key-on sequence, 5 down to 0
  uint8_t adsrRates[4];   // attack, decay, sustain, GAIN rate
  uint8_t adsrState;      // 0 attack, 1 decay, 2 sustain, 3 release
  uint8_t sustainLevel;
  uint8_t gainSustainLevel;
  bool useGain;
  uint8_t gainMode;
  bool directGain;
  uint16_t gainValue;
  uint16_t preclampGain;  // last envelope value computed, before clamping and the rate gate
  uint16_t gain;          // 0-2047
  bool keyOn;
  bool keyOff;
  int16_t sampleOut;  // after the envelope, before the volumes
  int8_t volumeL;
  int8_t volumeR;
  bool echoEnable;
  uint8_t dir;  // DIR as the voice read it with its SRCN
  // Rounds the voice up to 64 bytes, so that finding voice k is a shift.
  uint8_t unused;
};
static_assert(sizeof(DspChannel) == 64);

struct Dsp {
  Apu* apu;
  uint8_t ram[0x80];  // the register file as the SPC700 reads it
  DspChannel channel[8];
  uint16_t counter;  // global rate counter, $77FF down to 0
  uint16_t echoAdr;  // the echo buffer slot of the sample under way
  bool evenCycle;
  bool mute;
  bool reset;
  int8_t masterVolumeL;
  int8_t masterVolumeR;
  int16_t sampleOutL;
  int16_t sampleOutR;
  int16_t echoOutL;
  int16_t echoOutR;
  int16_t noiseSample;
  uint8_t noiseRate;
  bool echoWrites;
  int8_t echoVolumeL;
  int8_t echoVolumeR;
  int8_t feedbackVolume;
  uint16_t echoBufferAdr;
  uint16_t echoDelay;
  uint16_t echoLength;
  uint16_t echoBufferIndex;
  uint8_t firBufferIndex;
  int8_t firValues[8];
  int16_t firBufferL[8];
  int16_t firBufferR[8];
  int16_t sampleBuffer[2048];  // ring of 1024 stereo pairs L, R
  // The next pair goes to sampleOffset & 1023; the first whole sample after reset to pair 0.
  uint16_t sampleOffset;
  // The register groups written since the S-DSP last read them (dsp_latch*): their fields
  // still hold what the last read gave.
  uint64_t unread;
  // The first audio clock whose work is not done; follows the unit's clock, so it is not part
  // of a state image.
  uint32_t next;
  // Voices that took the silent path last sample, with no register written since and nothing
  // to move them off it: their next sample only moves the header and the pitch counter. Not
  // part of a state image; clear it after changing a voice's fields by hand.
  uint8_t idleVoices;
  // Of those, the ones at pitch 0, whose pitch counter stays where it is.
  uint8_t stillVoices;
  // Voices at pitch 0 on the silent path whose header the last sample did not copy out of
  // audio RAM: until RAM is written, the byte at their block is the header they read.
  // dsp_settle copies it; not part of a state image.
  uint8_t unreadHeaders;
  // The lowest block address of the voices in stillVoices, and how far above it the highest
  // lies: a write to RAM outside that span changes none of the headers left there.
  uint16_t headerLow;
  uint16_t headerSpan;
  // The pages of audio RAM (bit n of word n >> 6 for page n) that the S-DSP's work of the
  // dsp_pageClocks clocks from pagesFrom reads or writes, while pagesKnown: a register write,
  // an SPC700 write to one of them and an echo word on a page its voices read (echoOnVoices)
  // may change where it goes. Not part of a state image.
  uint64_t pages[4];
  uint32_t pagesFrom;
  bool pagesKnown;
  bool echoOnVoices;
};
// Four turns of each voice: in them it goes on to at most one other block.
constexpr uint32_t dsp_pageClocks = 128;
// Where the samples sit on the unit's clock: MVOLL for output sample N is read at clock
// 32N + dsp_mvollClock after reset, and every other read and step of the sample at its own
// fixed distance from that clock.
constexpr uint32_t dsp_mvollClock = 34;
// The clocks, within each 32, at which the echo slot's left and right words are written.
constexpr uint32_t dsp_echoWritePhaseL = (dsp_mvollClock + 3) & 31;
constexpr uint32_t dsp_echoWritePhaseR = (dsp_mvollClock + 4) & 31;

Dsp* dsp_init(Apu* apu);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
// Does the work of the audio clocks from `next` up to, not including, `end`.
void dsp_runTo(Dsp* dsp, uint32_t end);
// The same, when the S-DSP is behind `end`.
inline void dsp_catchUp(Dsp* dsp, uint32_t end) {
  if (static_cast<int32_t>(end - dsp->next) > 0) dsp_runTo(dsp, end);
}
// Whether the echo words the S-DSP writes next may land in audio RAM: echo writes are on, or
// a register written since it last read them may switch them on. Otherwise nothing the
// SPC700 can see needs the S-DSP brought up to those clocks.
inline bool dsp_mayWriteEcho(const Dsp* dsp) { return dsp->echoWrites || dsp->unread != 0; }
// Copies the headers the last sample left in audio RAM into their voices. Runs before every
// write to audio RAM and before a voice's header is looked at.
void dsp_settleHeaders(Dsp* dsp);
inline void dsp_settle(Dsp* dsp) {
  if (dsp->unreadHeaders) [[unlikely]] dsp_settleHeaders(dsp);
}
// The same before a write to audio RAM at `adr`.
inline void dsp_settleFor(Dsp* dsp, uint16_t adr) {
  if (dsp->unreadHeaders && static_cast<uint16_t>(adr - dsp->headerLow) <= dsp->headerSpan) [[unlikely]] {
    dsp_settleHeaders(dsp);
  }
}
// Works out Dsp::pages.
void dsp_findPages(Dsp* dsp);
// Whether the S-DSP's work up to, not including, clock `now` may read or write audio RAM at
// `adr`: a write there by the SPC700 at `now` must wait until that work is done. Outside the
// blocks, sample directory entries and echo slots its voices and echo unit use in those
// clocks it need not: a write elsewhere changes nothing it does. Registers it has yet to read
// may move all of these, and so may more clocks than the pages were found for.
inline bool dsp_mayTouch(Dsp* dsp, uint32_t now, uint16_t adr) {
  int32_t behind = static_cast<int32_t>(now - dsp->next);
  if (behind <= 0) return false;
  if (static_cast<uint32_t>(behind) > dsp_pageClocks || dsp->unread != 0) return true;
  if (!dsp->pagesKnown || now - dsp->pagesFrom > dsp_pageClocks) dsp_findPages(dsp);
  // The headers left unread in RAM by the voices at pitch 0 are read when RAM is written.
  bool touched = ((dsp->idleVoices & dsp->stillVoices) && static_cast<uint16_t>(adr - dsp->headerLow) <= dsp->headerSpan) ||
                 (dsp->pages[adr >> 14] >> (adr >> 8 & 63) & 1);
  if (touched) dsp->pagesKnown = false;
  return touched;
}
// Decodes the next four BRR samples of voice k into its decode ring; `restart` is where the
// voice goes on when the current block carries the end flag.
void dsp_decodeBrr(Dsp* dsp, int k, uint16_t restart);
// A register as the SPC700 reads and writes it, at the clock the S-DSP has been brought to.
// A write may make dsp_mayWriteEcho true: the unit, which brings the S-DSP up to its echo
// write clocks, looks at it after each write it makes.
uint8_t dsp_read(Dsp* dsp, uint8_t adr);
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val);
// Stretches the last frame's samples (534 NTSC, 641 PAL) to `samplesPerFrame` pairs by
// nearest earlier sample; the ring is not consumed.
void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int samplesPerFrame);
void dsp_handleState(Dsp* dsp, StateHandler* sh);
