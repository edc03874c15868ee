#pragma once
// A test bus for the 65816: flat 16 MiB memory, the three handlers, and an ordered trace
// of every bus cycle. Self-contained so that other tests (for example the page functions
// compared against the interpreter) can reuse it.
//
//   TestBus bus;                       // owns a Cpu wired to it
//   bus.load(0x008000, {0xa9, 0x12});  // LDA #$12
//   bus.cpu->pc = 0x8000;
//   bus.clearTrace();
//   bus.step();                        // one cpu_runOpcode
//   bus.trace                          // [{R,$008000,$a9}, {R,$008001,$12}]

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu.h"

struct BusCycle {
  enum Kind : uint8_t { Read, Write, Idle };
  Kind kind;
  uint32_t adr;  // 0 for idle cycles
  uint8_t val;   // 0 for idle cycles
  bool waiting;  // idle cycles only

  bool operator==(const BusCycle& o) const {
    return kind == o.kind && adr == o.adr && val == o.val && waiting == o.waiting;
  }
  std::string str() const {
    char buf[40];
    switch (kind) {
      case Read: std::snprintf(buf, sizeof(buf), "R %06X=%02X", adr, val); break;
      case Write: std::snprintf(buf, sizeof(buf), "W %06X=%02X", adr, val); break;
      case Idle: std::snprintf(buf, sizeof(buf), waiting ? "I wait" : "I"); break;
    }
    return buf;
  }
};

// Shorthands for expected traces.
inline BusCycle busR(uint32_t adr, uint8_t val = 0) { return {BusCycle::Read, adr, val, false}; }
inline BusCycle busW(uint32_t adr, uint8_t val) { return {BusCycle::Write, adr, val, false}; }
inline BusCycle busI(bool waiting = false) { return {BusCycle::Idle, 0, 0, waiting}; }

inline std::string busTraceStr(const std::vector<BusCycle>& trace) {
  std::string s;
  for (const BusCycle& c : trace) s += c.str() + "\n";
  return s;
}

// The differences between two CPU states (registers, flags and the step's state; not the
// owner or the handlers), one "name: a != b" per field, or "" when they agree.
inline std::string cpuDiff(const Cpu& a, const Cpu& b) {
  std::string out;
  char buf[64];
  auto word = [&](const char* name, unsigned x, unsigned y) {
    if (x == y) return;
    std::snprintf(buf, sizeof(buf), "%s: %04X != %04X\n", name, x, y);
    out += buf;
  };
  word("a", a.a, b.a);
  word("x", a.x, b.x);
  word("y", a.y, b.y);
  word("sp", a.sp, b.sp);
  word("pc", a.pc, b.pc);
  word("dp", a.dp, b.dp);
  word("k", a.k, b.k);
  word("db", a.db, b.db);
  const bool Cpu::*flags[] = {&Cpu::c, &Cpu::z, &Cpu::v, &Cpu::n, &Cpu::i, &Cpu::d, &Cpu::xf, &Cpu::mf,
                              &Cpu::e, &Cpu::waiting, &Cpu::stopped, &Cpu::irqWanted, &Cpu::nmiWanted,
                              &Cpu::intWanted, &Cpu::resetWanted};
  const char* names[] = {"c", "z", "v", "n", "i", "d", "xf", "mf", "e", "waiting", "stopped", "irqWanted",
                         "nmiWanted", "intWanted", "resetWanted"};
  for (size_t f = 0; f < sizeof(flags) / sizeof(flags[0]); f++) {
    if (a.*flags[f] != b.*flags[f]) out += std::string(names[f]) + (a.*flags[f] ? ": 1 != 0\n" : ": 0 != 1\n");
  }
  return out;
}

struct TestBus {
  std::vector<uint8_t> mem;
  std::vector<BusCycle> trace;
  bool tracing = true;
  uint64_t cycles = 0;  // bus cycles of every kind
  Cpu* cpu;
  // Called after every bus cycle with the cycle just done; may raise interrupts.
  std::function<void(TestBus&, const BusCycle&)> onCycle;
  // Called for reads before memory is consulted; return true to supply the value.
  std::function<bool(TestBus&, uint32_t adr, uint8_t& val)> onRead;
  // Called for writes; return true to swallow the write.
  std::function<bool(TestBus&, uint32_t adr, uint8_t val)> onWrite;

  TestBus() : mem(1u << 24, 0) { cpu = cpu_init(this, &TestBus::readHandler, &TestBus::writeHandler, &TestBus::idleHandler); }
  ~TestBus() { cpu_free(cpu); }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  void load(uint32_t adr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) mem[adr++ & 0xffffff] = b;
  }
  void load(uint32_t adr, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) mem[adr++ & 0xffffff] = b;
  }
  void poke16(uint32_t adr, uint16_t v) {
    mem[adr & 0xffffff] = static_cast<uint8_t>(v);
    mem[(adr + 1) & 0xffffff] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t peek16(uint32_t adr) const { return static_cast<uint16_t>(mem[adr & 0xffffff] | mem[(adr + 1) & 0xffffff] << 8); }

  void clearTrace() { trace.clear(); }
  void step() { cpu_runOpcode(cpu); }
  // Steps until `done` holds or `maxSteps` steps ran; true when `done` held.
  bool runUntil(const std::function<bool(TestBus&)>& done, uint64_t maxSteps) {
    for (uint64_t n = 0; n < maxSteps; n++) {
      if (done(*this)) return true;
      step();
    }
    return done(*this);
  }

  // A native-mode CPU with 16-bit registers at K:PC, as after the usual start-up.
  void nativeAt(uint32_t adr) {
    cpu_reset(cpu, true);
    cpu->resetWanted = false;
    cpu->k = static_cast<uint8_t>(adr >> 16);
    cpu->pc = static_cast<uint16_t>(adr);
    cpu->sp = 0x1fff;
  }

 private:
  void record(const BusCycle& c) {
    cycles++;
    if (tracing) trace.push_back(c);
    if (onCycle) onCycle(*this, c);
  }
  static uint8_t readHandler(void* mem, uint32_t adr) {
    TestBus& b = *static_cast<TestBus*>(mem);
    uint8_t v;
    if (!b.onRead || !b.onRead(b, adr, v)) v = b.mem[adr & 0xffffff];
    b.record({BusCycle::Read, adr, v, false});
    return v;
  }
  static void writeHandler(void* mem, uint32_t adr, uint8_t val) {
    TestBus& b = *static_cast<TestBus*>(mem);
    if (!b.onWrite || !b.onWrite(b, adr, val)) b.mem[adr & 0xffffff] = val;
    b.record({BusCycle::Write, adr, val, false});
  }
  static void idleHandler(void* mem, bool waiting) {
    TestBus& b = *static_cast<TestBus*>(mem);
    b.record({BusCycle::Idle, 0, 0, waiting});
  }
};
