// The controls self-test: virtual game controllers driven through the player-assignment
// rules and through a running game, one line per check.

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "input/controls.h"
#include "modes/modes.h"
#include "play/play.h"
#include "play/run.h"
#include "snes.h"

namespace {

// These are SDL's own counts of controller axes and buttons, so an SDL_CONTROLLER_BUTTON_ or
// SDL_CONTROLLER_AXIS_ value serves directly as an index on the virtual pad.
constexpr int kVirtualAxes = 6, kVirtualButtons = 21;

// Null when either the attach or the open fails. The caller owns the handle, and has to close it
// and detach the device separately.
SDL_Joystick* attachVirtual() {
  int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, kVirtualAxes, kVirtualButtons, 0);
  return dev >= 0 ? SDL_JoystickOpen(dev) : nullptr;
}

// Drains SDL's queue into the controls module, which learns of a pad plugged in or pulled out this
// way. Call it after each such change and before checking the players.
void passEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) controls_event(&e);
}

// The automatic joypad read puts button i in bit 15 - i.
uint16_t autoReadOrder(uint16_t word) {
  uint16_t w = 0;
  // Twelve buttons fill the top of the word: bit 0 becomes 0x8000, bit 11 becomes 0x0010, and the
  // low four bits stay clear.
  for (int i = 0; i < 12; i++)
    if (word >> i & 1) w |= (uint16_t)(1u << (15 - i));
  return w;
}

const char* verdict(bool ok) { return ok ? "OK" : "FAIL"; }

}  // namespace

void padPress(SDL_Joystick* js, int button) {
  // No index equals -1, so that value releases every button. The new state reaches the controller
  // at the next SDL_GameControllerUpdate.
  for (int b = 0; b < kVirtualButtons; b++) SDL_JoystickSetVirtualButton(js, b, b == button);
  for (int a = 0; a < kVirtualAxes; a++) SDL_JoystickSetVirtualAxis(js, a, 0);
}

// The update comes first, as a state set by padPress would otherwise not be seen yet. The result
// is 0 or 1 so that callers can add it to their failure count.
int expectPlayers(const char* what, uint16_t want1, uint16_t want2) {
  SDL_GameControllerUpdate();
  uint16_t p1 = controls_player(0), p2 = controls_player(1);
  bool ok = p1 == want1 && p2 == want2;
  std::printf("%-58s player1=%03x player2=%03x  %s\n", what, p1, p2, verdict(ok));
  return ok ? 0 : 1;
}

// SDL detaches by device index, and indexes shift as pads come and go, so the lasting instance id
// is looked up each time. The loop ends at the match because the list has just changed; an unknown
// id does nothing.
void detachVirtual(SDL_JoystickID id) {
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) {
      SDL_JoystickDetachVirtual(i);
      return;
    }
  }
}

int modeTestControls() {
  // Lets pad input through without window focus.
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
  onlyVirtualPads();
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    std::printf("SDL init failed: %s\n", SDL_GetError());
    return 1;
  }
  // Attached before controls_init, and no event is passed on before the first check, which thus
  // also shows that a pad present at the start is found.
  SDL_Joystick* js1 = attachVirtual();
  if (!js1) {
    std::printf("no virtual joystick: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_JoystickID id1 = SDL_JoystickInstanceID(js1);
  controls_init();
  int fails = 0;

  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  padPress(js1, SDL_CONTROLLER_BUTTON_A);
  fails += expectPlayers("one pad, both automatic: pad -> player 1", 1u << BTN_B, 0);

  // Through a running game: player 2 on the pad, the game reading its joypads.
  controls_choose(1, SRC_PAD, 0);
  Snes* snes = newSnes();
  for (int f = 0; f < 400; f++) runFrame(snes, hookRecomp);
  struct Case {
    const char* text;
    int button;  // -1: the axis below instead
    int axis, value;
    uint16_t want;
  };
  static const Case cases[] = {
      {"pad A (bottom) -> SNES B", SDL_CONTROLLER_BUTTON_A, 0, 0, 1u << BTN_B},
      {"pad B (right) -> SNES A", SDL_CONTROLLER_BUTTON_B, 0, 0, 1u << BTN_A},
      {"pad X (left) -> SNES Y", SDL_CONTROLLER_BUTTON_X, 0, 0, 1u << BTN_Y},
      {"pad Start -> SNES Start", SDL_CONTROLLER_BUTTON_START, 0, 0, 1u << BTN_START},
      {"pad D-pad right -> SNES Right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0, 0, 1u << BTN_RIGHT},
      {"left stick left -> SNES Left", -1, SDL_CONTROLLER_AXIS_LEFTX, -32768, 1u << BTN_LEFT},
  };
  for (const Case& c : cases) {
    padPress(js1, c.button);
    // Must follow padPress, which has just centred all axes.
    if (c.button < 0) SDL_JoystickSetVirtualAxis(js1, c.axis, (Sint16)c.value);
    SDL_GameControllerUpdate();
    uint16_t p1 = controls_player(0), p2 = controls_player(1);
    applyButtons(snes, 1, p1);
    applyButtons(snes, 2, p2);
    runFrame(snes, hookRecomp);
    uint16_t game1 = snes->portAutoRead[0], game2 = snes->portAutoRead[1];
    // Both ends are compared: the word from the controls and what the console's automatic read
    // delivered after one frame. Player 1 must stay at zero in both, so a press leaking to the
    // wrong port fails too.
    bool ok = p2 == c.want && p1 == 0 && game1 == 0 && game2 == autoReadOrder(c.want);
    fails += !ok;
    std::printf("%-32s player2=%03x player1=%03x  game reads port2=%04x port1=%04x  %s\n", c.text, p2, p1, game2, game1,
                verdict(ok));
  }
  snes_free(snes);

  SDL_Joystick* js2 = attachVirtual();
  if (!js2) {
    std::printf("no virtual joystick: %s\n", SDL_GetError());
    controls_closeAll();
    SDL_Quit();
    return 1;
  }
  SDL_JoystickID id2 = SDL_JoystickInstanceID(js2);
  passEvents();
  const char* name1 = controls_padName(0);
  const char* name2 = controls_padName(1);
  std::printf("controllers: 1 = %s, 2 = %s\n", name1 ? name1 : "-", name2 ? name2 : "-");
  if (controls_padCount() != 2) fails++;

  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  padPress(js1, SDL_CONTROLLER_BUTTON_A);
  // Each pad holds a different button, so a player's word tells which pad it came from: B means
  // pad 1, A means pad 2.
  padPress(js2, SDL_CONTROLLER_BUTTON_B);
  const uint16_t B = 1u << BTN_B, A = 1u << BTN_A;
  fails += expectPlayers("two same pads, both automatic: pad 1 -> P1, pad 2 -> P2", B, A);
  controls_choose(0, SRC_PAD, 1);
  fails += expectPlayers("player 1 picks controller 2: P2 (automatic) gets pad 1", A, B);
  controls_choose(1, SRC_PAD, 1);
  fails += expectPlayers("player 2 picks controller 2 too: P1 back on automatic", B, A);
  controls_choose(0, SRC_KEYBOARD, 0);
  fails += expectPlayers("player 1 keyboard only: pad 1 unused", 0, A);
  controls_choose(1, SRC_KEYBOARD, 0);
  fails += expectPlayers("player 2 takes the keyboard: P1 automatic, pad 1", B, 0);

  controls_choose(0, SRC_PAD, 0);
  controls_choose(1, SRC_PAD, 1);
  SDL_GameControllerUpdate();
  uint16_t all = controls_everything();
  fails += all != (B | A);
  std::printf("%-58s everything=%03x          %s\n", "online: both chosen devices drive this PC's player", all,
              verdict(all == (B | A)));

  SDL_JoystickClose(js1);
  detachVirtual(id1);
  passEvents();
  fails += expectPlayers("pad 1 unplugged: P2 keeps controller 2, P1 on the keyboard", 0, A);

  char t1[32], t2[32];
  controls_toText(0, t1, sizeof t1);
  controls_toText(1, t2, sizeof t2);
  // Resetting both choices first makes the comparison below depend on what the text restores. Pad
  // 1 is already unplugged here, so the check also needs player 1's choice of it to outlast the
  // device.
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  controls_fromText(0, t1);
  controls_fromText(1, t2);
  bool same = g_playerInput[0].kind == SRC_PAD && g_playerInput[0].pad == 0 && g_playerInput[1].kind == SRC_PAD &&
              g_playerInput[1].pad == 1;
  fails += !same;
  std::printf("settings text \"%s\" / \"%s\" reads back the same: %s\n", t1, t2, verdict(same));

  SDL_JoystickClose(js2);
  detachVirtual(id2);
  passEvents();
  SDL_GameControllerUpdate();
  // Pad 2 was unplugged with its button still held, so a press that stuck would show here.
  bool idle = controls_padCount() == 0 && controls_player(0) == 0 && controls_player(1) == 0;
  fails += !idle;
  std::printf("all controllers unplugged -> both players idle: %s\n", verdict(idle));

  if (fails)
    std::printf("controls test FAILED (%d)\n", fails);
  else
    std::printf("controls test passed\n");
  controls_closeAll();
  SDL_Quit();
  return fails ? 1 : 0;
}
