#pragma once
// Joypad port: a standard pad as a 16-bit parallel-in, serial-out shift register.

#include <cstdint>

#include "statehandler.h"

struct Snes;

enum {
  BTN_B = 0, BTN_Y, BTN_SELECT, BTN_START, BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT,
  BTN_A, BTN_X, BTN_L, BTN_R
};

struct Input {
  Snes* snes;
  uint8_t type;  // 1: standard pad
  bool latchLine;
  uint16_t currentState;  // bit i set while button i is held
  uint16_t latchedState;  // shift register, bit 0 comes out next
};

Input* input_init(Snes* snes);
void input_free(Input* input);
void input_reset(Input* input);
void input_latch(Input* input, bool value);
uint8_t input_read(Input* input);
void input_handleState(Input* input, StateHandler* sh);
