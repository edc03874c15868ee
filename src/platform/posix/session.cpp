// The end of the user's session on Linux (the terminal closed: SIGHUP), and the loss of the X
// display, met inside Xlib.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

volatile sig_atomic_t g_hangUp = 0;

void onHangUp(int) { g_hangUp = 1; }

}  // namespace

void platform_on_session_end(void (*)()) {
  struct sigaction sa{};
  sa.sa_handler = onHangUp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  // Output that led to the closed terminal through a pipe must not end the program before it
  // has saved: a write there fails instead.
  signal(SIGPIPE, SIG_IGN);
}

int platform_session_ending() { return g_hangUp; }

// A signal tells of the end here: the window needs no hook.
void* platform_attach(SDL_Window*) { return nullptr; }

namespace {

void (*g_displayLost)() = nullptr;
pid_t g_displayPid = 0;

// Xlib's handler of a fatal I/O error. Xlib calls exit() when it returns, and exit() would run
// the libraries' exit handlers on a dead connection: it never returns. SDL shows a message box
// from a child process of its own, which inherits the handler: there the loss is the box's
// alone, and the game itself meets it at its next call.
int onDisplayLost(void* /* Display* */) {
  if (g_displayLost && getpid() == g_displayPid) g_displayLost();
  _exit(1);
}

}  // namespace

// Xlib's handler is one for the whole process. SDL loads Xlib when it drives an X display (or
// is linked with it), so the handler is set in the copy SDL uses, found by its name; under
// another window system nothing is loaded and nothing is set. Xlib's default handler prints
// the error and calls exit(), which lets the process hang or lose the progress.
void platform_on_display_lost(void (*lost)()) {
  g_displayLost = lost;
  g_displayPid = getpid();
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib) return;
  using Handler = int (*)(void*);
  if (auto set = (Handler(*)(Handler))dlsym(xlib, "XSetIOErrorHandler")) set(onDisplayLost);
  dlclose(xlib);  // only the reference taken here: SDL's stays
}

