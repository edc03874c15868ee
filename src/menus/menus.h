#pragma once
// The menus and dialogs of the game window. On Windows: the menu bar (Multiplayer, Controllers)
// on SDL's window, the host and join dialogs, and their self-test; elsewhere there are none,
// and online play is chosen with --host and --join. The dialogs list the games that discovery
// hears, the Controllers menu shows and sets the players' input choices, and the menu bar is
// put on the window the platform layer attaches to.

union SDL_Event;
struct SDL_Window;

enum {
  MENU_NONE = 0,
  MENU_HOST = 1,
  MENU_JOIN = 2,
  MENU_LEAVE = 3,
  MENU_CONTROLLER = 4,
  MENU_TESTCMD = 5,
};

// The result of a host or join dialog.
struct menu_choice {
  int mode;  // MENU_HOST or MENU_JOIN
  int port;
  int delay;
  char addr[64];
};

// What a join address may hold, in the dialog and wherever the program passes one on: a host
// name, an IPv4 address or a bracketed IPv6 address, each with an optional ":port" - letters,
// digits and ".-_:[]", 1 to 63 characters. A leading '-' would read as an option on the new
// copy's command line.
inline bool menu_is_host_text(const char* s) {
  if (s[0] == '-') return false;
  int n = 0;
  for (; s[n]; n++) {
    char c = s[n];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok || n >= 63) return false;
  }
  return n > 0;
}

// The menu command an event carries (MENU_*); for MENU_CONTROLLER the player and the choice.
int menu_event_command(const SDL_Event* e, int* player, int* choice);
// Attaches to the game window (platform_attach) and puts the menu bar on it, with "Leave" when
// online; the window's handle, null where there is no menu bar.
void* menu_attach(SDL_Window* win, int online);
void menu_show(void* hwnd, int show);
void menu_refresh_controllers(void* hwnd);
// The host (join 0) or join dialog: 1 with the user's choice in out, 0 when cancelled.
int menu_dialog(void* owner, int join, int port, int delay, const char* lasthost, menu_choice* out);
// The hidden play test: prints the window's menu bar and posts the test command, and with a
// player >= 0 that player's Controllers choice.
void menu_post_testcmd(void* hwnd, int player, int choice);
// Runs the host and join dialogs hidden and prints what they show; 0 when they worked.
int menu_selftest(int port, int delay);
