// The developer modes that run the game without a window, driven by the scripted bot:
// trace, verify, bench, sprites and wav, with their screenshots and audio files.

#include <SDL.h>

#include <cerrno>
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
constexpr uint32_t kSpritesFrom = 600;  // the sprites mode's first picture, once the game has started

uint8_t g_shotPixels[kShotW * kShotH * 4];
// A picture's file as SDL makes it, with room for any layout of it: the pixels and a header.
uint8_t g_shotFile[kShotW * kShotH * 4 + 1024];
uint8_t g_spriteState[kStateBufSize];

double cpuSeconds() { return (double)std::clock() / CLOCKS_PER_SEC; }

// A folder of the game folder by its whole path, or by its name where that is too long.
const char* folderPath(char* out, size_t n, const char* folder) {
  if (!folder_path(out, n, folder)) std::snprintf(out, n, "%s", folder);
  return out;
}

// The developer modes write into folders of the game folder that the developer makes (the
// program creates none): a mode whose folder is missing says which one before it runs at all.
void tellFolder(const char* what, const char* folder) {
  char dir[kPathMax];
  folderPath(dir, sizeof dir, folder);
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

// What a mode's pictures came to: how many it wrote into its folder (and into the sprites mode's
// second), or that it wrote none as the run ended before the first. A picture that failed has
// said so already.
void tellShots(int n, uint32_t first, uint32_t frames, const char* folder, const char* other = nullptr,
               int otherN = 0) {
  if (n + otherN == 0) {
    if (frames <= first)
      std::printf("wrote no pictures: the first is taken at frame %u and the run had %u frames\n", first, frames);
    return;
  }
  char a[kPathMax], b[kPathMax];
  folderPath(a, sizeof a, folder);
  if (other)
    std::printf("wrote %d picture%s to %s and %d to %s\n", n, n == 1 ? "" : "s", a, otherN,
                folderPath(b, sizeof b, other));
  else
    std::printf("wrote %d picture%s to %s\n", n, n == 1 ? "" : "s", a);
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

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
  // SDL makes the picture's bytes in memory, and the file gets them whole through a temporary
  // file: a full disk leaves no cut picture, and its reason is the system's.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(g_shotPixels, kShotW, kShotH, 32, kShotPitch,
                                                      SDL_PIXELFORMAT_RGBX8888);
  SDL_RWops* mem = SDL_RWFromMem(g_shotFile, sizeof g_shotFile);
  bool made = s && mem && SDL_SaveBMP_RW(s, mem, 0) == 0;
  uint32_t size = made ? get32(g_shotFile + 2) : 0;  // the file's size, from its own header
  made = made && size <= sizeof g_shotFile;
  char why[kPathMax + 100] = "";
  if (!made) std::snprintf(why, sizeof why, "%s", SDL_GetError());
  bool ok = made && files_writeAtomic(path, g_shotFile, size, false, why, sizeof why);
  if (!ok) std::printf("can't write %s (%s)\n", path, why);
  if (mem) SDL_RWclose(mem);
  SDL_FreeSurface(s);
  return ok;
}

bool wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate) {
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
  return std::fwrite(h, 1, sizeof h, f) == sizeof h;
}

bool wavHeader(FILE* f, uint32_t frames) { return wavHeaderRate(f, frames, 48000); }

int modeTrace(uint32_t frames) {
  // A trace is run for its coverage file.
  if (!haveFolder("the coverage file", "coverage") || (g_shots && !haveShotFolder(g_shotTag))) return 1;
  Snes* snes = newSnes();
  double t0 = cpuSeconds();
  bool ok = true;
  int shots = 0;
  for (uint32_t f = 0; f < frames && ok; f++) {
    applyBot(snes, f);
    runFrame(snes, hookTrace);
    if (f % 3600 == 0) std::printf("frame %u, %llu entries\n", f, (unsigned long long)g_covNew);
    if (g_shots && f % 600 == 0) {
      ok = saveShot(snes, f);
      shots += ok;
    }
  }
  if (ok) std::printf("traced %u frames in %.1fs\n", frames, cpuSeconds() - t0);
  if (g_shots) tellShots(shots, 0, frames, "build/shots_run");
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
  int shots = 0;
  for (uint32_t f = 0; f < frames && ok; f++) {
    applyBot(snes, f);
    runFrame(snes, hookRecomp);
    if (g_shots && f % 1200 == 0) {
      ok = saveShot(snes, f);
      shots += ok;
    }
  }
  if (ok) report(snes, cpuSeconds() - t0, frames);
  if (g_shots) tellShots(shots, 0, frames, "build/shots_run");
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
  int full = 0, obj = 0;
  for (uint32_t f = 0; f < frames; f++) {
    applyBot(snes, f);
    if (f >= kSpritesFrom && f % 60 == 0) {
      int size = snes_saveState(snes, g_spriteState);
      runFrame(snes, hookRecomp);
      g_shotTag = "full";
      if (!saveShot(snes, f)) break;
      full++;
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
      obj++;
      snes_loadState(snes, g_spriteState, size);
      applyBot(snes, f);
    }
    runFrame(snes, hookRecomp);
    done = f + 1;
  }
  tellShots(full, kSpritesFrom, frames, "build/shots_full", "build/shots_obj", obj);
  snes_free(snes);
  return done == frames ? 0 : 1;
}

namespace {

enum { kWavOld, kWavNew, kWavRaw, kWavFiles };

// The wav files, filled over the whole run. The first write, flush or close of them that fails
// is kept with the system's reason, and the run stops there.
struct WavFiles {
  char path[kWavFiles][kPathMax];
  FILE* f[kWavFiles];
  int failed;  // the file that failed first, -1 while none has
  int err;
};

template <class Call>
void wavStep(WavFiles* w, int i, Call call) {
  if (w->failed >= 0) return;
  errno = 0;
  if (!call(w->f[i])) {
    w->failed = i;
    w->err = errno ? errno : EIO;
  }
}

// Closes the files; when one could not be written, all are removed, so that no file is left
// cut short or with a header that promises nothing (a link or a device put in a file's place
// stays as it is).
bool wavClose(WavFiles* w) {
  for (int i = 0; i < kWavFiles; i++) {
    if (!w->f[i]) continue;
    errno = 0;
    if (std::fclose(w->f[i]) != 0 && w->failed < 0) {
      w->failed = i;
      w->err = errno ? errno : EIO;
    }
  }
  if (w->failed < 0) return true;
  for (int i = 0; i < kWavFiles; i++)
    if (w->f[i] && files_stat(w->path[i], true).kind == kFilePlain) files_remove(w->path[i]);
  return false;
}

}  // namespace

int modeWav(uint32_t frames) {
  if (!haveFolder("the wav files", "build")) return 1;
  static const char* const names[kWavFiles] = {"build/audio_old.wav", "build/audio_new.wav", "build/audio_raw.wav"};
  static const uint32_t rates[kWavFiles] = {48000, 48000, kRawRate};
  WavFiles w = {};
  w.failed = -1;
  for (int i = 0; i < kWavFiles; i++) {
    w.f[i] = folder_path(w.path[i], sizeof w.path[i], names[i]) ? files_open(w.path[i], "wb") : nullptr;
    if (!w.f[i] && w.failed < 0) w.failed = i;
  }
  if (w.failed >= 0) {
    tellFolder("the wav files", "build");
    wavClose(&w);
    return 1;
  }
  for (int i = 0; i < kWavFiles; i++) wavStep(&w, i, [&](FILE* f) { return wavHeaderRate(f, 0, rates[i]); });

  Snes* snes = newSnes();
  Resampler rs;
  rs_init(&rs, snes, 48000);
  rs.console = g_consoleFilter;
  const Dsp* dsp = snes->apu->dsp;
  // From the S-DSP's first whole sample after power-on, which goes to the ring's pair 0.
  uint16_t last = 0;
  uint32_t count[kWavFiles] = {};
  static int16_t buf[kMaxPull * 2];
  for (uint32_t f = 0; f < frames && w.failed < 0; f++) {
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
    wavStep(&w, kWavRaw, [&](FILE* out) { return writePairs(out, buf, fresh); });
    count[kWavRaw] += (uint32_t)fresh;
    last = dsp->sampleOffset;

    snes_setSamples(snes, buf, kOldPairsPerFrame);
    wavStep(&w, kWavOld, [&](FILE* out) { return writePairs(out, buf, kOldPairsPerFrame); });
    count[kWavOld] += kOldPairsPerFrame;

    int n = rs_pull(&rs, snes, 1.0, buf, kMaxPull);
    wavStep(&w, kWavNew, [&](FILE* out) { return writePairs(out, buf, n); });
    count[kWavNew] += (uint32_t)n;
  }

  // The counts go into the headers once the samples are out: a flush that fails shows here,
  // where a rewind would clear its mark.
  for (int i = 0; i < kWavFiles; i++) {
    wavStep(&w, i, [&](FILE* f) {
      return std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 && wavHeaderRate(f, count[i], rates[i]) &&
             std::fflush(f) == 0;
    });
  }
  if (!wavClose(&w)) {
    std::printf("can't write %s (%s)\n", w.path[w.failed], std::strerror(w.err));
    snes_free(snes);
    return 1;
  }

  // A run of no frames has no rates to show.
  double vf = snes->frames;
  double cyclesPerFrame = vf > 0 ? (double)snes->cycles / vf : 0.0;
  std::printf(
      "%u video frames in %u runFrame calls; per video frame: %.1f master cycles (real NTSC ~357366), %.3f S-DSP "
      "samples (real %.3f)\n",
      snes->frames, frames, cyclesPerFrame, vf > 0 ? count[kWavRaw] / vf : 0.0,
      kRawRate * cyclesPerFrame / kMasterClock);
  std::printf("wrote %s (%u samples), %s (%u samples, %.2f per frame) and %s (%u samples at %d Hz)\n",
              w.path[kWavOld], count[kWavOld], w.path[kWavNew], count[kWavNew],
              frames ? (double)count[kWavNew] / frames : 0.0, w.path[kWavRaw], count[kWavRaw], kRawRate);
  snes_free(snes);
  return 0;
}
