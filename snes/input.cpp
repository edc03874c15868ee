#include "input.h"

#include <cstdlib>

Input* input_init(Snes* snes) {
  Input* input = static_cast<Input*>(std::calloc(1, sizeof(Input)));
  input->snes = snes;
  input->type = 1;
  return input;
}

void input_free(Input* input) { std::free(input); }

// Held buttons survive a reset: the pad is not part of the console.
void input_reset(Input* input) {
  input->latchLine = false;
  input->latchedState = 0;
}

void input_latch(Input* input, bool value) {
  input->latchLine = value;
  if (value) input->latchedState = input->currentState;
}

// While the latch line is high the register keeps reloading, so every read sees button B.
// Ones shift in from the top: reads past the 16th return 1.
uint8_t input_read(Input* input) {
  uint16_t s = input->latchLine ? input->currentState : input->latchedState;
  input->latchedState = static_cast<uint16_t>((s >> 1) | 0x8000);
  return s & 1;
}

void input_handleState(Input* input, StateHandler* sh) {
  sh->block = "input";
  sh_handleBytes(sh, {&input->type});
  sh_handleBools(sh, {&input->latchLine});
  sh_handleWords(sh, {&input->currentState, &input->latchedState});
}
