#pragma once
// The menus and dialogs of the game window. On Windows: the menu bar (Multiplayer, Controllers)
// on SDL's window, the host and join dialogs, and their self-test; elsewhere there are none,
// and online play is chosen with --host and --join. The dialogs list the games that discovery
// hears, the Controllers menu shows and sets the players' input choices, and the menu bar is
// put on the window the platform layer attaches to. A choice made in a dialog becomes the
// new copy's options and the settings' values here too.

#include <cstddef>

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

// Turns a dialog choice into relaunch arguments and saves the settings; false (nothing
// changed) when a join address is not a host name or address with an optional port.
bool menu_takeChoice(const menu_choice* mc, char* args, size_t n);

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
