// The execution hooks, coverage, the scripted bot, and the modes that run without a window.

#include "play/run.h"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/folder.h"
#include "input/controls.h"
#include "platform/platform.h"
#include "play/play.h"
#include "rc_rt.h"

#include "snes.h"

uint64_t rc_icount;
uint8_t* g_cov;
uint64_t g_covNew;
uint64_t g_missRom;
uint64_t g_missRam;
uint32_t g_rng = 12345;

// ---- hooks and coverage ----

// The first ROM address of each bank for isRomAddress: none in work RAM's banks, all of
// the banks $40-$7D and $C0-$FF, the upper half of the others. The hook asks on every
// instruction that no page runs, so one comparison answers it.
static constexpr auto kRomFrom = [] {
  std::array<uint32_t, 256> from{};
  for (unsigned bank = 0; bank < 256; bank++) {
    bool whole = (bank >= 0x40 && bank <= 0x7D) || bank >= 0xC0;
    from[bank] = (bank == 0x7E || bank == 0x7F) ? 0x10000 : whole ? 0 : 0x8000;
  }
  return from;
}();

bool isRomAddress(uint8_t bank, uint16_t adr) { return adr >= kRomFrom[bank]; }

// An instruction from the ROM at k:pc, marked under its mode.
static void covMarkRom(const Cpu* cpu) {
  uint8_t* cell = g_cov + ((uint32_t)cpu->k << 16 | cpu->pc);
  uint8_t bit = (uint8_t)(1u << (cpu->e * 4 + cpu->xf * 2 + cpu->mf));
  if (!(*cell & bit)) {
    *cell |= bit;
    g_covNew++;
  }
}

void covMark(Cpu* cpu) {
  if (g_cov && isRomAddress(cpu->k, cpu->pc)) covMarkRom(cpu);
}

bool hookRecomp(Cpu* cpu) {
  if (const RcChunkFn* bank = rc_banks[cpu->k]) {
    if (RcChunkFn fn = bank[cpu->pc >> 10]; fn && fn(cpu)) return true;
  }
  if (!isRomAddress(cpu->k, cpu->pc)) {
    g_missRam++;
    return false;
  }
  g_missRom++;
  if (g_cov) covMarkRom(cpu);
  return false;
}

bool hookTrace(Cpu* cpu) {
  covMark(cpu);
  return false;
}

void runFrame(Snes* snes, CpuExecHook hook) {
  cpu_execHook = hook;
  snes_runFrame(snes);
  cpu_execHook = nullptr;
}

bool covWrite(const char* path) {
  if (!g_covNew) return true;  // nothing new: no file
  std::string text;
  int count = 0;
  for (uint32_t a = 0; a < 0x1000000; a++) {
    if (!g_cov[a]) continue;
    for (int b = 0; b < 8; b++) {
      if (g_cov[a] >> b & 1) {
        char line[16];
        text.append(line, (size_t)std::snprintf(line, sizeof line, "%06x %d\n", a, b));
        count++;
      }
    }
  }
  // Written whole through a temporary file: a full disk leaves no cut coverage file behind.
  char why[kPathMax + 100] = "";
  if (!files_writeAtomic(path, text.data(), text.size(), true, why, sizeof why)) {
    std::printf("can't write %s (%s)\n", path, why[0] ? why : "the system gave no reason");
    return false;
  }
  std::printf("wrote %d coverage entries to %s\n", count, path);
  return true;
}

bool covWriteNew(const char* kind) {
  if (!g_covNew) return true;
  unsigned now = (unsigned)std::time(nullptr);
  char name[96], path[kPathMax];
  // Named by the second it was written in; a run that ended in the same second as an earlier
  // one takes the next free number after it, so that no run's file replaces another's.
  for (int k = 1; k < 1000; k++) {
    if (k == 1)
      std::snprintf(name, sizeof name, "coverage/%s_%u.txt", kind, now);
    else
      std::snprintf(name, sizeof name, "coverage/%s_%u_%d.txt", kind, now, k);
    if (!folder_path(path, sizeof path, name)) break;
    if (files_stat(path, true).kind == kFileMissing) return covWrite(path);
  }
  std::printf("can't write a coverage file coverage/%s_%u.txt: the names are taken\n", kind, now);
  return false;
}

void report(Snes*, double secs, uint32_t frames) {
  double total = (double)(rc_icount + g_missRom + g_missRam);
  auto share = [&](uint64_t v) { return total > 0 ? 100.0 * (double)v / total : 0.0; };
  std::printf(
      "%u frames in %.2fs (%.1f fps); %d instructions recompiled\nexecuted: %.3f%% recompiled, %.3f%% "
      "interpreted from ROM, %.3f%% interpreted from RAM; %llu new coverage entries\n",
      frames, secs, secs > 0 ? frames / secs : 0.0, rc_insn_count, share(rc_icount), share(g_missRom),
      share(g_missRam), (unsigned long long)g_covNew);
}

// ---- the scripted bot ----

uint32_t rnd() {
  g_rng = g_rng * 1103515245u + 12345u;
  return g_rng >> 16;
}

uint16_t botButtons(uint32_t frame) {
  static const int dirs[] = {-1, BTN_LEFT, BTN_RIGHT, BTN_UP, BTN_DOWN};
  static const int btns[] = {BTN_B, BTN_Y, BTN_A, BTN_X, BTN_L, BTN_R};
  static uint16_t held;
  static uint32_t until;
  if (frame < 300) return 0;
  if (frame < 2400) {
    uint32_t r = frame % 40;
    return r <= 1 ? 0x008 : (r == 20 || r == 21) ? 0x001 : 0;
  }
  uint32_t r = frame % 1200;
  if (r == 0 || r == 1 || r == 30 || r == 31) return 0x008;
  if (frame < until) return held;
  held = 0;
  if (rnd() % 100 < 70) {
    int d = dirs[rnd() % 5];
    if (d >= 0) held = (uint16_t)(1u << d);
  }
  if (rnd() % 3 != 0) held |= (uint16_t)(1u << btns[rnd() % 6]);
  until = frame + 4 + rnd() % 27;
  return held;
}

void applyButtons(Snes* snes, int player, uint16_t mask) {
  for (int i = 0; i < 12; i++) snes_setButtonState(snes, player, i, mask >> i & 1);
}

void applyBot(Snes* snes, uint32_t frame) {
  uint16_t b = botButtons(frame);
  applyButtons(snes, 1, b);
  applyButtons(snes, 2, b);
}

void onlyVirtualPads() {
  for (const char* hint : {"SDL_JOYSTICK_HIDAPI", "SDL_JOYSTICK_RAWINPUT", "SDL_XINPUT_ENABLED",
                           "SDL_DIRECTINPUT_ENABLED", "SDL_JOYSTICK_WGI"})
    SDL_SetHint(hint, "0");
}
