#pragma once
// Runs a page function and the interpreter from the same machine state, with the same
// events at the same bus cycles, and reports every difference: the CPU record, the ordered
// bus trace (which also fixes the memory and the cycle count), the frame state and the
// number of instructions.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/testbus.h"
#include "rc_rt.h"

// Events keyed by the bus cycle of the call at which they happen (1 = the first cycle);
// 0 = never.
struct RcEvents {
  uint64_t irqAt = 0;
  uint64_t nmiAt = 0;
  uint64_t vblankAt = 0;  // vertical-blank state flips
  uint64_t frameAt = 0;   // frame counter + 1
};

struct RcRun {
  bool ret = false;
  uint64_t count = 0;  // instructions
  std::vector<BusCycle> trace;
  Cpu cpu{};
  bool vblank = false;
  uint32_t frames = 0;
};

// A test bus whose ROM is read-only and whose writes are undone after each run.
struct RcMachine {
  TestBus bus;
  std::function<bool(uint32_t)> isRom;
  RcMachine();
  // Puts a LoROM image into the upper half of every bank but $7E and $7F.
  bool loadImage(const std::string& path);
  // A CPU at an instruction boundary at 24-bit addr in mode (xf * 2 + mf), native or in
  // emulation mode, with nothing pending.
  void at(uint32_t addr, int mode, bool e);
  // Page function of the CPU's bank and page, or null.
  RcChunkFn pageFn() const;
  RcRun runPage(RcChunkFn fn, const RcEvents& ev);
  // The interpreter, `steps` steps, without a hook.
  RcRun runInterpreter(uint64_t steps, const RcEvents& ev);
  // Both from the current state; the state is restored afterwards. Empty when identical.
  std::string compare(RcChunkFn fn, const RcEvents& ev, RcRun* page = nullptr);

 private:
  std::vector<std::pair<uint32_t, uint8_t>> undo;
  void arm(const RcEvents& ev);
  void capture(RcRun* r);
  void restore(const Cpu& start, bool vblank, uint32_t frames);
};

std::string rc_cpuDiff(const Cpu& a, const Cpu& b);
