/*
 * Checks compiled pages against the interpreter by running both from one machine state on a flat
 * 24-bit test bus and comparing what they leave. The page goes first, because its instruction
 * count decides how many steps the interpreter then takes. Between the runs, an undo log of writes
 * and saved copies of the CPU and frame state put the machine back, so both start alike and meet
 * the same events at the same cycles.
 */
#include "rc_diff.h"

#include <cstdio>

bool rcTest_inVblank = false;
uint32_t rcTest_frames = 0;
uint64_t rc_icount = 0;

RcMachine::RcMachine() {
  isRom = [](uint32_t adr) { return (adr & 0x8000) != 0 && ((adr >> 16) & 0x7e) != 0x7e; };
  bus.onWrite = [this](TestBus& b, uint32_t adr, uint8_t) {
    if (isRom(adr)) return true;  // ROM ignores writes
    // The old byte is logged before the write lands, so that restore can put it back.
    undo.push_back({adr & 0xffffff, b.mem[adr & 0xffffff]});
    return false;
  };
}

bool RcMachine::loadImage(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> img;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) img.insert(img.end(), buf, buf + n);
  std::fclose(f);
  // This also keeps the modulo below from dividing by zero on an empty file.
  if (img.size() < 0x8000) return false;
  for (uint32_t bank = 0; bank < 256; bank++) {
    if (bank == 0x7e || bank == 0x7f) continue;
    // Bank $81, offset $8123 gives image offset 0x8123; a 32 KiB image repeats, so it reads 0x0123
    // there.
    for (uint32_t off = 0; off < 0x8000; off++)
      bus.mem[bank << 16 | 0x8000 | off] = img[((bank & 0x7f) << 15 | off) % img.size()];
  }
  return true;
}

// Bit 0 of mode makes the accumulator 8 bits wide, bit 1 the index registers. Emulation mode needs
// both, so pass e only with mode 3.
void RcMachine::at(uint32_t addr, int mode, bool e) {
  Cpu* c = bus.cpu;
  cpu_reset(c, true);
  c->resetWanted = false;
  c->k = static_cast<uint8_t>(addr >> 16);
  c->pc = static_cast<uint16_t>(addr);
  c->e = e;
  c->mf = mode & 1;
  c->xf = mode & 2;
  c->sp = e ? 0x01ff : 0x1fff;
}

// Each bank's table has one function per 1 KiB: pc $8123 selects index 0x20. Null means the bank
// or page has no code.
RcChunkFn RcMachine::pageFn() const {
  const RcChunkFn* t = rc_banks[bus.cpu->k];
  return t ? t[bus.cpu->pc >> 10] : nullptr;
}

void RcMachine::arm(const RcEvents& ev) {
  // Events count from here because restore does not rewind bus.cycles.
  uint64_t start = bus.cycles;
  bus.onCycle = [ev, start](TestBus& b, const BusCycle&) {
    uint64_t n = b.cycles - start;
    if (n == ev.irqAt) b.cpu->irqWanted = true;
    if (n == ev.nmiAt) b.cpu->nmiWanted = true;
    if (n == ev.vblankAt) rcTest_inVblank = !rcTest_inVblank;
    if (n == ev.frameAt) rcTest_frames++;
  };
}

void RcMachine::restore(const Cpu& start, bool vblank, uint32_t frames) {
  // Newest first: if a byte went 5, 6, 7, the log holds 5 then 6, and only the reverse order ends
  // at 5.
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) bus.mem[it->first] = it->second;
  undo.clear();
  *bus.cpu = start;
  rcTest_inVblank = vblank;
  rcTest_frames = frames;
  bus.onCycle = nullptr;
}

RcRun RcMachine::runPage(RcChunkFn fn, const RcEvents& ev) {
  RcRun r;
  bus.clearTrace();
  arm(ev);
  uint64_t c0 = rc_icount;
  r.ret = fn(bus.cpu);
  r.count = rc_icount - c0;
  capture(&r);
  return r;
}

void RcMachine::capture(RcRun* r) {
  r->trace = bus.trace;
  r->cpu = *bus.cpu;
  r->vblank = rcTest_inVblank;
  r->frames = rcTest_frames;
  bus.onCycle = nullptr;
}

RcRun RcMachine::runInterpreter(uint64_t steps, const RcEvents& ev) {
  RcRun r;
  bus.clearTrace();
  arm(ev);
  CpuExecHook saved = cpu_execHook;
  // With the hook off, every step is interpreted and cannot enter a compiled page.
  cpu_execHook = nullptr;
  for (uint64_t i = 0; i < steps; i++) cpu_runOpcode(bus.cpu);
  cpu_execHook = saved;
  r.ret = steps > 0;
  r.count = steps;
  capture(&r);
  return r;
}

// Returns an empty string when all the fields listed here agree; a field missing from the list
// goes unchecked.
std::string rc_cpuDiff(const Cpu& a, const Cpu& b) {
  std::string d;
  char buf[96];
#define RC_FIELD(f)                                                                          \
  if (a.f != b.f) {                                                                          \
    std::snprintf(buf, sizeof buf, " %s %x/%x", #f, static_cast<unsigned>(a.f), static_cast<unsigned>(b.f)); \
    d += buf;                                                                                \
  }
  RC_FIELD(a) RC_FIELD(x) RC_FIELD(y) RC_FIELD(sp) RC_FIELD(pc) RC_FIELD(dp) RC_FIELD(k) RC_FIELD(db)
  RC_FIELD(c) RC_FIELD(z) RC_FIELD(v) RC_FIELD(n) RC_FIELD(i) RC_FIELD(d) RC_FIELD(xf) RC_FIELD(mf)
  RC_FIELD(e) RC_FIELD(waiting) RC_FIELD(stopped) RC_FIELD(irqWanted) RC_FIELD(nmiWanted)
  RC_FIELD(intWanted) RC_FIELD(resetWanted)
#undef RC_FIELD
  return d;
}

// Leaves the machine in its starting state on every path, and returns an empty string on
// agreement. pageOut may be null.
std::string RcMachine::compare(RcChunkFn fn, const RcEvents& ev, RcRun* pageOut) {
  const Cpu start = *bus.cpu;
  const bool v0 = rcTest_inVblank;
  const uint32_t f0 = rcTest_frames;
  RcRun page = runPage(fn, ev);
  restore(start, v0, f0);
  std::string err;
  if (!page.ret) {
    // A refused entry must leave no instruction count, bus cycle or CPU change behind.
    if (page.count || !page.trace.empty() || !rc_cpuDiff(page.cpu, start).empty())
      err = "returned false but did something:" + rc_cpuDiff(page.cpu, start) + "\n" + busTraceStr(page.trace);
    if (pageOut) *pageOut = page;
    return err;
  }
  if (page.count == 0) err += "returned true without an instruction\n";
  RcRun ref = runInterpreter(page.count, ev);
  restore(start, v0, f0);
  std::string cd = rc_cpuDiff(page.cpu, ref.cpu);
  if (!cd.empty()) err += "cpu (page/interpreter):" + cd + "\n";
  if (page.vblank != ref.vblank || page.frames != ref.frames) err += "frame state differs\n";
  if (page.trace != ref.trace) {
    // If one trace is a prefix of the other, the shorter one is shown as "end".
    size_t i = 0;
    while (i < page.trace.size() && i < ref.trace.size() && page.trace[i] == ref.trace[i]) i++;
    char buf[160];
    std::snprintf(buf, sizeof buf, "bus traces differ at cycle %zu of %zu/%zu: page %s, interpreter %s\n", i,
                  page.trace.size(), ref.trace.size(), i < page.trace.size() ? page.trace[i].str().c_str() : "end",
                  i < ref.trace.size() ? ref.trace[i].str().c_str() : "end");
    err += buf;
  }
  // The call must end no later than the first boundary at which the step would do
  // something else, or the frame loop would stop.
  if (err.empty() && page.count > 1) {
    // For a page that ran 5 instructions, this replays 4: an exit condition already present there
    // means the page should have returned earlier.
    RcRun shorter = runInterpreter(page.count - 1, ev);
    restore(start, v0, f0);
    const Cpu& c = shorter.cpu;
    if (c.intWanted || c.waiting || c.stopped || shorter.vblank != v0 || shorter.frames != f0)
      err += "ran past an exit condition\n";
  }
  if (pageOut) *pageOut = page;
  return err;
}
