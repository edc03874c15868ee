// Our own self-checking 65816 programs (tests/cpu/asm), run on the test bus and on the
// console. Each program stores its results in slots and compares them with the values
// its source expects (check.inc); here the summary is read back, and every failed slot is
// reported with its case number.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cpu.h"
#include "snes.h"
#include "testbus.h"

namespace {

constexpr uint32_t summary = 0x001000;
constexpr uint32_t results = 0x7e8000;
constexpr uint16_t doneMark = 0x600d;

std::vector<uint8_t> loadImage(const std::string& name) {
  std::string path = std::string(VLT_ASM_DIR) + "/" + name + ".sfc";
  std::vector<uint8_t> image;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
  }
  return image;
}

// What a finished program left behind, read through `peek` (a 24-bit address).
template <typename Peek>
void checkSummary(const std::string& name, const std::vector<uint8_t>& image, Peek peek) {
  auto peek16 = [&](uint32_t adr) { return static_cast<uint16_t>(peek(adr) | peek(adr + 1) << 8); };
  ASSERT_EQ(peek16(summary), doneMark) << name << " did not finish";
  int slots = peek16(summary + 2);
  uint16_t table = peek16(summary + 8);
  EXPECT_GT(slots, 0) << name;
  std::string failures;
  int failed = 0;
  for (int s = 0; s < slots; s++) {
    uint32_t t = table - 0x8000u + 6u * s;
    uint16_t want = static_cast<uint16_t>(image[t] | image[t + 1] << 8);
    uint16_t mask = static_cast<uint16_t>(image[t + 2] | image[t + 3] << 8);
    uint16_t caseNo = static_cast<uint16_t>(image[t + 4] | image[t + 5] << 8);
    uint16_t got = peek16(results + 4u * s) & mask;
    if (got != want) {
      failed++;
      char line[96];
      std::snprintf(line, sizeof(line), "  slot %d (case $%X): got $%04X, want $%04X\n", s, caseNo, got, want);
      failures += line;
    }
  }
  EXPECT_EQ(failed, 0) << name << ":\n" << failures;
  // The program's own comparison must agree with ours.
  EXPECT_EQ(peek16(summary + 4), failed) << name;
}

// The test bus with a small console-like map for these programs: low RAM ($0000-$1FFF)
// mirrored through every bank that maps it, and I/O registers that raise interrupts:
// $21F0 = n raises the IRQ line after n bus cycles, $21F1 = n requests an NMI after n
// bus cycles, a write to $21F2 lowers the IRQ line.
struct ProgramBus {
  TestBus bus;
  int irqIn = -1;
  int nmiIn = -1;
  std::set<int> native, emulation;  // opcodes executed, by mode

  static uint32_t lowRam(uint32_t adr) {
    uint8_t bank = adr >> 16;
    bool mapped = ((bank & 0x7f) < 0x40 || bank == 0x7e) && (adr & 0xffff) < 0x2000;
    return mapped ? (adr & 0x1fff) : adr;
  }

  explicit ProgramBus(const std::vector<uint8_t>& image) {
    bus.tracing = false;
    bus.load(0x008000, image);
    bus.onRead = [](TestBus& b, uint32_t adr, uint8_t& v) {
      v = b.mem[lowRam(adr)];
      return true;
    };
    bus.onWrite = [this](TestBus& b, uint32_t adr, uint8_t v) {
      switch (adr) {
        case 0x0021f0: irqIn = v; break;
        case 0x0021f1: nmiIn = v; break;
        case 0x0021f2: b.cpu->irqWanted = false; break;
        default: b.mem[lowRam(adr)] = v;
      }
      return true;
    };
    bus.onCycle = [this](TestBus& b, const BusCycle&) {
      if (irqIn >= 0 && irqIn-- == 0) b.cpu->irqWanted = true;
      if (nmiIn >= 0 && nmiIn-- == 0) b.cpu->nmiWanted = true;
    };
    cpu_reset(bus.cpu, true);
  }

  bool run(uint64_t maxSteps) {
    Cpu* cpu = bus.cpu;
    for (uint64_t n = 0; n < maxSteps && !cpu->stopped; n++) {
      bool boundary = !cpu->resetWanted && !cpu->waiting && !cpu->intWanted;
      if (boundary) {
        uint8_t op = bus.mem[lowRam(static_cast<uint32_t>(cpu->k) << 16 | cpu->pc)];
        (cpu->e ? emulation : native).insert(op);
      }
      bus.step();
    }
    return cpu->stopped;
  }
};

const char* const programs[] = {"cpu_ops_a16", "cpu_ops_i8", "cpu_ops_emu", "cpu_flow",
                                 "cpu_wrap",    "cpu_emu",    "cpu_irq"};
// Programs that need the test bus's interrupt registers.
bool testBusOnly(const std::string& name) { return name == "cpu_irq"; }

TEST(CpuPrograms, OnTheTestBus) {
  for (const char* name : programs) {
    std::vector<uint8_t> image = loadImage(name);
    ASSERT_EQ(image.size(), 0x8000u) << name;
    ProgramBus pb(image);
    EXPECT_TRUE(pb.run(2000000)) << name << " did not stop";
    checkSummary(name, image, [&](uint32_t adr) { return pb.bus.mem[ProgramBus::lowRam(adr)]; });
  }
}

TEST(CpuPrograms, CoverEveryOpcodeInNativeAndEmulationMode) {
  std::set<int> native, emulation;
  for (const char* name : programs) {
    ProgramBus pb(loadImage(name));
    pb.run(2000000);
    native.insert(pb.native.begin(), pb.native.end());
    emulation.insert(pb.emulation.begin(), pb.emulation.end());
  }
  std::string missingNative, missingEmulation;
  char hex[8];
  for (int op = 0; op < 256; op++) {
    std::snprintf(hex, sizeof(hex), " %02X", op);
    if (!native.count(op)) missingNative += hex;
    if (!emulation.count(op)) missingEmulation += hex;
  }
  EXPECT_EQ(missingNative, "") << "opcodes never run in native mode";
  EXPECT_EQ(missingEmulation, "") << "opcodes never run in emulation mode";
}

TEST(CpuPrograms, OnTheConsole) {
  for (const char* name : programs) {
    if (testBusOnly(name)) continue;
    std::vector<uint8_t> image = loadImage(name);
    ASSERT_EQ(image.size(), 0x8000u) << name;
    Snes* snes = snes_init();
    ASSERT_TRUE(snes_loadRom(snes, image.data(), static_cast<int>(image.size()))) << name;
    for (int frame = 0; frame < 60 && !snes->cpu->stopped; frame++) snes_runFrame(snes);
    EXPECT_TRUE(snes->cpu->stopped) << name << " did not stop";
    checkSummary(name, image, [&](uint32_t adr) { return snes->ram[ProgramBus::lowRam(adr) & 0x1ffff]; });
    snes_free(snes);
  }
}

}  // namespace
