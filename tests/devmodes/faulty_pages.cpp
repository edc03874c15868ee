// Page tables whose bank-$80 pages hold no entries but, once, at video frame 30, set a work
// RAM byte that the synthetic game never touches ($7F:F000). The recompiled console then
// differs from the interpreted one in exactly that byte.

#include "rc_rt.h"
#include "snes.h"

namespace {

constexpr uint32_t kFaultFrame = 30;
constexpr uint32_t kFaultAddress = 0x1F000;

bool faultyPage(Cpu* cpu) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  if (snes->frames == kFaultFrame) snes->ram[kFaultAddress] = 0xA5;
  return false;  // declined: the interpreter runs the instruction
}

// Every page of bank $80.
#define F4 faultyPage, faultyPage, faultyPage, faultyPage
#define F16 F4, F4, F4, F4
const RcChunkFn kBank80[64] = {F16, F16, F16, F16};

#define N4 nullptr, nullptr, nullptr, nullptr
#define N16 N4, N4, N4, N4
#define N64 N16, N16, N16, N16

}  // namespace

// Banks $00-$7F empty, then $80.
const RcChunkFn* const rc_banks[256] = {N64, N64, kBank80};
const int rc_insn_count = 0;
