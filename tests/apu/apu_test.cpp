// The audio unit on its own (no console): boot ROM and transfer protocol, the SPC700's
// address space, timers, the control register and the catch-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "apu.h"
#include "apu_ipl.h"
#include "dsp.h"
#include "spc.h"

namespace {

class ApuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init(nullptr);
    apu_reset(apu);
  }
  void TearDown() override { apu_free(apu); }
  // Audio clocks without the SPC700: only the S-DSP and the timers move.
  void clock(int n) {
    for (int i = 0; i < n; i++) apu_spcIdle(apu, false);
  }
  Apu* apu;
};

TEST_F(ApuTest, FirstStepFetchesTheBootRomVector) {
  EXPECT_EQ(apu_runCycles(apu, 1), 8);
  EXPECT_EQ(apu->spc->pc, 0xFFC0);
  EXPECT_EQ(apu->spc->sp, 0xFD);
  EXPECT_EQ(apu->cycles, 8u);
}

TEST_F(ApuTest, BootRomAnnouncesItselfOnThePorts) {
  ASSERT_TRUE(apuWaitPort0(apu, 0xAA));
  EXPECT_EQ(apu->outPorts[1], 0xBB);
}

TEST_F(ApuTest, UploadedProgramEchoesPortsAndCountsTimerTicks) {
  // MOV $FA,#1; MOV $F1,#$81; loop: MOV A,$F4; INC A; MOV $F4,A; MOV A,$FD; CLRC;
  // ADC A,$10; MOV $10,A; MOV $F5,A; BRA loop
  const std::vector<uint8_t> prog = {0x8F, 0x01, 0xFA, 0x8F, 0x81, 0xF1, 0xE4, 0xF4, 0xBC, 0xC4, 0xF4,
                                     0xE4, 0xFD, 0x60, 0x84, 0x10, 0xC4, 0x10, 0xC4, 0xF5, 0x2F, 0xF0};
  ASSERT_TRUE(apuIplUpload(apu, 0x0200, prog, 0x0200));
  for (size_t i = 0; i < prog.size(); i++) EXPECT_EQ(apu->ram[0x0200 + i], prog[i]) << i;
  apu->inPorts[0] = 0x41;
  apu_runCycles(apu, 200);
  EXPECT_EQ(apu->outPorts[0], 0x42);
  uint32_t start = apu->cycles;
  apu_runCycles(apu, 128 * 20);
  int ticks = apu->outPorts[1];
  int expected = static_cast<int>((apu->cycles - start) / 128);
  EXPECT_GE(ticks, expected - 1);
  EXPECT_LE(ticks, expected + 2);
}

TEST_F(ApuTest, CatchUpRunsWholeInstructions) {
  EXPECT_EQ(apu_runCycles(apu, 0), 0);
  EXPECT_EQ(apu_runCycles(apu, -3), 0);
  EXPECT_EQ(apu->cycles, 0u);
  // The reset sequence is one step of 8 clocks; then the boot ROM's MOV X,#imm (2).
  EXPECT_EQ(apu_runCycles(apu, 5), 8);
  EXPECT_EQ(apu_runCycles(apu, 1), 2);
  uint32_t before = apu->cycles;
  int ran = apu_runCycles(apu, 1000);
  EXPECT_GE(ran, 1000);
  EXPECT_LT(ran, 1000 + 12);
  EXPECT_EQ(apu->cycles - before, static_cast<uint32_t>(ran));
}

TEST_F(ApuTest, TimerCountsAtItsPrescalerRate) {
  apu_write(apu, 0xFC, 1);     // timer 2 target 1
  // Timer 2 on: its prescaler steps 8 clocks after voice 7's OUTX changes and 16 after that,
  // at clocks 8 and 24 of each 32 counted from reset.
  apu_write(apu, 0xF1, 0x84);
  clock(8);
  EXPECT_EQ(apu->timer[2].counter, 0);
  clock(1);
  EXPECT_EQ(apu->timer[2].counter, 1);
  clock(15);
  EXPECT_EQ(apu->timer[2].counter, 1);
  clock(1);
  EXPECT_EQ(apu->timer[2].counter, 2);
  clock(16 * 14);
  EXPECT_EQ(apu->timer[2].counter, 0);  // 16 wraps to 0: a 4-bit counter
}

TEST_F(ApuTest, TargetZeroCountsTwoHundredFiftySixSteps) {
  apu_write(apu, 0xFA, 0);
  apu_write(apu, 0xF1, 0x81);
  clock(8 + 255 * 128);  // steps at clocks 8, 8 + 128, ..., 8 + 254*128: 255 steps
  EXPECT_EQ(apu->timer[0].counter, 0);
  clock(1);
  EXPECT_EQ(apu->timer[0].counter, 1);
  clock(32768 - 1);
  EXPECT_EQ(apu->timer[0].counter, 1);
  clock(1);
  EXPECT_EQ(apu->timer[0].counter, 2);
}

TEST_F(ApuTest, EnablingDoesNotRestartThePrescaler) {
  clock(50);
  apu_write(apu, 0xFB, 1);
  apu_write(apu, 0xF1, 0x82);  // timer 1 on; its prescaler reloads again at clock 136
  clock(86);
  EXPECT_EQ(apu->timer[1].counter, 0);
  clock(1);
  EXPECT_EQ(apu->timer[1].counter, 1);
}

TEST_F(ApuTest, ReadingACounterClearsIt) {
  apu_write(apu, 0xFC, 1);
  apu_write(apu, 0xF1, 0x84);
  clock(16 * 3);
  EXPECT_EQ(apu_read(apu, 0xFF), 3);
  EXPECT_EQ(apu_read(apu, 0xFF), 0);
  // Re-enabling a running timer keeps its count; switching it on from off clears it.
  clock(16 * 2);
  apu_write(apu, 0xF1, 0x84);
  EXPECT_EQ(apu->timer[2].counter, 2);
  apu_write(apu, 0xF1, 0x80);
  apu_write(apu, 0xF1, 0x84);
  EXPECT_EQ(apu->timer[2].counter, 0);
  // Reads of the target and control registers give 0.
  EXPECT_EQ(apu_read(apu, 0xFC), 0);
  EXPECT_EQ(apu_read(apu, 0xF1), 0);
  EXPECT_EQ(apu_read(apu, 0xF0), 0);
}

TEST_F(ApuTest, StoreToTimerCounterReadsItFirst) {
  // MOV $FD,A at $0200: the store form reads $00FD before writing, clearing the counter.
  apu->timer[0].counter = 5;
  apu->ram[0x0200] = 0xC4;
  apu->ram[0x0201] = 0xFD;
  apu->spc->resetWanted = false;
  apu->spc->pc = 0x0200;
  apu_runCycles(apu, 1);
  EXPECT_EQ(apu->timer[0].counter, 0);
}

TEST_F(ApuTest, ControlRegisterClearsInputPortsAndMapsTheBootRom) {
  for (int i = 0; i < 4; i++) apu->inPorts[i] = 0x10 + i;
  apu->outPorts[0] = 0x99;
  apu_write(apu, 0xF1, 0x90);  // bit 4: ports 0 and 1
  EXPECT_EQ(apu_read(apu, 0xF4), 0);
  EXPECT_EQ(apu_read(apu, 0xF5), 0);
  EXPECT_EQ(apu_read(apu, 0xF6), 0x12);
  EXPECT_EQ(apu->outPorts[0], 0x99);  // the 65816's view is untouched
  apu_write(apu, 0xF1, 0xA0);  // bit 5: ports 2 and 3
  EXPECT_EQ(apu_read(apu, 0xF6), 0);
  EXPECT_EQ(apu_read(apu, 0xF7), 0);

  // Writes under the visible boot ROM land in RAM and show once the ROM is unmapped.
  apu_write(apu, 0xFFC0, 0x5A);
  EXPECT_EQ(apu_read(apu, 0xFFC0), 0xCD);
  apu_write(apu, 0xF1, 0x00);
  EXPECT_EQ(apu_read(apu, 0xFFC0), 0x5A);
  EXPECT_EQ(apu_read(apu, 0xFFFF), 0x00);
  apu_write(apu, 0xF1, 0x80);
  EXPECT_EQ(apu_read(apu, 0xFFFF), 0xFF);
  // Register writes reach RAM too.
  EXPECT_EQ(apu->ram[0xF1], 0x80);
}

TEST_F(ApuTest, PortsAreLatches) {
  apu_write(apu, 0xF4, 0x11);
  apu_write(apu, 0xF7, 0x44);
  EXPECT_EQ(apu->outPorts[0], 0x11);
  EXPECT_EQ(apu->outPorts[3], 0x44);
  EXPECT_EQ(apu_read(apu, 0xF4), 0);  // reads give the 65816's bytes, not our own
  apu->inPorts[2] = 0x77;
  EXPECT_EQ(apu_read(apu, 0xF6), 0x77);
  apu_write(apu, 0xF8, 0xAB);
  apu_write(apu, 0xF9, 0xCD);
  EXPECT_EQ(apu_read(apu, 0xF8), 0xAB);
  EXPECT_EQ(apu_read(apu, 0xF9), 0xCD);
}

TEST_F(ApuTest, DspAddressAndDataPorts) {
  apu_write(apu, 0xF2, 0x05);
  apu_write(apu, 0xF3, 0x8F);  // voice 0 ADSR1
  EXPECT_EQ(apu->dsp->ram[0x05], 0x8F);
  clock(32);  // the S-DSP reads it at its clock of the sample
  EXPECT_FALSE(apu->dsp->channel[0].useGain);
  EXPECT_EQ(apu_read(apu, 0xF2), 0x05);
  apu_write(apu, 0xF2, 0x85);
  EXPECT_EQ(apu_read(apu, 0xF3), 0x8F);  // $80-$FF read $00-$7F
  apu_write(apu, 0xF3, 0x00);             // and are not written
  EXPECT_EQ(apu->dsp->ram[0x05], 0x8F);
  EXPECT_EQ(apu->ram[0xF3], 0x00);
  apu_write(apu, 0xF2, 0x7C);
  EXPECT_EQ(apu_read(apu, 0xF3), 0xFF);  // ENDX after reset
}

TEST_F(ApuTest, StateImageRoundTrip) {
  apu_runCycles(apu, 5000);
  apu->ram[0x1234] = 0x56;
  apu->timer[1].target = 9;
  StateHandler* sh = sh_init(true, nullptr, 0);
  apu_handleState(apu, sh);
  ASSERT_EQ(sh->offset, 65567 + 20 + 16 + 697);
  // Field order of the unit's own block: romReadable, dspAdr, ports, cycles, timers, RAM.
  EXPECT_EQ(sh->data[0], 1);
  EXPECT_EQ(sh->data[8], 0xAA);  // outPorts[0]
  uint32_t cycles = sh->data[12] | sh->data[13] << 8 | sh->data[14] << 16 | sh->data[15] << 24;
  EXPECT_EQ(cycles, apu->cycles);
  EXPECT_EQ(sh->data[16 + 5 + 3], 9);  // timer 1: enabled, cycles, divider, target
  EXPECT_EQ(sh->data[31 + 0x1234], 0x56);

  Apu* other = apu_init(nullptr);
  apu_reset(other);
  StateHandler* ld = sh_init(false, sh->data, sh->offset);
  apu_handleState(other, ld);
  StateHandler* again = sh_init(true, nullptr, 0);
  apu_handleState(other, again);
  ASSERT_EQ(again->offset, sh->offset);
  EXPECT_EQ(std::memcmp(again->data, sh->data, sh->offset), 0);
  // Both run on identically from there.
  apu_runCycles(apu, 3000);
  apu_runCycles(other, 3000);
  EXPECT_EQ(other->cycles, apu->cycles);
  EXPECT_EQ(other->spc->pc, apu->spc->pc);
  EXPECT_EQ(std::memcmp(other->ram, apu->ram, sizeof apu->ram), 0);
  sh_free(again);
  sh_free(ld);
  sh_free(sh);
  apu_free(other);
}

// The unit's state image, and where its timers start in it: then per timer enabled,
// cycles, divider, target, counter.
std::vector<uint8_t> save(Apu* a) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  apu_handleState(a, sh);
  std::vector<uint8_t> img(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return img;
}
constexpr int kTimers = 16;

// The prescalers are not stepped clock by clock: the image must still hold the exact
// count-down of each, and a loaded count-down, even one longer than the period, must decide
// when the timer next steps.
TEST_F(ApuTest, StateImageHoldsExactPrescalerCounts) {
  struct Case {
    int clocks;
    uint8_t cycles[3];
  };
  // The first reloads come at clock 8, for all three; then every 128 (timers 0 and 1) or 16.
  const Case cases[] = {{0, {8, 8, 8}},      {1, {7, 7, 7}},       {8, {0, 0, 0}},  {9, {127, 127, 15}},
                        {24, {112, 112, 0}}, {25, {111, 111, 15}}, {128, {8, 8, 8}}, {1000, {32, 32, 0}}};
  int done = 0;
  for (const Case& c : cases) {
    clock(c.clocks - done);
    done = c.clocks;
    std::vector<uint8_t> img = save(apu);
    for (int t = 0; t < 3; t++) EXPECT_EQ(img[kTimers + 5 * t + 1], c.cycles[t]) << c.clocks << " timer " << t;
  }

  std::vector<uint8_t> img = save(apu);
  uint8_t* t2 = &img[kTimers + 10];
  t2[0] = 1;   // enabled
  t2[1] = 40;  // prescaler: steps after 41 clocks, then every 16
  t2[2] = 0;
  t2[3] = 1;  // target
  t2[4] = 0;
  Apu* other = apu_init(nullptr);
  apu_reset(other);
  for (int i = 0; i < 1003; i++) apu_spcIdle(other, false);  // another phase than the image's
  StateHandler* ld = sh_init(false, img.data(), static_cast<int>(img.size()));
  apu_handleState(other, ld);
  sh_free(ld);
  EXPECT_EQ(save(other), img);
  struct Step {
    int clocks;
    uint8_t counter;
  };
  for (Step s : {Step{40, 0}, Step{1, 1}, Step{15, 1}, Step{1, 2}}) {
    for (int i = 0; i < s.clocks; i++) apu_spcIdle(other, false);
    EXPECT_EQ(other->timer[2].counter, s.counter);
  }
  apu_free(other);
}

// A timer that is off still has its prescaler running: however long it was off, and
// whatever was saved meanwhile, it steps on the reloads of the phase it started with.
TEST_F(ApuTest, SwitchedOffTimerKeepsItsPrescalerPhase) {
  apu_write(apu, 0xFC, 1);
  for (int off : {0, 7, 16, 300, 70001}) {
    SCOPED_TRACE(off);
    apu_write(apu, 0xF1, 0x84);
    clock(3);
    apu_write(apu, 0xF1, 0x80);
    clock(off);
    // Reloads come at the clocks 8 past the multiples of the period, counted from reset.
    std::vector<uint8_t> img = save(apu);
    for (int t = 0; t < 3; t++) {
      int period = t == 2 ? 16 : 128;
      EXPECT_EQ(img[kTimers + 5 * t + 1], (8 + period - apu->cycles % period) % period) << "timer " << t;
    }
    int toReload = (8 + 16 - apu->cycles % 16) % 16;
    apu_write(apu, 0xF1, 0x84);
    clock(toReload);
    EXPECT_EQ(apu->timer[2].counter, 0);
    clock(1);
    EXPECT_EQ(apu->timer[2].counter, 1);
  }

  // A count-down longer than the period, loaded into a timer that is off, runs out first.
  apu_write(apu, 0xF1, 0x80);
  std::vector<uint8_t> img = save(apu);
  img[kTimers + 10 + 1] = 200;
  StateHandler* ld = sh_init(false, img.data(), static_cast<int>(img.size()));
  apu_handleState(apu, ld);
  sh_free(ld);
  clock(100);
  EXPECT_EQ(save(apu)[kTimers + 10 + 1], 100);
  clock(150);  // past the reload at 200: the next ones at 216, 232, 248 and 264
  EXPECT_EQ(save(apu)[kTimers + 10 + 1], 14);
  apu_write(apu, 0xF1, 0x84);
  clock(14);
  EXPECT_EQ(apu->timer[2].counter, 0);
  clock(1);
  EXPECT_EQ(apu->timer[2].counter, 1);
}

TEST_F(ApuTest, ResetRestartsFromTheBootRom) {
  apu_runCycles(apu, 5000);
  apu_write(apu, 0xF1, 0x07);
  apu->ram[0x8000] = 1;
  apu_reset(apu);
  EXPECT_TRUE(apu->romReadable);
  EXPECT_EQ(apu->ram[0x8000], 0);
  EXPECT_EQ(apu->cycles, 0u);
  EXPECT_FALSE(apu->timer[0].enabled);
  EXPECT_TRUE(apu->dsp->mute);
  EXPECT_FALSE(apu->dsp->echoWrites);
  EXPECT_TRUE(apu->spc->resetWanted);
  EXPECT_EQ(apu->outPorts[0], 0);
}

// The unit runs a loop that only polls in bulk: whatever the loop, the chunks it is run in
// and what changes under it, every clock must come out as running it instruction by
// instruction does.
TEST(ApuLoops, BulkRunMatchesRunningEveryInstruction) {
  struct Case {
    const char* name;
    std::vector<uint8_t> prog;  // at $0200
    // S-DSP setup: pairs of register, value.
    std::vector<uint8_t> dsp;
    std::vector<std::pair<uint16_t, uint8_t>> ram;
  } cases[] = {
      // CMP $F4,#$CC; BNE; INC $20; BRA back: the port changes between chunks.
      {"port", {0x78, 0xCC, 0xF4, 0xD0, 0xFB, 0xAB, 0x20, 0x2F, 0xF7}, {}, {}},
      // Timer 0 at target 2: MOV A,$FD; BEQ; INC $20; BRA back.
      {"timer0", {0x8F, 0x02, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0xF0, 0xFC, 0xAB, 0x20, 0x2F, 0xF8}, {}, {}},
      // Timer 2 (16-clock steps) at target 1, a trip of three NOPs more than one step.
      {"timer2",
       {0x8F, 0x01, 0xFC, 0x8F, 0x04, 0xF1, 0xE4, 0xFF, 0x00, 0x00, 0x00, 0xF0, 0xF9, 0xAB, 0x20, 0x2F, 0xF5},
       {},
       {}},
      // Timer 0 at target 1: MOV A,$FD; BEQ over two NOPs; MOV A,#0; CMP $F4,#1; BNE: a trip
      // that read a step is longer than one that read none, and ends with the same registers.
      {"clears",
       {0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1, 0xE4, 0xFD, 0xF0, 0x02, 0x00, 0x00, 0xE8, 0x00, 0x78, 0x01, 0xF4, 0xD0,
        0xF3, 0xAB, 0x20, 0x2F, 0xEF},
       {},
       {}},
      // After each wait the loops count up at $20 until the chunk ends, so that leaving a
      // wait late shows.
      // MOV A,!$8000; BNE: the echo unit, writing at $8000, clears what the loop waits on.
      {"echo", {0xE5, 0x00, 0x80, 0xD0, 0xFB, 0xAB, 0x20, 0x2F, 0xFC}, {0x6D, 0x80, 0x7D, 0x00, 0x6C, 0x00}, {{0x8000, 0x55}}},
      // The same with echo writes off: nothing changes $8000.
      {"ram", {0xE5, 0x00, 0x80, 0xD0, 0xFB, 0xAB, 0x20, 0x2F, 0xFC}, {0x6D, 0x80, 0x6C, 0x20}, {{0x8000, 0x55}}},
      // MOV $F2,#$7C; MOV A,$F3; BEQ: ENDX, set when voice 0's one-block sample ends.
      {"dsp",
       {0x8F, 0x7C, 0xF2, 0xE4, 0xF3, 0xF0, 0xFC, 0xAB, 0x20, 0x2F, 0xFC},
       {0x5D, 0x03, 0x02, 0x00, 0x03, 0x10, 0x07, 0x7F, 0x6C, 0x20, 0x7C, 0x00, 0x4C, 0x01},
       {{0x0301, 0x04}, {0x0303, 0x04}, {0x0400, 0x01}}},
      // INC $21 each trip: a loop that writes.
      {"writes", {0xAB, 0x21, 0x78, 0x01, 0xF4, 0xD0, 0xF9, 0x2F, 0xFE}, {}, {}},
      // DEC X; BNE: a register changes each trip.
      {"counts", {0x1D, 0xD0, 0xFD, 0xAB, 0x20, 0x2F, 0xF9}, {}, {}},
      // BRA to itself.
      {"self", {0x2F, 0xFE}, {}, {}},
  };
  auto stepped = [](Apu* apu, int wanted) {
    if (wanted <= 0) return 0;
    uint32_t start = apu->cycles;
    while (apu->cycles - start < static_cast<uint32_t>(wanted)) spc_runOpcode(apu->spc);
    return static_cast<int>(apu->cycles - start);
  };
  auto image = [](Apu* apu) {
    std::vector<uint8_t> bytes = save(apu);
    const auto* samples = reinterpret_cast<const uint8_t*>(apu->dsp->sampleBuffer);
    bytes.insert(bytes.end(), samples, samples + sizeof apu->dsp->sampleBuffer);
    return bytes;
  };
  const int chunks[] = {3, 40, 1, 500, 64, 2000, 17, 5000, 333, 12000, 7, 900, 30000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Apu* bulk = apu_init(nullptr);
    Apu* each = apu_init(nullptr);
    for (Apu* apu : {bulk, each}) {
      apu_reset(apu);
      stepped(apu, 1);  // the reset sequence
      std::copy(c.prog.begin(), c.prog.end(), apu->ram + 0x0200);
      for (auto [adr, val] : c.ram) apu->ram[adr] = val;
      for (size_t i = 0; i + 1 < c.dsp.size(); i += 2) {
        apu_write(apu, 0xF2, c.dsp[i]);
        apu_write(apu, 0xF3, c.dsp[i + 1]);
      }
      apu->spc->pc = 0x0200;
    }
    for (size_t i = 0; i < std::size(chunks); i++) {
      SCOPED_TRACE(i);
      // The 65816 side moves between chunks: the awaited value, then another.
      if (i == 6 || i == 10) {
        bulk->inPorts[0] = each->inPorts[0] = i == 6 ? 0xCC : 0x01;
      }
      ASSERT_EQ(apu_runCycles(bulk, chunks[i]), stepped(each, chunks[i]));
      ASSERT_EQ(bulk->spc->pc, each->spc->pc);
      ASSERT_TRUE(image(bulk) == image(each));
    }
    apu_free(bulk);
    apu_free(each);
  }
}

}  // namespace
