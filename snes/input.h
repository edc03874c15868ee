#pragma once
// Joypad port: a standard pad as a 16-bit parallel-in, serial-out shift register. Button i
// (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R) is bit i and the i-th bit out.

#include <cstdint>

#include "statehandler.h"

struct Snes;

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
