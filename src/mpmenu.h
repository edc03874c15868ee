#pragma once
// The Windows user interface of the game: menu bar, host and join dialogs, message boxes,
// the ROM picker, relaunching, and where standard output goes.

union SDL_Event;
struct SDL_Window;

enum {
  MP_NONE = 0,
  MP_HOST = 1,
  MP_JOIN = 2,
  MP_LEAVE = 3,
  MP_CONTROLLER = 4,
  MP_TESTCMD = 5,
};

// The result of a host or join dialog.
struct mp_choice {
  int mode;  // MP_HOST or MP_JOIN
  int port;
  int delay;
  char addr[64];
};

int mp_event_command(const SDL_Event* e, int* player, int* choice);
void* mp_attach(SDL_Window* win, int online);
void mp_show_menu(void* hwnd, int show);
void mp_refresh_controllers(void* hwnd);
int mp_dialog(void* owner, int join, int port, int delay, const char* lasthost, mp_choice* out);
void mp_message(void* owner, const char* text);
int mp_ask_rom(char* out, int n);
int mp_relaunch(const char* args);
void mp_logfile(const char* path);
void mp_console();
void mp_post_testcmd(void* hwnd, int player, int choice);
int mp_selftest(int port, int delay);
