#pragma once
// Running the game: one console frame with an execution hook (the recompiled pages, or the
// trace that records coverage), the coverage file, the speed report and the scripted bot, for
// the play loop and the tool modes alike.

#include <cstdint>

#include "cpu.h"

struct Snes;

extern uint8_t* g_cov;  // 16 MiB coverage bitmap, indexed by 24-bit address
extern uint64_t g_covNew;
extern uint64_t g_missRom;
extern uint64_t g_missRam;
extern uint32_t g_rng;

bool isRomAddress(uint8_t bank, uint16_t adr);
void covMark(Cpu* cpu);
bool hookRecomp(Cpu* cpu);
bool hookTrace(Cpu* cpu);
// One console frame with the hook installed only while it runs.
void runFrame(Snes* snes, CpuExecHook hook);
// The coverage bitmap into the file at path, nothing when nothing new was marked: false when
// the file could not be written (the output says why).
bool covWrite(const char* path);
// The same into a new file coverage/<kind>_<seconds>.txt of the game folder, or
// <kind>_<seconds>_2.txt, ... when a run of the same second took that name.
bool covWriteNew(const char* kind);
void report(Snes* snes, double secs, uint32_t frames);

uint32_t rnd();
uint16_t botButtons(uint32_t frame);
void applyButtons(Snes* snes, int player, uint16_t mask);
void applyBot(Snes* snes, uint32_t frame);

// Real controllers stay invisible; only virtual ones exist (before SDL starts).
void onlyVirtualPads();
