// Online play and the Windows menus, inert: a build without them plays offline. There are no
// menus or dialogs, message boxes become printed lines, no ROM is picked, and standard output
// goes to the log file or the parent's console through the C runtime alone.

#include <cstdio>

#include "lan.h"
#include "mpmenu.h"
#include "netplay.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

uint32_t net_rom_crc = 0;
bool net_loopback_only = false;
int lan_loopback_only = 0;

namespace {

// True when standard output already leads to a file, a pipe or a console.
bool stdoutValid() {
#ifdef _WIN32
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD type = GetFileType(h);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
#else
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return isatty(STDOUT_FILENO) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
#endif
}

}  // namespace

bool net_startup() {
  std::printf("online: online play is not part of this build\n");
  return false;
}

bool net_host_listen(Net* n, int port, int delay) {
  *n = Net{};
  n->listen_sock = n->sock = -1;
  n->is_host = true;
  n->port = port;
  n->delay = delay;
  std::printf("online: cannot listen on port %d (error %d)\n", port, 0);
  return false;
}

bool net_host_poll(Net*, Snes*) { return false; }

bool net_join(Net* n, const char* address, Snes*, int) {
  *n = Net{};
  n->listen_sock = n->sock = -1;
  std::printf("online: cannot join %s: online play is not part of this build\n", address);
  return false;
}

bool net_next_frame(Net*, uint16_t, uint16_t*, uint16_t*) { return false; }
void net_after_frame(Net*, Snes*) {}
void net_close(Net* n) { n->state = NET_OFF; }

int lan_best_address(char* out, int n, int* is_radmin) {
  if (out && n > 0) std::snprintf(out, n, "127.0.0.1");
  if (is_radmin) *is_radmin = 0;
  return 0;
}

int lan_listen() { return -1; }
int lan_poll(lan_game*, int) { return 0; }

int mp_event_command(const SDL_Event*, int*, int*) { return MP_NONE; }
void* mp_attach(SDL_Window*, int) { return nullptr; }
void mp_show_menu(void*, int) {}
void mp_refresh_controllers(void*) {}
int mp_dialog(void*, int, int, int, const char*, mp_choice*) { return 0; }

void mp_message(void*, const char* text) { std::printf("Veltrane - online play: %s\n", text); }

int mp_ask_rom(char*, int) {
  std::printf("Veltrane needs your own game ROM: start it with --rom PATH or --import PATH\n");
  return 0;
}

int mp_relaunch(const char* args) {
  std::printf("restart the game with: %s\n", args);
  return 0;
}

void mp_logfile(const char* path) {
  if (stdoutValid()) return;
  if (std::freopen(path, "w", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void mp_console() {
#ifdef _WIN32
  if (stdoutValid()) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
#endif
}

void mp_post_testcmd(void*, int, int) { std::printf("window: menu bar MISSING, client area 0x0\n"); }

int mp_selftest(int, int) {
  std::printf("menus are not part of this build\n");
  return 1;
}
