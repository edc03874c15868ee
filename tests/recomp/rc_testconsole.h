#pragma once
// The console that page functions built for the tests run on: the CPU test bus, with the
// vertical-blank state and frame counter kept beside it, where the tests move them.

#include <cstdint>

struct TestBus;
typedef TestBus RcConsole;

extern bool rcTest_inVblank;
extern uint32_t rcTest_frames;

static inline bool rc_inVblank(const RcConsole*) { return rcTest_inVblank; }
static inline uint32_t rc_frames(const RcConsole*) { return rcTest_frames; }
