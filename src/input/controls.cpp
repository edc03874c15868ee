/*
 * Turns the keyboard and the open SDL controllers into a 16-bit button word per player.
 * controls_init and controls_event keep the slot table filled; each read goes through
 * controls_resolve, which works out who has the keyboard and which slot, then merges those devices
 * and drops opposite directions. The resolved result is not stored, so plugging, unplugging or a
 * new choice takes effect at the next read.
 */
#include "input/controls.h"

#include <cstdio>
#include <cstring>

InputSource g_playerInput[2] = {{SRC_AUTO, 0}, {SRC_AUTO, 0}};

namespace {

SDL_GameController* pads[kPadSlots];
bool changed;

struct KeyRow {
  SDL_Scancode key;
  int button;
};
constexpr KeyRow keyMap[] = {
    {SDL_SCANCODE_Z, BTN_B},        {SDL_SCANCODE_X, BTN_A},         {SDL_SCANCODE_A, BTN_Y},
    {SDL_SCANCODE_S, BTN_X},        {SDL_SCANCODE_D, BTN_L},         {SDL_SCANCODE_C, BTN_R},
    {SDL_SCANCODE_RSHIFT, BTN_SELECT}, {SDL_SCANCODE_RETURN, BTN_START}, {SDL_SCANCODE_UP, BTN_UP},
    {SDL_SCANCODE_DOWN, BTN_DOWN},  {SDL_SCANCODE_LEFT, BTN_LEFT},   {SDL_SCANCODE_RIGHT, BTN_RIGHT},
};

struct PadRow {
  SDL_GameControllerButton button;
  int bit;
};
// Face buttons are matched by place, not letter: SDL's A is the bottom button of an Xbox-style
// pad, where a SNES pad has B.
constexpr PadRow padMap[] = {
    {SDL_CONTROLLER_BUTTON_A, BTN_B},
    {SDL_CONTROLLER_BUTTON_B, BTN_A},
    {SDL_CONTROLLER_BUTTON_X, BTN_Y},
    {SDL_CONTROLLER_BUTTON_Y, BTN_X},
    {SDL_CONTROLLER_BUTTON_BACK, BTN_SELECT},
    {SDL_CONTROLLER_BUTTON_START, BTN_START},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, BTN_L},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, BTN_R},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, BTN_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, BTN_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, BTN_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, BTN_RIGHT},
};

constexpr int kStickThreshold = 16000;

SDL_JoystickID padId(int slot) {
  return pads[slot] ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads[slot])) : -1;
}

// SDL also sends an added event for controllers present at start, so one can arrive both from
// controls_init and from controls_event; the instance ID check keeps it from taking two slots.
void addPad(int deviceIndex) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  for (int s = 0; s < kPadSlots; s++)
    if (pads[s] && padId(s) == id) return;
  // The lowest gap is filled and no controller moves, so a slot number in a player's choice stays
  // valid when another leaves. With all eight taken, the newcomer is not opened.
  int slot = 0;
  while (slot < kPadSlots && pads[slot]) slot++;
  if (slot == kPadSlots) return;
  SDL_GameController* gc = SDL_GameControllerOpen(deviceIndex);
  if (!gc) return;
  pads[slot] = gc;
  changed = true;
  const char* name = SDL_GameControllerName(gc);
  std::printf("controller %d connected: %s\n", slot + 1, name ? name : "controller");
}

void removePad(SDL_JoystickID id) {
  for (int s = 0; s < kPadSlots; s++) {
    if (pads[s] && padId(s) == id) {
      std::printf("controller %d disconnected\n", s + 1);
      SDL_GameControllerClose(pads[s]);
      pads[s] = nullptr;
      changed = true;
      return;
    }
  }
}

// The lowest occupied slot other than taken (-1: any), or -1.
int firstFreePad(int taken) {
  for (int s = 0; s < kPadSlots; s++)
    if (pads[s] && s != taken) return s;
  return -1;
}

uint16_t keyboardButtons() { return controls_keyboardMask(SDL_GetKeyboardState(nullptr)); }

uint16_t padButtons(SDL_GameController* gc) {
  uint16_t m = 0;
  for (const PadRow& r : padMap)
    if (SDL_GameControllerGetButton(gc, r.button)) m |= 1u << r.bit;
  int x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
  int y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
  if (x < -kStickThreshold) m |= 1u << BTN_LEFT;
  if (x > kStickThreshold) m |= 1u << BTN_RIGHT;
  if (y < -kStickThreshold) m |= 1u << BTN_UP;
  if (y > kStickThreshold) m |= 1u << BTN_DOWN;
  return m;
}

uint16_t rawPlayer(int player) {
  bool kb;
  int pad;
  controls_resolve(player, &kb, &pad);
  uint16_t m = 0;
  if (kb) m |= keyboardButtons();
  // controls_resolve hands back a chosen slot even when it is empty, hence the check on pads[pad].
  if (pad >= 0 && pad < kPadSlots && pads[pad]) m |= padButtons(pads[pad]);
  return m;
}

}  // namespace

uint16_t controls_keyboardMask(const uint8_t* keys) {
  uint16_t m = 0;
  if (!keys) return 0;
  bool alt = keys[SDL_SCANCODE_LALT] || keys[SDL_SCANCODE_RALT];
  for (const KeyRow& r : keyMap) {
    // Alt+Return switches full screen; it must not press Start as well.
    if (r.button == BTN_START && alt) continue;
    if (keys[r.key]) m |= 1u << r.button;
  }
  return m;
}

uint16_t controls_clean(uint16_t m) {
  constexpr uint16_t lr = (1u << BTN_LEFT) | (1u << BTN_RIGHT);
  constexpr uint16_t ud = (1u << BTN_UP) | (1u << BTN_DOWN);
  // With Left, Right and Up held, 0xD0 becomes 0x10: only the conflicting pair goes.
  if ((m & lr) == lr) m &= ~lr;
  if ((m & ud) == ud) m &= ~ud;
  return m;
}

void controls_init() {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; i++)
    if (SDL_IsGameController(i)) addPad(i);
}

void controls_event(const SDL_Event* e) {
  // The which field means two things: a device index when a controller is added, an instance ID
  // when one is removed.
  if (e->type == SDL_CONTROLLERDEVICEADDED) {
    if (SDL_IsGameController(e->cdevice.which)) addPad(e->cdevice.which);
  } else if (e->type == SDL_CONTROLLERDEVICEREMOVED) {
    removePad(e->cdevice.which);
  }
}

// Reading clears the flag, so one true answer covers every plug and unplug since the last call.
bool controls_takeChanged() {
  bool c = changed;
  changed = false;
  return c;
}

int controls_padCount() {
  int n = 0;
  for (SDL_GameController* p : pads) n += p != nullptr;
  return n;
}

const char* controls_padName(int slot) {
  if (slot < 0 || slot >= kPadSlots || !pads[slot]) return nullptr;
  const char* name = SDL_GameControllerName(pads[slot]);
  return name ? name : "controller";
}

// Player one is settled first. With both on automatic and controllers in slots 0 and 1, player one
// has the keyboard and slot 0, player two slot 1. Player two on automatic gets a controller only,
// never the keyboard. Either output pointer may be null.
void controls_resolve(int player, bool* keyboard, int* pad) {
  const InputSource& a = g_playerInput[0];
  const InputSource& b = g_playerInput[1];
  bool kb1 = false, kb2 = false;
  int pad1 = -1, pad2 = -1;
  switch (a.kind) {
    case SRC_KEYBOARD: kb1 = true; break;
    case SRC_PAD: pad1 = a.pad; break;
    default:
      kb1 = b.kind != SRC_KEYBOARD;
      pad1 = firstFreePad(b.kind == SRC_PAD ? b.pad : -1);
      break;
  }
  switch (b.kind) {
    case SRC_KEYBOARD: kb2 = true; break;
    case SRC_PAD: pad2 = b.pad; break;
    default: pad2 = firstFreePad(pad1); break;
  }
  // A chosen controller that is not connected would leave its player without any input: the
  // keyboard plays for that player meanwhile, unless the other player has it. The controller
  // takes over again as soon as it is plugged in.
  if (a.kind == SRC_PAD && !pads[a.pad] && !kb2) kb1 = true;
  // Order matters: if both chosen controllers are missing, kb1 is already set, so player one has
  // the keyboard and player two nothing.
  if (b.kind == SRC_PAD && !pads[b.pad] && !kb1) kb2 = true;
  bool second = player & 1;
  if (keyboard) *keyboard = second ? kb2 : kb1;
  if (pad) *pad = second ? pad2 : pad1;
}

void controls_choose(int player, InputKind kind, int pad) {
  if (player != 0 && player != 1) return;
  // Stored slots must stay within 0-7, as controls_resolve and controls_absenceNews index pads
  // with them directly.
  if (kind == SRC_PAD && (pad < 0 || pad >= kPadSlots)) return;
  InputSource& me = g_playerInput[player];
  InputSource& other = g_playerInput[player ^ 1];
  me.kind = kind;
  me.pad = kind == SRC_PAD ? pad : 0;
  bool clash = (kind == SRC_PAD && other.kind == SRC_PAD && other.pad == pad) ||
               (kind == SRC_KEYBOARD && other.kind == SRC_KEYBOARD);
  // The newest choice wins: if player two takes the controller player one had chosen, player one
  // falls back to automatic, which then passes over that slot.
  if (clash) other = {SRC_AUTO, 0};
}

void controls_toText(int player, char* out, size_t n) {
  const InputSource& s = g_playerInput[player & 1];
  if (s.kind == SRC_KEYBOARD)
    std::snprintf(out, n, "keyboard");
  else if (s.kind == SRC_PAD)
    std::snprintf(out, n, "controller %d", s.pad + 1);
  else
    std::snprintf(out, n, "auto");
}

// Reads back what controls_toText writes: "controller 3" becomes slot 2. Only the start is
// compared, so text after the word, such as a line ending, is ignored.
bool controls_fromText(int player, const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  if (!std::strncmp(text, "keyboard", 8)) {
    controls_choose(player, SRC_KEYBOARD, 0);
  } else if (!std::strncmp(text, "controller", 10)) {
    const char* p = text + 10;
    while (*p == ' ' || *p == '\t') p++;
    // One digit 1-8, not the start of a longer number.
    if (!(*p >= '1' && *p <= '8' && !(p[1] >= '0' && p[1] <= '9'))) return false;
    controls_choose(player, SRC_PAD, *p - '1');
  } else if (!std::strncmp(text, "auto", 4)) {
    controls_choose(player, SRC_AUTO, 0);
  } else {
    return false;
  }
  return true;
}

// Compares the player's state with the one last reported, so a change is told once however often
// this is called; a controller already missing at the first call counts as news. The returned line
// is static, and a later call for either player may overwrite it.
const char* controls_absenceNews(int player) {
  static int told[2];  // 0: nothing to tell, 1: the keyboard stands in, 2: the player has no input
  static char line[160];
  player &= 1;
  const InputSource& s = g_playerInput[player];
  bool kb;
  controls_resolve(player, &kb, nullptr);
  int now = s.kind == SRC_PAD && !pads[s.pad] ? (kb ? 1 : 2) : 0;
  if (now == told[player]) return "";
  told[player] = now;
  int slot = s.kind == SRC_PAD ? s.pad + 1 : 0;
  if (now == 1)
    std::snprintf(line, sizeof line, "player %d: controller %d is not connected, so the keyboard plays for player %d until it is",
                  player + 1, slot, player + 1);
  else if (now == 2)
    std::snprintf(line, sizeof line, "player %d: controller %d is not connected, and the keyboard plays for player %d",
                  player + 1, slot, 2 - player);
  else if (slot && pads[s.pad])
    std::snprintf(line, sizeof line, "player %d: controller %d plays for player %d again", player + 1, slot, player + 1);
  else
    line[0] = 0;  // another choice was made: it speaks for itself
  return line;
}

uint16_t controls_player(int player) { return controls_clean(rawPlayer(player & 1)); }

// Both words are merged before cleaning, so Left from one player and Right from the other cancel
// out.
uint16_t controls_everything() { return controls_clean(rawPlayer(0) | rawPlayer(1)); }

void controls_closeAll() {
  for (SDL_GameController*& p : pads) {
    if (p) SDL_GameControllerClose(p);
    // Emptying the slot keeps later reads and a second call from touching a closed controller.
    p = nullptr;
  }
}
