// The page functions on the real console: two consoles run the same program frame by
// frame, one through a minimal execution hook that calls the page functions, the other in
// the interpreter alone. After every frame their whole saved state must be identical.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "cpu.h"
#include "rc_rt.h"
#include "snes.h"
#include "test_files.h"

uint64_t rc_icount = 0;

namespace {

bool hook(Cpu* cpu) {
  const RcChunkFn* t = rc_banks[cpu->k];
  if (!t) return false;
  RcChunkFn f = t[cpu->pc >> 10];
  return f && f(cpu);
}

std::vector<uint8_t> state(Snes* s) {
  std::vector<uint8_t> out(static_cast<size_t>(snes_saveState(s, nullptr)));
  snes_saveState(s, out.data());
  return out;
}

TEST(ConsolePages, FramesMatchTheInterpreterExactly) {
  std::vector<uint8_t> rom = test_readFile(VLT_ASM_DIR "/rc_console.sfc");
  ASSERT_FALSE(rom.empty());
  Snes* pages = snes_init();
  Snes* interp = snes_init();
  ASSERT_TRUE(snes_loadRom(pages, rom.data(), static_cast<int>(rom.size())));
  ASSERT_TRUE(snes_loadRom(interp, rom.data(), static_cast<int>(rom.size())));
  uint64_t before = rc_icount;
  for (int frame = 0; frame < 30; frame++) {
    cpu_execHook = hook;
    snes_runFrame(pages);
    cpu_execHook = nullptr;
    snes_runFrame(interp);
    ASSERT_EQ(pages->frames, interp->frames);
    ASSERT_EQ(pages->cycles, interp->cycles) << "frame " << frame;
    ASSERT_TRUE(state(pages) == state(interp)) << "frame " << frame;
  }
  // The main loop and the NMI handler ran as page functions.
  EXPECT_GT(rc_icount - before, 100000u);
  EXPECT_GT(pages->ram[0x12], 0);  // frames counted by the NMI handler
  snes_free(pages);
  snes_free(interp);
}

}  // namespace
