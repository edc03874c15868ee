// Random code in all four modes and in emulation mode (written by mkcode),
// compiled by the generator, run from many random machine states with interrupts, vertical
// blank and frame changes at random cycles: every call must leave the same machine as the
// interpreter stepping the same instructions, and every miss must do nothing.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "random_manifest.h"
#include "rc_diff.h"

namespace {

class RandomPages : public ::testing::Test {
 protected:
  RcMachine m;
  RcManifest man;
  std::mt19937 rng;
  void SetUp() override {
    uint32_t seed;
    ASSERT_TRUE(rc_randomSeed(12345, &seed)) << "VLT_RANDOM_SEED is not a 32-bit number";
    rng.seed(seed);
    ASSERT_TRUE(m.loadImage(RC_RANDOM_DIR "/random.sfc"));
    ASSERT_TRUE(rc_readManifest(&man));
    // Work RAM and the rest of the address space hold random bytes.
    for (uint32_t a = 0; a < (1u << 24); a++)
      if (!m.isRom(a)) m.bus.mem[a] = static_cast<uint8_t>(rng());
  }
  uint32_t rnd(uint32_t n) { return rng() % n; }

  void randomState(uint32_t addr, int mode) {
    bool e = mode == 3 && rnd(2);
    m.at(addr, mode, e);
    Cpu* c = m.bus.cpu;
    c->a = static_cast<uint16_t>(rng());
    c->x = static_cast<uint16_t>(rng());
    c->y = static_cast<uint16_t>(rng());
    if (c->xf) c->x &= 0xff, c->y &= 0xff;
    c->sp = static_cast<uint16_t>(rng());
    c->dp = rnd(2) ? 0 : static_cast<uint16_t>(rng());
    if (e) rc_emulationEdges(c, rng);
    c->db = static_cast<uint8_t>(rng());
    c->c = rnd(2), c->z = rnd(2), c->v = rnd(2), c->n = rnd(2), c->d = rnd(4) == 0, c->i = rnd(2);
    c->irqWanted = rnd(4) == 0;
    c->nmiWanted = rnd(10) == 0;
  }

  RcEvents randomEvents() {
    RcEvents ev;
    if (rnd(3) == 0) ev.irqAt = 1 + rnd(300);
    if (rnd(5) == 0) ev.nmiAt = 1 + rnd(300);
    // Every call ends by the frame state at the latest, also in loops.
    if (rnd(2))
      ev.vblankAt = 1 + rnd(3000);
    else
      ev.frameAt = 1 + rnd(3000);
    return ev;
  }
};

TEST_F(RandomPages, EveryEntryMatchesTheInterpreterFromRandomStates) {
  int failures = 0;
  uint64_t calls = 0, instructions = 0;
  for (const auto& [addr, mode] : man.expect) {
    for (int k = 0; k < 3; k++) {
      randomState(addr, mode);
      Cpu start = *m.bus.cpu;
      RcChunkFn fn = m.pageFn();
      ASSERT_NE(fn, nullptr) << std::hex << addr;
      RcEvents ev = randomEvents();
      RcRun run;
      std::string diff = m.compare(fn, ev, &run);
      if (!run.ret) diff += "entry not compiled\n";
      if (!diff.empty() && ++failures <= 10) {
        ADD_FAILURE() << std::hex << "entry " << addr << " m" << mode << " e" << start.e << " a" << start.a
                      << " x" << start.x << " y" << start.y << " s" << start.sp << " d" << start.dp << std::dec
                      << " irqAt " << ev.irqAt << " nmiAt " << ev.nmiAt << " vblankAt " << ev.vblankAt
                      << " frameAt " << ev.frameAt << ":\n"
                      << diff;
      }
      calls++;
      instructions += run.count;
    }
  }
  EXPECT_EQ(failures, 0);
  // The code is meant to run chains, not single instructions.
  EXPECT_GT(instructions, calls * 2);
}

TEST_F(RandomPages, EverythingElseIsAMissThatDoesNothing) {
  std::set<uint32_t> pages;
  for (const auto& [addr, mode] : man.expect) pages.insert(addr >> 10);
  for (const auto& [addr, mode] : man.refuse) EXPECT_EQ(man.expect.count({addr, mode}), 0u);
  int misses = 0;
  for (uint32_t page : pages) {
    for (uint32_t addr = page << 10; addr < (page + 1) << 10; addr++) {
      for (int mode = 0; mode < 4; mode++) {
        if (man.expect.count({addr, mode})) continue;
        randomState(addr, mode);
        RcChunkFn fn = m.pageFn();
        ASSERT_NE(fn, nullptr);
        RcRun run;
        std::string diff = m.compare(fn, {}, &run);
        EXPECT_FALSE(run.ret) << std::hex << addr << " m" << mode << " is compiled but not expected";
        EXPECT_EQ(diff, "") << std::hex << addr << " m" << mode;
        misses++;
      }
    }
  }
  EXPECT_GT(misses, 1000);
  // Entries the generator had to refuse: their pages, where they exist, miss them.
  for (const auto& [addr, mode] : man.refuse) {
    randomState(addr, mode);
    RcChunkFn fn = m.pageFn();
    if (!fn) continue;
    RcRun run;
    EXPECT_EQ(m.compare(fn, {}, &run), "");
    EXPECT_FALSE(run.ret) << std::hex << addr << " m" << mode;
  }
}

}  // namespace
