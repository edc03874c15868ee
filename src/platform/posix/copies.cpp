// Copies of the program on Linux: the lock of the game folder, and starting a new copy from
// /proc/self/exe, its output led where this copy's led.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"

extern char** environ;

using platform_posix::g_ownLog;
using platform_posix::g_userOut;

namespace {

int g_folderLock = -1;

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

int platform_relaunch(const char* args) { return platform_spawn_copy("/proc/self/exe", args); }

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

void platform_posix::folder_lock_forget() {
  if (g_folderLock >= 0) close(g_folderLock);
  g_folderLock = -1;
}

void platform_unlock_folder() { platform_posix::folder_lock_forget(); }

