// The user interface services on Linux. There is no menu bar and there are no dialogs: online
// play is chosen with --host and --join. Warnings go to SDL's message box, a new copy of the
// program is started from /proc/self/exe, and the play modes write standard output to the log
// file unless it was redirected.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "mpmenu.h"
#include "mpmenu_posix.h"

extern char** environ;

namespace {

// Set once mp_logfile has sent standard output to the log file: a new copy then writes a log
// of its own instead of carrying on in this copy's file.
bool g_ownLog = false;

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
  mp_message(nullptr, text);
}

}  // namespace

int mp_spawn_copy(const char* exe, const char* args) {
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
  if (g_ownLog) {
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

int mp_event_command(const SDL_Event*, int*, int*) { return MP_NONE; }
void* mp_attach(SDL_Window*, int) { return nullptr; }
void mp_show_menu(void*, int) {}
void mp_refresh_controllers(void*) {}

int mp_dialog(void*, int, int, int, const char*, mp_choice*) {
  std::printf("online: this build has no host and join dialogs; start it with --host PORT or --join ADDRESS\n");
  return 0;
}

void mp_message(void*, const char* title, const char* text) {
  // Without a display the box cannot open; the text still reaches the log.
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr) != 0)
    std::printf("%s: %s\n", title, text);
}

// There is no file picker here: the shell tells the user how to give the image instead.
int mp_ask_rom(char*, int) { return -1; }

int mp_relaunch(const char* args) { return mp_spawn_copy("/proc/self/exe", args); }

void mp_logfile(const char* path, bool append) {
  if (has_stdout()) return;
  if (!files_reopen(path, append ? "a" : "w", stdout)) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  g_ownLog = true;
}

void mp_quiet_stderr(int on) {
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
void mp_console() {}

// The arguments are the bytes given, UTF-8 in any usual locale.
void mp_utf8_args(int*, char***) {}

int mp_stdout_is_terminal() { return isatty(STDOUT_FILENO); }

void mp_post_testcmd(void*, int, int) { std::printf("window: menu bar MISSING, client area 0x0\n"); }

int mp_selftest(int, int) {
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
int mp_lock_folder(const char* folder) {
  mp_unlock_folder();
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

void mp_unlock_folder() {
  if (g_folderLock >= 0) close(g_folderLock);
  g_folderLock = -1;
}

void mp_on_session_end(void (*)()) {
  struct sigaction sa{};
  sa.sa_handler = onHangUp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  // Output that led to the closed terminal through a pipe must not end the program before it
  // has saved: a write there fails instead.
  signal(SIGPIPE, SIG_IGN);
}

int mp_session_ending() { return g_hangUp; }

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
void mp_on_display_lost(void (*lost)()) {
  g_displayLost = lost;
  g_displayPid = getpid();
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib) return;
  using Handler = int (*)(void*);
  if (auto set = (Handler(*)(Handler))dlsym(xlib, "XSetIOErrorHandler")) set(onDisplayLost);
  dlclose(xlib);  // only the reference taken here: SDL's stays
}

void mp_render_threads_before() {}
void mp_render_threads_after() {}
int mp_render_threads_wait(unsigned) { return 0; }
