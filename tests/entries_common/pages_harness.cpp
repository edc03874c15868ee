/*
 * Builds consoles from one shared image and checks that page functions and the interpreter leave
 * them alike. Both comparisons turn a console into serialised bytes and test those for equality.
 * expectSameMachine judges two finished runs, while expectOneCall makes the page call itself and
 * then steps the interpreter to match.
 */
#include "entries_common/pages_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "statehandler.h"
#include "test_files.h"

// Not reset between calls, so expectOneCall checks its growth: with count 3 it must rise by
// exactly 3.
uint64_t rc_icount;

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> img = test_readFile(VLT_PAGES_IMAGE);
  return img;
}

// The caller owns the returned console and frees it with snes_free.
Snes* newConsole(bool reset) {
  Snes* s = snes_init();
  if (!snes_loadRom(s, image().data(), static_cast<int>(image().size()))) {
    snes_free(s);
    return nullptr;
  }
  if (reset) cpu_runOpcode(s->cpu);  // the reset sequence
  snes_settle(s);
  return s;
}

std::vector<uint8_t> machineState(Snes* s) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  snes_handleState(s, sh);
  std::vector<uint8_t> out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

void expectSameMachine(Snes* native, Snes* interp) {
  snes_settle(native);
  snes_settle(interp);
  EXPECT_EQ(native->cycles, interp->cycles);
  EXPECT_EQ(native->frames, interp->frames);
  EXPECT_EQ(native->cpu->pc, interp->cpu->pc);
  EXPECT_TRUE(std::memcmp(native->ram, interp->ram, sizeof native->ram) == 0) << "work RAM differs";
  // Equality sits inside EXPECT_TRUE so that a mismatch prints this message, not the bytes of both
  // vectors.
  EXPECT_TRUE(machineState(native) == machineState(interp)) << "machine state differs";
}

void expectOneCall(Snes* native, Snes* interp, int count, uint16_t endPc) {
  const RcChunkFn* t = rc_banks[native->cpu->k];
  RcChunkFn fn = t ? t[native->cpu->pc >> 10] : nullptr;
  ASSERT_NE(fn, nullptr) << "no page function at " << std::hex << +native->cpu->k << ":" << native->cpu->pc;
  std::vector<uint8_t> before = machineState(native);
  uint64_t start = rc_icount;
  bool ran = fn(native->cpu);
  EXPECT_EQ(ran, count > 0);
  EXPECT_EQ(rc_icount - start, static_cast<uint64_t>(count));
  if (count == 0) {
    EXPECT_TRUE(machineState(native) == before) << "a call without an entry changed the machine";
  } else {
    for (int i = 0; i < count; i++) cpu_runOpcode(interp->cpu);
    // Only interp is settled here: native is compared just as the page function left it.
    snes_settle(interp);
    if (endPc) {
      EXPECT_EQ(native->cpu->pc, endPc) << std::hex << native->cpu->pc;
    }
    EXPECT_TRUE(machineState(native) == machineState(interp)) << "machine state differs";
  }
}
