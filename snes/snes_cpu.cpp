// The interpreter on the console's bus: the same body as the CPU's own (cpu_interp.h), its
// bus cycles the console's handlers made inline, so that an access that the budget holds
// costs no call. The console's frame runs the CPU here.

#include "cpu.h"
#include "snes.h"
#include "snes_bus.h"

#define CPU_OPS_OWN_BUS
#define CPU_OPS_OWN_WORDS
#define CPU_OPS_OWN_FETCH

static inline uint8_t cpu_read(Cpu* cpu, uint32_t adr) { return snes_cpuReadOn(static_cast<Snes*>(cpu->mem), adr); }

static inline void cpu_write(Cpu* cpu, uint32_t adr, uint8_t val) {
  snes_cpuWriteOn(static_cast<Snes*>(cpu->mem), adr, val);
}

static inline void cpu_idle(Cpu* cpu) { snes_cpuIdleOn(static_cast<Snes*>(cpu->mem), false); }

static inline void cpu_idleWait(Cpu* cpu) { snes_idleAhead(static_cast<Snes*>(cpu->mem), true); }

static inline uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck);
static inline void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                 bool intCheck);
static inline uint16_t cpu_readOpcodeWord(Cpu* cpu, bool intCheck);
#include "cpu_ops.h"

// The two bytes of a word that lie in one page of work RAM or the ROM, from the budget at once
// where it holds both reads; else one by one. The poll between them sees nothing that a quiet
// cycle changes, so it keeps its place after them.
static inline uint16_t cpu_readWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, bool intCheck) {
  Snes* snes = static_cast<Snes*>(cpu->mem);
  const uint8_t *low, *high;
  if (!snes_regionTakeTwo(snes, adrl, adrh, &low, &high)) return cpu_readBytes(cpu, adrl, adrh, intCheck);
  if (intCheck) cpu_checkInt(cpu);
  snes->ahead.last = *high;
  return static_cast<uint16_t>(*low | *high << 8);
}

static inline void cpu_writeWord(Cpu* cpu, uint32_t adrl, uint32_t adrh, uint16_t value, bool reversed,
                                 bool intCheck) {
  cpu_writeBytes(cpu, adrl, adrh, value, reversed, intCheck);
}

// An operand word: the instruction stream's next two bytes, as cpu_readWord reads them.
static inline uint16_t cpu_readOpcodeWord(Cpu* cpu, bool intCheck) {
  uint32_t bank = static_cast<uint32_t>(cpu->k) << 16;
  uint16_t pc = cpu->pc;
  uint16_t word = cpu_readWord(cpu, bank | pc, bank | static_cast<uint16_t>(pc + 1), intCheck);
  cpu->pc = static_cast<uint16_t>(pc + 2);
  return word;
}

#include "cpu_interp.h"

// The CPU's steps while the console's vertical-blank state and frame stay as given (at
// least one): one loop with every step inside it, so that a step saves no registers of its
// own and the hot cases run with the state in registers.
[[gnu::noinline]] static CPU_OPCODE_FLATTEN void runWhile(Snes* snes, bool vblank, uint32_t frame) {
  Cpu* cpu = snes->cpu;
  do {
    cpu_step(cpu);
  } while (snes->inVblank == vblank && snes->frames == frame);
}

// As snes_runFrame stepped the CPU: through the vertical blank it is in, then on to the next
// one or the frame's end. A frame that ends within vertical blank leaves it there.
void snes_runCpuFrame(Snes* snes) {
  while (snes->inVblank) runWhile(snes, true, snes->frames);
  runWhile(snes, false, snes->frames);
}
