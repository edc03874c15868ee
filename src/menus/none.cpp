// The menus where the system has none (Linux): no menu bar and no dialogs; online play is
// chosen with --host and --join.

#include <cstdio>

#include "menus/menus.h"
#include "platform/platform.h"

int menu_event_command(const SDL_Event*, int*, int*) { return MENU_NONE; }
void* menu_attach(SDL_Window* win, int) { return platform_attach(win); }
void menu_show(void*, int) {}
void menu_refresh_controllers(void*) {}

int menu_dialog(void*, int, int, int, const char*, menu_choice*) {
  std::printf("online: this build has no host and join dialogs; start it with --host PORT or --join ADDRESS\n");
  return 0;
}

void menu_post_testcmd(void*, int, int) { std::printf("window: menu bar MISSING, client area 0x0\n"); }

int menu_selftest(int, int) {
  std::printf("this build has no menus or dialogs to test\n");
  return 1;
}

