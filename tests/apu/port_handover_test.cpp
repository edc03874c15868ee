// The ports between the 65816 and the SPC700, at the clocks of both. An SPC700 access comes at
// the end of its audio clock: a 65816 write to $2140-$2143 is seen by the SPC700's reads from
// the clock the write's master cycle maps to on, and an SPC700 write to $F4-$F7 by the
// 65816's reads whose master cycles map to the clocks after it. The 65816's side is its bus
// accesses at every other master cycle over two trips of the SPC700's loop; the unit is
// caught up at each, in whole instructions that may run past that clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "apu.h"
#include "snes.h"
#include "spc.h"

namespace {

// The audio clock under way at the console's present master cycle.
uint32_t apuClockNow(const Snes* snes) {
  return snes->apu->cycles + static_cast<uint32_t>(static_cast<int64_t>(std::floor(snes->apuCatchupCycles)));
}

// The SPC700 counts in X round a loop that reads port 0, until it reads it nonzero; then it
// gives the count on port 1. INC X (2 clocks), MOV A,$F4 (3, the read last), BEQ (4 taken):
// trip j reads port 0 at clock s + 9j + 4, s the clock the first trip starts.
struct Handover {
  Snes* snes;
  uint32_t start;
};

Handover startPolling(int masterDelay) {
  Snes* snes = snes_init();
  snes_reset(snes, true);
  snes_runCycles(snes, 2000);
  snes_readBBus(snes, 0x40);  // the unit caught up: the SPC700 between two instructions
  Apu* apu = snes->apu;
  const uint8_t prog[] = {0xCD, 0x00, 0x3D, 0xE4, 0xF4, 0xF0, 0xFB, 0xD8, 0xF5, 0x2F, 0xFE};
  std::memcpy(&apu->ram[0x0300], prog, sizeof prog);
  apu->spc->pc = 0x0300;
  apu->inPorts[0] = 0;
  Handover h{snes, apu->cycles + 2};
  snes_runCycles(snes, masterDelay);
  return h;
}

TEST(PortHandover, SpcSeesA65816WriteFromItsClockOn) {
  for (int delay = 400; delay < 400 + 2 * 9 * 22; delay += 2) {
    Handover h = startPolling(delay);
    uint32_t clock = apuClockNow(h.snes);
    snes_writeBBus(h.snes, 0x40, 0x01);
    snes_runCycles(h.snes, 2000);
    snes_readBBus(h.snes, 0x41);
    int trips = h.snes->apu->outPorts[1];
    // The first trip whose read comes at or after the write's clock.
    int want = 1;
    while (h.start + 9 * (want - 1) + 4 < clock) want++;
    EXPECT_EQ(trips, want) << "delay " << delay << " write at clock " << clock - h.start;
    snes_free(h.snes);
  }
}

TEST(PortHandover, CpuSeesAnSpcWriteFromTheNextClockOn) {
  for (int delay = 400; delay < 400 + 2 * 10 * 22; delay += 2) {
    Snes* snes = snes_init();
    snes_reset(snes, true);
    snes_runCycles(snes, 2000);
    snes_readBBus(snes, 0x40);
    Apu* apu = snes->apu;
    // MOV X,#0; loop: INC X; MOV $F4,X (the write its fourth clock); BRA loop: trip j writes
    // j + 1 at clock s + 10j + 5.
    const uint8_t prog[] = {0xCD, 0x00, 0x3D, 0xD8, 0xF4, 0x2F, 0xFB};
    std::memcpy(&apu->ram[0x0300], prog, sizeof prog);
    apu->spc->pc = 0x0300;
    apu->outPorts[0] = 0;
    uint32_t start = apu->cycles + 2;
    snes_runCycles(snes, delay);
    uint32_t clock = apuClockNow(snes);
    int seen = snes_readBBus(snes, 0x40);
    int want = 0;
    while (start + 10 * want + 5 < clock) want++;
    EXPECT_EQ(seen, want) << "delay " << delay << " read at clock " << clock - start;
    snes_free(snes);
  }
}

}  // namespace
