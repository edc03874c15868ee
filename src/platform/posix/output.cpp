// Standard output on Linux: the log file, and a tee of it to where the output already led; the
// terminal, standard error kept quiet around the display libraries, the arguments as given.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform_posix {

bool g_ownLog = false;
int g_userOut = -1;

}  // namespace platform_posix

using platform_posix::g_ownLog;
using platform_posix::g_userOut;

namespace {

int g_logFd = -1;

// Standard output already leads to a terminal, a file, a pipe or a socket.
bool has_stdout() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  return isatty(STDOUT_FILENO) || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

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

// A reader of the output that goes away (vlt | head -1) must not end the game: a write there
// fails instead.
void platform_survive_closed_output() { signal(SIGPIPE, SIG_IGN); }
