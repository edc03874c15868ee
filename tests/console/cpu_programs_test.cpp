// 65816 programs on the whole console: bus timing measured at instruction level, DMA
// started by the CPU, interrupts over frames, the arithmetic unit and the joypad read.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "console_fixture.h"
#include "cpu.h"
#include "input.h"

namespace {

struct CpuProgram : ConsoleTest {
  void load(const char* name) {
    std::string path = std::string(VLT_ASM_DIR) + "/" + name + ".sfc";
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good()) << "missing test program " << path;
    std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    bool ok = false;
    loadCaptured(snes, img, &ok);
    ASSERT_TRUE(ok);
  }
};

TEST_F(CpuProgram, AccessTimesSeenByTheCpu) {
  load("con_timing");
  // The master-cycle count at the instruction that wrote each marker value.
  std::map<int, uint64_t> at;
  uint8_t last = snes->ram[0];
  for (int i = 0; i < 2000000 && snes->ram[0] != 0xFE; i++) {
    cpu_runOpcode(snes->cpu);
    snes_settle(snes);
    if (snes->ram[0] != last) {
      last = snes->ram[0];
      at[last] = snes->cycles;
    }
  }
  ASSERT_EQ(snes->ram[0], 0xFE) << "the program did not finish";
  auto span = [&](int id) { return static_cast<int64_t>(at[2 * id + 1] - at[2 * id]); };
  const int64_t frame = span(0);
  const struct {
    int id;
    int64_t cycles;
    const char* what;
  } cases[] = {
    {1, 8 + 16 + 8, "lda $0000"},   {2, 8 + 16 + 6, "lda $2140"},  {3, 8 + 16 + 12, "lda $4016"},
    {4, 8 + 16 + 6, "lda $4210"},   {5, 8 + 16 + 8, "lda $8000"},  {6, 8 + 24 + 8, "lda $7E0000"},
    {7, 8 + 6, "nop"},              {8, 8 + 24 + 6, "lda $808000 fast"}, {9, 8 + 24 + 8, "lda $008000 fast"},
  };
  for (const auto& c : cases) EXPECT_EQ(span(c.id) - frame, c.cycles) << c.what;
  // Ten NOPs fetched from bank $80 with FastROM on: 6 + 6 each.
  EXPECT_EQ(span(11) - span(10), 10 * 12);

  // The DMA ran inside the NOP after the $420B write: alignment to 8, 8, 8 for the
  // channel, 8 per byte, alignment to the NOP's idle cycle of 6.
  uint64_t start = at[24] + 16 + 30 + 8;
  int64_t open = 8 - static_cast<int64_t>(start % 8);
  int64_t body = 8 + 8 + 16 * 8;
  int64_t close = 6 - (open + body) % 6;
  EXPECT_EQ(span(12) - frame - (16 + 30 + 14), open + body + close);
  const uint8_t dmadata[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                               0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  EXPECT_EQ(std::vector<uint8_t>(snes->ram + 0x200, snes->ram + 0x210), std::vector<uint8_t>(dmadata, dmadata + 16));

  const uint8_t arithmetic[10] = {0x01, 0xFE, 0x23, 0x01, 0x04, 0x00, 0xFF, 0xFF, 0x34, 0x12};
  EXPECT_EQ(std::vector<uint8_t>(snes->ram + 0x100, snes->ram + 0x10A),
            std::vector<uint8_t>(arithmetic, arithmetic + 10));
}

// The picture unit's counters latched right after a WAI that the timer IRQ (with I set) or
// the NMI ends, against the same program's counts on the hardware: the H timer's IRQ comes
// 3.5 dots after the dot HTIME begins, on the next line where that passes the line's end.
TEST_F(CpuProgram, TimerIrqWakesWhereTheHardwareDoes) {
  load("con_irq_latch");
  for (int i = 0; i < 4000000 && snes->ram[0] != 0xFE; i++) cpu_runOpcode(snes->cpu);
  ASSERT_EQ(snes->ram[0], 0xFE) << "the program did not finish";
  const struct {
    const char* what;
    int h, v;  // the counters latched on the hardware; V only where the case waits for a line
  } cases[] = {
    {"HTIME 0", 14, -1},   {"HTIME 3", 18, -1},   {"HTIME 10", 24, -1}, {"HTIME 128", 152, -1},
    {"HTIME 200", 214, -1}, {"HTIME 339, on the next line", 12, -1}, {"NMI", 27, 225},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const uint8_t* w = snes->ram + 0x100 + 4 * i;
    EXPECT_EQ(w[0] | (w[1] << 8), cases[i].h) << cases[i].what;
    if (cases[i].v >= 0) {
      EXPECT_EQ(w[2] | (w[3] << 8), cases[i].v) << cases[i].what;
    }
  }
}

// The hardware's rule for the timer IRQ, by the step (in master cycles from a line's start)
// that raises it:
//   H alone ($10), or H and V ($30) on line VTIME: 4 * HTIME + 14 (3.5 dots into the dot),
//     past the line's end (HTIME 337-339) carried into the next line; past the short line's
//     end (line 240 of odd frames) as far into it as past an ordinary line's end where it
//     passes that too (HTIME 338, 339), else into its first steps;
//   V alone ($20): 8 (2 dots) into line VTIME, one dot before H and V at HTIME 0; VTIME 262
//     never comes;
//   a write to NMITIMEN that turns the H timer on counts for that IRQ only when it lands 8
//     master cycles before that step or earlier.
// From the step to the end of the read that latches the counters, each way of meeting it
// takes a window of master cycles, by its instructions' cycles: WAI with I set (the idle
// cycle the step falls in, the wake-up, LDA $2137) 44-48; WAI with a handler (the same and
// the interrupt's entry) 106-110; the DEX/BNE loop (up to the next poll, the instruction's
// last cycle, the entry) 100-122; the refresh adds 40 where the window passes it.
struct IrqRule {
  static constexpr int lowLatency[3] = {44, 106, 100}, highLatency[3] = {48, 110, 122};

  // Where the step lies: line (VTIME, or 0 for H alone) and position; false for none.
  static bool step(uint8_t enable, int hTime, int vTime, int* v, int* h) {
    *v = enable == 0x10 ? 0 : vTime;
    *h = enable == 0x20 ? 8 : 4 * hTime + 14;
    return *v < 262;
  }
  // Every (V, dot) the latch may read for a way, with the line's length either 1364 or, for
  // line 240 and for H alone (on any line), 1360; 262 lines a frame.
  static std::set<std::pair<int, int>> reads(uint8_t enable, int way, int hTime, int vTime) {
    std::set<std::pair<int, int>> out;
    int v, h;
    if (!step(enable, hTime, vTime, &v, &h)) return out;
    bool shortToo = enable == 0x10 || v == 240;
    for (int length : {1364, 1360}) {
      if (length == 1360 && !shortToo) continue;
      int line = v, at = h;
      if (at >= length) {  // past the short line's end as far as past an ordinary line's
        line = (line + 1) % 262;
        at -= at >= 1364 ? 1364 : length;
      }
      // Near the refresh it may stretch any bus cycle of the window, the one the step
      // falls in too.
      bool refresh = at - 48 <= 536 && 536 <= at + highLatency[way] + 40;
      for (int lat = lowLatency[way]; lat <= highLatency[way] + (refresh ? 40 : 0); lat += 2) {
        int end = at + lat, endLine = line;
        if (end >= length) {
          end -= length;
          endLine = (endLine + 1) % 262;
        }
        out.insert({enable == 0x10 ? 0 : endLine, end / 4});
      }
    }
    return out;
  }
};

// The timer IRQ of every HTIME with H alone, and with H and V at VTIME 240 (where the
// dots 337-339 come in the line's last steps or on the next line), and of a few HTIME at
// other lines and with V alone, each met with WAI (I set, or a handler) and by a spin loop,
// against the rule above; the rule itself against the hardware's readings. A lost IRQ
// fails the case (the loop gives up), a lost one after a WAI the frame limit.
TEST_F(CpuProgram, TimerIrqOfEveryHtimeWhereTheHardwareRuleHasIt) {
  load("con_irq_sweep");
  int frames = 0;
  for (; frames < 1500 && snes->ram[0] != 0xFE; frames++) snes_runFrame(snes);
  ASSERT_EQ(snes->ram[0], 0xFE) << "the program did not finish in " << frames << " frames";

  struct Case {
    uint8_t enable;
    int way, hTime, vTime;
  };
  std::vector<Case> cases;  // in the program's order
  for (uint8_t enable : {0x10, 0x30}) {
    for (int way = 0; way < 3; way++) {
      for (int h = 0; h < 340; h++) cases.push_back({enable, way, h, enable == 0x10 ? 0 : 240});
    }
  }
  for (uint8_t enable : {0x20, 0x30}) {
    for (int way = 0; way < 3; way++) {
      for (int h : {0, 200, 336, 337, 338, 339}) {
        if (enable == 0x20 && h > 200) break;
        for (int v : {0, 100, 224, 261, 1, 225, 240}) {
          if (enable == 0x30 && v == 240) continue;
          cases.push_back({enable, way, h, v});
        }
      }
    }
  }
  cases.push_back({0x20, 2, 0, 262});
  cases.push_back({0x30, 2, 0, 262});

  const uint8_t* result = snes->ram + 0x10000;
  int failures = 0;
  for (size_t i = 0; i < cases.size() && failures < 20; i++) {
    const Case& c = cases[i];
    const uint8_t* w = result + 4 * i;
    int h = w[0] | (w[1] << 8), v = w[2] | (w[3] << 8);
    auto reads = IrqRule::reads(c.enable, c.way, c.hTime, c.vTime);
    bool ok = reads.empty() ? h == 0xFFFF && v == 0xFFFF : reads.count({c.enable == 0x10 ? 0 : v, h}) != 0;
    if (!ok) {
      failures++;
      ADD_FAILURE() << "$4200 $" << std::hex << int(c.enable) << std::dec << " way " << c.way << " HTIME " << c.hTime
                    << " VTIME " << c.vTime << ": latched V " << v << " H " << h
                    << (reads.empty() ? ", expected none" : ", outside the rule's reads");
    }
  }

  // The rule against the hardware: the latch program's readings after a WAI (H alone), V
  // alone one dot before H and V at HTIME 0 (13-14 against 14-15), and the spin loop's
  // readings at VTIME 240 (a loop of another length, within the rule's reads of a loop).
  const struct {
    uint8_t enable;
    int way, hTime, vTime, v, hLow, hHigh;
  } anchors[] = {
    {0x10, 0, 0, 0, 0, 14, 14},      {0x10, 0, 3, 0, 0, 18, 18},      {0x10, 0, 10, 0, 0, 24, 24},
    {0x10, 0, 128, 0, 0, 152, 152},  {0x10, 0, 200, 0, 0, 214, 214},  {0x10, 0, 339, 0, 0, 12, 12},
    {0x20, 0, 0, 100, 100, 13, 14},  {0x30, 0, 0, 100, 100, 14, 15},
    {0x30, 2, 336, 240, 241, 25, 27}, {0x30, 2, 337, 240, 241, 26, 28},
    {0x30, 2, 338, 240, 241, 27, 29}, {0x30, 2, 339, 240, 241, 27, 30},
  };
  for (const auto& a : anchors) {
    auto reads = IrqRule::reads(a.enable, a.way, a.hTime, a.vTime);
    for (int h = a.hLow; h <= a.hHigh; h++) {
      EXPECT_EQ(reads.count({a.enable == 0x10 ? 0 : a.v, h}), 1u)
          << "hardware read " << a.v << "," << h << " for HTIME " << a.hTime << ": the rule misses it";
    }
    if (a.way == 0 && a.enable != 0x10) {  // the full window was seen on the hardware
      EXPECT_EQ(reads.size(), static_cast<size_t>(a.hHigh - a.hLow + 1)) << "HTIME " << a.hTime;
    }
  }

  // H and V at HTIME 339 and VTIME 240 carry the IRQ past the short line's end into line
  // 241 at the place where H alone carries it past an ordinary line's, within a dot, each
  // way; and within a dot of the hardware's readings after a masked WAI (241,12, as with H
  // alone) and through the handler (241,27).
  for (int way = 0; way < 3; way++) {
    const uint8_t* alone = result + 4 * (way * 340 + 339);
    const uint8_t* both = result + 4 * ((3 + way) * 340 + 339);
    int hAlone = alone[0] | (alone[1] << 8), hBoth = both[0] | (both[1] << 8), vBoth = both[2] | (both[3] << 8);
    EXPECT_EQ(vBoth, 241) << "way " << way;
    EXPECT_LE(std::abs(hBoth - hAlone), 1) << "way " << way << ": H and V at " << hBoth << ", H alone at " << hAlone;
    if (way < 2) {
      EXPECT_LE(std::abs(hBoth - (way == 0 ? 12 : 27)), 1) << "way " << way << ": H and V at " << hBoth;
    }
  }

  // The enables: the last write (by the latched H) that still raised the IRQ on its line,
  // on the hardware; every earlier one must, every later one must not, both neighbours of
  // it were written, and where writes at it were too, one of them counted (as there).
  const struct {
    uint8_t enable;
    int hTime, last;
  } enables[] = {{0x10, 50, 44}, {0x10, 200, 194}, {0x10, 300, 294}, {0x30, 100, 94}};
  const uint8_t* e = snes->ram + 0x18000;
  for (const auto& en : enables) {
    bool before = false, after = false, at = false, atCounted = false;
    for (int s = 0; s < 24; s++, e += 6) {
      int h = e[0] | (e[1] << 8);
      bool fired = e[4] & 0x80;
      before |= h == en.last - 1;
      after |= h == en.last + 1;
      at |= h == en.last;
      atCounted |= h == en.last && fired;
      if (h < en.last) {
        EXPECT_TRUE(fired) << "HTIME " << en.hTime << ": a write at " << h << " did not count";
      } else if (h > en.last) {
        EXPECT_FALSE(fired) << "HTIME " << en.hTime << ": a write at " << h << " still counted";
      }
    }
    EXPECT_TRUE(before && after) << "HTIME " << en.hTime << ": the writes did not reach both sides of " << en.last;
    EXPECT_EQ(at, atCounted) << "HTIME " << en.hTime << ": no write at " << en.last << " counted";
  }
}

TEST_F(CpuProgram, InterruptsAndJoypadOverFrames) {
  load("con_frame");
  snes_setButtonState(snes, 1, pad::B, true);
  snes_setButtonState(snes, 1, pad::R, true);
  snes_setButtonState(snes, 2, pad::A, true);
  for (int i = 0; i < 10; i++) snes_runFrame(snes);
  auto word = [&](int adr) { return snes->ram[adr] | (snes->ram[adr + 1] << 8); };
  // The tenth NMI is requested as the tenth call returns, and taken in the next.
  EXPECT_EQ(word(0x10), 9);
  EXPECT_EQ(snes->ram[0x12], 9) << "the NMI handler did not see the $4210 flag each time";
  EXPECT_EQ(word(0x20), 10);
  EXPECT_EQ(word(0x22), 100);
  EXPECT_EQ(word(0x14), 0x8010);
  EXPECT_EQ(word(0x16), 0x0080);
  EXPECT_EQ(snes->frames, 9u);
}

}  // namespace
