// Page tables without a single page, whatever image the build was given: every instruction
// of the synthetic game runs in the interpreter, on both consoles of the verify mode.

#include "rc_rt.h"

const RcChunkFn* const rc_banks[256] = {};
const int rc_insn_count = 0;
