// Message boxes on Linux: SDL's box, its text wrapped to the display in the font the box will
// draw it with. There is no ROM picker: the image search tells the user how to give the image.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace {

// SDL's box on X11 runs in a child process that SDL forks and then waits for. A fork carries
// everything this process holds: the lock of the game folder and the connection to the X
// server, whose windows the server keeps while any process holds it. Were this copy killed
// with the box open, the child would live on, keep the folder locked against the next start,
// and keep the dead copy's game window on the screen. So the child of a box lets go of the
// lock at once and is ended by the system when the thread that forked it ends, however it
// ends. Only forks made by a thread while it opens a box are touched.
thread_local bool t_inBox = false;
pid_t g_boxParent = 0;  // this process, set once before any box's fork

// A SIGTERM while a box is open (the system shuts down, the user's session ends, a user ends
// the game) must not wait for a click that may never come, and SDL waits for the box's child
// with no end. So while a box is open the SIGTERM has a handler of its own, which ends the
// child; once the box is closed, the signal is raised again for the handler the program had
// (SDL's, which ends play as a SIGTERM does in play: the loop's end saves). SDL does not give
// the child's process id: the child writes it into a pipe, read as the fork returns.
std::atomic<pid_t> g_boxChild{0};     // the open box's process, 0 while none is known
std::atomic<bool> g_termInBox{false};  // a SIGTERM came while this box was open
bool g_endAsked = false;              // one came while an earlier box was open: no box opens any more
int g_childId[2] = {-1, -1};          // the pipe the box's child writes its id into

void onTermInBox(int) {
  g_termInBox = true;
  if (pid_t child = g_boxChild.load()) kill(child, SIGKILL);
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void boxChild() {
  if (!t_inBox) return;
  platform_posix::folder_lock_forget();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Ended before the call above took effect: nobody waits for this box any more.
  if (getppid() != g_boxParent) _exit(1);
  pid_t self = getpid();
  if (g_childId[1] >= 0 && write(g_childId[1], &self, sizeof self) != (ssize_t)sizeof self) _exit(1);
  closeFd(&g_childId[0]);
  closeFd(&g_childId[1]);
}

// In this process as the box's fork returns: the child's id, which comes at once (or the end
// of the pipe, when no child was made). A SIGTERM that came before it was known ends it now.
void boxForked() {
  if (!t_inBox || g_childId[0] < 0) return;
  closeFd(&g_childId[1]);
  pid_t child = 0;
  ssize_t got;
  do got = read(g_childId[0], &child, sizeof child);
  while (got < 0 && errno == EINTR);
  if (got != (ssize_t)sizeof child) return;
  g_boxChild = child;
  if (g_termInBox) kill(child, SIGKILL);
}

// SDL's box on X11 draws each line of its text as it is, in a font of its own choosing, and
// grows as wide as the widest line: a long path makes it wider than the screen and cuts its
// end off. The text is wrapped first, measured in the font the box will use (the same font
// request, in the user's locale, as the box makes it), to the usable width of the narrowest
// display less the box's margins. Where nothing can be measured (no X display), the text
// stays as it is.
struct BoxFont {
  void* xlib = nullptr;
  void* display = nullptr;
  void* fontSet = nullptr;  // the box's font where the locale has one, else the Latin-1 font
  void* font = nullptr;
  int (*utf8Width)(void*, const char*, int) = nullptr;
  int (*latin1Width)(void*, const char*, int) = nullptr;
};

constexpr char kBoxFontSet[] = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";
constexpr char kBoxFontLatin1[] = "-*-*-medium-r-normal--0-120-*-*-p-0-iso8859-1";
// The box's own margins around its text and the window manager's frame: what the text leaves
// of the display's usable width. A box across the whole of a wide screen is hard to read: its
// lines stop at kBoxMaxLine pixels.
constexpr int kBoxMargins = 120;
constexpr int kBoxMaxLine = 900;

bool openBoxFont(BoxFont* f) {
  f->xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!f->xlib) return false;
  auto sym = [f](const char* name) { return dlsym(f->xlib, name); };
  auto openDisplay = (void* (*)(const char*))sym("XOpenDisplay");
  auto createSet = (void* (*)(void*, const char*, char***, int*, char**))sym("XCreateFontSet");
  auto freeList = (void (*)(char**))sym("XFreeStringList");
  auto loadFont = (void* (*)(void*, const char*))sym("XLoadQueryFont");
  f->utf8Width = (int (*)(void*, const char*, int))sym("Xutf8TextEscapement");
  f->latin1Width = (int (*)(void*, const char*, int))sym("XTextWidth");
  if (!openDisplay || !createSet || !freeList || !loadFont || !f->utf8Width || !f->latin1Width) return false;
  f->display = openDisplay(nullptr);
  if (!f->display) return false;
  std::string locale = setlocale(LC_ALL, nullptr) ? setlocale(LC_ALL, nullptr) : "C";
  setlocale(LC_ALL, "");
  char** missing = nullptr;
  int missingCount = 0;
  f->fontSet = createSet(f->display, kBoxFontSet, &missing, &missingCount, nullptr);
  if (missing) freeList(missing);
  if (!f->fontSet) f->font = loadFont(f->display, kBoxFontLatin1);
  setlocale(LC_ALL, locale.c_str());
  return f->fontSet || f->font;
}

void closeBoxFont(BoxFont* f) {
  if (f->display) {
    if (auto freeSet = (void (*)(void*, void*))dlsym(f->xlib, "XFreeFontSet"); freeSet && f->fontSet)
      freeSet(f->display, f->fontSet);
    if (auto freeFont = (int (*)(void*, void*))dlsym(f->xlib, "XFreeFont"); freeFont && f->font)
      freeFont(f->display, f->font);
    if (auto closeDisplay = (int (*)(void*))dlsym(f->xlib, "XCloseDisplay")) closeDisplay(f->display);
  }
  if (f->xlib) dlclose(f->xlib);
}

int boxTextWidth(const std::string& line, void* ctx) {
  auto* f = (BoxFont*)ctx;
  if (f->fontSet) return f->utf8Width(f->fontSet, line.data(), (int)line.size());
  // The Latin-1 font draws each byte as a character of its own, as the box does.
  return f->latin1Width(f->font, line.data(), (int)line.size());
}

// The usable width of the narrowest display, 0 when none is known.
int narrowestDisplay() {
  bool up = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (!up && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
  int narrowest = 0;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(i, &r) == 0 && r.w > 0 && (narrowest == 0 || r.w < narrowest)) narrowest = r.w;
  }
  if (!up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return narrowest;
}

std::string wrapForBox(const char* text) {
  std::string wrapped = text;
  int usable = narrowestDisplay();
  BoxFont font;
  if (usable > 0 && openBoxFont(&font))
    wrapped = platform_wrapText(text, std::min(usable - kBoxMargins, kBoxMaxLine), boxTextWidth, &font);
  closeBoxFont(&font);
  return wrapped;
}

}  // namespace

bool platform_box(void*, const char* title, const char* text) {
  // Asked to end while a box was open, the program shows no more: it is ending.
  if (g_endAsked) return false;
  // The handler the program has for a SIGTERM makes it end; where it has none (the system ends
  // it) or ignores the signal, the box leaves that as it is.
  struct sigaction was{}, own{};
  sigaction(SIGTERM, nullptr, &was);
  bool takeTerm = (was.sa_flags & SA_SIGINFO) || (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN);
  if (takeTerm) {
    own.sa_handler = onTermInBox;
    own.sa_flags = SA_RESTART;
    sigemptyset(&own.sa_mask);
    sigaction(SIGTERM, &own, nullptr);
    if (pipe2(g_childId, O_CLOEXEC) != 0) g_childId[0] = g_childId[1] = -1;
  }
  // The display libraries' own complaints about a missing display are not the player's to read.
  platform_quiet_stderr(1);
  std::string lines = wrapForBox(text);
  static const bool watched = (g_boxParent = getpid(), pthread_atfork(nullptr, boxForked, boxChild) == 0);
  (void)watched;
  int shown = -1;
  bool opened = !g_termInBox;
  if (opened) {
    t_inBox = true;
    shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, lines.c_str(), nullptr);
    t_inBox = false;
  }
  platform_quiet_stderr(0);
  if (!takeTerm) return shown == 0;
  g_boxChild = 0;
  closeFd(&g_childId[0]);
  closeFd(&g_childId[1]);
  sigaction(SIGTERM, &was, nullptr);
  if (!g_termInBox.exchange(false)) return shown == 0;
  // The end asked for while the box was open goes to the program's own handler now.
  g_endAsked = true;
  raise(SIGTERM);
  return opened;
}

void platform_message(void* owner, const char* title, const char* text) {
  // Without a display the box cannot open; the text still reaches the log.
  if (!platform_box(owner, title, text)) std::printf("%s: %s\n", title, text);
}

// There is no file picker here: the image search tells the user how to give the image instead.
int platform_ask_rom(char*, int) { return -1; }
