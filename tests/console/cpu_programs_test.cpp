// 65816 programs on the whole console: bus timing measured at instruction level, DMA
// started by the CPU, interrupts over frames, the arithmetic unit and the joypad read.
#include <fstream>
#include <iterator>
#include <map>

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
