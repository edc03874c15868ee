// The random code's pages compiled for the console itself, where a page makes the quiet
// bus cycles of an instruction's fetches and idle cycles at once and calls the bus without
// the CPU's handlers. From random CPU states, at random positions in the last lines of the
// picture, with either ROM speed, with the timer IRQ now and then and with audio debts in
// many ranges, every call must leave the whole saved machine state exactly as the
// interpreter stepping the same instructions leaves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "cart.h"
#include "cpu.h"
#include "random_manifest.h"
#include "rc_rt.h"
#include "snes.h"
#include "test_files.h"

uint64_t rc_icount = 0;

namespace {

void saveState(Snes* s, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(snes_stateSize(s)));
  snes_saveState(s, out->data());
}

class RandomConsolePages : public ::testing::Test {
 protected:
  Snes* pages = snes_init();
  Snes* interp = snes_init();
  RcManifest man;
  std::mt19937 rng;
  std::vector<uint8_t> a, b;
  uint32_t rnd(uint32_t n) { return rng() % n; }

  void SetUp() override {
    uint32_t seed;
    ASSERT_TRUE(rc_randomSeed(2024, &seed)) << "VLT_RANDOM_SEED is not a 32-bit number";
    rng.seed(seed);
    std::vector<uint8_t> rom = test_readFile(RC_RANDOM_DIR "/random.sfc");
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(rc_readManifest(&man));
    // Loaded as any image is, so that the image's header must make it the LoROM cartridge
    // the pages were compiled for.
    for (Snes* s : {pages, interp}) {
      fflush(stdout);
      ASSERT_TRUE(snes_loadRom(s, rom.data(), static_cast<int>(rom.size())));
      ASSERT_EQ(s->cart->type, cartLoRom);
      ASSERT_EQ(s->cart->romSize, rom.size());
      ASSERT_TRUE(std::equal(rom.begin(), rom.end(), s->cart->rom));
    }
    for (uint8_t& v : pages->ram) v = static_cast<uint8_t>(rng());
  }
  void TearDown() override {
    snes_free(pages);
    snes_free(interp);
  }

  // A random machine at the entry, set up in `pages` and copied to `interp` through a
  // saved state.
  void randomState(uint32_t addr, int mode) {
    Snes* s = pages;
    for (int i = 0; i < 64; i++) s->ram[rnd(0x20000)] = static_cast<uint8_t>(rng());
    Cpu* c = s->cpu;
    c->k = static_cast<uint8_t>(addr >> 16);
    c->pc = static_cast<uint16_t>(addr);
    c->e = mode == 3 && rnd(2);
    c->mf = mode & 1;
    c->xf = (mode & 2) != 0;
    c->a = static_cast<uint16_t>(rng());
    c->x = static_cast<uint16_t>(rng());
    c->y = static_cast<uint16_t>(rng());
    if (c->xf) c->x &= 0xff, c->y &= 0xff;
    c->sp = static_cast<uint16_t>(rng());
    c->dp = rnd(2) ? 0 : static_cast<uint16_t>(rng());
    if (c->e) rc_emulationEdges(c, rng);
    c->db = static_cast<uint8_t>(rng());
    c->c = rnd(2), c->z = rnd(2), c->v = rnd(2), c->n = rnd(2), c->d = rnd(4) == 0, c->i = rnd(2);
    c->irqWanted = rnd(8) == 0;
    c->nmiWanted = rnd(16) == 0;
    c->intWanted = c->waiting = c->stopped = c->resetWanted = false;
    s->hPos = static_cast<uint16_t>(2 * rnd(680));
    // Near the end of the picture, so that loops end at the vertical blank soon.
    s->vPos = static_cast<uint16_t>(200 + rnd(24));
    s->inVblank = false;
    s->fastMem = rnd(2);
    // Either timer or both, matching on these lines now and then, with the condition held
    // or not: the quiet room then ends at the match.
    s->hIrqEnabled = rnd(8) == 0;
    s->vIrqEnabled = rnd(8) == 0;
    s->hTimer = static_cast<uint16_t>(rnd(340));
    s->vTimer = static_cast<uint16_t>(200 + rnd(24));
    s->irqCondition = rnd(2);
    s->apuCatchupCycles = rnd(2) ? rnd(1 << (1 + rnd(13))) + (rng() % 1000) / 1000.0 : rnd(4) - 1.5;
    saveState(s, &a);
    ASSERT_TRUE(snes_loadState(interp, a.data(), static_cast<int>(a.size())));
  }
};

TEST_F(RandomConsolePages, EveryEntryLeavesTheInterpretersMachineState) {
  int failures = 0;
  uint64_t calls = 0, instructions = 0;
  for (const auto& [addr, mode] : man.expect) {
    randomState(addr, mode);
    const RcChunkFn* table = rc_banks[addr >> 16];
    ASSERT_NE(table, nullptr);
    RcChunkFn fn = table[(addr & 0xffff) >> 10];
    ASSERT_NE(fn, nullptr) << std::hex << addr;
    uint64_t before = rc_icount;
    bool ran = fn(pages->cpu);
    uint64_t count = rc_icount - before;
    cpu_execHook = nullptr;
    for (uint64_t i = 0; i < count; i++) cpu_runOpcode(interp->cpu);
    saveState(pages, &a);
    saveState(interp, &b);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    if ((!ran || a != b) && ++failures <= 10) {
      ADD_FAILURE() << std::hex << "entry " << addr << " m" << mode << (ran ? "" : " not compiled")
                    << std::dec << ": " << count << " instructions, state images differ from byte " << at;
    }
    calls++;
    instructions += count;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(instructions, calls * 2);
}

}  // namespace
