// The 65816 core's state and its interpreter on the CPU's own handlers: the interpreter's
// body is cpu_interp.h, its bus cycles those of cpu_ops.h, which the generated page files
// share.

#include "cpu.h"

#include <cstdlib>

#include "cpu_ops.h"

// Creates, resets and saves a Cpu and runs it step by step. Reset, NMI and IRQ calls leave
// requests in flags that a later cpu_step acts on. The hook is shared by every Cpu; null means
// plain interpretation.
CpuExecHook cpu_execHook = nullptr;

Cpu* cpu_init(void* mem, CpuReadHandler read, CpuWriteHandler write, CpuIdleHandler idle) {
  Cpu* cpu = static_cast<Cpu*>(std::calloc(1, sizeof(Cpu)));
  cpu->mem = mem;
  cpu->read = read;
  cpu->write = write;
  cpu->idle = idle;
  return cpu;
}

void cpu_free(Cpu* cpu) { std::free(cpu); }

void cpu_reset(Cpu* cpu, bool hard) {
  if (hard) {
    // With S at 0, the three decrements in cpu_doReset end at 0x1fd.
    cpu->a = cpu->x = cpu->y = cpu->sp = cpu->pc = cpu->dp = 0;
    cpu->k = cpu->db = 0;
    cpu->c = cpu->z = cpu->v = cpu->n = cpu->i = cpu->d = false;
    cpu->xf = cpu->mf = cpu->e = false;
    cpu->irqWanted = false;
  }
  cpu->resetWanted = true;
  // A stop or wait left set would halt the core again right after the reset entry.
  cpu->waiting = false;
  cpu->stopped = false;
  cpu->nmiWanted = false;
  cpu->intWanted = false;
}

// Latched until cpu_doInterrupt takes it, so two calls before that give one NMI.
void cpu_nmi(Cpu* cpu) { cpu->nmiWanted = true; }

// A level, not a latch: interrupt entry leaves it set, so the owner must lower it.
void cpu_setIrq(Cpu* cpu, bool state) { cpu->irqWanted = state; }

// The handlers and mem stay as cpu_init set them.
void cpu_handleState(Cpu* cpu, StateHandler* sh) {
  sh->block = "cpu";
  sh_handleBools(sh, {&cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->e,
                      &cpu->waiting, &cpu->stopped, &cpu->irqWanted, &cpu->nmiWanted, &cpu->intWanted,
                      &cpu->resetWanted});
  sh_handleBytes(sh, {&cpu->k, &cpu->db});
  sh_handleWords(sh, {&cpu->a, &cpu->x, &cpu->y, &cpu->sp, &cpu->pc, &cpu->dp});
}

#include "cpu_interp.h"

void cpu_runOpcode(Cpu* cpu) { cpu_step(cpu); }

// Skips the pending-request test and the hook.
void cpu_doOpcode(Cpu* cpu, uint8_t opcode) { cpu_execute(cpu, opcode); }
