// Player assignment with SDL virtual game controllers, and the keyboard map.

#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "input/controls.h"

namespace {

// Masks in the form controls_player and controls_keyboardMask return: bit n stands for the button
// whose BTN_ index is n, so held buttons combine with |. They name the game's buttons, not SDL's:
// SDL's A gives B.
constexpr uint16_t B = 1u << BTN_B, A = 1u << BTN_A, Y = 1u << BTN_Y, START = 1u << BTN_START,
                   LEFT = 1u << BTN_LEFT, RIGHT = 1u << BTN_RIGHT, UP = 1u << BTN_UP, DOWN = 1u << BTN_DOWN;

// SDL starts once for the suite, while controllers are attached and removed by each test. The
// players' choices and the open controllers live in the controls module, outside the fixture, so
// SetUp and TearDown have to bring them back to a known state.
class Pads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only virtual controllers exist, whatever is plugged into the machine.
    for (const char* h : {"SDL_JOYSTICK_HIDAPI", "SDL_JOYSTICK_RAWINPUT", "SDL_XINPUT_ENABLED",
                          "SDL_DIRECTINPUT_ENABLED", "SDL_JOYSTICK_WGI"})
      SDL_SetHint(h, "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    // The last argument replaces a value already in the environment, so a device path set in the
    // shell does not reach SDL.
    SDL_setenv("SDL_JOYSTICK_DEVICE", "/nonexistent", 1);
    // The result is only stored here; SetUp turns a failure into a skip of each test, as a machine
    // may offer no controller support.
    ok = SDL_Init(SDL_INIT_GAMECONTROLLER) == 0;
  }
  static void TearDownTestSuite() {
    // Must come before SDL_Quit, which ends the subsystem that the open controllers belong to.
    controls_closeAll();
    SDL_Quit();
  }
  static inline bool ok;

  // The test's own handle for each virtual controller, null while it is not attached. TearDown
  // removes whatever a test left here.
  SDL_Joystick* js[4] = {};

  void SetUp() override {
    if (!ok) GTEST_SKIP() << "SDL game controllers unavailable: " << SDL_GetError();
    controls_choose(0, SRC_AUTO, 0);
    controls_choose(1, SRC_AUTO, 0);
  }
  // The instance ID is read before the handle is closed, then used to find the device again,
  // because device indexes shift as controllers come and go.
  void TearDown() override {
    for (SDL_Joystick*& j : js) {
      if (!j) continue;
      SDL_JoystickID id = SDL_JoystickInstanceID(j);
      SDL_JoystickClose(j);
      for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
      j = nullptr;
    }
    // Passes on the removals while the module still has its controllers open; the two calls after
    // it drop what remains and clear the changed flag, so the next test starts without old news.
    pump();
    controls_closeAll();
    controls_takeChanged();
  }
  // Attaches virtual controller k and passes the attach event on.
  void attach(int k) {
    // 6 axes and 21 buttons are SDL2's full set for a game controller, so press and axis can use
    // the SDL_CONTROLLER_ values as plain indexes. There are 0 hats: the D-pad comes as buttons.
    int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    ASSERT_GE(dev, 0) << SDL_GetError();
    js[k] = SDL_JoystickOpen(dev);
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_NE(js[k], nullptr);
    pump();
  }
  void detach(int k) {
    SDL_JoystickID id = SDL_JoystickInstanceID(js[k]);
    SDL_JoystickClose(js[k]);
    js[k] = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    pump();
  }
  // Values set on a virtual controller take effect only at an SDL update, so each helper ends
  // here. The update also queues the events through which the controls module learns of
  // controllers that come and go.
  static void pump() {
    SDL_GameControllerUpdate();
    SDL_Event e;
    while (SDL_PollEvent(&e)) controls_event(&e);
  }
  // Controller k holds exactly this button (or none), all axes centred.
  void press(int k, int button) {
    // Writing every button releases the one from the previous call; -1 matches none and so
    // releases all.
    for (int b = 0; b < 21; b++) SDL_JoystickSetVirtualButton(js[k], b, b == button);
    // Because the axes are centred here, a test that combines a button with the stick has to call
    // press first and axis second.
    for (int a = 0; a < 6; a++) SDL_JoystickSetVirtualAxis(js[k], a, 0);
    pump();
  }
  void axis(int k, int a, int value) {
    SDL_JoystickSetVirtualAxis(js[k], a, (Sint16)value);
    pump();
  }
};

TEST_F(Pads, OnePadBothAutomatic) {
  attach(0);
  EXPECT_EQ(controls_padCount(), 1);
  EXPECT_TRUE(controls_takeChanged());
  // Reading the flag clears it, so one attach is reported once.
  EXPECT_FALSE(controls_takeChanged());
  // controls_init finds the controller already open: the same device is never opened twice.
  controls_init();
  EXPECT_EQ(controls_padCount(), 1);
  EXPECT_FALSE(controls_takeChanged());
  EXPECT_NE(controls_padName(0), nullptr);
  EXPECT_EQ(controls_padName(1), nullptr);
  // Slots run from 0 to 7; -1 and 8 lie just outside each end and must give null.
  EXPECT_EQ(controls_padName(-1), nullptr);
  EXPECT_EQ(controls_padName(8), nullptr);

  press(0, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(controls_player(0), B);
  EXPECT_EQ(controls_player(1), 0);
  bool kb;
  int pad;
  // With one controller and both players automatic, player 1 gets the keyboard and the controller,
  // and player 2 gets neither, shown as pad -1.
  controls_resolve(0, &kb, &pad);
  EXPECT_TRUE(kb);
  EXPECT_EQ(pad, 0);
  controls_resolve(1, &kb, &pad);
  EXPECT_FALSE(kb);
  EXPECT_EQ(pad, -1);
}

TEST_F(Pads, ButtonAndStickMap) {
  attach(0);
  controls_choose(1, SRC_PAD, 0);
  struct {
    int button;
    uint16_t want;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, B},
      {SDL_CONTROLLER_BUTTON_B, A},
      {SDL_CONTROLLER_BUTTON_X, Y},
      {SDL_CONTROLLER_BUTTON_Y, 1u << BTN_X},
      {SDL_CONTROLLER_BUTTON_BACK, 1u << BTN_SELECT},
      {SDL_CONTROLLER_BUTTON_START, START},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1u << BTN_L},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1u << BTN_R},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, UP},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, LEFT},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, RIGHT},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0},
  };
  // Player 2 chose the only controller, so the automatic player 1 must read 0 for every button,
  // not a copy of it.
  for (auto& c : buttons) {
    press(0, c.button);
    EXPECT_EQ(controls_player(1), c.want) << c.button;
    EXPECT_EQ(controls_player(0), 0) << c.button;
  }
  // The stick counts only beyond 16000: 16001 is RIGHT and 16000 is nothing. Negative Y is up, and
  // the right stick is not mapped.
  struct {
    int axis, value;
    uint16_t want;
  } sticks[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, -16001, LEFT}, {SDL_CONTROLLER_AXIS_LEFTX, -16000, 0},
      {SDL_CONTROLLER_AXIS_LEFTX, 16001, RIGHT}, {SDL_CONTROLLER_AXIS_LEFTX, 16000, 0},
      {SDL_CONTROLLER_AXIS_LEFTY, -32768, UP},   {SDL_CONTROLLER_AXIS_LEFTY, 32767, DOWN},
      {SDL_CONTROLLER_AXIS_RIGHTX, -32768, 0},
  };
  for (auto& c : sticks) {
    press(0, -1);
    axis(0, c.axis, c.value);
    EXPECT_EQ(controls_player(1), c.want) << c.axis << " " << c.value;
  }
  // The stick adds to the D-pad; opposite directions cancel.
  press(0, SDL_CONTROLLER_BUTTON_DPAD_UP);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, -20000);
  EXPECT_EQ(controls_player(1), UP | LEFT);
  // LEFT from the stick and RIGHT from the D-pad meet in one mask, and both drop out, leaving 0.
  press(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  axis(0, SDL_CONTROLLER_AXIS_LEFTX, -20000);
  EXPECT_EQ(controls_player(1), 0);
}

TEST_F(Pads, TwoPadsChoices) {
  attach(0);
  attach(1);
  ASSERT_EQ(controls_padCount(), 2);
  // A different button on each controller makes the mask tell which one a player got: B means the
  // first, A the second.
  press(0, SDL_CONTROLLER_BUTTON_A);  // gives B
  press(1, SDL_CONTROLLER_BUTTON_B);  // gives A
  // The steps build on each other: each starts from the choices the one before left. In the third,
  // player 2 takes the controller player 1 had chosen, so player 1 falls back to automatic and
  // gets the free first one, B. Player -1 makes no choice.
  struct Step {
    const char* what;
    int player;
    InputKind kind;
    int pad;
    uint16_t want1, want2;
  } steps[] = {
      {"two same pads, both automatic: pad 1 -> P1, pad 2 -> P2", -1, SRC_AUTO, 0, B, A},
      {"player 1 picks controller 2: P2 (automatic) gets pad 1", 0, SRC_PAD, 1, A, B},
      {"player 2 picks controller 2 too: P1 back on automatic", 1, SRC_PAD, 1, B, A},
      {"player 1 keyboard only: pad 1 unused", 0, SRC_KEYBOARD, 0, 0, A},
      {"player 2 takes the keyboard: P1 automatic, pad 1", 1, SRC_KEYBOARD, 0, B, 0},
      {"a slot outside 0-7 changes nothing", 0, SRC_PAD, 8, B, 0},
      {"a player outside 0-1 changes nothing", 2, SRC_PAD, 1, B, 0},
  };
  for (const Step& s : steps) {
    if (s.player >= 0) controls_choose(s.player, s.kind, s.pad);
    EXPECT_EQ(controls_player(0), s.want1) << s.what;
    EXPECT_EQ(controls_player(1), s.want2) << s.what;
  }
  bool kb;
  controls_resolve(0, &kb, nullptr);
  EXPECT_FALSE(kb);  // player 2 has the keyboard

  controls_choose(0, SRC_PAD, 0);
  controls_choose(1, SRC_PAD, 1);
  EXPECT_EQ(controls_everything(), B | A);
  EXPECT_EQ(controls_player(-1), A);  // a negative player is player 2, never out of bounds
  EXPECT_EQ(controls_player(3), A);

  // Unplugging pad 1: player 2 keeps controller 2, player 1 has none.
  detach(0);
  // Slots do not close up: the second controller stays in slot 1 when slot 0 empties, or player 2
  // would lose it.
  EXPECT_EQ(controls_padCount(), 1);
  EXPECT_TRUE(controls_takeChanged());
  EXPECT_EQ(controls_player(0), 0);
  EXPECT_EQ(controls_player(1), A);
  // The choice outlives the unplugging, so the controller can serve player 1 again once it is
  // back.
  EXPECT_EQ(g_playerInput[0].kind, SRC_PAD);

  // Settings text round trip.
  char t1[32], t2[32];
  // The text counts controllers from 1, the pad field from 0: pad 0 is written as "controller 1"
  // and must read back as 0.
  controls_toText(0, t1, sizeof t1);
  controls_toText(1, t2, sizeof t2);
  EXPECT_STREQ(t1, "controller 1");
  EXPECT_STREQ(t2, "controller 2");
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  controls_fromText(0, t1);
  controls_fromText(1, t2);
  EXPECT_EQ(g_playerInput[0].kind, SRC_PAD);
  EXPECT_EQ(g_playerInput[0].pad, 0);
  EXPECT_EQ(g_playerInput[1].pad, 1);

  detach(1);
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
  EXPECT_EQ(controls_padCount(), 0);
  EXPECT_EQ(controls_player(0) | controls_player(1), 0);
}

// A chosen controller that is not connected: the keyboard plays for that player meanwhile,
// unless the other player has it, and the player is told once of each change.
TEST_F(Pads, AbsentChosenControllerFallsBackToTheKeyboard) {
  // Puts both results in one string: "keyboard 0" is the keyboard with slot 0 chosen, "- -1" is no
  // device at all. The chosen slot is reported even while nothing is connected there.
  auto devices = [](int player) {
    bool kb;
    int pad;
    controls_resolve(player, &kb, &pad);
    return std::string(kb ? "keyboard" : "-") + " " + std::to_string(pad);
  };
  controls_absenceNews(0);  // whatever an earlier test left to tell
  controls_absenceNews(1);
  controls_choose(0, SRC_PAD, 0);
  EXPECT_EQ(devices(0), "keyboard 0");
  EXPECT_EQ(devices(1), "- -1");
  EXPECT_STREQ(controls_absenceNews(0),
               "player 1: controller 1 is not connected, so the keyboard plays for player 1 until it is");
  EXPECT_STREQ(controls_absenceNews(0), "");
  EXPECT_STREQ(controls_absenceNews(1), "");

  // Plugged in, the controller takes over from the keyboard.
  attach(0);
  press(0, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(devices(0), "- 0");
  EXPECT_EQ(controls_player(0), B);
  EXPECT_STREQ(controls_absenceNews(0), "player 1: controller 1 plays for player 1 again");
  EXPECT_STREQ(controls_absenceNews(0), "");
  detach(0);
  EXPECT_EQ(devices(0), "keyboard 0");
  EXPECT_NE(std::string(controls_absenceNews(0)).find("is not connected, so the keyboard plays"), std::string::npos);

  // Never both players on the keyboard: whoever has it keeps it.
  const struct {
    InputKind kind1;
    int pad1;
    InputKind kind2;
    int pad2;
    const char *want1, *want2;
  } cases[] = {
      {SRC_PAD, 0, SRC_KEYBOARD, 0, "- 0", "keyboard -1"},
      {SRC_AUTO, 0, SRC_PAD, 1, "keyboard -1", "- 1"},
      {SRC_KEYBOARD, 0, SRC_PAD, 1, "keyboard -1", "- 1"},
      {SRC_PAD, 0, SRC_PAD, 1, "keyboard 0", "- 1"},
      {SRC_PAD, 2, SRC_AUTO, 0, "keyboard 2", "- -1"},
  };
  for (const auto& c : cases) {
    controls_choose(0, c.kind1, c.pad1);
    controls_choose(1, c.kind2, c.pad2);
    EXPECT_EQ(devices(0), c.want1) << c.want1 << " / " << c.want2;
    EXPECT_EQ(devices(1), c.want2) << c.want1 << " / " << c.want2;
  }
  controls_choose(0, SRC_KEYBOARD, 0);
  controls_choose(1, SRC_PAD, 1);
  // Read and dropped, so that the next check concerns player 2's news alone.
  controls_absenceNews(0);
  EXPECT_STREQ(controls_absenceNews(1), "player 2: controller 2 is not connected, and the keyboard plays for player 1");
  // Choosing something else needs no word.
  controls_choose(1, SRC_AUTO, 0);
  EXPECT_STREQ(controls_absenceNews(1), "");
}

TEST_F(Pads, PlayerOneOnAPadLeavesTheOtherToPlayerTwo) {
  attach(0);
  attach(1);
  press(0, SDL_CONTROLLER_BUTTON_A);
  press(1, SDL_CONTROLLER_BUTTON_B);
  controls_choose(0, SRC_PAD, 0);
  EXPECT_EQ(controls_player(1), A);
  // Player 2 on a pad: an automatic player 1 takes the lowest other one.
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_PAD, 0);
  EXPECT_EQ(controls_player(0), A);
  EXPECT_EQ(controls_player(1), B);
}

// The mask is worked out from the key array passed in, so this needs neither SDL_Init nor the
// fixture and runs even where controllers are unavailable.
TEST(Keyboard, MapAltAndClean) {
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  struct {
    SDL_Scancode key;
    uint16_t want;
  } map[] = {
      {SDL_SCANCODE_Z, B},          {SDL_SCANCODE_X, A},          {SDL_SCANCODE_A, Y},
      {SDL_SCANCODE_S, 1u << BTN_X}, {SDL_SCANCODE_D, 1u << BTN_L}, {SDL_SCANCODE_C, 1u << BTN_R},
      {SDL_SCANCODE_RSHIFT, 1u << BTN_SELECT}, {SDL_SCANCODE_RETURN, START}, {SDL_SCANCODE_UP, UP},
      {SDL_SCANCODE_DOWN, DOWN},    {SDL_SCANCODE_LEFT, LEFT},    {SDL_SCANCODE_RIGHT, RIGHT},
      {SDL_SCANCODE_LSHIFT, 0},     {SDL_SCANCODE_Q, 0},
  };
  for (auto& c : map) {
    keys[c.key] = 1;
    EXPECT_EQ(controls_keyboardMask(keys), c.want) << c.key;
    keys[c.key] = 0;
  }
  // Alt must suppress Return alone: Z is held as well, and its B has to survive.
  keys[SDL_SCANCODE_RETURN] = 1;
  keys[SDL_SCANCODE_Z] = 1;
  keys[SDL_SCANCODE_RALT] = 1;
  EXPECT_EQ(controls_keyboardMask(keys), B);  // Alt+Return is the full-screen key
  keys[SDL_SCANCODE_RALT] = 0;
  keys[SDL_SCANCODE_LALT] = 1;
  EXPECT_EQ(controls_keyboardMask(keys), B);

  EXPECT_EQ(controls_clean(LEFT | RIGHT | B), B);
  // Each pair of opposites cancels by itself: UP and DOWN go, LEFT stays.
  EXPECT_EQ(controls_clean(UP | DOWN | LEFT), LEFT);
  EXPECT_EQ(controls_clean(UP | DOWN | LEFT | RIGHT), 0);
  EXPECT_EQ(controls_clean(UP | RIGHT), UP | RIGHT);
}

TEST(ChoiceText, Parse) {
  struct {
    int player;
    const char* text;
    InputKind kind;
    int pad;
  } cases[] = {
      {0, "  keyboard   ; comment", SRC_KEYBOARD, 0},
      {0, "\tcontroller 3", SRC_PAD, 2},
      {0, "controller8", SRC_PAD, 7},
      {0, "controller 0", SRC_AUTO, 0},
      {0, "controller 9", SRC_AUTO, 0},
      {0, "controller", SRC_AUTO, 0},
      {0, "joystick", SRC_AUTO, 0},
      {1, "keyboard", SRC_KEYBOARD, 0},
      {1, "auto   ", SRC_AUTO, 0},
      {5, "keyboard", SRC_AUTO, 0},
  };
  // Both players start on automatic, so a text that is refused, such as "controller 9", shows as
  // SRC_AUTO with pad 0.
  for (auto& c : cases) {
    controls_choose(0, SRC_AUTO, 0);
    controls_choose(1, SRC_AUTO, 0);
    controls_fromText(c.player, c.text);
    // Player 5 does not exist; player 1's entry is checked instead, to show that the text did not
    // land there.
    int p = c.player == 1 ? 1 : 0;
    EXPECT_EQ(g_playerInput[p].kind, c.kind) << c.text;
    EXPECT_EQ(g_playerInput[p].pad, c.pad) << c.text;
  }
  // Keyboard for one player takes it from the other.
  controls_fromText(0, "keyboard");
  controls_fromText(1, "keyboard");
  EXPECT_EQ(g_playerInput[0].kind, SRC_AUTO);
  EXPECT_EQ(g_playerInput[1].kind, SRC_KEYBOARD);
  // Room for 7 characters and the closing zero, so "controller 7" is cut to "control".
  char t[8];
  controls_choose(0, SRC_PAD, 6);
  controls_toText(0, t, sizeof t);
  EXPECT_STREQ(t, "control");  // bounded by the buffer
  // Player -1 is taken as player 2, who still has the keyboard from above.
  controls_toText(-1, t, sizeof t);
  EXPECT_STREQ(t, "keyboar");
  // No fixture resets the choices after this test, so it does so itself.
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
}

}  // namespace
