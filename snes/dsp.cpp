#include "dsp.h"

#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "dsp_tables.h"
#include "snes.h"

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

// A rate fires on the samples where the global counter, shifted by the rate's offset, is a
// multiple of its period; rate 0 never fires.
bool dsp_rateFires(const Dsp* dsp, int rate) {
  if (rate == 0) return false;
  return (dsp->counter + dsp_rateOffsets[rate]) % dsp_rateValues[rate] == 0;
}

void dsp_envelopeStep(Dsp* dsp, DspChannel* ch) {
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

int dsp_interpolate(const DspChannel* ch, uint16_t h) {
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
uint16_t dsp_dirEntry(const Dsp* dsp, const DspChannel* ch) { return dsp->dirPage + ch->srcn * 4; }

// Returns whether the voice takes the silent path next sample too, unless a register is
// written first: it took it now, its counter calls for no BRR block and no modulator moves it.
bool dsp_runVoice(Dsp* dsp, int k) {
  DspChannel* ch = &dsp->channel[k];
  uint8_t* regs = &dsp->ram[k << 4];
  const uint8_t* aram = dsp->apu->ram;
  ch->brrHeader = aram[ch->decodeOffset];
  int modulator = k > 0 && ch->pitchModulation ? dsp->channel[k - 1].sampleOut : 0;
  if (ch->gain == 0 && ch->adsrState == ADSR_RELEASE && ch->startDelay == 0 && !ch->keyOn && modulator == 0 &&
      ch->pitchCounter <= 0x3FFF) {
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
  bool starting = ch->startDelay != 0;
  if (starting) {
    if (ch->startDelay == 5) {
      ch->bufferOffset = 0;
      ch->decodeOffset = dsp_ramWord(aram, dsp_dirEntry(dsp, ch));
      ch->blockOffset = 1;
      ch->brrHeader = 0;
      dsp->ram[kEndx] &= ~(1 << k);
      ch->startDelay = 4;
      ch->pitchCounter = 0;
    } else {
      int old = ch->startDelay--;
      ch->pitchCounter = old >= 2 && old <= 4 ? 0x4000 : 0;
    }
    ch->gain = 0;
    p = 0;
  }
  uint16_t h = ch->pitchCounter;
  int m = ch->gain;
  // The sample only matters scaled by the envelope: a silent voice skips the interpolation.
  int s = 0;
  if (m != 0) s = ch->useNoise ? static_cast<int16_t>(dsp->noiseSample * 2) : dsp_interpolate(ch, h);
  if (dsp->reset || (ch->brrHeader & 3) == 1) {
    ch->adsrState = ADSR_RELEASE;
    ch->gain = 0;
  }
  bool keyedOn = false;
  if (dsp->evenCycle) {
    if (ch->keyOff) ch->adsrState = ADSR_RELEASE;
    if (ch->keyOn) {
      ch->startDelay = 5;
      ch->adsrState = ADSR_ATTACK;
      ch->keyOn = false;
      keyedOn = true;
    }
  }
  if (!keyedOn && ch->startDelay == 0) dsp_envelopeStep(dsp, ch);
  // A voice still starting loops to its sample's start address, else to the loop address;
  // the directory entry is read just then.
  if (h > 0x3FFF) dsp_decodeBrr(dsp, k, dsp_ramWord(aram, dsp_dirEntry(dsp, ch) + (starting ? 0 : 2)));
  int next = (h & 0x3FFF) + p;
  ch->pitchCounter = next < 0 || next > 0x7FFF ? 0x7FFF : next;

  regs[8] = ch->gain >> 4;
  int out = ((s * m) >> 11) & ~1;
  ch->sampleOut = out;
  regs[9] = out >> 8;
  if (out == 0) return false;  // adds nothing to either mix
  int l = (ch->volumeL * out) >> 7;
  int r = (ch->volumeR * out) >> 7;
  dsp->sampleOutL = dsp_clamp16(dsp->sampleOutL + l);
  dsp->sampleOutR = dsp_clamp16(dsp->sampleOutR + r);
  if (ch->echoEnable) {
    dsp->echoOutL = dsp_clamp16(dsp->echoOutL + l);
    dsp->echoOutR = dsp_clamp16(dsp->echoOutR + r);
  }
  return false;
}

// C0 weights the oldest of the eight history entries, C7 the newest (index j).
int dsp_fir(const Dsp* dsp, const int16_t* hist, int j) {
  int f = 0;
  for (int n = 0; n < 7; n++) f += (dsp->firValues[n] * hist[(j + 1 + n) & 7]) >> 6;
  f = static_cast<int16_t>(f);
  f += (dsp->firValues[7] * hist[j]) >> 6;
  return dsp_clamp16(f) & ~1;
}

void dsp_runEcho(Dsp* dsp) {
  uint8_t* aram = dsp->apu->ram;
  int j = dsp->firBufferIndex = (dsp->firBufferIndex + 1) & 7;
  uint16_t adr = dsp->echoBufferAdr + dsp->echoBufferIndex;
  uint16_t adrR = adr + 2;
  if (adr <= 0xFFFC) {
    // Both words inside RAM: read as they lie, without the wrap.
    const uint8_t* at = &aram[adr];
    dsp->firBufferL[j] = static_cast<int16_t>(at[0] | at[1] << 8) >> 1;
    dsp->firBufferR[j] = static_cast<int16_t>(at[2] | at[3] << 8) >> 1;
  } else {
    dsp->firBufferL[j] = static_cast<int16_t>(dsp_ramWord(aram, adr)) >> 1;
    dsp->firBufferR[j] = static_cast<int16_t>(dsp_ramWord(aram, adrR)) >> 1;
  }
  // With every tap at zero the filter gives zero, whatever the history, and so do the echo
  // volumes and the feedback applied to it.
  uint64_t taps;
  std::memcpy(&taps, dsp->firValues, sizeof(taps));
  int echoL = 0;
  int echoR = 0;
  int feedbackL = 0;
  int feedbackR = 0;
  if (taps != 0) {
    int fL = dsp_fir(dsp, dsp->firBufferL, j);
    int fR = dsp_fir(dsp, dsp->firBufferR, j);
    echoL = (dsp->echoVolumeL * fL) >> 7;
    echoR = (dsp->echoVolumeR * fR) >> 7;
    feedbackL = static_cast<int16_t>((fL * dsp->feedbackVolume) >> 7);
    feedbackR = static_cast<int16_t>((fR * dsp->feedbackVolume) >> 7);
  }
  // A muted mix is zeroed after the echo unit: only its feedback into the buffer counts.
  if (!dsp->mute) {
    dsp->sampleOutL = dsp_clamp16(((dsp->sampleOutL * dsp->masterVolumeL) >> 7) + echoL);
    dsp->sampleOutR = dsp_clamp16(((dsp->sampleOutR * dsp->masterVolumeR) >> 7) + echoR);
  }
  if (dsp->echoWrites) {
    dsp_settle(dsp);
    int eL = dsp_clamp16(dsp->echoOutL + feedbackL) & ~1;
    int eR = dsp_clamp16(dsp->echoOutR + feedbackR) & ~1;
    aram[adr] = eL & 0xFF;
    aram[static_cast<uint16_t>(adr + 1)] = (eL >> 8) & 0xFF;
    aram[adrR] = eR & 0xFF;
    aram[static_cast<uint16_t>(adrR + 1)] = (eR >> 8) & 0xFF;
  }
  // A new delay only takes effect at the start of the buffer.
  if (dsp->echoBufferIndex == 0) dsp->echoLength = dsp->echoDelay * 4;
  dsp->echoBufferIndex += 4;
  if (dsp->echoBufferIndex >= dsp->echoLength) dsp->echoBufferIndex = 0;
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
  dsp->evenCycle = true;
  dsp->mute = true;
  dsp->reset = true;
  dsp->echoWrites = false;
  dsp->noiseSample = 0x4000;
  // The voices' fields say what their zeroed registers say: ADSR1 = 0 has its ADSR bit clear,
  // so a voice is in GAIN mode (direct, 0) until a program writes ADSR1.
  for (uint8_t k = 0; k < 8; k++) {
    dsp_write(dsp, static_cast<uint8_t>(k << 4 | 0x5), 0);
    dsp_write(dsp, static_cast<uint8_t>(k << 4 | 0x7), 0);
  }
}

void dsp_cycle(Dsp* dsp) {
  dsp->sampleOutL = dsp->sampleOutR = 0;
  dsp->echoOutL = dsp->echoOutR = 0;
  const uint8_t* aram = dsp->apu->ram;
  // Voices on the silent path add nothing to the mixes and leave alone all that the other
  // voices read, so they are done first, each with only what changes on that path: the
  // header and the pitch counter, which at pitch 0 stays where it is. The rest of what the
  // silent path writes is already there. At pitch 0 the header's block stays where it is
  // too, so the header is left in RAM until something writes there or looks at it.
  const unsigned wasIdle = dsp->idleVoices;
  const unsigned still = wasIdle & dsp->stillVoices;
  dsp->unreadHeaders = static_cast<uint8_t>(still);
  unsigned idle = wasIdle;
  for (unsigned m = wasIdle & ~still; m != 0; m &= m - 1) {
    int k = __builtin_ctz(m);
    DspChannel* ch = &dsp->channel[k];
    ch->brrHeader = aram[ch->decodeOffset];
    ch->pitchCounter = static_cast<uint16_t>(ch->pitchCounter + ch->pitch);
    if (ch->pitchCounter > 0x3FFF) idle &= ~(1u << k);
  }
  // The others in order: a voice's pitch may be modulated by the one before it.
  unsigned stillNext = still;
  for (unsigned m = ~wasIdle & 0xFF; m != 0; m &= m - 1) {
    int k = __builtin_ctz(m);
    if (dsp_runVoice(dsp, k)) {
      idle |= 1u << k;
      if (dsp->channel[k].pitch == 0) stillNext |= 1u << k;
    }
  }
  dsp->idleVoices = static_cast<uint8_t>(idle);
  dsp->stillVoices = static_cast<uint8_t>(stillNext);
  dsp_runEcho(dsp);
  dsp->counter = dsp->counter == 0 ? kCounterTop : dsp->counter - 1;
  if (dsp_rateFires(dsp, dsp->noiseRate)) {
    int n = dsp->noiseSample;
    dsp->noiseSample = (((n ^ (n >> 1)) & 1) << 14) | ((n >> 1) & 0x3FFF);
  }
  dsp->evenCycle = !dsp->evenCycle;
  if (dsp->mute) dsp->sampleOutL = dsp->sampleOutR = 0;
  int at = (dsp->sampleOffset & 1023) * 2;
  dsp->sampleBuffer[at] = dsp->sampleOutL;
  dsp->sampleBuffer[at + 1] = dsp->sampleOutR;
  dsp->sampleOffset++;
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

void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) {
  dsp_settle(dsp);
  dsp->idleVoices = 0;
  adr &= 0x7F;
  dsp->ram[adr] = adr == kEndx ? 0 : val;
  int k = adr >> 4;
  DspChannel* ch = &dsp->channel[k];
  switch (adr & 0xF) {
    case 0x0: ch->volumeL = static_cast<int8_t>(val); return;
    case 0x1: ch->volumeR = static_cast<int8_t>(val); return;
    case 0x2: ch->pitch = (ch->pitch & 0x3F00) | val; return;
    case 0x3: ch->pitch = (ch->pitch & 0xFF) | (val & 0x3F) << 8; return;
    case 0x4: ch->srcn = val; return;
    case 0x5:
      ch->adsrRates[0] = (val & 0xF) * 2 + 1;
      ch->adsrRates[1] = ((val >> 4) & 7) * 2 + 16;
      ch->useGain = !(val & 0x80);
      return;
    case 0x6:
      ch->adsrRates[2] = val & 0x1F;
      ch->sustainLevel = val >> 5;
      return;
    case 0x7:
      ch->directGain = !(val & 0x80);
      ch->gainMode = (val >> 5) & 3;
      ch->adsrRates[3] = val & 0x1F;
      ch->gainValue = (val & 0x7F) * 16;
      ch->gainSustainLevel = (val >> 5) & 7;
      return;
    case 0xF: dsp->firValues[k] = static_cast<int8_t>(val); return;
    default: break;
  }
  switch (adr) {
    case 0x0C: dsp->masterVolumeL = static_cast<int8_t>(val); break;
    case 0x1C: dsp->masterVolumeR = static_cast<int8_t>(val); break;
    case 0x2C: dsp->echoVolumeL = static_cast<int8_t>(val); break;
    case 0x3C: dsp->echoVolumeR = static_cast<int8_t>(val); break;
    case 0x0D: dsp->feedbackVolume = static_cast<int8_t>(val); break;
    case 0x4C: for (int i = 0; i < 8; i++) dsp->channel[i].keyOn = val >> i & 1; break;
    case 0x5C: for (int i = 0; i < 8; i++) dsp->channel[i].keyOff = val >> i & 1; break;
    case 0x2D: for (int i = 0; i < 8; i++) dsp->channel[i].pitchModulation = val >> i & 1; break;
    case 0x3D: for (int i = 0; i < 8; i++) dsp->channel[i].useNoise = val >> i & 1; break;
    case 0x4D: for (int i = 0; i < 8; i++) dsp->channel[i].echoEnable = val >> i & 1; break;
    case 0x6C:
      dsp->reset = val & 0x80;
      dsp->mute = val & 0x40;
      dsp->echoWrites = !(val & 0x20);
      dsp->noiseRate = val & 0x1F;
      break;
    case 0x5D: dsp->dirPage = val << 8; break;
    case 0x6D: dsp->echoBufferAdr = val << 8; break;
    case 0x7D: dsp->echoDelay = (val & 0xF) * 512; break;
    default: break;
  }
}

void dsp_getSamples(Dsp* dsp, int16_t* sampleData, int samplesPerFrame) {
  if (samplesPerFrame < 1) return;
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
  dsp_settle(dsp);
  sh_handleBools(sh, {&dsp->evenCycle, &dsp->mute, &dsp->reset, &dsp->echoWrites, nullptr});
  sh_handleBytes(sh, {&dsp->noiseRate, &dsp->firBufferIndex, nullptr});
  int8_t* f = dsp->firValues;
  sh_handleBytesS(sh, {&dsp->masterVolumeL, &dsp->masterVolumeR, &dsp->echoVolumeL, &dsp->echoVolumeR,
                       &dsp->feedbackVolume, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], nullptr});
  sh_handleWords(sh, {&dsp->counter, &dsp->dirPage, &dsp->echoBufferAdr, &dsp->echoDelay, &dsp->echoLength,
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
  if (!sh->saving) {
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
