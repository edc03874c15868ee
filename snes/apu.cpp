#include "apu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dsp.h"
#include "dsp_tables.h"
#include "spc.h"

namespace {

constexpr uint8_t kTimerPeriod[3] = {128, 128, 16};  // 8 kHz, 8 kHz, 64 kHz
// The prescalers of timers 0 and 1 step at the clocks 8 past each multiple of 128 after
// reset (6 after MVOLL is read, on one sample of four), timer 2's at those 8 past each
// multiple of 16, so that all three step together there.
constexpr uint8_t kTimerPhase = 8;

// The clocks at which the S-DSP writes its echo words into audio RAM: it is brought up to
// them as they come, so that the SPC700 reads what it wrote. All else it does waits until
// something looks at it or changes what it reads.
constexpr uint32_t kDspWriteL = dsp_echoWritePhaseL;
constexpr uint32_t kDspWriteR = dsp_echoWritePhaseR;
static_assert(kDspWriteR == kDspWriteL + 1);

// Clocks from `now` to the next clock at which the S-DSP writes audio RAM.
uint32_t apu_toDspWrite(uint32_t now) {
  uint32_t q = now & 31;
  return q == kDspWriteL ? 1 : (kDspWriteL - q) & 31;
}

// Clocks from `now` to the next of those clocks that needs the S-DSP brought up to it: none
// while it writes no echo word (only a register write can change that, and the unit looks
// again after each it makes, apu_writeDsp), and none it has already done.
uint32_t apu_toDspEvent(const Apu* apu, uint32_t now) {
  const Dsp* dsp = apu->dsp;
  if (!dsp_mayWriteEcho(dsp)) return UINT32_MAX;
  uint32_t from = static_cast<int32_t>(dsp->next - 1 - now) > 0 ? dsp->next - 1 : now;
  return from - now + apu_toDspWrite(from);
}

void apu_dspEvent(Apu* apu, uint32_t now) {
  uint32_t q = now & 31;
  if ((q == kDspWriteL || q == kDspWriteR) && dsp_mayWriteEcho(apu->dsp)) dsp_catchUp(apu->dsp, now + 1);
}

// Before the SPC700 writes audio RAM at `adr`: brings the S-DSP up to the clock under way
// where its work up to there would see the write.
void apu_syncDsp(Apu* apu, uint16_t adr) {
  if (dsp_mayTouch(apu->dsp, apu->cycles, adr)) dsp_catchUp(apu->dsp, apu->cycles);
  dsp_settleFor(apu->dsp, adr);
}

// A switched-off timer's prescaler is not followed clock by clock: its next reload is
// brought up to date by whole periods, keeping its phase, only when the timer is switched on,
// its state is saved or the unit is run (often enough that a reload left behind never grows
// so old that it reads as one ahead). A reload still ahead stays where it is: a loaded
// count-down may be longer than the period.
void apu_catchUpTimer(Apu* apu, int t) {
  uint32_t ahead = apu->timerReload[t] - apu->cycles;
  if (ahead > 0xFF) apu->timerReload[t] = apu->cycles + (ahead & (kTimerPeriod[t] - 1));
}

void apu_catchUpIdleTimers(Apu* apu) {
  for (int t = 0; t < 3; t++) {
    if (!apu->timer[t].enabled) apu_catchUpTimer(apu, t);
  }
}

// The clocks with work while a timer is on: the S-DSP's writes and the reloads of the
// prescalers of the timers that are on. Only a timer that is on steps when its prescaler
// reloads.
[[gnu::noinline]] void apu_timerEvent(Apu* apu, uint32_t now) {
  apu_dspEvent(apu, now);
  uint32_t next = apu_toDspEvent(apu, now);
  for (int t = 0; t < 3; t++) {
    Timer* timer = &apu->timer[t];
    if (!timer->enabled) continue;
    if (apu->timerReload[t] == now) {
      apu->timerReload[t] = now + kTimerPeriod[t];
      if (++timer->divider == timer->target) {
        timer->divider = 0;
        timer->counter = (timer->counter + 1) & 15;
      }
    }
    uint32_t wait = apu->timerReload[t] - now;
    if (wait < next) next = wait;
  }
  apu->nextEvent = now + next;
}

// The clocks with work. Out of line, so the common clock without work stays a compare and
// an increment.
[[gnu::noinline]] void apu_event(Apu* apu, uint32_t now) {
  const Timer* timers = apu->timer;
  if (timers[0].enabled | timers[1].enabled | timers[2].enabled) {
    apu_timerEvent(apu, now);
    return;
  }
  // With every timer off the S-DSP's writes are the only work.
  apu_dspEvent(apu, now);
  apu->nextEvent = now + apu_toDspEvent(apu, now);
}

// The SPC700's write to an S-DSP register ($F3): the register changes what the S-DSP does
// from this clock on. Where it lets the S-DSP write echo words into audio RAM from the next
// clock on, the unit brings it up to its write clocks again, counted from the clock under
// way: the write clock found is one still to come.
void apu_writeDsp(Apu* apu, uint8_t adr, uint8_t val) {
  Dsp* dsp = apu->dsp;
  dsp_catchUp(dsp, apu->cycles);
  bool mayWriteEcho = dsp_mayWriteEcho(dsp);
  dsp_write(dsp, adr, val);
  if (mayWriteEcho || !dsp_mayWriteEcho(dsp)) return;
  uint32_t now = apu->cycles - 1;
  uint32_t toEvent = apu_toDspEvent(apu, now);
  if (toEvent < apu->nextEvent - now) apu->nextEvent = now + toEvent;
}

// Timer::cycles holds the clocks left before the reload; reloading at 0 leaves period - 1.
void apu_timersToState(Apu* apu) {
  apu_catchUpIdleTimers(apu);
  for (int t = 0; t < 3; t++) apu->timer[t].cycles = static_cast<uint8_t>(apu->timerReload[t] - apu->cycles);
}
void apu_timersFromState(Apu* apu) {
  for (int t = 0; t < 3; t++) apu->timerReload[t] = apu->cycles + apu->timer[t].cycles;
  apu->nextEvent = apu->cycles;  // the event recomputes the true next one
}

// One audio clock.
inline void apu_cycle(Apu* apu) {
  uint32_t now = apu->cycles++;
  if (now == apu->nextEvent) [[unlikely]] apu_event(apu, now);
}

}  // namespace

Apu* apu_init(Snes* snes) {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  apu->snes = snes;
  apu->spc = spc_init(apu, apu_spcRead, apu_spcWrite, apu_spcIdle);
  apu->dsp = dsp_init(apu);
  apu->pendingPort = -1;
  return apu;
}

void apu_free(Apu* apu) {
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu* apu) {
  apu->pendingPort = -1;
  spc_reset(apu->spc, true);
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof(apu->ram));
  apu->cycles = 0;
  apu->romReadable = true;
  apu->dspAdr = 0;
  std::memset(apu->inPorts, 0, sizeof(apu->inPorts));
  std::memset(apu->outPorts, 0, sizeof(apu->outPorts));
  std::memset(apu->outPortsBefore, 0, sizeof(apu->outPortsBefore));
  for (uint32_t& c : apu->outPortClock) c = 0;
  std::memset(apu->timer, 0, sizeof(apu->timer));
  for (int t = 0; t < 3; t++) apu->timer[t].cycles = kTimerPhase % kTimerPeriod[t];
  apu_timersFromState(apu);
}

void apu_handleState(Apu* apu, StateHandler* sh) {
  sh->block = "apu";
  if (sh->saving) apu_timersToState(apu);
  sh_handleBools(sh, {&apu->romReadable, nullptr});
  sh_handleBytes(sh, {&apu->dspAdr, nullptr});
  sh_handleByteArray(sh, apu->inPorts, 6);
  sh_handleByteArray(sh, apu->outPorts, 4);
  sh_handleInts(sh, {&apu->cycles, nullptr});
  for (Timer& t : apu->timer) {
    sh_handleBools(sh, {&t.enabled, nullptr});
    sh_handleBytes(sh, {&t.cycles, &t.divider, &t.target, &t.counter, nullptr});
  }
  sh_handleByteArray(sh, apu->ram, 0x10000);
  sh_handleByteArray(sh, apu->outPortsBefore, 4);
  for (uint32_t& c : apu->outPortClock) sh_handleInts(sh, {&c, nullptr});
  if (!sh->saving) apu_timersFromState(apu);
  spc_handleState(apu->spc, sh);
  dsp_handleState(apu->dsp, sh);
}

namespace {

// A loop of at most this many bytes, going round in at most this many instructions, is
// looked at for bulk running.
constexpr uint16_t kLoopBytes = 16;
constexpr int kLoopInstructions = 12;

uint8_t apu_recordRead(void* mem, uint16_t adr) {
  Apu* apu = static_cast<Apu*>(mem);
  uint8_t val = apu_spcRead(mem, adr);
  ApuLoop& loop = apu->loop;
  if (loop.reads < apu_loopReads) {
    loop.adr[loop.reads] = adr;
    loop.val[loop.reads] = val;
  }
  loop.reads++;
  return val;
}

void apu_recordWrite(void* mem, uint16_t adr, uint8_t val) {
  static_cast<Apu*>(mem)->loop.wrote = true;
  apu_spcWrite(mem, adr, val);
}

// Whether a read of adr that gave val gives val again on the next trip, whatever the clock
// (timer counters aside: see apu_timerChange). Reads have no side effect but on the timer
// counters, and a counter read back as 0 stays 0 until it steps.
bool apu_readRepeats(const Apu* apu, uint16_t adr, uint8_t val, bool* readsTimer) {
  if ((adr & 0xFFF0) == 0x00F0) {
    switch (adr) {
      case 0xF3: return false;  // the S-DSP changes its registers as it plays
      case 0xFD:
      case 0xFE:
      case 0xFF:
        readsTimer[adr - 0xFD] = true;
        return val == 0 && apu->timer[adr - 0xFD].counter == 0;
      default: return true;  // ports and latches only the 65816 or the SPC700 itself change
    }
  }
  if (adr >= 0xFFC0 && apu->romReadable) return true;
  const Dsp* dsp = apu->dsp;
  if (dsp->echoWrites) {
    // The echo unit writes into audio RAM from echoBufferAdr on, and at the slot under way.
    uint32_t size = (dsp->echoLength > dsp->echoDelay * 4 ? dsp->echoLength : dsp->echoDelay * 4) + 4u;
    if (static_cast<uint16_t>(adr - dsp->echoBufferAdr) < size) return false;
    if (static_cast<uint16_t>(adr - dsp->echoAdr) < 4) return false;
  }
  return apu->ram[adr] == val;
}

// Clocks from now to the first step of timer t's counter.
uint32_t apu_timerChange(const Apu* apu, int t) {
  const Timer& timer = apu->timer[t];
  if (!timer.enabled) return UINT32_MAX;
  uint32_t reloads = static_cast<uint8_t>(timer.target - timer.divider - 1);
  return apu->timerReload[t] - apu->cycles + reloads * kTimerPeriod[t];
}

// The SPC700 is at the head of a short loop: runs one trip round it, recording what it read,
// and, when the trip wrote nothing, came back to the head with every register as it left
// and read only what reads the same next time, runs further trips in bulk: each would do
// exactly the same, so only the clocks pass, with every S-DSP sample and timer step in its
// place. Bulk stops short of `limit` clocks from the start of the chunk and of a trip in
// which a counter the loop reads would step. Returns false when the trip cannot repeat
// (true also when the chunk ended before the trip did).
bool apu_runLoop(Apu* apu, uint32_t start, uint32_t limit) {
  Spc* spc = apu->spc;
  ApuLoop& loop = apu->loop;
  const Spc before = *spc;
  uint32_t from = apu->cycles;
  loop.reads = 0;
  loop.wrote = false;
  spc->read = apu_recordRead;
  spc->write = apu_recordWrite;
  int steps = 0;
  do {
    spc_runOpcode(spc);
    steps++;
  } while (spc->pc != loop.head && steps < kLoopInstructions && !loop.wrote && apu->cycles - start < limit);
  spc->read = before.read;
  spc->write = before.write;
  // A trip cut short by the end of the chunk tells nothing: the next chunk tries again.
  if (spc->pc != loop.head && !loop.wrote && apu->cycles - start >= limit) return true;
  if (spc->pc != loop.head || loop.wrote || loop.reads > apu_loopReads || spc->stopped || spc->resetWanted ||
      spc->a != before.a || spc->x != before.x || spc->y != before.y || spc->sp != before.sp ||
      spc_getFlags(spc) != spc_getFlags(&before)) {
    return false;
  }
  // Registers the S-DSP has yet to read may move where its echo unit writes.
  if (apu->dsp->unread != 0) return false;
  bool readsTimer[3] = {};
  for (int i = 0; i < loop.reads; i++) {
    if (!apu_readRepeats(apu, loop.adr[i], loop.val[i], readsTimer)) return false;
  }
  uint32_t trip = apu->cycles - from;
  uint32_t ran = apu->cycles - start;
  if (ran >= limit) return true;
  uint32_t trips = (limit - ran) / trip;
  for (int t = 0; t < 3; t++) {
    if (readsTimer[t]) trips = std::min(trips, apu_timerChange(apu, t) / trip);
  }
  // A 65816 write waiting for its clock changes a port from there on.
  if (apu->pendingPort >= 0) {
    int32_t left = static_cast<int32_t>(apu->pendingClock - apu->cycles);
    trips = left > 0 ? std::min(trips, static_cast<uint32_t>(left) / trip) : 0;
  }
  uint32_t now = apu->cycles;
  uint32_t span = trips * trip;
  // Nothing reads or writes audio RAM in bulk: the S-DSP goes the whole way at once, and the
  // events left are the timers'.
  dsp_catchUp(apu->dsp, now + span);
  while (apu->nextEvent - now < span) apu_event(apu, apu->nextEvent);
  apu->cycles = now + span;
  return true;
}

}  // namespace

namespace {

// The most clocks the unit runs ahead of the 65816: the instruction a catch-up ends with.
// A port written that close before the unit's clock may be ahead of a 65816 read.
constexpr uint32_t kPortAhead = 64;

// The waiting 65816 write reaches its port once the SPC700's access is at its clock or later.
void apu_takePendingPort(Apu* apu) {
  if (apu->pendingPort < 0 || static_cast<int32_t>(apu->cycles - 1 - apu->pendingClock) < 0) return;
  apu->inPorts[apu->pendingPort] = apu->pendingValue;
  apu->pendingPort = -1;
}

}  // namespace

int apu_runToPortWrite(Apu* apu, int wantedCycles, int port, uint8_t val) {
  apu->pendingPort = static_cast<int8_t>(port);
  apu->pendingValue = val;
  apu->pendingClock = apu->cycles + static_cast<uint32_t>(wantedCycles > 0 ? wantedCycles : 0);
  int ran = apu_runCycles(apu, wantedCycles);
  if (apu->pendingPort >= 0) apu->inPorts[port] = val;
  apu->pendingPort = -1;
  return ran;
}

uint8_t apu_runToPortRead(Apu* apu, int wantedCycles, int port, int* ran) {
  uint32_t clock = apu->cycles + static_cast<uint32_t>(wantedCycles);
  *ran = apu_runCycles(apu, wantedCycles);
  bool written = apu->outPortClock[port] - clock <= kPortAhead;
  return written ? apu->outPortsBefore[port] : apu->outPorts[port];
}

int apu_runCycles(Apu* apu, int wantedCycles) {
  if (wantedCycles <= 0) return 0;
  apu_catchUpIdleTimers(apu);
  Spc* spc = apu->spc;
  ApuLoop& loop = apu->loop;
  uint32_t start = apu->cycles;
  uint32_t limit = static_cast<uint32_t>(wantedCycles);
  uint32_t ran = 0;
  while (ran < limit) {
    uint16_t pc = spc->pc;
    spc_runOpcode(spc);
    ran = apu->cycles - start;
    // Back to where it was (a branch to itself) or a few bytes before.
    uint16_t back = pc - spc->pc;
    if (back > kLoopBytes || spc->stopped) continue;
    if (spc->pc != loop.head) {
      loop.head = spc->pc;
      loop.seen = 0;
    }
    // Twice round the same loop: try it in bulk. A loop that could not repeat is tried
    // again only after a while, so that a loop that works each trip costs little.
    if (++loop.seen < 2 || ran >= limit) continue;
    loop.seen = apu_runLoop(apu, start, limit) ? 1 : -16;
    ran = apu->cycles - start;
  }
  dsp_catchUp(apu->dsp, apu->cycles);
  // A port the SPC700 wrote before the instruction the catch-up ended with reads the same to
  // every 65816 read from now on (and its clock may wrap unseen).
  for (int p = 0; p < 4; p++) {
    if (apu->cycles - apu->outPortClock[p] > kPortAhead) apu->outPortsBefore[p] = apu->outPorts[p];
  }
  return static_cast<int>(ran);
}

namespace {

// $F0-$FF: every address of the page is a register. Out of line, so that a read of RAM
// needs no stack frame.
[[gnu::noinline]] uint8_t apu_readRegister(Apu* apu, uint16_t adr) {
  switch (adr) {
    case 0xF0:
    case 0xF1:
    case 0xFA:
    case 0xFB:
    case 0xFC: return 0;
    case 0xF2: return apu->dspAdr;
    case 0xF3:
      dsp_catchUp(apu->dsp, apu->cycles);
      return dsp_read(apu->dsp, apu->dspAdr & 0x7F);
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7:
    case 0xF8:
    case 0xF9:
      apu_takePendingPort(apu);
      return apu->inPorts[adr - 0xF4];
    default: {
      // $FD-$FF: reading a counter clears it.
      Timer* timer = &apu->timer[adr - 0xFD];
      uint8_t val = timer->counter;
      timer->counter = 0;
      return val;
    }
  }
}

}  // namespace

uint8_t apu_read(Apu* apu, uint16_t adr) {
  if ((adr & 0xFFF0) == 0x00F0) return apu_readRegister(apu, adr);
  if (adr >= 0xFFC0 && apu->romReadable) return apu_bootRom[adr - 0xFFC0];
  return apu->ram[adr];
}

void apu_write(Apu* apu, uint16_t adr, uint8_t val) {
  apu_syncDsp(apu, adr);
  switch (adr) {
    case 0xF1:
      for (int t = 0; t < 3; t++) {
        bool on = val >> t & 1;
        // Only a timer switched on from off starts counting afresh.
        if (on && !apu->timer[t].enabled) {
          apu->timer[t].divider = 0;
          apu->timer[t].counter = 0;
          apu_catchUpTimer(apu, t);
          // Its reload may come before the work the next event was set for.
          if (apu->timerReload[t] - apu->cycles < apu->nextEvent - apu->cycles) apu->nextEvent = apu->timerReload[t];
        }
        apu->timer[t].enabled = on;
      }
      apu_takePendingPort(apu);
      if (val & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
      if (val & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
      apu->romReadable = val & 0x80;
      break;
    case 0xF2: apu->dspAdr = val; break;
    case 0xF3:
      if (apu->dspAdr < 0x80) apu_writeDsp(apu, apu->dspAdr, val);
      break;
    case 0xF4:
    case 0xF5:
    case 0xF6:
    case 0xF7:
      apu->outPortsBefore[adr - 0xF4] = apu->outPorts[adr - 0xF4];
      apu->outPortClock[adr - 0xF4] = apu->cycles - 1;
      apu->outPorts[adr - 0xF4] = val;
      break;
    case 0xF8:
    case 0xF9: apu->inPorts[adr - 0xF4] = val; break;
    case 0xFA:
    case 0xFB:
    case 0xFC: apu->timer[adr - 0xFA].target = val; break;
    default: break;
  }
  // Every write also lands in RAM, the registers' addresses and the RAM under the boot ROM
  // included.
  apu->ram[adr] = val;
}

namespace {

[[gnu::noinline]] uint8_t apu_eventThenRead(Apu* apu, uint32_t now, uint16_t adr) {
  apu_event(apu, now);
  return apu_read(apu, adr);
}

}  // namespace

// apu_cycle, with the clock's work and the read after it out of line.
uint8_t apu_spcRead(void* mem, uint16_t adr) {
  Apu* apu = static_cast<Apu*>(mem);
  uint32_t now = apu->cycles++;
  if (now == apu->nextEvent) [[unlikely]] return apu_eventThenRead(apu, now, adr);
  return apu_read(apu, adr);
}

void apu_spcWrite(void* mem, uint16_t adr, uint8_t val) {
  Apu* apu = static_cast<Apu*>(mem);
  apu_cycle(apu);
  // Outside the register page a write is a plain RAM write, under the boot ROM too.
  if ((adr & 0xFFF0) != 0x00F0) {
    apu_syncDsp(apu, adr);
    apu->ram[adr] = val;
    return;
  }
  apu_write(apu, adr, val);
}

void apu_spcIdle(void* mem, bool) { apu_cycle(static_cast<Apu*>(mem)); }
