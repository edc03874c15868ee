#pragma once
// The execution hook of the native path, on whichever console the pages were built for:
// the page function of the CPU's bank and page runs the step, the interpreter whatever the
// function holds no entry for.

#include "rc_rt.h"

inline bool hookPages(Cpu* cpu) {
  const RcChunkFn* t = rc_banks[cpu->k];
  RcChunkFn f = t ? t[cpu->pc >> 10] : nullptr;
  return f && f(cpu);
}
