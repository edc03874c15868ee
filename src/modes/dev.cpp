// The developer modes that run the game without a window, driven by the scripted bot:
// trace, verify, bench, sprites and wav, with their screenshots and audio files.

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/folder.h"
#include "app/options.h"
#include "apu.h"
#include "dsp.h"
#include "modes/modes.h"
#include "platform/platform.h"
#include "play/audio.h"
#include "play/play.h"
#include "play/run.h"
#include "ppu.h"
#include "snes.h"

namespace {

constexpr int kShotW = 512, kShotH = 480;
constexpr int kShotPitch = kShotW * 4;
constexpr int kStateBufSize = 1 << 20;
constexpr int kRingPairs = 1024;
constexpr int kOldPairsPerFrame = 800;
constexpr int kMaxPull = 4096;
constexpr int kRawRate = 32040;
constexpr double kMasterClock = 21477272.7;

uint8_t g_shotPixels[kShotW * kShotH * 4];
uint8_t g_spriteState[kStateBufSize];

double cpuSeconds() { return (double)std::clock() / CLOCKS_PER_SEC; }

// The developer modes write into folders of the game folder that the developer makes (the
// program creates none): a mode whose folder is missing says which one before it runs at all.
void tellFolder(const char* what, const char* folder) {
  char dir[kPathMax];
  if (!folder_path(dir, sizeof dir, folder)) std::snprintf(dir, sizeof dir, "%s", folder);
  std::printf("can't write %s into the folder %s, which must exist and be writable\n", what, dir);
}

bool haveFolder(const char* what, const char* folder) {
  char dir[kPathMax];
  if (folder_path(dir, sizeof dir, folder) && files_stat(dir).kind == kFileFolder) return true;
  tellFolder(what, folder);
  return false;
}

// The folder of the screenshots of g_shotTag.
bool haveShotFolder(const char* tag) {
  char folder[64];
  std::snprintf(folder, sizeof folder, "build/shots_%s", tag);
  return haveFolder("the pictures", folder);
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

bool writePairs(FILE* f, const int16_t* pairs, int n) {
  // Little-endian samples whatever the host's byte order.
  uint8_t buf[kMaxPull * 4];
  for (int i = 0; i < 2 * n; i++) put16(buf + 2 * i, (uint16_t)pairs[i]);
  return std::fwrite(buf, 4, (size_t)n, f) == (size_t)n;
}

}  // namespace

// Which block of the state image holds a byte, for the verify mode's mismatch report.
const char* stateBlockName(int offset, int* into) {
  struct Block {
    int start;
    const char* name;
  };
  static const Block blocks[] = {
      {0, "header"},           {12, "cartridge identity"}, {21, "console"},    {131162, "CPU"},
      {131191, "DMA"},         {131362, "picture unit"},   {198662, "audio unit"}, {264249, "SPC700"},
      {264265, "S-DSP"},       {264962, "joypad port 1"},  {264968, "joypad port 2"},
      {snes_stateFixedSize, "cartridge RAM"},
  };
  int i = (int)(sizeof blocks / sizeof blocks[0]) - 1;
  while (i > 0 && offset < blocks[i].start) i--;
  if (into) *into = offset - blocks[i].start;
  return blocks[i].name;
}

bool saveShot(Snes* snes, uint32_t frame) {
  char name[96], path[kPathMax];
  std::snprintf(name, sizeof name, "build/shots_%s/f%06u.bmp", g_shotTag, frame);
  if (!folder_path(path, sizeof path, name)) {
    std::printf("can't write %s%s: the path is too long\n", g_base, name);
    return false;
  }
  snes_setPixels(snes, g_shotPixels);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(g_shotPixels, kShotW, kShotH, 32, kShotPitch,
                                                      SDL_PIXELFORMAT_RGBX8888);
  bool ok = s && SDL_SaveBMP(s, path) == 0;
  if (!ok) std::printf("can't write %s (%s)\n", path, SDL_GetError());
  SDL_FreeSurface(s);
  return ok;
}

void wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, frames * 4 + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, frames * 4);
  std::fwrite(h, 1, sizeof h, f);
}

void wavHeader(FILE* f, uint32_t frames) { wavHeaderRate(f, frames, 48000); }

int modeTrace(uint32_t frames) {
  // A trace is run for its coverage file.
  if (!haveFolder("the coverage file", "coverage") || (g_shots && !haveShotFolder(g_shotTag))) return 1;
  Snes* snes = newSnes();
  double t0 = cpuSeconds();
  bool ok = true;
  for (uint32_t f = 0; f < frames && ok; f++) {
    applyBot(snes, f);
    runFrame(snes, hookTrace);
    if (f % 3600 == 0) std::printf("frame %u, %llu entries\n", f, (unsigned long long)g_covNew);
    if (g_shots && f % 600 == 0) ok = saveShot(snes, f);
  }
  if (ok) std::printf("traced %u frames in %.1fs\n", frames, cpuSeconds() - t0);
  ok = covWriteNew("trace_bot") && ok;
  snes_free(snes);
  return ok ? 0 : 1;
}

int modeVerify(uint32_t frames) {
  Snes* a = newSnes();  // the reference: every instruction interpreted
  Snes* b = newSnes();  // through the hook and the recompiled pages
  double t0 = cpuSeconds();
  int size = snes_saveState(a, nullptr);
  uint8_t* sa = (uint8_t*)std::malloc(size);
  uint8_t* sb = (uint8_t*)std::malloc(size);
  int result = 0;
  for (uint32_t f = 0; f < frames && result == 0; f++) {
    uint16_t btn = botButtons(f);
    for (Snes* s : {a, b}) {
      applyButtons(s, 1, btn);
      applyButtons(s, 2, btn);
    }
    runFrame(a, nullptr);
    runFrame(b, hookRecomp);
    snes_saveState(a, sa);
    snes_saveState(b, sb);
    if (std::memcmp(sa, sb, size) == 0) continue;
    int off = 0;
    while (sa[off] == sb[off]) off++;
    std::printf("MISMATCH after frame %u at state offset %d (cpu a: k=%02x pc=%04x  b: k=%02x pc=%04x)\n", f, off,
                a->cpu->k, a->cpu->pc, b->cpu->k, b->cpu->pc);
    int into = 0;
    const char* block = stateBlockName(off, &into);
    std::printf("the first difference lies in the %s block, byte %d of it (a: %02x, b: %02x)\n", block, into, sa[off],
                sb[off]);
    result = 1;
  }
  if (result == 0) {
    std::printf("verify OK: %u frames identical to the interpreter (full machine state)\n", frames);
    report(b, cpuSeconds() - t0, frames);
  }
  std::free(sa);
  std::free(sb);
  snes_free(a);
  snes_free(b);
  return result;
}

int modeBench(uint32_t frames) {
  if (!haveFolder("the coverage file", "coverage") || (g_shots && !haveShotFolder(g_shotTag))) return 1;
  Snes* snes = newSnes();
  double t0 = cpuSeconds();
  bool ok = true;
  for (uint32_t f = 0; f < frames && ok; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    if (g_shots && f % 1200 == 0) ok = saveShot(snes, f);
  }
  if (ok) report(snes, cpuSeconds() - t0, frames);
  ok = covWriteNew("bench") && ok;
  snes_free(snes);
  return ok ? 0 : 1;
}

int modeSprites(uint32_t frames) {
  if (!haveShotFolder("full") || !haveShotFolder("obj")) return 1;
  Snes* snes = newSnes();
  if (snes_saveState(snes, nullptr) > kStateBufSize) {
    std::printf("the state image is larger than the sprites mode's %d bytes\n", kStateBufSize);
    snes_free(snes);
    return 1;
  }
  uint32_t done = 0;
  for (uint32_t f = 0; f < frames; f++) {
    applyBot(snes, f);
    if (f >= 600 && f % 60 == 0) {
      int size = snes_saveState(snes, g_spriteState);
      runFrame(snes, hookRecomp);
      g_shotTag = "full";
      if (!saveShot(snes, f)) break;
      snes_loadState(snes, g_spriteState, size);
      applyBot(snes, f);

      const char* env = std::getenv("VL_SHOT_LAYERS");
      unsigned long mask = env ? std::strtoul(env, nullptr, 0) : 16;
      Ppu* ppu = snes->ppu;
      for (int i = 0; i < 5; i++) {
        ppu->layer[i].subScreenEnabled = false;
        ppu->layer[i].mainScreenEnabled = ppu->layer[i].mainScreenEnabled && (mask >> i & 1);
      }
      ppu->cgram[0] = 0x7C1F;  // a magenta backdrop stands out from any sprite
      runFrame(snes, hookRecomp);
      g_shotTag = "obj";
      if (!saveShot(snes, f)) break;
      snes_loadState(snes, g_spriteState, size);
      applyBot(snes, f);
    }
    runFrame(snes, hookRecomp);
    done = f + 1;
  }
  snes_free(snes);
  return done == frames ? 0 : 1;
}

int modeWav(uint32_t frames) {
  if (!haveFolder("the wav files", "build")) return 1;
  Snes* snes = newSnes();
  Resampler rs;
  rs_init(&rs, snes, 48000);
  rs.console = g_consoleFilter;

  char oldPath[kPathMax], newPath[kPathMax], rawPath[kPathMax];
  FILE* fo = folder_path(oldPath, sizeof oldPath, "build/audio_old.wav") ? files_open(oldPath, "wb") : nullptr;
  FILE* fn = folder_path(newPath, sizeof newPath, "build/audio_new.wav") ? files_open(newPath, "wb") : nullptr;
  FILE* fr = folder_path(rawPath, sizeof rawPath, "build/audio_raw.wav") ? files_open(rawPath, "wb") : nullptr;
  if (!fo || !fn || !fr) {
    tellFolder("the wav files", "build");
    for (FILE* f : {fo, fn, fr})
      if (f) std::fclose(f);
    snes_free(snes);
    return 1;
  }
  wavHeaderRate(fo, 0, 48000);
  wavHeaderRate(fn, 0, 48000);
  wavHeaderRate(fr, 0, kRawRate);

  const Dsp* dsp = snes->apu->dsp;
  // From the S-DSP's first whole sample after power-on, which goes to the ring's pair 0.
  uint16_t last = 0;
  uint32_t rawCount = 0, newCount = 0;
  static int16_t buf[kMaxPull * 2];
  for (uint32_t f = 0; f < frames; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);

    // The ring keeps the last 1024 pairs; a longer stretch could not be told apart anyway.
    int fresh = (uint16_t)(dsp->sampleOffset - last);
    if (fresh > kRingPairs) fresh = kRingPairs;
    int start = (uint16_t)(dsp->sampleOffset - fresh);
    for (int i = 0; i < fresh; i++) {
      int at = (start + i) & (kRingPairs - 1);
      buf[2 * i] = dsp->sampleBuffer[2 * at];
      buf[2 * i + 1] = dsp->sampleBuffer[2 * at + 1];
    }
    writePairs(fr, buf, fresh);
    rawCount += (uint32_t)fresh;
    last = dsp->sampleOffset;

    snes_setSamples(snes, buf, kOldPairsPerFrame);
    writePairs(fo, buf, kOldPairsPerFrame);

    int n = rs_pull(&rs, snes, 1.0, buf, kMaxPull);
    writePairs(fn, buf, n);
    newCount += (uint32_t)n;
  }

  uint32_t oldCount = frames * kOldPairsPerFrame;
  std::rewind(fo);
  wavHeaderRate(fo, oldCount, 48000);
  std::rewind(fn);
  wavHeaderRate(fn, newCount, 48000);
  std::rewind(fr);
  wavHeaderRate(fr, rawCount, kRawRate);
  for (FILE* f : {fo, fn, fr}) std::fclose(f);

  // A run of no frames has no rates to show.
  double vf = snes->frames;
  double cyclesPerFrame = vf > 0 ? (double)snes->cycles / vf : 0.0;
  std::printf(
      "%u video frames in %u runFrame calls; per video frame: %.1f master cycles (real NTSC ~357366), %.3f S-DSP "
      "samples (real %.3f)\n",
      snes->frames, frames, cyclesPerFrame, vf > 0 ? rawCount / vf : 0.0, kRawRate * cyclesPerFrame / kMasterClock);
  std::printf("wrote %s (%u samples), %s (%u samples, %.2f per frame) and %s (%u samples at %d Hz)\n", oldPath,
              oldCount, newPath, newCount, frames ? (double)newCount / frames : 0.0, rawPath, rawCount, kRawRate);
  snes_free(snes);
  return 0;
}
