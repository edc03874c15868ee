// The end of the user's session on Windows (the user logs off, the system shuts down), heard
// by the game window's own procedure. Where the window system is part of the system, the
// display is never lost.

#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace {

void (*session_save)() = nullptr;
WNDPROC sdl_proc = nullptr;
volatile LONG session_ended = 0;

// SDL hears of a log-off or shut-down only after its window has answered, when the system may
// already end the process: the game window's own procedure saves before it answers. The query
// saves too, since another program may still cancel the end, and the end itself saves what
// changed since.
LRESULT CALLBACK session_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION || (msg == WM_ENDSESSION && wp)) {
    if (msg == WM_ENDSESSION) session_ended = 1;
    if (session_save) session_save();
    // The system may end the process as soon as this returns: the lines so far are written
    // out, and the log carries on in a new pipe should the end be called off.
    platform_windows::log_drain();
  }
  return CallWindowProcW(sdl_proc, w, msg, wp, lp);
}

}  // namespace

void* platform_attach(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
  HWND hwnd = info.info.win.window;
  if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != (LONG_PTR)session_proc)
    sdl_proc = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)session_proc);
  return hwnd;
}

void platform_on_session_end(void (*save)()) { session_save = save; }

int platform_session_ending() { return session_ended; }

void platform_on_display_lost(void (*)()) {}
