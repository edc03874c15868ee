#include "dsp.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "dsp_tables.h"
#include "plain.h"
#include "snes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum { ADSR_ATTACK, ADSR_DECAY, ADSR_SUSTAIN, ADSR_RELEASE };

constexpr uint8_t kEndx = 0x7C;
// The rate counter runs $77FF down to 0, a period of 30720 samples that every rate period
// divides, so each rate steps at even intervals also across the wrap.
constexpr uint16_t kCounterTop = 0x77FF;

int dsp_clamp16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

uint16_t dsp_ramWord(const uint8_t* aram, uint16_t adr) {
  return aram[adr] | aram[static_cast<uint16_t>(adr + 1)] << 8;
}

// For each rate's period d, 2^64 / d rounded up (0 for d = 1): a 32-bit n is a multiple of d
// exactly when n times it, modulo 2^64, is at most it minus 1. A multiply in place of a
// division on every voice's every sample.
struct DspRateDivisors {
  uint64_t of[32];
};

DspRateDivisors dsp_makeRateDivisors() {
  DspRateDivisors r{};
  for (int rate = 1; rate < 32; rate++) r.of[rate] = UINT64_MAX / dsp_rateValues[rate] + 1;
  return r;
}

const DspRateDivisors kRateDivisors = dsp_makeRateDivisors();

// A rate fires on the samples where the global counter, shifted by the rate's offset, is a
// multiple of its period; rate 0 never fires.
bool dsp_rateFiresAt(unsigned counter, int rate) {
  if (rate == 0) return false;
  uint64_t c = kRateDivisors.of[rate];
  return static_cast<uint64_t>(counter + dsp_rateOffsets[rate]) * c <= c - 1;
}

bool dsp_rateFires(const Dsp* dsp, int rate) { return dsp_rateFiresAt(dsp->counter, rate); }

[[gnu::noinline]] void dsp_envelopeStep(Dsp* dsp, DspChannel* ch) {
  int g = ch->gain;
  if (ch->adsrState == ADSR_RELEASE) {
    ch->preclampGain = (g - 8) & 0xFFFF;
    ch->gain = g - 8 < 0 ? 0 : g - 8;
    return;
  }
  int n;
  int rate;
  int level;
  if (ch->useGain) {
    level = ch->gainSustainLevel;
    if (ch->directGain) {
      n = ch->gainValue;
      rate = 31;
    } else {
      rate = ch->adsrRates[3];
      switch (ch->gainMode) {
        case 0: n = g - 32; break;
        case 1: n = g - ((g - 1) >> 8) - 1; break;
        case 2: n = g + 32; break;
        default: n = ch->preclampGain < 0x600 ? g + 32 : g + 8; break;
      }
    }
  } else {
    level = ch->sustainLevel;
    if (ch->adsrState == ADSR_ATTACK) {
      rate = ch->adsrRates[0];
      n = rate == 31 ? g + 1024 : g + 32;
    } else {
      rate = ch->adsrRates[ch->adsrState];
      n = g - ((g - 1) >> 8) - 1;
    }
  }
  if (ch->adsrState == ADSR_DECAY && (n >> 8) == level) ch->adsrState = ADSR_SUSTAIN;
  ch->preclampGain = n & 0xFFFF;
  if (n < 0 || n > 2047) {
    n = n < 0 ? 0 : 2047;
    if (ch->adsrState == ADSR_ATTACK) ch->adsrState = ADSR_DECAY;
  }
  if (dsp_rateFires(dsp, rate)) ch->gain = n;
}

// The ADSR decay and sustain step from envelope g, before the rate gate.
int dsp_decayStep(int g) { return g - ((g - 1) >> 8) - 1; }

// The same, taking the ADSR decay and sustain steps, where most voices spend their time, in
// line. The step only goes down, so only an envelope above 2047 (from a state image) clamps.
inline void dsp_envelopeTurn(Dsp* dsp, DspChannel* ch) {
  const unsigned state = ch->adsrState;
  if (ch->useGain || state - ADSR_DECAY > ADSR_SUSTAIN - ADSR_DECAY) {
    dsp_envelopeStep(dsp, ch);
    return;
  }
  const int n = dsp_decayStep(ch->gain);
  if (state == ADSR_DECAY && (n >> 8) == ch->sustainLevel) ch->adsrState = ADSR_SUSTAIN;
  ch->preclampGain = static_cast<uint16_t>(n);
  if (dsp_rateFires(dsp, ch->adsrRates[state])) ch->gain = static_cast<uint16_t>(n > 2047 ? 2047 : n);
}

}  // namespace

void dsp_decodeBrr(Dsp* dsp, int k, uint16_t restart) {
  DspChannel* ch = &dsp->channel[k];
  const uint8_t* aram = dsp->apu->ram;
  int shift = ch->brrHeader >> 4;
  int filter = (ch->brrHeader >> 2) & 3;
  int o = ch->bufferOffset;
  uint16_t at = ch->decodeOffset + ch->blockOffset;
  int bytes = aram[at] << 8 | aram[static_cast<uint16_t>(at + 1)];
  // The four nibbles, high first, scaled by the header's shift. Shifts 13-15 are out of
  // range: the hardware gives 0 or -2048, whatever the nibble's size.
  int scaled[4];
  for (int n = 0; n < 4; n++) {
    int nibble = ((bytes >> (12 - 4 * n) & 0xF) ^ 8) - 8;
    scaled[n] = shift <= 12 ? (nibble * (1 << shift)) >> 1 : (nibble >> 3) * 2048;
  }
  int16_t* out = &ch->decodeBuffer[o];
  if (filter == 0) {
    // At most 8 << 12 >> 1 in size: nothing to clamp, and doubled it still fits.
    for (int n = 0; n < 4; n++) out[n] = static_cast<int16_t>(2 * scaled[n]);
  } else {
    int old = ch->decodeBuffer[o == 0 ? 11 : o - 1] >> 1;
    int older = ch->decodeBuffer[o == 0 ? 10 : o - 2] >> 1;
    for (int n = 0; n < 4; n++) {
      int v = scaled[n];
      switch (filter) {
        case 1: v += old + (-old >> 4); break;
        case 2: v += 2 * old + ((-3 * old) >> 5) - older + (older >> 4); break;
        default: v += 2 * old + ((-13 * old) >> 6) - older + ((3 * older) >> 4); break;
      }
      int16_t stored = static_cast<int16_t>(2 * dsp_clamp16(v));
      out[n] = stored;
      older = old;
      old = stored >> 1;
    }
  }
  ch->bufferOffset = o == 8 ? 0 : o + 4;
  if (ch->blockOffset < 7) {
    ch->blockOffset += 2;
  } else {
    if (ch->brrHeader & 1) {
      dsp->ram[kEndx] |= 1 << k;
      ch->decodeOffset = restart;
    } else {
      ch->decodeOffset += 9;
    }
    ch->blockOffset = 1;
  }
}

namespace {

// (q + n) % 12 for the ring positions an interpolation reads: q is at most 7 + 8.
constexpr uint8_t kRing12[19] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6};

// The four weights for each position between samples, side by side, the oldest sample's first.
struct GaussWeights {
  int16_t w[256][4];
};

GaussWeights dsp_makeGaussWeights() {
  GaussWeights g;
  for (int i = 0; i < 256; i++) {
    g.w[i][0] = dsp_gaussValues[255 - i];
    g.w[i][1] = dsp_gaussValues[511 - i];
    g.w[i][2] = dsp_gaussValues[256 + i];
    g.w[i][3] = dsp_gaussValues[i];
  }
  return g;
}

const GaussWeights kGaussWeights = dsp_makeGaussWeights();

inline int dsp_interpolate(const DspChannel* ch, uint16_t h) {
  const int16_t* w = kGaussWeights.w[(h >> 4) & 0xFF];
  const uint8_t* at = &kRing12[(h >> 12) + ch->bufferOffset];
  int b0 = ch->decodeBuffer[at[0]];
  int b1 = ch->decodeBuffer[at[1]];
  int b2 = ch->decodeBuffer[at[2]];
  int b3 = ch->decodeBuffer[at[3]];
  int t = ((w[0] * b0) >> 11) + ((w[1] * b1) >> 11) + ((w[2] * b2) >> 11);
  t = static_cast<int16_t>(t) + ((w[3] * b3) >> 11);
  return dsp_clamp16(t) & ~1;
}

// The voice's sample directory entry: start address, then loop address.
int dsp_dirEntry(const DspChannel* ch) { return ch->dir * 256 + ch->srcn * 4; }

// A turn of the key-on sequence: the first reads the start address and restarts the decoder,
// the later ones hold the pitch counter. Returns the header the turn goes on with.
[[gnu::noinline]] uint8_t dsp_startTurn(Dsp* dsp, DspChannel* ch, int k, uint8_t header) {
  if (ch->startDelay == 5) {
    ch->bufferOffset = 0;
    ch->decodeOffset = dsp_ramWord(dsp->apu->ram, dsp_dirEntry(ch));
    ch->blockOffset = 1;
    ch->brrHeader = header = 0;
    dsp->ram[kEndx] &= ~(1 << k);
    ch->startDelay = 4;
    ch->pitchCounter = 0;
  } else {
    int old = ch->startDelay--;
    ch->pitchCounter = old >= 2 && old <= 4 ? 0x4000 : 0;
  }
  ch->gain = 0;
  return header;
}

// Key-off, then key-on, on an even sample; returns whether the voice was keyed on.
[[gnu::noinline]] bool dsp_keyTurn(DspChannel* ch) {
  if (ch->keyOff) ch->adsrState = ADSR_RELEASE;
  if (!ch->keyOn) return false;
  ch->startDelay = 5;
  ch->adsrState = ADSR_ATTACK;
  ch->keyOn = false;
  return true;
}

// Returns whether the voice takes the silent path next sample too, unless a register is
// written first: it took it now, its counter calls for no BRR block and no modulator moves it.
// Out of line, with the voice's fields passed by pointer: inlined into the loop over the
// voices, the compiler would work the pointer out from k again at nearly every field.
[[gnu::noinline]] bool dsp_runVoice(Dsp* dsp, DspChannel* ch, int k) {
  uint8_t* regs = &dsp->ram[k << 4];
  const uint8_t* aram = dsp->apu->ram;
  // A byte store may alias every field, which the compiler would then read again: the turn
  // works from its own copy of the header, and ENVX and OUTX are stored last.
  uint8_t header = aram[ch->decodeOffset];
  ch->brrHeader = header;
  int modulator = k > 0 && ch->pitchModulation ? dsp->channel[k - 1].sampleOut : 0;
  if (kFastPaths && ch->gain == 0 && ch->adsrState == ADSR_RELEASE && ch->startDelay == 0 && !ch->keyOn &&
      modulator == 0 && ch->pitchCounter <= 0x3FFF) {
    // A voice released to silence, with no key-on waiting and no BRR block to decode this
    // sample: only its pitch counter moves (the sum stays below $8000), and the release
    // step leaves the envelope at 0 with 0 - 8 before the clamp.
    ch->preclampGain = 0xFFF8;
    ch->pitchCounter = static_cast<uint16_t>(ch->pitchCounter + ch->pitch);
    ch->sampleOut = 0;
    regs[8] = regs[9] = 0;
    return ch->pitchCounter <= 0x3FFF && (k == 0 || !ch->pitchModulation);
  }
  int p = ch->pitch;
  if (modulator != 0) p += ((modulator >> 5) * p) >> 10;
  const bool starting = ch->startDelay != 0;
  if (starting) [[unlikely]] {
    header = dsp_startTurn(dsp, ch, k, header);
    p = 0;
  }
  const uint16_t h = ch->pitchCounter;
  const int m = ch->gain;
  // The sample only matters scaled by the envelope: a silent voice skips the interpolation.
  int s = 0;
  if (m != 0) s = ch->useNoise ? static_cast<int16_t>(dsp->noiseSample * 2) : dsp_interpolate(ch, h);
  if (dsp->reset || (header & 3) == 1) {
    ch->adsrState = ADSR_RELEASE;
    ch->gain = 0;
  }
  // Key-off and key-on take effect on even samples only; the parity alternates, so it is
  // looked at only once either is set.
  bool keyedOn = false;
  if ((ch->keyOff | ch->keyOn) & dsp->evenCycle) [[unlikely]] keyedOn = dsp_keyTurn(ch);
  if (!keyedOn && ch->startDelay == 0) dsp_envelopeTurn(dsp, ch);
  int next = (h & 0x3FFF) + p;
  ch->pitchCounter = next < 0 || next > 0x7FFF ? 0x7FFF : next;
  const int out = ((s * m) >> 11) & ~1;
  ch->sampleOut = static_cast<int16_t>(out);
  if (out != 0) {  // else it adds nothing to either mix
    int l = (ch->volumeL * out) >> 7;
    int r = (ch->volumeR * out) >> 7;
    dsp->sampleOutL = static_cast<int16_t>(dsp_clamp16(dsp->sampleOutL + l));
    dsp->sampleOutR = static_cast<int16_t>(dsp_clamp16(dsp->sampleOutR + r));
    if (ch->echoEnable) {
      dsp->echoOutL = static_cast<int16_t>(dsp_clamp16(dsp->echoOutL + l));
      dsp->echoOutR = static_cast<int16_t>(dsp_clamp16(dsp->echoOutR + r));
    }
  }
  // A voice still starting loops to its sample's start address, else to the loop address;
  // the directory entry is read just then.
  if (h > 0x3FFF) dsp_decodeBrr(dsp, k, dsp_ramWord(aram, dsp_dirEntry(ch) + (starting ? 0 : 2)));
  // ENVX shows the envelope this sample's output uses, not the one its step makes.
  regs[8] = static_cast<uint8_t>(m >> 4);
  regs[9] = static_cast<uint8_t>(out >> 8);
  return false;
}

// C0 weights the oldest of the eight history entries, C7 the newest (index j). Each product
// is shifted on its own, and the first seven summed wrap to 16 bits before C7's is added.
int dsp_fir(const Dsp* dsp, const int16_t* hist, int j) {
#if defined(__SSE2__)
  // All eight products at once, in the history's own order: tap n weighs the entry n + 1
  // places after the newest, so the taps turned by that many bytes line up with the entries.
  // The seven are the eight less C7's.
  uint64_t taps;
  std::memcpy(&taps, dsp->firValues, sizeof(taps));
  taps = std::rotl(taps, 8 * ((j + 1) & 7));
  __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&taps));
  c = _mm_srai_epi16(_mm_unpacklo_epi8(c, c), 8);
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hist));
  const __m128i lo = _mm_mullo_epi16(h, c);
  const __m128i hi = _mm_mulhi_epi16(h, c);
  __m128i sum = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6),
                              _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  const int newest = (dsp->firValues[7] * hist[j]) >> 6;
  int f = static_cast<int16_t>(_mm_cvtsi128_si32(sum) - newest);
#else
  int f = 0;
  for (int n = 0; n < 7; n++) f += (dsp->firValues[n] * hist[(j + 1 + n) & 7]) >> 6;
  f = static_cast<int16_t>(f);
  const int newest = (dsp->firValues[7] * hist[j]) >> 6;
#endif
  f += newest;
  return dsp_clamp16(f) & ~1;
}

// With every tap at zero the filter gives zero, whatever the history, and so do the echo
// volumes and the feedback applied to it.
bool dsp_hasTaps(const Dsp* dsp) {
  uint64_t taps;
  std::memcpy(&taps, dsp->firValues, sizeof(taps));
  return taps != 0;
}

// The clocks of a sample, counted from the clock at which MVOLL is read for it, and the phase
// of the unit's clock each falls on. A read at a clock comes before the SPC700's access in
// that clock.
constexpr int dsp_phaseOf(int offset) { return (dsp_mvollClock + offset) & 31; }

// The register groups, each read at one clock of a sample. Voice k has five, at
// kVoiceReadAt + 3k (voice 0's pitch earlier, at kPitch0ReadAt); the others follow.
enum : int { kPitchL, kPitchH, kSource, kVolumeL, kVolumeR, kVoiceGroups };
constexpr int kVoiceReadAt[kVoiceGroups] = {-29, -28, -28, -27, -26};
constexpr int kPitch0ReadAt[2] = {-37, -36};
enum : int {
  kKon = 8 * kVoiceGroups,
  kKoff,
  kPmon,
  kNonEon,
  kEsaEdl,
  kFir0,
  kFir12,
  kFir35,
  kFir67,
  kMixL,        // EVOLL, MVOLL, EFB
  kMixR,        // EVOLR, MVOLR and FLG but its echo-write bit
  kEchoWrites,  // FLG's echo-write bit
  kGroups
};
constexpr int kGroupReadAt[kGroups - kKon] = {-28, -28, -31, -30, -29, -4, -3, -2, -1, 0, 1, 2};

// The work of a sample besides the reads: voice k's turn (its ENVX and OUTX change then), the
// echo slot's two reads, the two halves of the mix, and the echo slot's two writes, each
// after the SPC700's access in the clock before its own.
enum : uint8_t {
  kNoStep,
  kVoice0,
  kEchoReadL = kVoice0 + 8,
  kEchoReadR,
  kMixLeft,
  kMixRight,
  kEchoWriteL,
  kEchoWriteR,
};
constexpr int dsp_stepAt(int step) {
  constexpr int at[] = {-4, -3, 0, 1, 3, 4};
  return step < kEchoReadL ? -23 + 3 * (step - kVoice0) : at[step - kEchoReadL];
}
static_assert(dsp_phaseOf(dsp_stepAt(kEchoWriteL)) == dsp_echoWritePhaseL &&
              dsp_phaseOf(dsp_stepAt(kEchoWriteR)) == dsp_echoWritePhaseR);

struct DspPhase {
  uint64_t groups;  // read at this phase
  uint8_t step;
  uint8_t toNextStep;  // clocks to the next phase with a step
  uint8_t toNextWork;  // clocks to the next phase with a step or a read
};

struct DspPhases {
  DspPhase at[32];
};

constexpr DspPhases dsp_makePhases() {
  DspPhases p{};
  for (int k = 0; k < 8; k++) {
    for (int g = 0; g < kVoiceGroups; g++) {
      int at = k == 0 && g <= kPitchH ? kPitch0ReadAt[g] : kVoiceReadAt[g] + 3 * k;
      p.at[dsp_phaseOf(at)].groups |= uint64_t{1} << (kVoiceGroups * k + g);
    }
  }
  for (int g = kKon; g < kGroups; g++) p.at[dsp_phaseOf(kGroupReadAt[g - kKon])].groups |= uint64_t{1} << g;
  for (int s = kVoice0; s <= kEchoWriteR; s++) p.at[dsp_phaseOf(dsp_stepAt(s))].step = static_cast<uint8_t>(s);
  for (int q = 0; q < 32; q++) {
    int d = 1;
    while (p.at[(q + d) & 31].step == kNoStep) d++;
    p.at[q].toNextStep = static_cast<uint8_t>(d);
    d = 1;
    while (p.at[(q + d) & 31].step == kNoStep && p.at[(q + d) & 31].groups == 0) d++;
    p.at[q].toNextWork = static_cast<uint8_t>(d);
  }
  return p;
}

constexpr DspPhases kPhases = dsp_makePhases();
constexpr uint64_t kAllGroups = (uint64_t{1} << kGroups) - 1;

// The groups a write to each register leaves unread.
struct DspRegisterGroups {
  uint64_t of[0x80];
};

constexpr DspRegisterGroups dsp_makeRegisterGroups() {
  DspRegisterGroups r{};
  constexpr int firGroup[8] = {kFir0, kFir12, kFir12, kFir35, kFir35, kFir35, kFir67, kFir67};
  for (int k = 0; k < 8; k++) {
    auto voice = [k](int g) { return uint64_t{1} << (kVoiceGroups * k + g); };
    r.of[k << 4 | 0x0] = voice(kVolumeL);
    r.of[k << 4 | 0x1] = voice(kVolumeR);
    r.of[k << 4 | 0x2] = voice(kPitchL);
    r.of[k << 4 | 0x3] = voice(kPitchH);
    for (int a = 0x4; a <= 0x7; a++) r.of[k << 4 | a] = voice(kSource);
    r.of[0x5D] |= voice(kSource);  // DIR, read by each voice with its SRCN
    r.of[k << 4 | 0xF] = uint64_t{1} << firGroup[k];
  }
  auto group = [](int g) { return uint64_t{1} << g; };
  r.of[0x0C] = r.of[0x2C] = r.of[0x0D] = group(kMixL);
  r.of[0x1C] = r.of[0x3C] = group(kMixR);
  r.of[0x4C] = group(kKon);
  r.of[0x5C] = group(kKoff);
  r.of[0x6C] = group(kMixR) | group(kEchoWrites);
  r.of[0x2D] = group(kPmon);
  r.of[0x3D] = r.of[0x4D] = group(kNonEon);
  r.of[0x6D] = r.of[0x7D] = group(kEsaEdl);
  return r;
}

constexpr DspRegisterGroups kRegisterGroups = dsp_makeRegisterGroups();

// Takes group g's registers from the register file into the fields the S-DSP works from.
void dsp_readGroup(Dsp* dsp, int g) {
  const uint8_t* r = dsp->ram;
  if (g < kKon) {
    int k = g / kVoiceGroups;
    DspChannel* ch = &dsp->channel[k];
    const uint8_t* v = &r[k << 4];
    switch (g % kVoiceGroups) {
      case kPitchL: ch->pitch = (ch->pitch & 0x3F00) | v[2]; return;
      case kPitchH: ch->pitch = (ch->pitch & 0xFF) | (v[3] & 0x3F) << 8; return;
      case kVolumeL: ch->volumeL = static_cast<int8_t>(v[0]); return;
      case kVolumeR: ch->volumeR = static_cast<int8_t>(v[1]); return;
      default: break;
    }
    ch->srcn = v[4];
    ch->dir = r[0x5D];
    ch->adsrRates[0] = (v[5] & 0xF) * 2 + 1;
    ch->adsrRates[1] = ((v[5] >> 4) & 7) * 2 + 16;
    ch->useGain = !(v[5] & 0x80);
    ch->adsrRates[2] = v[6] & 0x1F;
    ch->sustainLevel = v[6] >> 5;
    ch->directGain = !(v[7] & 0x80);
    ch->gainMode = (v[7] >> 5) & 3;
    ch->adsrRates[3] = v[7] & 0x1F;
    ch->gainValue = (v[7] & 0x7F) * 16;
    ch->gainSustainLevel = (v[7] >> 5) & 7;
    return;
  }
  auto bits = [dsp](bool DspChannel::* field, uint8_t val) {
    for (int i = 0; i < 8; i++) dsp->channel[i].*field = val >> i & 1;
  };
  switch (g) {
    case kKon: bits(&DspChannel::keyOn, r[0x4C]); break;
    case kKoff: bits(&DspChannel::keyOff, r[0x5C]); break;
    case kPmon: bits(&DspChannel::pitchModulation, r[0x2D]); break;
    case kNonEon:
      bits(&DspChannel::useNoise, r[0x3D]);
      bits(&DspChannel::echoEnable, r[0x4D]);
      break;
    case kEsaEdl:
      dsp->echoBufferAdr = r[0x6D] << 8;
      dsp->echoDelay = (r[0x7D] & 0xF) * 512;
      break;
    case kFir0:
    case kFir12:
    case kFir35:
    case kFir67: {
      constexpr int first[] = {0, 1, 3, 6, 8};
      for (int k = first[g - kFir0]; k < first[g - kFir0 + 1]; k++) dsp->firValues[k] = static_cast<int8_t>(r[k << 4 | 0xF]);
      break;
    }
    case kMixL:
      dsp->masterVolumeL = static_cast<int8_t>(r[0x0C]);
      dsp->echoVolumeL = static_cast<int8_t>(r[0x2C]);
      dsp->feedbackVolume = static_cast<int8_t>(r[0x0D]);
      break;
    case kMixR:
      dsp->masterVolumeR = static_cast<int8_t>(r[0x1C]);
      dsp->echoVolumeR = static_cast<int8_t>(r[0x3C]);
      dsp->reset = r[0x6C] & 0x80;
      dsp->mute = r[0x6C] & 0x40;
      dsp->noiseRate = r[0x6C] & 0x1F;
      break;
    default: dsp->echoWrites = !(r[0x6C] & 0x20); break;
  }
}

// The groups written since their last read are read now. A voice on the silent path took it
// for the fields as they were: every voice goes the whole way again.
[[gnu::noinline]] void dsp_readGroups(Dsp* dsp, uint64_t groups) {
  dsp->unread &= ~groups;
  dsp->idleVoices = 0;
  for (; groups != 0; groups &= groups - 1) dsp_readGroup(dsp, __builtin_ctzll(groups));
}

// The turns of voices a up to, not including, b. Voices on the silent path add nothing to the
// mixes and leave alone all that the other voices read: each does only what changes on that
// path, the header and the pitch counter, which at pitch 0 stays where it is. The rest of what
// the silent path writes is already there. At pitch 0 the header's block stays where it is
// too, so the header is left in RAM until something writes there or looks at it. No register
// is read between two turns of a run, so the voices at pitch 0 are dealt with all at once.
// Works out Dsp::headerLow and headerSpan. A voice at pitch 0 on the silent path keeps its
// block, so it is enough to do so when a voice joins them.
void dsp_spanHeaders(Dsp* dsp) {
  uint16_t low = 0xFFFF;
  uint16_t high = 0;
  for (unsigned m = dsp->stillVoices; m != 0; m &= m - 1) {
    uint16_t at = dsp->channel[__builtin_ctz(m)].decodeOffset;
    low = at < low ? at : low;
    high = at > high ? at : high;
  }
  dsp->headerLow = low;
  dsp->headerSpan = static_cast<uint16_t>(high - low);
}

// Voice k, which has just taken the silent path with nothing to move it off, is left to it.
[[gnu::noinline]] void dsp_leaveIdle(Dsp* dsp, int k) {
  const unsigned bit = 1u << k;
  dsp->idleVoices |= bit;
  dsp->stillVoices = dsp->channel[k].pitch == 0 ? dsp->stillVoices | bit : dsp->stillVoices & ~bit;
  dsp_spanHeaders(dsp);
}

// The turns, one after the other, of the voices in `busy`: those not at pitch 0 on the silent
// path.
[[gnu::noinline]] void dsp_busyVoiceTurns(Dsp* dsp, unsigned busy) {
  for (unsigned m = busy; m != 0; m &= m - 1) {
    const int k = __builtin_ctz(m);
    const unsigned bit = 1u << k;
    DspChannel* ch = &dsp->channel[k];
    if (dsp->idleVoices & bit) {
      ch->brrHeader = dsp->apu->ram[ch->decodeOffset];
      ch->pitchCounter = static_cast<uint16_t>(ch->pitchCounter + ch->pitch);
      if (ch->pitchCounter > 0x3FFF) dsp->idleVoices &= ~bit;
    } else if (dsp_runVoice(dsp, ch, k)) {
      dsp_leaveIdle(dsp, k);
    }
  }
}

inline void dsp_voiceTurns(Dsp* dsp, int a, int b) {
  if (a == 0) dsp->sampleOutL = dsp->sampleOutR = dsp->echoOutL = dsp->echoOutR = 0;
  const unsigned turns = (1u << b) - (1u << a);
  const unsigned still = turns & dsp->idleVoices & dsp->stillVoices;
  dsp->unreadHeaders = static_cast<uint8_t>((dsp->unreadHeaders & ~turns) | still);
  const unsigned busy = turns & ~still;
  if (busy == 0) return;
  // Mostly a single voice plays while the others are still: its turn is taken at once.
  if ((busy & (busy - 1)) == 0 && (dsp->idleVoices & busy) == 0) {
    const int k = __builtin_ctz(busy);
    if (dsp_runVoice(dsp, &dsp->channel[k], k)) [[unlikely]] dsp_leaveIdle(dsp, k);
    return;
  }
  dsp_busyVoiceTurns(dsp, busy);
}

void dsp_writeEchoWord(Dsp* dsp, uint16_t adr, int val) {
  dsp_settleFor(dsp, adr);
  dsp_settleFor(dsp, static_cast<uint16_t>(adr + 1));
  if (dsp->echoOnVoices) dsp->pagesKnown = false;  // it may change where a voice goes next
  uint8_t* aram = dsp->apu->ram;
  aram[adr] = val & 0xFF;
  aram[static_cast<uint16_t>(adr + 1)] = (val >> 8) & 0xFF;
}

// Between the last voice's turn and the next sample's first: the rate counter and the noise
// generator step, and the next sample has the other parity.
uint16_t dsp_counterAfter(uint16_t counter) { return counter == 0 ? kCounterTop : counter - 1; }
int16_t dsp_noiseAfter(int n) { return static_cast<int16_t>((((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF)); }

void dsp_endVoices(Dsp* dsp) {
  dsp->counter = dsp_counterAfter(dsp->counter);
  if (dsp_rateFires(dsp, dsp->noiseRate)) dsp->noiseSample = dsp_noiseAfter(dsp->noiseSample);
  dsp->evenCycle = !dsp->evenCycle;
}

// After the right echo word the echo index moves to the next sample's slot, taking the delay
// read for that sample (as the buffer's length) when it leaves the buffer's first slot.
uint16_t dsp_echoIndexAfter(uint16_t index, uint16_t* length, uint16_t delay) {
  if (index == 0) *length = delay * 4;
  index += 4;
  return index >= *length ? 0 : index;
}

void dsp_nextEchoSlot(Dsp* dsp) {
  dsp->echoBufferIndex = dsp_echoIndexAfter(dsp->echoBufferIndex, &dsp->echoLength, dsp->echoDelay);
  dsp->echoAdr = static_cast<uint16_t>(dsp->echoBufferAdr + dsp->echoBufferIndex);
}

void dsp_echoReadL(Dsp* dsp) {
  int j = dsp->firBufferIndex = (dsp->firBufferIndex + 1) & 7;
  dsp->firBufferL[j] = static_cast<int16_t>(dsp_ramWord(dsp->apu->ram, dsp->echoAdr)) >> 1;
}

void dsp_echoReadR(Dsp* dsp) {
  const uint8_t* aram = dsp->apu->ram;
  dsp->firBufferR[dsp->firBufferIndex] = static_cast<int16_t>(dsp_ramWord(aram, static_cast<uint16_t>(dsp->echoAdr + 2))) >> 1;
}

// Both reads of a whole sample: the slot's four bytes at once unless it wraps at the top of
// RAM, which only a loaded image's index can make it do.
void dsp_echoReads(Dsp* dsp) {
  static_assert(std::endian::native == std::endian::little);
  const uint16_t adr = dsp->echoAdr;
  if (adr > 0xFFFC) [[unlikely]] {
    dsp_echoReadL(dsp);
    dsp_echoReadR(dsp);
    return;
  }
  uint32_t slot;
  std::memcpy(&slot, &dsp->apu->ram[adr], sizeof(slot));
  const int j = dsp->firBufferIndex = (dsp->firBufferIndex + 1) & 7;
  dsp->firBufferL[j] = static_cast<int16_t>(slot) >> 1;
  dsp->firBufferR[j] = static_cast<int16_t>(slot >> 16) >> 1;
}

// Both sides' filter outputs; out of line, as the taps are mostly all zero.
[[gnu::noinline]] void dsp_filterSides(const Dsp* dsp, int* fL, int* fR) {
  *fL = dsp_fir(dsp, dsp->firBufferL, dsp->firBufferIndex);
  *fR = dsp_fir(dsp, dsp->firBufferR, dsp->firBufferIndex);
}

// The same, 0 with every tap at zero, which gives zero echo and zero feedback.
inline void dsp_filtered(const Dsp* dsp, int* fL, int* fR) {
  *fL = *fR = 0;
  if (dsp_hasTaps(dsp)) [[unlikely]] dsp_filterSides(dsp, fL, fR);
}

// The feedback into the buffer for both sides, and the left output.
inline void dsp_mixLeftOf(Dsp* dsp, int fL, int fR) {
  int echoL = (dsp->echoVolumeL * fL) >> 7;
  int feedbackL = static_cast<int16_t>((fL * dsp->feedbackVolume) >> 7);
  int feedbackR = static_cast<int16_t>((fR * dsp->feedbackVolume) >> 7);
  dsp->echoOutL = static_cast<int16_t>(dsp_clamp16(dsp->echoOutL + feedbackL) & ~1);
  dsp->echoOutR = static_cast<int16_t>(dsp_clamp16(dsp->echoOutR + feedbackR) & ~1);
  dsp->sampleOutL = dsp_clamp16(((dsp->sampleOutL * dsp->masterVolumeL) >> 7) + echoL);
}

inline void dsp_mixRightOf(Dsp* dsp, int fR) {
  int echoR = (dsp->echoVolumeR * fR) >> 7;
  dsp->sampleOutR = dsp_clamp16(((dsp->sampleOutR * dsp->masterVolumeR) >> 7) + echoR);
  // A muted mix is zeroed after the echo unit: only its feedback into the buffer counts.
  if (dsp->mute) dsp->sampleOutL = dsp->sampleOutR = 0;
  // The pair in one store.
  const uint32_t pair = static_cast<uint16_t>(dsp->sampleOutL) | static_cast<uint32_t>(static_cast<uint16_t>(dsp->sampleOutR)) << 16;
  std::memcpy(&dsp->sampleBuffer[(dsp->sampleOffset++ & 1023) * 2], &pair, sizeof(pair));
}

inline void dsp_echoWriteLeft(Dsp* dsp) {
  if (dsp->echoWrites) dsp_writeEchoWord(dsp, dsp->echoAdr, dsp->echoOutL);
  dsp_endVoices(dsp);
}

inline void dsp_echoWriteRight(Dsp* dsp) {
  if (dsp->echoWrites) dsp_writeEchoWord(dsp, static_cast<uint16_t>(dsp->echoAdr + 2), dsp->echoOutR);
  dsp_nextEchoSlot(dsp);
}

// The steps one at a time, for a sample split by a catch-up or a register read.
[[gnu::noinline]] void dsp_mixLeft(Dsp* dsp) {
  int fL, fR;
  dsp_filtered(dsp, &fL, &fR);
  dsp_mixLeftOf(dsp, fL, fR);
}

[[gnu::noinline]] void dsp_mixRight(Dsp* dsp) {
  int fL, fR;
  dsp_filtered(dsp, &fL, &fR);
  dsp_mixRightOf(dsp, fR);
}

[[gnu::noinline]] void dsp_echoWriteL(Dsp* dsp) { dsp_echoWriteLeft(dsp); }
[[gnu::noinline]] void dsp_echoWriteR(Dsp* dsp) { dsp_echoWriteRight(dsp); }

// The steps in the order a sample takes them, counting its clocks from the one after its
// last echo write: firstAt[c] is the first step at clock c or later (14 past the last), and
// indexOf[step] a step's place in the order.
constexpr uint32_t kSampleStart = dsp_phaseOf(dsp_stepAt(kEchoWriteR)) + 1;
constexpr int kStepCount = kEchoWriteR;
struct DspStepOrder {
  uint8_t step[kStepCount];
  uint8_t firstAt[33];
  uint8_t indexOf[kStepCount + 1];
};

constexpr DspStepOrder dsp_makeStepOrder() {
  DspStepOrder o{};
  int n = 0;
  for (uint32_t c = 0; c < 32; c++) {
    o.firstAt[c] = static_cast<uint8_t>(n);
    uint8_t step = kPhases.at[(c + kSampleStart) & 31].step;
    if (step == kNoStep) continue;
    o.indexOf[step] = static_cast<uint8_t>(n);
    o.step[n++] = step;
  }
  o.firstAt[32] = static_cast<uint8_t>(n);
  return o;
}

constexpr DspStepOrder kStepOrder = dsp_makeStepOrder();

// dsp_runSteps takes the steps in this order.
constexpr bool dsp_orderIs(const uint8_t (&want)[kStepCount]) {
  for (int i = 0; i < kStepCount; i++) {
    if (kStepOrder.step[i] != want[i]) return false;
  }
  return true;
}
static_assert(dsp_orderIs({kVoice0, kVoice0 + 1, kVoice0 + 2, kVoice0 + 3, kVoice0 + 4, kVoice0 + 5, kVoice0 + 6,
                           kEchoReadL, kEchoReadR, kVoice0 + 7, kMixLeft, kMixRight, kEchoWriteL, kEchoWriteR}));

// What a whole sample does after its voices' turns. No register is read between the two
// halves of the mix, so they share the filter outputs.
inline void dsp_echoAndMix(Dsp* dsp) {
  dsp_echoReads(dsp);
  if (dsp_hasTaps(dsp)) [[unlikely]] {
    int fL, fR;
    dsp_filterSides(dsp, &fL, &fR);
    dsp_mixLeftOf(dsp, fL, fR);
    dsp_mixRightOf(dsp, fR);
  } else {
    // Without echo or feedback most of the mix falls away.
    dsp_mixLeftOf(dsp, 0, 0);
    dsp_mixRightOf(dsp, 0);
  }
  dsp_echoWriteLeft(dsp);
  dsp_echoWriteRight(dsp);
}

// A whole sample. Voice 7 joins the other voices' run: it reads and writes nothing that the
// echo unit's reads before it touch.
void dsp_runSample(Dsp* dsp) {
  dsp_voiceTurns(dsp, 0, 8);
  dsp_echoAndMix(dsp);
}

// Whether whole samples make nothing but silence: every voice at pitch 0 on the silent path,
// every filter tap at zero and no echo writes. The echo unit still reads its slots into the
// filter's history, and the counters step.
bool dsp_silent(const Dsp* dsp) {
  return (dsp->idleVoices & dsp->stillVoices) == 0xFF && !dsp->echoWrites && !dsp_hasTaps(dsp);
}

// How many times the rate fires in the rate counter's next `steps` values, counting down from
// `counter`: at the t-th of them when t is (counter + offset) modulo the period, as the
// counter's own period is a multiple of every rate's.
uint32_t dsp_firesIn(unsigned counter, int rate, uint32_t steps) {
  if (rate == 0) return 0;
  const uint32_t period = dsp_rateValues[rate];
  const uint32_t r = (counter + dsp_rateOffsets[rate]) % period;
  const uint32_t first = r == 0 ? period : r;
  return steps < first ? 0 : (steps - first) / period + 1;
}

// Samples from the one at rate counter `counter` to the next at which the rate fires (0: it
// fires at this one), as the counter counts down; for rate 0, more than any catch-up makes.
uint32_t dsp_samplesToFire(unsigned counter, int rate) {
  if (rate == 0) return uint32_t{1} << 30;
  return (counter + dsp_rateOffsets[rate]) % dsp_rateValues[rate];
}

// The echo index `samples` slots on, as dsp_echoIndexAfter takes it one at a time: through
// the buffer a lap at a time.
uint16_t dsp_echoIndexAfterMany(uint16_t index, uint16_t* length, uint16_t delay, uint32_t samples) {
  while (samples != 0) {
    if (index == 0) {
      *length = delay * 4;
      if (*length == 0) return 0;  // a buffer of one slot: it stays there
    }
    if (index >= *length) {  // only a loaded image's index lies past the end
      index = dsp_echoIndexAfter(index, length, delay);
      samples--;
      continue;
    }
    const uint32_t toWrap = (*length - index + 3u) / 4;
    if (samples < toWrap) return static_cast<uint16_t>(index + 4 * samples);
    samples -= toWrap;
    index = 0;
  }
  return index;
}

// The rate counter, the noise generator and the parity `samples` samples on.
void dsp_stepCounters(Dsp* dsp, uint32_t samples) {
  for (uint32_t n = dsp_firesIn(dsp->counter, dsp->noiseRate, samples); n != 0; n--) {
    dsp->noiseSample = dsp_noiseAfter(dsp->noiseSample);
  }
  const uint32_t lap = kCounterTop + 1;
  const uint32_t back = samples % lap;
  dsp->counter = static_cast<uint16_t>(dsp->counter >= back ? dsp->counter - back : dsp->counter + lap - back);
  if (samples & 1) dsp->evenCycle = !dsp->evenCycle;
}

// The echo unit's reads of `samples` samples that write nothing to audio RAM, and its move
// to the slot after them: only the last eight reads are made, which are all the filter's
// history keeps.
void dsp_readEchoSlots(Dsp* dsp, uint32_t samples) {
  const uint8_t* aram = dsp->apu->ram;
  const uint16_t delay = dsp->echoDelay;
  const uint16_t bufferAdr = dsp->echoBufferAdr;
  uint16_t index = dsp->echoBufferIndex;
  uint16_t length = dsp->echoLength;
  uint16_t adr = dsp->echoAdr;
  unsigned j = dsp->firBufferIndex;
  const uint32_t skipped = samples > 8 ? samples - 8 : 0;
  if (skipped != 0) {
    index = dsp_echoIndexAfterMany(index, &length, delay, skipped);
    adr = static_cast<uint16_t>(bufferAdr + index);
    j = (j + skipped) & 7;
  }
  for (uint32_t i = skipped; i < samples; i++) {
    j = (j + 1) & 7;
    dsp->firBufferL[j] = static_cast<int16_t>(dsp_ramWord(aram, adr)) >> 1;
    dsp->firBufferR[j] = static_cast<int16_t>(dsp_ramWord(aram, static_cast<uint16_t>(adr + 2))) >> 1;
    index = dsp_echoIndexAfter(index, &length, delay);
    adr = static_cast<uint16_t>(bufferAdr + index);
  }
  dsp->echoBufferIndex = index;
  dsp->echoLength = length;
  dsp->echoAdr = adr;
  dsp->firBufferIndex = static_cast<uint8_t>(j);
}

// `samples` whole silent samples, as dsp_runSample would make them. Nothing they read
// changes on the way, so the counters and the echo unit go the whole way at once.
[[gnu::noinline]] void dsp_runSilentSamples(Dsp* dsp, uint32_t samples) {
  const uint16_t offset = dsp->sampleOffset;
  const uint32_t zeroed = samples < 1024 ? samples : 1024;
  const uint32_t at = offset & 1023;
  const uint32_t head = zeroed < 1024 - at ? zeroed : 1024 - at;
  std::memset(&dsp->sampleBuffer[2 * at], 0, head * 4);
  std::memset(&dsp->sampleBuffer[0], 0, (zeroed - head) * 4);
  dsp->sampleOffset = static_cast<uint16_t>(offset + samples);
  dsp_stepCounters(dsp, samples);
  dsp_readEchoSlots(dsp, samples);
  dsp->sampleOutL = dsp->sampleOutR = dsp->echoOutL = dsp->echoOutR = 0;
  dsp->unreadHeaders = 0xFF;
}

// The voice that plays alone, if one does and dsp_runLoneVoice can take its turns, else -1:
// every other voice is at pitch 0 on the silent path, the flag's reset is off, and the voice
// is past its key-on, on its ADSR decay, sustain or release (a key-off taken) with an
// envelope of at most 2047, and not on noise. None of that changes but by a register read,
// the ADSR state only towards release.
int dsp_loneVoice(const Dsp* dsp) {
  if (dsp->reset) return -1;
  const unsigned busy = 0xFF & ~(dsp->idleVoices & dsp->stillVoices);
  if ((busy & (busy - 1)) != 0 || (dsp->idleVoices & busy) != 0 || busy == 0) return -1;
  const int k = __builtin_ctz(busy);
  const DspChannel* ch = &dsp->channel[k];
  if (ch->startDelay != 0 || ch->keyOn || ch->useGain || ch->useNoise || ch->adsrState == ADSR_ATTACK) return -1;
  if (ch->gain > 2047) return -1;  // only from a state image
  // A key-off not yet taken is taken on the general path.
  if (ch->keyOff && ch->adsrState != ADSR_RELEASE) return -1;
  return k;
}

// Up to `samples` whole samples, as dsp_runSample makes them, with voice k playing alone
// (dsp_loneVoice). What its turns move is held apart from the fields until the end, where
// ENVX and OUTX show the last sample's; the other voices' sampleOut stays 0, so nothing
// modulates its pitch, which keeps the counter below $8000. Stops before the sample that
// would take the voice onto the silent path; returns the samples made.
// With echo writes on or any tap set (kEchoUnit), the echo unit and the mix work sample by
// sample on the fields, and the voice reads its header anew each time, as an echo word may
// have changed it. Else the echo unit's reads change nothing but the filter's history and
// nothing writes audio RAM: the mix is the voice's alone, and the reads are made at the end,
// with the counters.
template <bool kEchoUnit>
[[gnu::noinline]] uint32_t dsp_runLoneVoice(Dsp* dsp, int k, uint32_t samples) {
  DspChannel* ch = &dsp->channel[k];
  const uint8_t* aram = dsp->apu->ram;
  const int pitch = ch->pitch;
  const int volumeL = ch->volumeL;
  const int volumeR = ch->volumeR;
  const bool echoEnable = ch->echoEnable;
  const int masterL = dsp->mute ? 0 : dsp->masterVolumeL;
  const int masterR = dsp->mute ? 0 : dsp->masterVolumeR;
  const int sustainLevel = ch->sustainLevel;
  const uint8_t others = static_cast<uint8_t>(0xFF & ~(1u << k));
  uint16_t counter = dsp->counter;
  uint16_t offset = dsp->sampleOffset;
  uint16_t h = ch->pitchCounter;
  int g = ch->gain;
  unsigned state = ch->adsrState;
  uint16_t preclamp = ch->preclampGain;
  uint8_t header = aram[ch->decodeOffset];
  // The last sample whose turn decoded, which left the header of the block it decoded in
  // the voice.
  uint32_t decodedAt = UINT32_MAX;
  // The envelope's rate as a count down to its next step, in place of a test of the counter
  // each sample; release has none.
  uint32_t period = dsp_rateValues[ch->adsrRates[state]];
  uint32_t toStep = dsp_samplesToFire(counter, ch->adsrRates[state]);
  int m = 0;
  int out = 0;
  int l = 0;
  int r = 0;
  uint32_t i = 0;
  for (; i < samples && !(g == 0 && state == ADSR_RELEASE && h <= 0x3FFF); i++) {
    if constexpr (kEchoUnit) {
      header = aram[ch->decodeOffset];
      counter = dsp->counter;
    }
    m = g;
    const int s = m != 0 ? dsp_interpolate(ch, h) : 0;
    if ((header & 3) == 1) {
      state = ADSR_RELEASE;
      g = 0;
    }
    if (state == ADSR_RELEASE) {
      preclamp = static_cast<uint16_t>(g - 8);
      g = g - 8 < 0 ? 0 : g - 8;
    } else {
      const int n = dsp_decayStep(g);
      preclamp = static_cast<uint16_t>(n);
      if (toStep == 0) g = n > 2047 ? 2047 : n;
      if (state == ADSR_DECAY && (n >> 8) == sustainLevel) {
        // From the next sample on the sustain rate: one more than its count from there, as
        // this sample's count down is still to come.
        state = ADSR_SUSTAIN;
        const int rate = ch->adsrRates[ADSR_SUSTAIN];
        period = dsp_rateValues[rate];
        toStep = dsp_samplesToFire(dsp_counterAfter(counter), rate) + 1;
      }
    }
    toStep = toStep == 0 ? period - 1 : toStep - 1;
    // With the envelope at most 2047 the output lies within -32752 and 32750, and so do both
    // volumes' products: nothing here needs clamping.
    out = ((s * m) >> 11) & ~1;
    l = (volumeL * out) >> 7;
    r = (volumeR * out) >> 7;
    if (h > 0x3FFF) {
      ch->brrHeader = header;  // the decode reads it
      decodedAt = i;
      dsp_decodeBrr(dsp, k, dsp_ramWord(aram, dsp_dirEntry(ch) + 2));
      header = aram[ch->decodeOffset];
    }
    h = static_cast<uint16_t>((h & 0x3FFF) + pitch);
    if constexpr (kEchoUnit) {
      dsp->unreadHeaders = others;
      dsp->sampleOutL = static_cast<int16_t>(l);
      dsp->sampleOutR = static_cast<int16_t>(r);
      dsp->echoOutL = static_cast<int16_t>(echoEnable ? l : 0);
      dsp->echoOutR = static_cast<int16_t>(echoEnable ? r : 0);
      dsp_echoAndMix(dsp);
    } else {
      const uint32_t pair = static_cast<uint16_t>((l * masterL) >> 7) |
                            static_cast<uint32_t>(static_cast<uint16_t>((r * masterR) >> 7)) << 16;
      std::memcpy(&dsp->sampleBuffer[(offset++ & 1023) * 2], &pair, sizeof(pair));
      counter = dsp_counterAfter(counter);
    }
  }
  if (i != 0) {
    // The voice keeps the header its last turn began with, as a turn of its own does, also
    // where that turn went on into the next block.
    if (decodedAt != i - 1) ch->brrHeader = header;
    ch->pitchCounter = h;
    ch->gain = static_cast<uint16_t>(g);
    ch->adsrState = static_cast<uint8_t>(state);
    ch->preclampGain = preclamp;
    ch->sampleOut = static_cast<int16_t>(out);
    dsp->ram[k << 4 | 8] = static_cast<uint8_t>(m >> 4);
    dsp->ram[k << 4 | 9] = static_cast<uint8_t>(out >> 8);
    if constexpr (!kEchoUnit) {
      dsp->unreadHeaders = others;
      dsp->sampleOffset = offset;
      dsp->sampleOutL = static_cast<int16_t>((l * masterL) >> 7);
      dsp->sampleOutR = static_cast<int16_t>((r * masterR) >> 7);
      dsp->echoOutL = static_cast<int16_t>(echoEnable ? l & ~1 : 0);
      dsp->echoOutR = static_cast<int16_t>(echoEnable ? r & ~1 : 0);
      dsp_stepCounters(dsp, i);
      dsp_readEchoSlots(dsp, i);
    }
  }
  return i;
}

// The steps from place `first` up to, not including, place `stop` of the order, first < stop;
// a run of voice turns goes at once.
void dsp_runSteps(Dsp* dsp, int first, int stop) {
  switch (first) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      dsp_voiceTurns(dsp, first, stop < 7 ? stop : 7);
      if (stop <= 7) return;
      [[fallthrough]];
    case 7:
      dsp_echoReadL(dsp);
      if (stop == 8) return;
      [[fallthrough]];
    case 8:
      dsp_echoReadR(dsp);
      if (stop == 9) return;
      [[fallthrough]];
    case 9:
      dsp_voiceTurns(dsp, 7, 8);
      if (stop == 10) return;
      [[fallthrough]];
    case 10:
      dsp_mixLeft(dsp);
      if (stop == 11) return;
      [[fallthrough]];
    case 11:
      dsp_mixRight(dsp);
      if (stop == 12) return;
      [[fallthrough]];
    case 12:
      dsp_echoWriteL(dsp);
      if (stop == 13) return;
      [[fallthrough]];
    default: dsp_echoWriteR(dsp); return;
  }
}

}  // namespace

Dsp* dsp_init(Apu* apu) {
  Dsp* dsp = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  dsp->apu = apu;
  return dsp;
}

void dsp_free(Dsp* dsp) { std::free(dsp); }

void dsp_reset(Dsp* dsp) {
  Apu* apu = dsp->apu;
  std::memset(dsp, 0, sizeof(Dsp));
  dsp->apu = apu;
  dsp->ram[kEndx] = 0xFF;
  dsp->ram[0x6C] = 0xE0;  // soft reset, muted, echo writes off
  // The first whole sample begins at clock 7 after reset, with the rate counter at 0, on an
  // even sample, its output the ring's first pair. The clocks before it hold the last steps
  // of a sample (voice 7's turn, the mix and the echo writes) and take the S-DSP there: they
  // put out the pair before the ring's first, step the counter from 1 and flip the parity.
  // Leaving those steps in place keeps every clock and every state image alike.
  dsp->counter = 1;
  dsp->evenCycle = false;
  dsp->sampleOffset = 0xFFFF;
  dsp->noiseSample = 0x4000;
  // The fields say what the registers say: ADSR1 = 0 has its ADSR bit clear, so a voice is in
  // GAIN mode (direct, 0) until a program writes ADSR1.
  for (int g = 0; g < kGroups; g++) dsp_readGroup(dsp, g);
}

namespace {

// The clocks from t up to end while registers wait to be read, phase by phase.
[[gnu::noinline]] void dsp_runReading(Dsp* dsp, uint32_t t, uint32_t end) {
  while (static_cast<int32_t>(end - t) > 0) {
    const DspPhase& p = kPhases.at[t & 31];
    if (dsp->unread & p.groups) [[unlikely]] dsp_readGroups(dsp, dsp->unread & p.groups);
    if (p.step != kNoStep) {
      int i = kStepOrder.indexOf[p.step];
      dsp_runSteps(dsp, i, i + 1);
    }
    t += dsp->unread ? p.toNextWork : p.toNextStep;
  }
}

}  // namespace

void dsp_runTo(Dsp* dsp, uint32_t end) {
  uint32_t t = dsp->next;
  dsp->next = end;
  if (dsp->unread != 0) {
    dsp_runReading(dsp, t, end);
    return;
  }
  // No register waiting to be read: only the steps matter, taken a sample's run at a time.
  while (static_cast<int32_t>(end - t) > 0) {
    uint32_t from = (t - kSampleStart) & 31;
    if (kFastPaths && from == 0 && end - t >= 32) {
      if (dsp_silent(dsp)) {
        uint32_t samples = (end - t) / 32;
        dsp_runSilentSamples(dsp, samples);
        t += 32 * samples;
        continue;
      }
      const int k = dsp_loneVoice(dsp);
      if (k >= 0) {
        const uint32_t samples = (end - t) / 32;
        const uint32_t made = dsp->echoWrites || dsp_hasTaps(dsp) ? dsp_runLoneVoice<true>(dsp, k, samples)
                                                                  : dsp_runLoneVoice<false>(dsp, k, samples);
        t += 32 * made;
        if (made != 0) continue;
      }
      dsp_runSample(dsp);
      t += 32;
      continue;
    }
    uint32_t to = end - t < 32 - from ? from + (end - t) : 32;
    int first = kStepOrder.firstAt[from];
    int stop = kStepOrder.firstAt[to];
    if (first < stop) dsp_runSteps(dsp, first, stop);
    t += to - from;
  }
}

namespace {

// Marks the pages of the `size` bytes from `adr` on (at most 256, wrapping at the top).
void dsp_markPages(uint64_t* pages, uint16_t adr, uint16_t size) {
  unsigned first = adr >> 8;
  unsigned last = static_cast<uint16_t>(adr + size - 1) >> 8;
  pages[first >> 6] |= uint64_t{1} << (first & 63);
  pages[last >> 6] |= uint64_t{1} << (last & 63);
}

}  // namespace

// In 128 clocks each voice takes four turns. In each it reads its header and decodes at most
// once, reading two bytes of its block, and to start or loop it reads its directory entry. A
// block takes four decodes, so the turns go on to at most one further block: the next one,
// the start block or the loop block. A voice at pitch 0 on the silent path reads nothing
// there; its header is looked at by dsp_mayTouch. The echo unit reads and writes the slot
// under way and the next four.
void dsp_findPages(Dsp* dsp) {
  static_assert(dsp_pageClocks <= 4 * 32);
  const uint8_t* aram = dsp->apu->ram;
  uint64_t pages[4] = {};
  for (unsigned m = 0xFF & ~(dsp->idleVoices & dsp->stillVoices); m != 0; m &= m - 1) {
    const DspChannel* ch = &dsp->channel[__builtin_ctz(m)];
    uint16_t entry = static_cast<uint16_t>(dsp_dirEntry(ch));
    dsp_markPages(pages, ch->decodeOffset, 18);
    dsp_markPages(pages, entry, 4);
    dsp_markPages(pages, dsp_ramWord(aram, entry), 9);
    dsp_markPages(pages, dsp_ramWord(aram, static_cast<uint16_t>(entry + 2)), 9);
  }
  uint64_t echo[4] = {};
  // The slot under way was found before ESA may have been read anew.
  dsp_markPages(echo, dsp->echoAdr, 4);
  uint16_t index = dsp->echoBufferIndex;
  uint16_t length = dsp->echoLength;
  for (int slot = 0; slot < 4; slot++) {
    index = dsp_echoIndexAfter(index, &length, dsp->echoDelay);
    dsp_markPages(echo, static_cast<uint16_t>(dsp->echoBufferAdr + index), 4);
  }
  bool overlap = false;
  for (int w = 0; w < 4; w++) {
    overlap |= (pages[w] & echo[w]) != 0;
    dsp->pages[w] = pages[w] | echo[w];
  }
  dsp->echoOnVoices = overlap;
  dsp->pagesFrom = dsp->next;
  dsp->pagesKnown = true;
}

void dsp_settleHeaders(Dsp* dsp) {
  const uint8_t* aram = dsp->apu->ram;
  for (unsigned m = dsp->unreadHeaders; m != 0; m &= m - 1) {
    DspChannel* ch = &dsp->channel[__builtin_ctz(m)];
    ch->brrHeader = aram[ch->decodeOffset];
  }
  dsp->unreadHeaders = 0;
}

uint8_t dsp_read(Dsp* dsp, uint8_t adr) { return dsp->ram[adr & 0x7F]; }

// The register file takes the value at once; the S-DSP reads it at the register's clock.
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) {
  adr &= 0x7F;
  dsp->ram[adr] = adr == kEndx ? 0 : val;
  dsp->unread |= kRegisterGroups.of[adr];
  dsp->pagesKnown = false;
  // A silent voice's ENVX and OUTX are taken to read 0.
  dsp->idleVoices = 0;
}

void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int samplesPerFrame) {
  if (samplesPerFrame < 1) return;
  dsp_catchUp(dsp, dsp->apu->cycles);
  bool pal = dsp->apu && dsp->apu->snes && dsp->apu->snes->palTiming;
  float wanted = pal ? 641.0f : 534.0f;
  float step = wanted / samplesPerFrame;
  double pos = static_cast<float>(dsp->sampleOffset) - wanted;
  for (int i = 0; i < samplesPerFrame; i++) {
    int index = static_cast<int>(pos) & 1023;
    sampleData[2 * i] = dsp->sampleBuffer[2 * index];
    sampleData[2 * i + 1] = dsp->sampleBuffer[2 * index + 1];
    pos += step;
  }
}

void dsp_handleState(Dsp* dsp, StateHandler* sh) {
  sh->block = "dsp";
  // Where the S-DSP is within its sample follows from the unit's clock.
  if (sh->saving) dsp_catchUp(dsp, dsp->apu->cycles);
  dsp_settle(dsp);
  sh_handleBools(sh, {&dsp->evenCycle, &dsp->mute, &dsp->reset, &dsp->echoWrites, nullptr});
  sh_handleBytes(sh, {&dsp->noiseRate, &dsp->firBufferIndex, nullptr});
  int8_t* f = dsp->firValues;
  sh_handleBytesS(sh, {&dsp->masterVolumeL, &dsp->masterVolumeR, &dsp->echoVolumeL, &dsp->echoVolumeR,
                       &dsp->feedbackVolume, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], nullptr});
  sh_handleWords(sh, {&dsp->counter, &dsp->echoAdr, &dsp->echoBufferAdr, &dsp->echoDelay, &dsp->echoLength,
                      &dsp->echoBufferIndex, nullptr});
  sh_range(sh, &dsp->counter, 0, kCounterTop);
  sh_handleWordsS(sh, {&dsp->sampleOutL, &dsp->sampleOutR, &dsp->echoOutL, &dsp->echoOutR, &dsp->noiseSample,
                       nullptr});
  for (int16_t* hist : {dsp->firBufferL, dsp->firBufferR}) {
    for (int i = 0; i < 8; i++) sh_handleWordsS(sh, {&hist[i], nullptr});
  }
  for (DspChannel& c : dsp->channel) {
    sh_handleBools(sh, {&c.pitchModulation, &c.useNoise, &c.useGain, &c.directGain, &c.keyOn, &c.keyOff,
                        &c.echoEnable, nullptr});
    uint8_t* r = c.adsrRates;
    sh_handleBytes(sh, {&c.bufferOffset, &c.srcn, &c.blockOffset, &c.brrHeader, &c.startDelay, &r[0], &r[1], &r[2],
                        &r[3], &c.adsrState, &c.sustainLevel, &c.gainSustainLevel, &c.gainMode, nullptr});
    sh_handleBytesS(sh, {&c.volumeL, &c.volumeR, nullptr});
    sh_handleWords(sh, {&c.pitch, &c.pitchCounter, &c.decodeOffset, &c.gainValue, &c.preclampGain, &c.gain, nullptr});
    // Its whole part picks the decode-ring entries the interpolation reads.
    sh_range(sh, &c.pitchCounter, 0, 0x7FFF);
    for (int i = 0; i < 12; i++) sh_handleWordsS(sh, {&c.decodeBuffer[i], nullptr});
    sh_handleWordsS(sh, {&c.sampleOut, nullptr});
  }
  sh_handleByteArray(sh, dsp->ram, 0x80);
  for (DspChannel& c : dsp->channel) sh_handleBytes(sh, {&c.dir, nullptr});
  sh_handleLongLongs(sh, {&dsp->unread});
  sh_masked(sh, &dsp->unread, kAllGroups);
  if (!sh->saving) {
    dsp->next = dsp->apu->cycles;
    dsp->pagesKnown = false;
    dsp->unread &= kAllGroups;
    dsp->idleVoices = 0;
    // An image comes from a file or a peer: keep every value that indexes a table or the
    // decode ring inside it.
    dsp->noiseRate &= 0x1F;
    dsp->firBufferIndex &= 7;
    for (DspChannel& c : dsp->channel) {
      c.bufferOffset = (c.bufferOffset % 12) & ~3;
      for (uint8_t& r : c.adsrRates) r &= 0x1F;
      c.adsrState &= 3;
      c.gainMode &= 3;
    }
  }
  sh_masked(sh, &dsp->noiseRate, 0x1F);
  sh_masked(sh, &dsp->firBufferIndex, 7);
  for (DspChannel& c : dsp->channel) {
    sh_masked(sh, &c.bufferOffset, 8);
    for (uint8_t& r : c.adsrRates) sh_masked(sh, &r, 0x1F);
    sh_masked(sh, &c.adsrState, 3);
    sh_masked(sh, &c.gainMode, 3);
  }
}
