// Master clock, bus timing, interrupts and the CPU I/O registers, driven through the bus
// handlers directly.
#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "console_fixture.h"
#include "cpu.h"
#include "dma.h"
#include "input.h"
#include "ppu.h"
#include "snes_clock.h"
#include "test_files.h"

namespace {

using Bus = ConsoleTest;

// Cycles of each of the next `count` frames, measured at the frame counter's steps.
std::vector<uint64_t> frameLengths(Bus* t, int count) {
  std::vector<uint64_t> out;
  Snes* snes = t->snes;
  uint64_t start = snes->cycles;
  for (int i = 0; i < count; i++) {
    uint32_t f = snes->frames;
    EXPECT_TRUE(t->stepUntil([&] { return snes->frames != f; }));
    out.push_back(snes->cycles - start);
    start = snes->cycles;
  }
  return out;
}

TEST_F(Bus, NtscFramesAlternateWithTheShortLine) {
  std::vector<uint64_t> len = frameLengths(this, 6);
  for (size_t i = 0; i + 1 < len.size(); i++) {
    EXPECT_EQ(len[i] + len[i + 1], 357368u + 357364u) << "frame " << i;
    EXPECT_TRUE(len[i] == 357368 || len[i] == 357364) << len[i];
  }
}

TEST_F(Bus, NtscLinesAre1364CyclesExceptLine240OfOddFrames) {
  // Two frames: one of them has the short line.
  int shortLines = 0;
  for (int n = 0; n < 2 * 262; n++) {
    uint16_t line = snes->vPos;
    uint64_t start = snes->cycles;
    bool oddFrame = !snes->ppu->evenFrame;
    ASSERT_TRUE(stepUntil([&] { return snes->vPos != line; }));
    uint64_t len = snes->cycles - start;
    if (line == 240 && oddFrame) {
      EXPECT_EQ(len, 1360u);
      shortLines++;
    } else if (n > 0) {  // the first line is measured from reset, where the frame starts
      EXPECT_EQ(len, 1364u) << "line " << line;
    }
  }
  EXPECT_EQ(shortLines, 1);
}

TEST_F(Bus, PalFramesAre312Lines) {
  snes->palTiming = true;
  for (uint64_t len : frameLengths(this, 3)) EXPECT_EQ(len, 425568u);
}

TEST_F(Bus, InterlacedFramesHaveTheExtraLine) {
  for (bool pal : {false, true}) {
    snes_reset(snes, true);
    snes->palTiming = pal;
    snes_write(snes, 0x002133, 0x01);  // interlace, taken at the next frame start
    frameLengths(this, 1);
    if (!snes->ppu->frameInterlace) TEST_SKIP_WITHOUT_DATA("the picture unit does not take the interlace setting yet");
    std::vector<uint64_t> len = frameLengths(this, 4);
    for (size_t i = 0; i + 1 < len.size(); i++) {
      if (pal) {
        EXPECT_EQ(len[i] + len[i + 1], 426932u + 425572u);
      } else {
        EXPECT_EQ(len[i] + len[i + 1], 358732u + 357368u);
      }
    }
  }
}

// $213F bit 7 read mid-frame with interlace on, against the frame's line count: the hardware
// reads 0 all through the frame of 263 lines and 1 in the frame of 262.
TEST_F(Bus, InterlaceFieldBitIsClearInTheFrameWithTheExtraLine) {
  snes_write(snes, 0x002133, 0x01);
  frameLengths(this, 1);
  int seen[2] = {0, 0};
  for (int frame = 0; frame < 4; frame++) {
    uint32_t f = snes->frames;
    unsigned lines = 0;
    int field = -1;
    ASSERT_TRUE(stepUntil([&] {
      lines = std::max<unsigned>(lines, snes->vPos + 1u);
      if (field < 0 && snes->vPos == 100) field = snes_read(snes, 0x00213F) >> 7;
      return snes->frames != f;
    }));
    ASSERT_GE(field, 0);
    EXPECT_EQ(lines, field == 0 ? 263u : 262u) << "frame " << frame;
    seen[field]++;
  }
  EXPECT_EQ(seen[0], 2);
  EXPECT_EQ(seen[1], 2);
}

struct AccessCase {
  bool fast;
  uint32_t adr;
  uint64_t cycles;
};

TEST_F(Bus, AccessTimesByAddress) {
  const AccessCase cases[] = {
    {false, 0x000000, 8}, {false, 0x001FFF, 8}, {false, 0x002000, 6}, {false, 0x0021FF, 6},
    {false, 0x003FFF, 6}, {false, 0x004000, 12}, {false, 0x004016, 12}, {false, 0x0041FF, 12},
    {false, 0x004200, 6}, {false, 0x005FFF, 6}, {false, 0x006000, 8}, {false, 0x007FFF, 8},
    {false, 0x008000, 8}, {false, 0x808000, 8}, {false, 0xC00000, 8}, {false, 0x7E0000, 8},
    {false, 0x804200, 6}, {false, 0xBF4000, 12}, {false, 0x400000, 8},
    {true, 0x808000, 6}, {true, 0x008000, 8}, {true, 0xC00000, 6}, {true, 0x7E0000, 8},
    {true, 0x800000, 8}, {true, 0x802000, 6}, {true, 0x804000, 12}, {true, 0xFFFFFF, 6},
    {true, 0x400000, 8},
  };
  for (const AccessCase& c : cases) {
    snes->fastMem = c.fast;
    at(100, 100);
    EXPECT_EQ(cyclesOfRead(c.adr), c.cycles) << std::hex << c.adr << " fast " << c.fast;
    EXPECT_EQ(snes->hPos, 100 + c.cycles);
  }
}

TEST_F(Bus, RefreshStretchesTheAccessThatCrossesPosition536) {
  const struct {
    int hPos;
    uint32_t adr;
    uint64_t cycles;
  } cases[] = {
    {530, 0x000000, 48}, {536, 0x000000, 8}, {528, 0x000000, 48}, {526, 0x000000, 8},
    {534, 0x002000, 46}, {530, 0x002000, 46}, {528, 0x002000, 6}, {524, 0x004000, 52},
    {0, 0x000000, 8},
  };
  for (const auto& c : cases) {
    at(10, c.hPos);
    EXPECT_EQ(cyclesOfRead(c.adr), c.cycles) << "at " << c.hPos;
  }
  at(10, 530);
  uint64_t before = snes->cycles;
  snes_cpuIdle(snes, false);
  snes_settle(snes);
  EXPECT_EQ(snes->cycles - before, 46u);
  at(10, 500);
  before = snes->cycles;
  snes_runCycles(snes, 100);
  EXPECT_EQ(snes->cycles - before, 140u);
}

TEST_F(Bus, VblankStartsAtLine225WithNmiAndItsFlag) {
  snes_write(snes, 0x004200, 0x80);
  ASSERT_TRUE(stepUntil([&] { return snes->inVblank; }));
  EXPECT_EQ(snes->cycles, 225u * 1364 + 2);
  EXPECT_TRUE(snes->cpu->nmiWanted);
  snes->openBus = 0xFF;
  EXPECT_EQ(snes_rread(snes, 0x004210), 0x80 | 0x70 | 0x02);
  EXPECT_EQ(snes_rread(snes, 0x004210), 0x70 | 0x02);
  // The flag clears at the frame start whether it was read or not.
  snes->inNmi = true;
  ASSERT_TRUE(stepUntil([&] { return !snes->inVblank; }));
  EXPECT_FALSE(snes->inNmi);
}

TEST_F(Bus, OverscanMovesVblankToLine240) {
  snes_write(snes, 0x002133, 0x04);
  ASSERT_TRUE(stepUntil([&] { return snes->inVblank; }, true));
  EXPECT_EQ(snes->vPos, 240);
  EXPECT_LT(snes->hPos, 16);
  // Lines 225-239 were visible: HDMA was asked for on each of them.
  snes_reset(snes, true);
  snes_write(snes, 0x002133, 0x04);
  ASSERT_TRUE(stepUntil([&] { return snes->vPos == 239 && snes->hPos > 1104; }));
  EXPECT_TRUE(snes->dma->hdmaRunRequested);
}

TEST_F(Bus, CounterLatchOnTheFallingEdgeOf4201) {
  at(100, 800);
  snes_write(snes, 0x004201, 0x80);
  EXPECT_FALSE(snes->ppu->countersLatched);
  EXPECT_EQ(snes_rread(snes, 0x004213), 0x80);
  at(120, 400);
  snes_write(snes, 0x004201, 0x00);
  EXPECT_TRUE(snes->ppu->countersLatched);
  EXPECT_EQ(snes->ppu->hCount, 100);
  EXPECT_EQ(snes->ppu->vCount, 120);
  EXPECT_EQ(snes_rread(snes, 0x004213), 0x00);
}

TEST_F(Bus, NoNmiWhileDisabledButEnablingInsideVblankRequestsIt) {
  ASSERT_TRUE(stepUntil([&] { return snes->inVblank; }));
  EXPECT_FALSE(snes->cpu->nmiWanted);
  snes_write(snes, 0x004200, 0x80);
  EXPECT_TRUE(snes->cpu->nmiWanted);
  snes->cpu->nmiWanted = false;
  snes_write(snes, 0x004200, 0x80);  // already enabled: nothing
  EXPECT_FALSE(snes->cpu->nmiWanted);
  // After $4210 was read the flag is gone and enabling requests nothing.
  snes_write(snes, 0x004200, 0x00);
  snes_rread(snes, 0x004210);
  snes_write(snes, 0x004200, 0x80);
  EXPECT_FALSE(snes->cpu->nmiWanted);
}

// With V alone the IRQ comes 2 dots (8 master cycles) into its line.
TEST_F(Bus, VTimerIrqOncePerFrameTwoDotsIntoItsLine) {
  snes_write(snes, 0x004209, 100);
  snes_write(snes, 0x00420A, 0);
  snes_write(snes, 0x004200, 0x20);
  ASSERT_TRUE(stepUntil([&] { return snes->inIrq; }));
  EXPECT_EQ(snes->cycles, 100u * 1364 + 8 + 2);
  EXPECT_TRUE(snes->cpu->irqWanted);
  snes->openBus = 0x00;
  EXPECT_EQ(snes_rread(snes, 0x004211), 0x80);
  EXPECT_EQ(snes_rread(snes, 0x004211), 0x00);
  EXPECT_FALSE(snes->cpu->irqWanted);
  ASSERT_TRUE(stepUntil([&] { return snes->vPos == 101; }));
  EXPECT_FALSE(snes->inIrq);
  uint32_t frame = snes->frames;
  ASSERT_TRUE(stepUntil([&] { return snes->inIrq; }));
  EXPECT_EQ(snes->frames, frame + 1);
  EXPECT_EQ(snes->vPos, 100);
}

// The H timer's IRQ comes 14 master cycles (3.5 dots) after its dot begins.
TEST_F(Bus, HTimerIrqOnEveryLineEachNeedingItsAcknowledgment) {
  snes_write(snes, 0x004207, 0);
  snes_write(snes, 0x004208, 0);
  snes_write(snes, 0x004200, 0x10);
  for (int line = 0; line < 3; line++) {
    ASSERT_TRUE(stepUntil([&] { return snes->inIrq; }));
    EXPECT_EQ(snes->cycles, line * 1364u + 14 + 2);
    snes_rread(snes, 0x004211);
  }
  // Unacknowledged it simply stays set.
  ASSERT_TRUE(stepUntil([&] { return snes->inIrq; }));
  ASSERT_TRUE(stepUntil([&] { return snes->vPos == 6; }));
  EXPECT_TRUE(snes->inIrq);
}

TEST_F(Bus, HvTimerIrqAtOnePositionOfOneLine) {
  snes_write(snes, 0x004207, 100);
  snes_write(snes, 0x004208, 0);
  snes_write(snes, 0x004209, 50);
  snes_write(snes, 0x00420A, 0);
  snes_write(snes, 0x004200, 0x30);
  ASSERT_TRUE(stepUntil([&] { return snes->inIrq; }));
  EXPECT_EQ(snes->cycles, 50u * 1364 + 400 + 14 + 2);
  // Disabling both timers acknowledges the IRQ.
  snes_write(snes, 0x004200, 0x00);
  EXPECT_FALSE(snes->inIrq);
  EXPECT_FALSE(snes->cpu->irqWanted);
}

// The CPU's work-RAM reads are made ahead of the console's count from a budget found at the
// first of them; a change from outside the CPU (here the timer IRQ switched on at H 200)
// must end that budget, so that the reads still stop at the new match and raise the IRQ.
TEST_F(Bus, OutsideChangesEndTheBudgetOfCyclesMadeAhead) {
  at(10, 100);
  snes_cpuRead(snes, 0x7E0000);  // takes a budget up to the picture line at 512
  snes_write(snes, 0x004207, 50);
  snes_write(snes, 0x004208, 0);
  snes_write(snes, 0x004200, 0x10);
  for (int i = 0; i < 14; i++) snes_cpuRead(snes, 0x7E0000);  // on to 220
  snes_settle(snes);
  EXPECT_EQ(snes->hPos, 220);
  EXPECT_TRUE(snes->cpu->irqWanted);
}

// A waiting CPU idles to the next event position in one go, but must still wake at the end
// of the very idle cycle in which an interrupt rises, and a timer condition that holds on
// (V alone, all through its line) must raise no second IRQ there. For each timer setting,
// the first two interrupts: each idle call that ends with one wanted must have covered the
// expected position, in the expected frame.
TEST_F(Bus, WaitingCpuWakesInTheIdleCycleOfEachInterrupt) {
  struct Pos {
    uint32_t frame;
    int v, h;
  };
  struct Case {
    uint8_t enable;  // $4200
    int hTimer, vTimer;
    Pos first, second;
  } cases[] = {
      {0x10, 100, 0, {0, 0, 414}, {0, 1, 414}},
      {0x10, 0, 0, {0, 0, 14}, {0, 1, 14}},
      {0x10, 127, 0, {0, 0, 522}, {0, 1, 522}},    // between the picture line and the refresh
      {0x10, 336, 0, {0, 0, 1358}, {0, 1, 1358}},  // the last position of the table
      {0x10, 337, 0, {0, 0, 1362}, {0, 1, 1362}},  // past the table, before the line ends
      {0x10, 339, 0, {0, 0, 6}, {0, 1, 6}},        // the last dot: on the next line
      {0x20, 0, 5, {0, 5, 8}, {1, 5, 8}},
      {0x30, 4, 7, {0, 7, 30}, {1, 7, 30}},
      {0x30, 273, 230, {0, 230, 1106}, {1, 230, 1106}},  // inside vertical blank
      {0x30, 125, 230, {0, 230, 514}, {1, 230, 514}},    // where no picture line is made
      {0x30, 339, 100, {0, 101, 6}, {1, 101, 6}},        // on the line after VTIME
      {0x30, 339, 261, {0, 0, 6}, {1, 0, 6}},            // from a frame's last line into the next
      // Line 240 is short on odd frames (0, 2): dot 340 outlasts it, and dot 337 passes its
      // end into line 241; on even frames both stay where they are on other lines.
      {0x30, 340, 240, {1, 241, 10}, {3, 241, 10}},
      {0x30, 337, 240, {0, 241, 2}, {1, 240, 1362}},
      {0x80, 0, 0, {0, 225, 0}, {1, 225, 0}},            // NMI alone
  };
  // A CPU that waits sees its idle cycles made up to the wake-up in one call; a stopped one
  // takes them as they come.
  for (bool waiting : {true, false}) {
    for (const Case& c : cases) {
      snes_reset(snes, true);
      snes->cpu->resetWanted = false;  // as after the reset sequence
      snes->cpu->waiting = waiting;
      at(0, 700);  // far from every IRQ here: an enable next to one would mask it
      snes_write(snes, 0x004207, static_cast<uint8_t>(c.hTimer));
      snes_write(snes, 0x004208, static_cast<uint8_t>(c.hTimer >> 8));
      snes_write(snes, 0x004209, static_cast<uint8_t>(c.vTimer));
      snes_write(snes, 0x00420A, static_cast<uint8_t>(c.vTimer >> 8));
      snes_write(snes, 0x004200, c.enable);
      at(0, 2);  // past the frame start, which the test does not need
      for (const Pos& want : {c.first, c.second}) {
        Pos from{};
        uint64_t start = snes->cycles;
        do {
          from = {snes->frames, snes->vPos, snes->hPos};
          snes_cpuIdle(snes, true);
          ASSERT_LT(snes->cycles - start, 2u * 357368) << "no interrupt, $4200 " << int(c.enable);
        } while (!snes->cpu->irqWanted && !snes->cpu->nmiWanted);
        // The idle cycle's steps run from `from` to just before the position now.
        auto key = [](const Pos& p) { return std::tie(p.frame, p.v, p.h); };
        Pos now{snes->frames, snes->vPos, snes->hPos};
        EXPECT_TRUE(key(from) <= key(want) && key(want) < key(now))
            << "waiting " << waiting << " $4200 " << int(c.enable) << " H " << c.hTimer << " V " << c.vTimer
            << ": woke after the idle from frame " << from.frame << " " << from.v << "," << from.h << " to " << now.frame << " " << now.v << "," << now.h
            << ", expected the step at frame " << want.frame << " " << want.v << "," << want.h;
        snes_rread(snes, 0x004211);  // acknowledges the IRQ
        snes->cpu->nmiWanted = false;
      }
    }
  }
}

// Without an interrupt to wake it, a waiting CPU's idle call still ends in the idle cycle
// where vertical blank starts or ends, where the frame's loop looks.
TEST_F(Bus, WaitingCpuIdlesNoFurtherThanAVblankEdge) {
  snes->cpu->resetWanted = false;  // as after the reset sequence
  snes->cpu->waiting = true;
  at(10, 100);
  snes_cpuIdle(snes, true);
  EXPECT_TRUE(snes->inVblank);
  EXPECT_EQ(snes->vPos, 225);
  EXPECT_LE(snes->hPos, 6);
  snes_cpuIdle(snes, true);
  EXPECT_FALSE(snes->inVblank);
  EXPECT_EQ(snes->frames, 1u);
  EXPECT_EQ(snes->vPos, 0);
  EXPECT_LE(snes->hPos, 6);
  EXPECT_FALSE(snes->cpu->irqWanted || snes->cpu->nmiWanted);
}

TEST_F(Bus, HvStatusRegister) {
  const struct {
    int hPos;
    bool hBlank;
  } cases[] = {{0, true}, {2, true}, {4, false}, {600, false}, {1094, false}, {1096, true}, {1362, true}};
  snes->openBus = 0xFF;
  for (const auto& c : cases) {
    at(10, c.hPos);
    EXPECT_EQ(snes_rread(snes, 0x004212), (c.hBlank ? 0x40 : 0) | 0x3E) << c.hPos;
  }
  snes->openBus = 0;
  snes->inVblank = true;
  snes->autoJoyTimer = 2;
  at(10, 600);
  EXPECT_EQ(snes_rread(snes, 0x004212), 0x81);
}

TEST_F(Bus, MultiplyAndDivide) {
  const struct {
    uint8_t reg;  // 3: multiply, 6: divide
    uint16_t a;
    uint8_t b;
    uint16_t quotient;  // $4214/15
    uint16_t result;    // $4216/17
  } cases[] = {
    {3, 0x00FF, 0xFF, 0x0101, 0xFE01}, {3, 0x0012, 0x34, 0x0101, 0x03A8}, {3, 0x0000, 0x77, 0x0101, 0x0000},
    {6, 0x1234, 0x10, 0x0123, 0x0004}, {6, 0xFFFF, 0x01, 0xFFFF, 0x0000}, {6, 0x0005, 0xFF, 0x0000, 0x0005},
    {6, 0x1234, 0x00, 0xFFFF, 0x1234},
  };
  for (const auto& c : cases) {
    snes_reset(snes, true);
    if (c.reg == 3) {
      snes_write(snes, 0x004202, static_cast<uint8_t>(c.a));
      snes_write(snes, 0x004203, c.b);
    } else {
      snes_write(snes, 0x004204, c.a & 0xFF);
      snes_write(snes, 0x004205, c.a >> 8);
      snes_write(snes, 0x004206, c.b);
    }
    uint16_t q = static_cast<uint16_t>(snes_rread(snes, 0x004214) | (snes_rread(snes, 0x004215) << 8));
    uint16_t r = static_cast<uint16_t>(snes_rread(snes, 0x004216) | (snes_rread(snes, 0x004217) << 8));
    EXPECT_EQ(q, c.quotient) << c.a << (c.reg == 3 ? " * " : " / ") << int(c.b);
    EXPECT_EQ(r, c.result) << c.a << (c.reg == 3 ? " * " : " / ") << int(c.b);
  }
}

TEST_F(Bus, WorkRamPortAndMirrors) {
  snes_write(snes, 0x002181, 0xFE);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002183, 0xFF);  // only bit 0 counts
  EXPECT_EQ(snes->ramAdr, 0x1FFFEu);
  snes_write(snes, 0x002180, 0x11);
  snes_write(snes, 0x002180, 0x22);
  EXPECT_EQ(snes->ramAdr, 0u);  // wrapped
  snes_write(snes, 0x002180, 0x33);
  EXPECT_EQ(snes_rread(snes, 0x7FFFFE), 0x11);
  EXPECT_EQ(snes_rread(snes, 0x7FFFFF), 0x22);
  EXPECT_EQ(snes_rread(snes, 0x000000), 0x33);
  snes->ramAdr = 0x1FFFF;
  EXPECT_EQ(snes_rread(snes, 0x002180), 0x22);
  EXPECT_EQ(snes->ramAdr, 0u);
  // The low 8 KiB show in every system bank; the address registers read open bus.
  snes_write(snes, 0x801234, 0x5A);
  EXPECT_EQ(snes->ram[0x1234], 0x5A);
  EXPECT_EQ(snes_rread(snes, 0x3F1234), 0x5A);
  EXPECT_EQ(snes_rread(snes, 0x7E1234), 0x5A);
  snes->openBus = 0x99;
  EXPECT_EQ(snes_rread(snes, 0x002181), 0x99);
  EXPECT_EQ(snes_rread(snes, 0x0021FF), 0x99);
}

TEST_F(Bus, ResetValuesOfTheArithmeticAndTimers) {
  EXPECT_EQ(snes_rread(snes, 0x004214), 0x01);
  EXPECT_EQ(snes_rread(snes, 0x004215), 0x01);
  EXPECT_EQ(snes_rread(snes, 0x004216), 0x01);
  EXPECT_EQ(snes_rread(snes, 0x004217), 0xFE);
  EXPECT_EQ(snes->hTimer, 0x1FF);
  EXPECT_EQ(snes->vTimer, 0x1FF);
  // A soft reset keeps work RAM, a hard one clears it; both keep the timing choice.
  snes->ram[5] = 7;
  snes->palTiming = true;
  snes_reset(snes, false);
  EXPECT_EQ(snes->ram[5], 7);
  snes_reset(snes, true);
  EXPECT_EQ(snes->ram[5], 0);
  EXPECT_TRUE(snes->palTiming);
}

TEST_F(Bus, ShiftRegisterOutputOrder) {
  snes_setButtonState(snes, 1, pad::B, true);
  snes_setButtonState(snes, 1, pad::R, true);
  snes_write(snes, 0x004016, 1);
  snes_write(snes, 0x004016, 0);
  const int expected[20] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  snes->openBus = 0;
  for (int i = 0; i < 20; i++) EXPECT_EQ(snes_rread(snes, 0x004016) & 1, expected[i]) << "read " << i + 1;
  // Port 2 was latched too and has nothing held; its other bits come from the bus.
  snes->openBus = 0xFF;
  EXPECT_EQ(snes_rread(snes, 0x004017), 0xFC);
  EXPECT_EQ(snes_rread(snes, 0x004016), 0xFD);
}

TEST_F(Bus, ShiftRegisterWithoutLatchAndWithLatchHeld) {
  Input* in = snes->input1;
  for (int i = 0; i < 16; i++) EXPECT_EQ(input_read(in), 0) << i;
  EXPECT_EQ(input_read(in), 1);
  in->currentState = 0x0001;
  input_latch(in, true);
  for (int i = 0; i < 3; i++) EXPECT_EQ(input_read(in), 1);
  in->currentState = 0x0000;
  EXPECT_EQ(input_read(in), 0);
  // Buttons held over a reset stay held.
  in->currentState = 0x0F0F;
  snes_reset(snes, false);
  EXPECT_EQ(in->currentState, 0x0F0F);
  EXPECT_FALSE(in->latchLine);
}

TEST_F(Bus, ButtonStateGoesToThePlayersPort) {
  snes_setButtonState(snes, 1, pad::A, true);
  snes_setButtonState(snes, 0, pad::X, true);
  snes_setButtonState(snes, 3, pad::L, true);
  snes_setButtonState(snes, 2, pad::Y, true);
  snes_setButtonState(snes, 2, pad::Y, false);
  snes_setButtonState(snes, 2, 99, true);  // no such button: ignored
  EXPECT_EQ(snes->input1->currentState, 1 << pad::A);
  EXPECT_EQ(snes->input2->currentState, (1 << pad::X) | (1 << pad::L));
}

TEST_F(Bus, AutoJoypadReadAtVblankStart) {
  snes_setButtonState(snes, 1, pad::B, true);
  snes_setButtonState(snes, 1, pad::R, true);
  snes_setButtonState(snes, 2, pad::A, true);
  snes_write(snes, 0x004200, 0x01);
  ASSERT_TRUE(stepUntil([&] { return snes->inVblank; }));
  uint64_t start = snes->cycles;
  EXPECT_EQ(snes_rread(snes, 0x004218), 0x10);
  EXPECT_EQ(snes_rread(snes, 0x004219), 0x80);
  EXPECT_EQ(snes_rread(snes, 0x00421A), 0x80);
  EXPECT_EQ(snes_rread(snes, 0x00421B), 0x00);
  EXPECT_EQ(snes_rread(snes, 0x00421C) | snes_rread(snes, 0x00421E), 0);
  EXPECT_EQ(snes_rread(snes, 0x004212) & 1, 1);
  ASSERT_TRUE(stepUntil([&] { return snes->autoJoyTimer == 0; }));
  EXPECT_EQ(snes->cycles - start, 4222u);  // busy for 4224 cycles counting the starting step
  // After the read the serial registers hold ones.
  EXPECT_EQ(input_read(snes->input1), 1);
  // Clearing the enable ends the busy period at once.
  snes->autoJoyTimer = 100;
  snes_write(snes, 0x004200, 0x00);
  EXPECT_EQ(snes->autoJoyTimer, 0);
}

TEST_F(Bus, RunFrameReturnsAtVblankStartAndCatchesTheAudioUnitUp) {
  for (int f = 0; f < 3; f++) {
    snes_runFrame(snes);
    EXPECT_TRUE(snes->inVblank);
    EXPECT_EQ(snes->vPos, 225);
    EXPECT_LT(snes->hPos, 100);
    EXPECT_EQ(snes->frames, static_cast<uint32_t>(f));
    EXPECT_LT(snes->apuCatchupCycles, 1.0);
    EXPECT_GT(snes->apuCatchupCycles, -64.0);
  }
}

// The debt's steps are summed in one addition where that rounds the same as summing them
// one by one. From debts below 1, far up and negative, and from debts that n steps take to
// within a few spacings of a power of two, with either timing and the step counts of bus
// cycles and of long quiet stretches, the debt must match the step-by-step sum bit for bit
// after every call.
TEST_F(Bus, AudioDebtStepsSumAsOneByOne) {
  std::mt19937 rng(7);
  const unsigned counts[] = {1, 3, 4, 6, 20, 23, 26, 700};
  for (bool pal : {false, true}) {
    snes->palTiming = pal;
    const double step = pal ? 2 * apuCyclesPerMasterPal : 2 * apuCyclesPerMaster;
    struct Start {
      double debt;
      int calls;
      unsigned firstCount;
    };
    std::vector<Start> starts;
    for (double d : {0.0, -0.7, 0.95, 1023.9, 0x1p40 - 1.0, 0x1p52, 0x1p60}) starts.push_back({d, 3000, 6});
    for (double power : {2.0, 1024.0, 16384.0}) {
      for (unsigned n : counts) {
        for (int j = -3; j <= 3; j++) {
          double d = power - n * step;
          starts.push_back({d + j * (std::nextafter(d, 0x1p62) - d), 3, n});
        }
      }
    }
    for (const Start& start : starts) {
      snes->apuCatchupCycles = start.debt;
      snes_addApuStepsSlowly(snes, 0);  // the grid of the start's range, as a previous call leaves it
      double expect = start.debt;
      for (int call = 0; call < start.calls; call++) {
        unsigned n = call == 0 ? start.firstCount : counts[rng() % 8];
        for (unsigned i = 0; i < n; i++) expect += step;
        snes_addApuSteps(snes, n);
        ASSERT_EQ(std::memcmp(&expect, &snes->apuCatchupCycles, sizeof expect), 0)
            << "pal " << pal << " from " << start.debt << " call " << call << " n " << n;
      }
    }
  }
}

TEST_F(Bus, AWriteReachesTheCartridgeToo) {
  // LoROM with battery RAM: a write into bank $70 stores; the same write also goes through
  // the system decode of nothing else.
  std::vector<uint8_t> img(0x8000);
  HeaderSpec h;
  h.chips = 0x02;
  h.ramCode = 0x01;
  putHeader(img, 0x7FC0, h);
  bool ok = false;
  loadCaptured(snes, img, &ok);
  ASSERT_TRUE(ok);
  snes_cpuWrite(snes, 0x700010, 0x42);
  EXPECT_EQ(snes_rread(snes, 0x700010), 0x42);
  EXPECT_EQ(snes->openBus, 0x42);
  snes_cpuWrite(snes, 0x7E0010, 0x43);  // work RAM; dropped by the cartridge
  EXPECT_EQ(snes_rread(snes, 0x700010), 0x42);
}

// ---- the state image blocks of the console ----

std::vector<uint8_t> saveWith(void (*fn)(Snes*, StateHandler*), Snes* snes) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  fn(snes, sh);
  std::vector<uint8_t> out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

TEST_F(Bus, ConsoleBlockFieldOffsets) {
  snes->palTiming = true;
  snes->fastMem = true;
  snes->multiplyA = 0xA5;
  snes->openBus = 0x5A;
  snes->hPos = 0x0102;
  snes->vTimer = 0x0123;
  snes->portAutoRead[3] = 0xBEEF;
  snes->divideResult = 0x7788;
  snes->ramAdr = 0x1ABCD;
  snes->frames = 0x01020304;
  snes->cycles = 0x1122334455667788ull;
  snes->syncCycle = 0x99;
  snes->apuCatchupCycles = 1.0;
  snes->ram[0] = 0xEE;
  snes->ram[0x1FFFF] = 0xDD;
  // Only the console's own block: it is the first thing snes_handleState writes.
  std::vector<uint8_t> img = saveWith(snes_handleState, snes);
  ASSERT_GE(img.size(), 131141u);
  auto at = [&](int imageOffset) { return img[imageOffset - 21]; };
  EXPECT_EQ(at(21), 1);   // palTiming
  EXPECT_EQ(at(31), 1);   // fastMem
  EXPECT_EQ(at(32), 0xA5);
  EXPECT_EQ(at(33), 0x5A);
  EXPECT_EQ(at(34), 0x02);
  EXPECT_EQ(at(35), 0x01);
  EXPECT_EQ(at(40), 0x23);
  EXPECT_EQ(at(41), 0x01);
  EXPECT_EQ(at(48), 0xEF);
  EXPECT_EQ(at(49), 0xBE);
  EXPECT_EQ(at(56), 0x88);
  EXPECT_EQ(at(58), 0xCD);
  EXPECT_EQ(at(60), 0x01);
  EXPECT_EQ(at(62), 0x04);
  EXPECT_EQ(at(66), 0x88);
  EXPECT_EQ(at(73), 0x11);
  EXPECT_EQ(at(74), 0x99);
  EXPECT_EQ(at(88), 0xF0);
  EXPECT_EQ(at(89), 0x3F);
  EXPECT_EQ(at(90), 0xEE);
  EXPECT_EQ(at(90 + 0x1FFFF), 0xDD);
}

TEST_F(Bus, ConsoleStateRoundTrips) {
  for (int i = 0; i < 3; i++) snes_runFrame(snes);
  snes_setButtonState(snes, 2, pad::Start, true);
  snes->ram[0x4000] = 0x77;
  std::vector<uint8_t> first = saveWith(snes_handleState, snes);
  Snes* other = snes_init();
  snes_reset(other, true);
  StateHandler* sh = sh_init(false, first.data(), static_cast<int>(first.size()));
  snes_handleState(other, sh);
  sh_free(sh);
  EXPECT_EQ(saveWith(snes_handleState, other), first);
  EXPECT_EQ(other->cycles, snes->cycles);
  EXPECT_EQ(other->input2->currentState, 1 << pad::Start);
  // A foreign image cannot point the work-RAM port past work RAM.
  for (int i = 0; i < 4; i++) first[58 - 21 + i] = 0xFF;
  sh = sh_init(false, first.data(), static_cast<int>(first.size()));
  snes_handleState(other, sh);
  sh_free(sh);
  EXPECT_EQ(other->ramAdr, 0x1FFFFu);
  snes_write(other, 0x002180, 0x12);
  EXPECT_EQ(other->ram[0x1FFFF], 0x12);
  snes_free(other);
}

}  // namespace
