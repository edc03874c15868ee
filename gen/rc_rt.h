#pragma once
// The runtime side of the recompiled pages: the page tables that the execution hook reads
// and the identity of the one image the pages were generated from.

#include <cstdint>

#include "cpu.h"

// A page function: true when it executed at least one instruction, false when it holds no
// entry for the current mode and PC.
typedef bool (*RcChunkFn)(Cpu* cpu);

// Indexed by program bank; each non-null table has 64 slots indexed by PC >> 10.
extern const RcChunkFn* const rc_banks[256];
// Compiled instruction entries in all page functions.
extern const int rc_insn_count;
// Instructions executed by page functions.
extern uint64_t rc_icount;

// The accepted image. Without one given to the build, none is accepted.
extern const bool vlt_romKnown;
extern const uint32_t vlt_romSize;
// Register value of the image's CRC-32 before the final inversion (the complement of the
// standard CRC-32), and the standard CRC-32 itself.
extern const uint32_t vlt_romCrcRegister;
extern const uint32_t vlt_romCrc32;
