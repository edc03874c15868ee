// The user interface services on Linux. There is no menu bar and there are no dialogs: online
// play is chosen with --host and --join. Warnings go to SDL's message box, a new copy of the
// program is started from /proc/self/exe, and the play modes write standard output to the log
// file, and to the terminal or the redirection as well when there is one.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spawn.h"


extern char** environ;

namespace {

// Set once platform_logfile has sent standard output to the log file: a new copy then writes a log
// of its own instead of carrying on in this copy's file.
bool g_ownLog = false;
// Where standard output led before the log took it (a terminal, a file, a pipe), which still
// gets every line; -1 when it led nowhere. A new copy writes there too.
int g_userOut = -1;
int g_logFd = -1;

// Standard output already leads to a terminal, a file, a pipe or a socket.
bool has_stdout() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return isatty(STDOUT_FILENO) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Splits a command line into words. A double quote opens and closes a stretch in which blanks
// belong to the word; an unclosed one makes the whole line unusable.
bool split_words(const char* s, std::vector<std::string>* out) {
  while (*s) {
    while (*s == ' ' || *s == '\t') s++;
    if (!*s) break;
    std::string w;
    while (*s && *s != ' ' && *s != '\t') {
      if (*s == '"') {
        const char* end = std::strchr(s + 1, '"');
        if (!end) return false;
        w.append(s + 1, end);
        s = end + 1;
      } else {
        w += *s++;
      }
    }
    out->push_back(w);
  }
  return true;
}

void relaunch_failed(const char* why) {
  char text[300];
  std::snprintf(text, sizeof text, "Could not start a new copy of the game (%s).\nThis copy carries on offline.", why);
  std::printf("%s\n", text);
  platform_message(nullptr, text);
}

}  // namespace

int platform_spawn_copy(const char* exe, const char* args) {
  std::vector<std::string> words{exe};
  if (!split_words(args ? args : "", &words)) {
    relaunch_failed("a quote in its options is not closed");
    return 0;
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (g_userOut >= 0) {
    posix_spawn_file_actions_adddup2(&fa, g_userOut, STDOUT_FILENO);
  } else if (g_ownLog) {
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid;
  int err = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    relaunch_failed(std::strerror(err));
    return 0;
  }
  return 1;
}

int platform_event_command(const SDL_Event*, int*, int*) { return MENU_NONE; }
void* platform_attach(SDL_Window*, int) { return nullptr; }
void platform_show_menu(void*, int) {}
void platform_refresh_controllers(void*) {}

int platform_dialog(void*, int, int, int, const char*, platform_choice*) {
  std::printf("online: this build has no host and join dialogs; start it with --host PORT or --join ADDRESS\n");
  return 0;
}

namespace {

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

void platform_message(void*, const char* title, const char* text) {
  // Without a display the box cannot open; the text still reaches the log. The display
  // libraries' own complaints about a missing display are not the player's to read.
  platform_quiet_stderr(1);
  std::string lines = wrapForBox(text);
  int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, lines.c_str(), nullptr);
  platform_quiet_stderr(0);
  if (shown != 0) std::printf("%s: %s\n", title, text);
}

// There is no file picker here: the shell tells the user how to give the image instead.
int platform_ask_rom(char*, int) { return -1; }

int platform_relaunch(const char* args) { return platform_spawn_copy("/proc/self/exe", args); }

namespace {

// Every piece of output, at once, to the log and to where standard output led. A write that
// fails on one side (a closed terminal) does not keep it from the other.
void writeAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    buf += w;
    n -= (size_t)w;
  }
}

ssize_t teeWrite(void*, const char* buf, size_t n) {
  writeAll(g_logFd, buf, n);
  writeAll(g_userOut, buf, n);
  return (ssize_t)n;
}

}  // namespace

void platform_logfile(const char* path, bool append) {
  if (!has_stdout()) {
    if (!files_reopen(path, append ? "a" : "w", stdout)) return;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    g_ownLog = true;
    return;
  }
  // The player reads the output where it leads, and the log file keeps the session's lines
  // for later: each line goes to both, unbuffered, so that a killed program or a lost
  // display loses none of them.
  // Always at the end: a copy this one starts writes a new log, and a line this one adds after
  // that goes to its end rather than into the middle of it.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (append ? 0 : O_TRUNC), 0666);
  if (fd < 0) return;
  int user = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  cookie_io_functions_t io{};
  io.write = teeWrite;
  FILE* tee = user >= 0 ? fopencookie(nullptr, "w", io) : nullptr;
  if (!tee) {
    if (user >= 0) close(user);
    close(fd);
    return;
  }
  std::fflush(stdout);
  g_logFd = fd;
  g_userOut = user;
  std::setvbuf(tee, nullptr, _IONBF, 0);
  stdout = tee;
  g_ownLog = true;
}

void platform_quiet_stderr(int on) {
  static int saved = -1;
  std::fflush(stderr);
  if (on && saved < 0) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved >= 0) dup2(null, STDERR_FILENO);
    close(null);
  } else if (!on && saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    saved = -1;
  }
}

// A Linux program started from a terminal already writes to it.
void platform_console() {}

// The arguments are the bytes given, UTF-8 in any usual locale.
void platform_utf8_args(int*, char***) {}

int platform_stdout_is_terminal() { return isatty(g_userOut >= 0 ? g_userOut : STDOUT_FILENO); }

int platform_output_is_read() { return has_stdout(); }

void platform_post_testcmd(void*, int, int) { std::printf("window: menu bar MISSING, client area 0x0\n"); }

int platform_selftest(int, int) {
  std::printf("this build has no menus or dialogs to test\n");
  return 1;
}

namespace {

int g_folderLock = -1;
volatile sig_atomic_t g_hangUp = 0;

void onHangUp(int) { g_hangUp = 1; }

}  // namespace

// The folder itself is locked, not a file in it: nothing is left behind, and a read-only
// folder is locked as well. A new copy started by this one does not inherit the lock.
int platform_lock_folder(const char* folder) {
  platform_unlock_folder();
  int fd = open(folder && folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 0 : -1;
  }
  g_folderLock = fd;
  return 1;
}

void platform_unlock_folder() {
  if (g_folderLock >= 0) close(g_folderLock);
  g_folderLock = -1;
}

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

void platform_render_threads_before() {}
void platform_render_threads_after() {}
int platform_render_threads_wait(unsigned) { return 0; }
