// The quiet paths of the bus and the clock against plain stepping: from every position of a
// line, a bus cycle of every length made by each of them must leave the console as making
// the bus cycle step by step does, or, where a quiet path declines, exactly as it found it.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "cpu.h"
#include "dma.h"
#include "input.h"
#include "ppu.h"
#include "snes_bus.h"
#include "snes_clock.h"

namespace {

// Every record that a bus cycle, the clock and its events reach: the console's fields, the
// CPU, DMA, the joypad ports and the picture unit but for its memories and pictures
// (which no bus cycle here writes), with the rows that drawing a line marks. A state image
// would hold them too, but taking and loading one per bus cycle is far too slow for a test
// of every position.
class Records {
 public:
  explicit Records(Snes* snes) {
    Ppu* ppu = snes->ppu;
    add(&snes->ramAdr, offsetof(Snes, apuGrid) - offsetof(Snes, ramAdr), true);
    add(&snes->apuGrid, sizeof(Snes) - offsetof(Snes, apuGrid), false);  // not machine state
    add(&snes->ahead, sizeof(snes->ahead), false);
    add(snes->cpu, sizeof(Cpu), true);
    add(snes->dma, sizeof(Dma), true);
    add(snes->input1, sizeof(Input), true);
    add(snes->input2, sizeof(Input), true);
    add(&ppu->vramPointer, offsetof(Ppu, pixelBuffer) - offsetof(Ppu, vramPointer), true);
    add(ppu->blankRow, sizeof(ppu->blankRow), true);
    add(ppu->rowKey, sizeof(ppu->rowKey), true);
  }
  struct Copy {
    std::vector<uint8_t> bytes;
  };
  void take(Copy* c) const {
    c->bytes.resize(size_);
    size_t at = 0;
    for (const Part& p : parts_) {
      std::memcpy(c->bytes.data() + at, p.at, p.size);
      at += p.size;
    }
  }
  void put(const Copy& c) const {
    size_t at = 0;
    for (const Part& p : parts_) {
      std::memcpy(p.at, c.bytes.data() + at, p.size);
      at += p.size;
    }
  }
  // The first byte of machine state where two copies differ, or -1.
  long differs(const Copy& a, const Copy& b) const {
    if (a.bytes == b.bytes) return -1;
    size_t at = 0;
    for (const Part& p : parts_) {
      if (p.state) {
        for (size_t i = 0; i < p.size; i++) {
          if (a.bytes[at + i] != b.bytes[at + i]) return static_cast<long>(at + i);
        }
      }
      at += p.size;
    }
    return -1;
  }

 private:
  struct Part {
    void* at;
    size_t size;
    bool state;
  };
  void add(void* at, size_t size, bool state) {
    parts_.push_back({at, size, state});
    size_ += size;
  }
  std::vector<Part> parts_;
  size_t size_ = 0;
};

struct ClockCase {
  int line;
  bool pal;
  bool hIrq, vIrq;
  int hTimer;    // compare value: H position 4 * hTimer
  int vLine;     // the V timer's line
  bool hdma;     // a channel has HDMA enabled
  bool late;     // the H timer turned on at each position, masking an IRQ that lies just ahead
  // The enables rewritten at each position to hIrq and vIrq (NMITIMEN's bits 4-5) from those
  // the line ran with up to there, `before`, or -1, once TIMEUP is read; `offFirst` turns
  // the timers off first; HTIME is then rewritten to `hTimerAfter` where that is not -1.
  int before = -1;
  bool offFirst = false;
  int hTimerAfter = -1;
};

std::string describe(const ClockCase& c) {
  std::string before;
  if (c.before >= 0) {
    before = std::string(" rewritten from") + (c.before & 0x10 ? " H" : "") + (c.before & 0x20 ? " V" : "") +
             (c.before & 0x30 ? "" : " off") +
             (c.offFirst ? " through off" : "") +
             (c.hTimerAfter >= 0 ? ", then HTIME " + std::to_string(c.hTimerAfter) : "");
  }
  return "line " + std::to_string(c.line) + (c.pal ? " PAL" : " NTSC") + (c.hIrq ? " H@" + std::to_string(c.hTimer) : "") +
         (c.vIrq ? " V@" + std::to_string(c.vLine) : "") + (c.hdma ? " HDMA" : "") + (c.late ? " enabled there" : "") +
         before;
}

// The cases: lines 0, 225 and 240 and an ordinary one, both timings, with the timers off
// and at positions that meet the events (16, 512, 1104, the line's last steps) or lie
// between them, on the line, on the next one and off it (with V too in the line's last dots,
// whose IRQ lies past the quiet room or on the next line), and with HDMA enabled and not.
// The lines before vertical blank starts and before the frame ends, and the ordinary
// line's timers on the next line, let a waiting CPU's run meet the next line's events.
std::vector<ClockCase> clockCases() {
  std::vector<ClockCase> out;
  const int lines[] = {0, 100, 224, 225, 240, 261};
  enum VAt { vOff, vHere, vNext };
  struct Timer { bool h, v; int hTimer; VAt vAt; };
  const Timer timers[] = {
    {false, false, 0, vOff}, {true, false, 0, vOff}, {true, false, 128, vOff}, {true, false, 276, vOff},
    {true, false, 339, vOff}, {false, true, 0, vHere}, {false, true, 0, vOff}, {true, true, 4, vHere},
    {true, true, 200, vHere}, {true, true, 133, vOff}, {false, true, 0, vNext}, {true, true, 128, vNext},
    {true, true, 276, vNext}, {true, true, 337, vHere}, {true, true, 339, vHere},
  };
  for (bool pal : {false, true}) {
    for (int line : lines) {
      for (const Timer& t : timers) {
        // The new lines only for what they add: the next line's events, and its timers.
        bool extra = line == 224 || line == 261;
        if (extra && (t.vAt == vOff ? t.h && t.hTimer != 128 : t.vAt != vNext)) continue;
        if (t.vAt == vNext && line != 100 && !extra) continue;
        for (bool hdma : {false, true}) {
          // HDMA both ways with the timers off; with them on, one way per line suffices.
          if ((t.h || t.v) && hdma != (line % 2 == 0)) continue;
          int vLine = t.vAt == vHere ? line : t.vAt == vNext ? line + 1 : (line + 7) % 200;
          out.push_back({line, pal, t.h, t.v, t.hTimer, vLine, hdma, false});
        }
      }
    }
  }
  // The H timer turned on at every position: near its IRQ that masks it, up to its position.
  for (const ClockCase& c : {ClockCase{100, false, true, false, 128, 0, false, true},
                             ClockCase{100, false, true, false, 339, 0, true, true},
                             ClockCase{240, false, true, true, 338, 240, false, true}}) {
    out.push_back(c);
  }
  // The enables rewritten at every position of the timer's line, from a condition held there
  // (V alone past its IRQ, an H timer's IRQ just made, one carried over into the line's first
  // steps at HTIME 338) to one whose IRQ lies ahead or behind: mid-line and in the line's
  // last dots, where it carries over into the next line. Last, the H timer turned on late,
  // masking its IRQ ahead, and HTIME moved 5 dots on at once.
  struct Rewrite { int before; bool h, v; int hTimer; bool offFirst; int hTimerAfter; };
  const Rewrite rewrites[] = {
    {0x20, true, true, 200, false, -1}, {0x20, true, true, 337, false, -1}, {0x20, true, false, 200, false, -1},
    {0x20, true, false, 337, false, -1}, {0x30, false, true, 200, false, -1}, {0x10, false, true, 200, false, -1},
    {0x10, false, true, 338, false, -1}, {0x30, true, false, 200, false, -1}, {0x20, false, true, 0, true, -1},
    {0x20, false, false, 0, false, -1}, {0x00, true, false, 128, false, 133},
  };
  for (const Rewrite& r : rewrites) {
    for (int line : {100, 240}) {
      if (line == 240 && r.hTimer != 337) continue;  // the short line: its IRQ carries over
      ClockCase c{line, false, r.h, r.v, r.hTimer, line, false, false};
      c.before = r.before;
      c.offFirst = r.offFirst;
      c.hTimerAfter = r.hTimerAfter;
      out.push_back(c);
    }
  }
  return out;
}

struct ClockPaths : ConsoleTest {

  // The console at position 0 of the case's line, as the frame would have it there.
  void start(const ClockCase& c) {
    snes->palTiming = c.pal;
    snes_write(snes, 0x420C, c.hdma ? 0x01 : 0x00);
    snes->vTimer = static_cast<uint16_t>(c.vLine);
    runWith(c);
    snes->nmiEnabled = true;  // so that vertical blank's start wakes a waiting CPU
    at(c.line, 0);
    // In vertical blank from line 225 (the previous frame's, on line 0) until the frame ends.
    snes->inVblank = c.line == 0 || c.line > 225;
  }

  // The timers the line runs with between the case's positions.
  void runWith(const ClockCase& c) {
    snes->hTimer = static_cast<uint16_t>(c.hTimer);
    snes->hIrqEnabled = c.before >= 0 ? (c.before & 0x10) != 0 : c.hIrq;
    snes->vIrqEnabled = c.before >= 0 ? (c.before & 0x20) != 0 : c.vIrq;
  }

  // A bus cycle of `cycles` master cycles the plain way: DMA and HDMA first, the refresh,
  // then the clock's steps one by one.
  void plainCycle(int cycles) {
    dma_handleDma(snes->dma, cycles);
    int h = snes->hPos;
    if (h <= snesRefresh && h + cycles > snesRefresh) cycles += 40;
    for (int i = 0; i < cycles / 2; i++) snes_runCycle(snes);
  }

  // NMITIMEN or a timer's position written at the console's position. Where the write drops
  // a held condition that no step would keep, the next step must not tell: made from there
  // with the condition dropped and with it held, it leaves the same records.
  void writeTimer(Records& records, uint32_t adr, uint8_t val, const ClockCase& c, unsigned h) {
    bool held = snes->irqCondition;
    snes_write(snes, adr, val);
    if (!held || snes->irqCondition) return;
    Records::Copy written, dropped, kept;
    records.take(&written);
    snes_runCycle(snes);
    records.take(&dropped);
    records.put(written);
    snes->irqCondition = true;
    snes_runCycle(snes);
    records.take(&kept);
    records.put(written);
    EXPECT_LT(records.differs(dropped, kept), 0) << describe(c) << ", H " << h << ": the write's drop shows at the next step";
  }

  // Runs `check` from every position of the line of each case that `want` accepts, with
  // the records there in `base`, and puts them back after it; `check` tells whether the
  // ways it compares agreed. After ten that did not, the rest is left out.
  template <typename Want, typename Check>
  void everyPosition(Records& records, Want want, Check check) {
    Records::Copy reset, base;
    records.take(&reset);
    int failures = 0;
    for (const ClockCase& c : clockCases()) {
      if (!want(c)) continue;
      records.put(reset);
      start(c);
      unsigned length = snes_lineLength(snes);
      for (unsigned h = 0; h < length && failures < 10; h += 2) {
        ASSERT_EQ(snes->hPos, h) << describe(c);
        if (c.late) {
          snes->hIrqEnabled = false;
          snes_write(snes, 0x4200, static_cast<uint8_t>(c.vIrq ? 0x30 : 0x10));
        }
        if (c.before >= 0) {
          snes_read(snes, 0x4211);  // the IRQ taken, as a handler would: a new one shows
          if (c.offFirst) writeTimer(records, 0x4200, 0x80, c, h);
          writeTimer(records, 0x4200, static_cast<uint8_t>(0x80 | (c.hIrq ? 0x10 : 0) | (c.vIrq ? 0x20 : 0)), c, h);
          if (c.hTimerAfter >= 0) writeTimer(records, 0x4207, static_cast<uint8_t>(c.hTimerAfter), c, h);
        }
        records.take(&base);
        if (!check(c, h, base)) failures++;
        // On to the next position; a request of HDMA is served by the next bus cycle,
        // which this one step leaves out.
        records.put(base);
        if (c.before >= 0) runWith(c);
        snes_runCycle(snes);
        snes->dma->hdmaInitRequested = snes->dma->hdmaRunRequested = false;
        if (snes->hPos == 0) break;
      }
    }
  }
};

// The ways a bus cycle is made, each with its length, and how the plain way makes it.
// busReadHdmaDue finds the line's HDMA requested, which it serves first.
enum class Path { busIdle, busRead, busReadHdmaDue, busWrite420C, cpuRead, cpuIdle, ahead, runCycles, quietSpan, plainSpan, quietSpanHdma };
struct PathCase {
  Path path;
  int cycles;
  uint32_t adr;  // the address read or written
  const char* name;
};

const PathCase pathCases[] = {
  {Path::busIdle, 6, 0, "bus idle"},
  {Path::busRead, 6, 0x004200, "bus read of $4200"},
  {Path::busRead, 8, 0x7E0000, "bus read of work RAM"},
  {Path::busRead, 12, 0x004000, "bus read of $4000"},
  {Path::busReadHdmaDue, 8, 0x7E0000, "bus read of work RAM after the line's HDMA"},
  {Path::busWrite420C, 6, 0x00420C, "bus write of $420C"},
  {Path::cpuRead, 8, 0x7E0010, "CPU read of work RAM"},
  {Path::cpuIdle, 6, 0, "CPU idle"},
  {Path::ahead, 6, 0, "budget of 6"},
  {Path::ahead, 8, 0, "budget of 8"},
  {Path::ahead, 12, 0, "budget of 12"},
  {Path::ahead, 20, 0, "budget of 20"},
  {Path::runCycles, 6, 0, "clock run of 6"},
  {Path::runCycles, 8, 0, "clock run of 8"},
  {Path::runCycles, 12, 0, "clock run of 12"},
  {Path::runCycles, 30, 0, "clock run of 30"},
  {Path::quietSpan, 6, 0, "quiet span of 6"},
  {Path::quietSpan, 8, 0, "quiet span of 8"},
  {Path::quietSpan, 12, 0, "quiet span of 12"},
  {Path::plainSpan, 8, 0, "plain-room span of 8"},
  {Path::quietSpanHdma, 6, 0, "quiet span of 6 that may enable HDMA"},
};

TEST_F(ClockPaths, QuietPathsMatchPlainSteppingAtEveryPosition) {
  Records records(snes);
  Records::Copy plain, quiet;
  everyPosition(records, [](const ClockCase&) { return true; }, [&](const ClockCase& c, unsigned h, const Records::Copy& base) {
    bool agreed = true;
    for (const PathCase& p : pathCases) {
      // The plain way: a write to $420C writes what the case enabled, as the quiet way
      // does; the others leave the bus alone beyond their cycles. The HDMA request that
      // a cycle unable to enable HDMA passes while no channel has it enabled is cleared
      // by the next bus cycle (see snes_quietEnds): both ways end with its DMA part.
      bool hdmaDue = p.path == Path::busReadHdmaDue;
      records.put(base);
      snes->dma->hdmaRunRequested |= hdmaDue;
      plainCycle(p.cycles);
      if (p.path == Path::busRead || hdmaDue || p.path == Path::cpuRead) snes->openBus = snes_rread(snes, p.adr);
      if (p.path == Path::busWrite420C) snes_write(snes, p.adr, c.hdma ? 0x01 : 0x00);
      dma_handleDma(snes->dma, 6);
      records.take(&plain);

      records.put(base);
      snes->dma->hdmaRunRequested |= hdmaDue;
      bool made = true;
      switch (p.path) {
        case Path::busIdle: snes_busIdle(snes, false); break;
        case Path::busRead:
        case Path::busReadHdmaDue: snes_busRead(snes, p.adr); break;
        case Path::busWrite420C: snes_busWrite(snes, p.adr, c.hdma ? 0x01 : 0x00); break;
        case Path::cpuRead: snes_cpuRead(snes, p.adr); break;
        case Path::cpuIdle: snes_cpuIdle(snes, false); break;
        case Path::ahead:
          snes_aheadStart(snes);
          made = snes_aheadTake(&snes->ahead, static_cast<unsigned>(p.cycles));
          break;
        case Path::runCycles: snes_runCycles(snes, p.cycles); break;
        case Path::quietSpan: made = snes_quietSpan(snes, static_cast<unsigned>(p.cycles), true); break;
        case Path::plainSpan: made = snes_quietSpan(snes, static_cast<unsigned>(p.cycles), true, true); break;
        case Path::quietSpanHdma: made = snes_quietSpan(snes, static_cast<unsigned>(p.cycles), false); break;
      }
      snes_settle(snes);
      if (made) dma_handleDma(snes->dma, 6);
      records.take(&quiet);
      long at = records.differs(quiet, made ? plain : base);
      if (at >= 0) {
        ADD_FAILURE() << describe(c) << ", H " << h << ", " << p.name << (made ? "" : " (declined)")
                      << ": the records differ from byte " << at;
        agreed = false;
      }
    }
    return agreed;
  });
}

// A budget taken access by access until it holds no more, counted part way now and then as
// the pages count it before a bus cycle of the console's own, must leave the console as the
// same accesses made step by step: across the line ends it runs past, with each line's
// refresh and picture line, and up to the event that ends it (vertical blank's start, the
// frame's end, the HDMA request, the timer IRQ on its line) but not past it.
TEST_F(ClockPaths, BudgetRunsMatchPlainStepping) {
  Records records(snes);
  Records::Copy plain, run;
  std::vector<int> taken;
  everyPosition(records, [](const ClockCase&) { return true; }, [&](const ClockCase& c, unsigned h, const Records::Copy& base) {
    static const unsigned lengths[] = {8, 6, 8, 6, 6, 8, 8};
    taken.clear();
    snes_aheadStart(snes);
    for (unsigned i = 0; snes_aheadTake(&snes->ahead, lengths[i % 7]); i++) {
      taken.push_back(static_cast<int>(lengths[i % 7]));
      if (i % 53 == 52) snes_aheadFlush(snes);
    }
    snes_settle(snes);
    dma_handleDma(snes->dma, 6);
    records.take(&run);
    records.put(base);
    for (int t : taken) plainCycle(t);
    dma_handleDma(snes->dma, 6);
    records.take(&plain);
    long at = records.differs(run, plain);
    if (at >= 0) {
      ADD_FAILURE() << describe(c) << ", H " << h << ", a budget of " << taken.size()
                    << " accesses: the records differ from byte " << at;
    }
    return at < 0;
  });
}

// A waiting CPU idles up to the next event in one go (see idleWaiting), past the end of an
// ordinary line: from every position of a line, with the timer waking it on that line or a
// later one, vertical blank's NMI or the frame's end following, and HDMA enabled or not,
// the console must be left as by the same idle cycles made one at a time, up to the one
// after which an interrupt is wanted or vertical blank starts or ends.
TEST_F(ClockPaths, WaitingMatchesIdleCyclesOneAtATime) {
  Records records(snes);
  Records::Copy waiting, plain, waited;
  // Without the H timer the wait lasts until vertical blank, with V on a line further off
  // for lines, and so it does with V alone on the line already: those are left out.
  auto want = [](const ClockCase& c) {
    bool vNear = c.vLine == c.line || c.vLine == c.line + 1;
    return c.hIrq ? !c.vIrq || vNear : c.vIrq && c.vLine == c.line + 1;
  };
  everyPosition(records, want, [&](const ClockCase& c, unsigned h, const Records::Copy&) {
    snes->cpu->resetWanted = snes->cpu->irqWanted = snes->cpu->nmiWanted = false;
    snes->cpu->waiting = true;  // for a new interrupt
    records.take(&waiting);
    bool vblank = snes->inVblank;
    uint32_t frame = snes->frames;
    do {
      plainCycle(6);
    } while (!snes->cpu->irqWanted && !snes->cpu->nmiWanted && snes->inVblank == vblank && snes->frames == frame);
    records.take(&plain);
    records.put(waiting);
    snes_busIdle(snes, true);
    snes_settle(snes);
    records.take(&waited);
    long at = records.differs(waited, plain);
    if (at >= 0) ADD_FAILURE() << describe(c) << ", H " << h << ": the records differ from byte " << at;
    return at < 0;
  });
}

}  // namespace
