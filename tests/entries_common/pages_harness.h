#pragma once
// What the tests of a synthetic image and its page functions share (built into each test
// by vlt_entries_pages_test): the image, the console it runs on, the execution hook that
// hands every step to the page functions, and the comparison of two consoles after the
// interpreter's run and the pages' run of the same case.

#include <cstdint>
#include <vector>

#include "cpu.h"
#include "entries_common/page_hook.h"
#include "rc_rt.h"
#include "snes.h"

// The test's image (VLT_PAGES_IMAGE), read once; empty when it was not assembled.
const std::vector<uint8_t>& image();

// A console with the image loaded, after the reset sequence when `reset`; null when the
// console refuses the image.
Snes* newConsole(bool reset = true);

// The whole machine as its serialiser sees it.
std::vector<uint8_t> machineState(Snes* s);

// The pages' run `native` left the machine as the interpreter's run `interp` did: the same
// bus cycles, frames, PC, work RAM and serialised state.
void expectSameMachine(Snes* native, Snes* interp);

// One call of the page function at the CPU's bank and page of `native`, against `interp`
// stood at the same state: a call that runs `count` instructions must leave the machine as
// `count` interpreter steps do (with PC at `endPc` unless it is 0); with count 0 the
// function must decline and change nothing.
void expectOneCall(Snes* native, Snes* interp, int count, uint16_t endPc);
