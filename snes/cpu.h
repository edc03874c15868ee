#pragma once
// The 65816 core. It never touches memory itself: every bus cycle, internal ones included,
// goes through the owner's three handlers, so the owner can count master cycles and let
// DMA take the bus between any two cycles.

#include <cstdint>

#include "statehandler.h"

struct Cpu;

typedef uint8_t (*CpuReadHandler)(void* mem, uint32_t adr);
typedef void (*CpuWriteHandler)(void* mem, uint32_t adr, uint8_t val);
typedef void (*CpuIdleHandler)(void* mem, bool waiting);
typedef bool (*CpuExecHook)(Cpu* cpu);

struct Cpu {
  void* mem;
  CpuReadHandler read;
  CpuWriteHandler write;
  CpuIdleHandler idle;
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;
  uint8_t k;
  uint8_t db;
  bool c;
  bool z;
  bool v;
  bool n;
  bool i;
  bool d;
  bool xf;
  bool mf;
  bool e;
  bool irqWanted;
  bool nmiWanted;
  // What the step serves before an instruction (cpu_serveSpecial), side by side so that it
  // looks at them at once.
  bool waiting;
  bool stopped;
  bool intWanted;
  bool resetWanted;
};

// Offered every ordinary instruction boundary; true means the hook executed code.
extern CpuExecHook cpu_execHook;

Cpu* cpu_init(void* mem, CpuReadHandler read, CpuWriteHandler write, CpuIdleHandler idle);
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu, bool hard);
void cpu_runOpcode(Cpu* cpu);
// Executes one instruction whose opcode byte the step has just fetched (PC is past it).
void cpu_doOpcode(Cpu* cpu, uint8_t opcode);
void cpu_nmi(Cpu* cpu);
void cpu_setIrq(Cpu* cpu, bool state);
void cpu_handleState(Cpu* cpu, StateHandler* sh);
