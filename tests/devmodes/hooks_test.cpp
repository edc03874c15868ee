// The execution hooks, the coverage bitmap and file, the statistics report and the bot's
// button words, with page tables of the test's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpu.h"
#include "input/controls.h"
#include "platform/file_steps.h"
#include "play/run.h"
#include "rc_rt.h"
#include "snes.h"

namespace {

int pageCalls;

// Holds one compiled entry, $80:8000 in mode 0 (16-bit accumulator and index).
bool page8000(Cpu* cpu) {
  pageCalls++;
  if (cpu->pc != 0x8000 || cpu->xf || cpu->mf) return false;
  rc_icount++;
  return true;
}

#define N4 nullptr, nullptr, nullptr, nullptr
#define N16 N4, N4, N4, N4
#define N64 N16, N16, N16, N16
const RcChunkFn kBank80[64] = {N16, N16, page8000};

}  // namespace

// Page $20 of bank $80 ($8000-$83FF) is the only page.
const RcChunkFn* const rc_banks[256] = {N64, N64, kBank80};
const int rc_insn_count = 3;

// The program's constructor of consoles, for whatever of the modes asks for one.
Snes* newSnes() { return snes_init(); }

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void resetCounters() {
  rc_icount = g_missRom = g_missRam = g_covNew = 0;
  std::free(g_cov);
  g_cov = (uint8_t*)std::calloc(0x1000000, 1);
}

Cpu at(uint8_t k, uint16_t pc, bool xf = false, bool mf = false, bool e = false) {
  Cpu c{};
  c.k = k;
  c.pc = pc;
  c.xf = xf;
  c.mf = mf;
  c.e = e;
  return c;
}

TEST(Hooks, RomAddresses) {
  struct Case {
    uint8_t bank;
    uint16_t adr;
    bool rom;
  } cases[] = {
      {0x00, 0x1234, false}, {0x00, 0x7FFF, false}, {0x00, 0x8000, true},  {0x3F, 0xFFFF, true},
      {0x40, 0x0000, true},  {0x7D, 0x1000, true},  {0x7E, 0x8000, false}, {0x7F, 0xFFFF, false},
      {0x80, 0x7FFF, false}, {0x80, 0x8000, true},  {0xBF, 0x2100, false}, {0xC0, 0x0000, true},
      {0xFF, 0x0000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isRomAddress(c.bank, c.adr), c.rom) << std::hex << (int)c.bank << ":" << c.adr;
}

TEST(Hooks, DispatchMissCountersAndCoverageFile) {
  resetCounters();
  pageCalls = 0;
  struct Step {
    Cpu cpu;
    bool trace;  // hookTrace instead of hookRecomp
    bool taken;
    uint64_t rom, ram, fresh;  // counters after the step
  } steps[] = {
      {at(0x80, 0x8000), false, true, 0, 0, 0},                      // compiled: no miss, no coverage
      {at(0x80, 0x8000, false, true), false, false, 1, 0, 1},        // another mode: declined, bit 1
      {at(0x80, 0x8000, false, true), false, false, 2, 0, 1},        // the same again: no new bit
      {at(0x80, 0x8000, true, true, true), false, false, 3, 0, 2},   // emulation mode: bit 4 + 3
      {at(0x80, 0x8400), false, false, 4, 0, 3},                     // a page without a function
      {at(0x00, 0x1234), false, false, 4, 1, 3},                     // work RAM: counted, not marked
      {at(0x7E, 0x8000), false, false, 4, 2, 3},                     // never ROM
      {at(0xC0, 0x0010, true, false), false, false, 5, 2, 4},        // no bank table at all
      {at(0x80, 0x8000), true, false, 5, 2, 5},                      // the trace hook marks and declines
      {at(0x7F, 0x0000), true, false, 5, 2, 5},
  };
  int n = 0;
  for (Step& s : steps) {
    bool took = s.trace ? hookTrace(&s.cpu) : hookRecomp(&s.cpu);
    EXPECT_EQ(took, s.taken) << "step " << n;
    EXPECT_EQ(g_missRom, s.rom) << "step " << n;
    EXPECT_EQ(g_missRam, s.ram) << "step " << n;
    EXPECT_EQ(g_covNew, s.fresh) << "step " << n;
    n++;
  }
  EXPECT_EQ(pageCalls, 4);  // only the page at $80:8000 was offered anything, and never by the trace hook
  EXPECT_EQ(rc_icount, 1u);

  auto dir = std::filesystem::temp_directory_path() / ("vlt_cov_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "cov.txt").string();
  std::string idle = (dir / "idle.txt").string();
  uint64_t fresh = g_covNew;
  g_covNew = 0;  // a run that marked nothing new writes nothing
  testing::internal::CaptureStdout();
  covWrite(idle.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(idle));
  g_covNew = fresh;

  testing::internal::CaptureStdout();
  covWrite(path.c_str());
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp(path), "808000 0\n808000 1\n808000 7\n808400 0\nc00010 2\n");
  EXPECT_EQ(said, "wrote 5 coverage entries to " + path + "\n");

  // A folder that isn't there: a message, no file.
  std::string missing = (dir / "none" / "cov.txt").string();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(covWrite(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write " + missing + " (No such file or directory)\n");

  // A disk that fills: the system's reason, and nothing cut short left behind, neither the
  // file nor the write's temporary one.
  std::string full = (dir / "full.txt").string();
  {
    FileSteps disk("write", ENOSPC);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(covWrite(full.c_str()));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't write " + full + " (No space left on device)\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"cov.txt"});
  std::filesystem::remove_all(dir);
}

TEST(Hooks, Report) {
  resetCounters();
  testing::internal::CaptureStdout();
  report(nullptr, 0.5, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0 frames in 0.50s (0.0 fps); 3 instructions recompiled\nexecuted: 0.000% recompiled, 0.000% interpreted "
            "from ROM, 0.000% interpreted from RAM; 0 new coverage entries\n");
  rc_icount = 1;
  g_missRom = 2;
  g_missRam = 1;
  g_covNew = 7;
  testing::internal::CaptureStdout();
  report(nullptr, 2.0, 60);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "60 frames in 2.00s (30.0 fps); 3 instructions recompiled\nexecuted: 25.000% recompiled, 50.000% "
            "interpreted from ROM, 25.000% interpreted from RAM; 7 new coverage entries\n");
}

TEST(Hooks, RunFrameInstallsTheHookOnlyForTheFrame) {
  // A 32 KiB image whose reset vector points at BRA -2 at $8000.
  std::vector<uint8_t> rom(0x8000, 0);
  rom[0] = 0x80;
  rom[1] = 0xFE;
  rom[0x7FFC] = 0x00;
  rom[0x7FFD] = 0x80;
  Snes* snes = snes_init();
  ASSERT_TRUE(snes_loadRom(snes, rom.data(), (int)rom.size()));
  static int calls;
  calls = 0;
  CpuExecHook hook = [](Cpu*) {
    calls++;
    return false;
  };
  runFrame(snes, hook);
  EXPECT_GT(calls, 1000);
  EXPECT_EQ(cpu_execHook, nullptr);
  snes_free(snes);
}

TEST(Bot, ButtonWords) {
  // Frames in increasing order, as every caller makes them; the generator starts at its seed.
  g_rng = 12345;
  struct Case {
    uint32_t frame;
    uint16_t word;
  } cases[] = {
      {0, 0},        {299, 0},      {300, 0x001},  {301, 0x001},  {302, 0},      {320, 0x008},
      {321, 0x008},  {322, 0},      {2399, 0},     {2400, 0x008}, {2401, 0x008}, {2402, 0x040},
      {2420, 0x040}, {2421, 0x200}, {2430, 0x008}, {2431, 0x008}, {2432, 0x200}, {2441, 0x220},
      {2455, 0x220}, {2456, 0},     {3600, 0x008}, {3601, 0x008}, {3630, 0x008}, {3631, 0x008},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(botButtons(c.frame), c.word) << "frame " << c.frame;
    EXPECT_EQ(botButtons(c.frame), c.word) << "frame " << c.frame << " repeated";
  }
  // Past the fixed script: at most one direction and one action button, each choice 4-30 frames.
  uint16_t prev = botButtons(3632);
  uint32_t since = 3632;
  for (uint32_t f = 3633; f < 9000; f++) {
    if (f % 1200 == 0 || f % 1200 == 1 || f % 1200 == 30 || f % 1200 == 31) continue;
    uint16_t w = botButtons(f);
    uint16_t dirs = w & 0x0F0, rest = w & ~0x0F0;
    EXPECT_LE(__builtin_popcount(dirs), 1) << f;
    EXPECT_LE(__builtin_popcount(rest), 1) << f;
    EXPECT_EQ(w & (1u << BTN_START | 1u << BTN_SELECT), 0) << f;
    if (w != prev) {
      EXPECT_GE(f - since, 4u) << f;
      since = f;
      prev = w;
    }
  }
}

}  // namespace
