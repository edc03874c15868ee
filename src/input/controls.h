#pragma once
// The keyboard and up to eight game controllers, turned into the two players' button words.
// Each player has a choice (automatic, keyboard, or a controller slot); automatic choices are
// resolved from the controllers connected whenever input is read.

#include <cstddef>
#include <cstdint>

#include <SDL.h>

// Bits of a button word, in the joypad's serial order.
enum {
  BTN_B = 0,
  BTN_Y = 1,
  BTN_SELECT = 2,
  BTN_START = 3,
  BTN_UP = 4,
  BTN_DOWN = 5,
  BTN_LEFT = 6,
  BTN_RIGHT = 7,
  BTN_A = 8,
  BTN_X = 9,
  BTN_L = 10,
  BTN_R = 11,
};

enum InputKind { SRC_AUTO = 0, SRC_KEYBOARD = 1, SRC_PAD = 2 };

struct InputSource {
  InputKind kind;
  int pad;  // controller slot 0-7 with SRC_PAD, else 0
};

constexpr int kPadSlots = 8;

extern InputSource g_playerInput[2];

void controls_init();
void controls_event(const SDL_Event* e);
bool controls_takeChanged();
int controls_padCount();
const char* controls_padName(int slot);
void controls_resolve(int player, bool* keyboard, int* pad);
void controls_choose(int player, InputKind kind, int pad);
void controls_toText(int player, char* out, size_t n);
// False (nothing chosen) when the text is none of "auto", "keyboard" and "controller N" (1-8).
bool controls_fromText(int player, const char* text);
// What changed since the last call about a player (0 or 1) whose chosen controller is not
// connected: it went missing (and whether the keyboard plays for the player meanwhile) or it
// is back. A line to tell the player, "" when there is no news.
const char* controls_absenceNews(int player);
uint16_t controls_player(int player);
uint16_t controls_everything();
// Closes every open controller (before SDL shuts down).
void controls_closeAll();

// The keyboard part of a word from a key state indexed by scancode (SDL_GetKeyboardState).
uint16_t controls_keyboardMask(const uint8_t* keys);
// Left and Right together give neither; Up and Down likewise.
uint16_t controls_clean(uint16_t m);
