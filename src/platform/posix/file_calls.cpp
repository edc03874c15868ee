// The file layer's POSIX side: paths are the system's own bytes, UTF-8 as given.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files_system.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

fs::path files_osPath(const std::string& utf8) { return fs::path(utf8); }
std::string files_utf8Of(const fs::path& p) { return p.string(); }

std::FILE* files_open(const char* path, const char* mode) { return std::fopen(path, mode); }

bool files_reopen(const char* path, const char* mode, std::FILE* stream) {
  return std::freopen(path, mode, stream) != nullptr;
}

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

std::FILE* files_openPlain(const char* path, const char** what) {
  *what = "";
  // What is not a plain file is not even opened where the name shows it: opening some devices
  // does something (a serial line, a tape that rewinds when closed).
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *what = kindOf(st.st_mode);
    return nullptr;
  }
  // Opened without waiting, and asked again what it is, as the open may have met something
  // else put there in the meantime; a plain file is then read the ordinary way.
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::FILE* f = nullptr;
  if (fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode))
      *what = kindOf(st.st_mode);
    else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
      f = fdopen(fd, "rb");
  }
  if (!f) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

bool files_deniedToUser(const char* path) { return access(path, W_OK) != 0 && errno == EACCES; }

// ---- the steps of a durable write ----

int files_createNew(const char* path, bool) {
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool files_writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t put = write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {  // a write that makes no progress and names no error: a full disk, in effect
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= (size_t)put;
  }
  return true;
}

void files_keepMode(int fd, const char* like) {
  struct stat st;
  if (stat(like, &st) == 0) fchmod(fd, st.st_mode & 07777);
}

bool files_syncData(int fd) {
#if defined(__linux__)
  // The data and the size that reading it back needs; the times may follow later.
  return fdatasync(fd) == 0;
#else
  return fsync(fd) == 0;
#endif
}

bool files_closeFile(int fd) { return close(fd) == 0 || errno == EINTR; }

std::error_code files_rename(const char* from, const char* to) {
  if (rename(from, to) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

// A folder that cannot be synced (some network file systems refuse to) leaves the rename as
// durable as that system makes any.
void files_syncFolder(const char* path) {
  std::string folder = fs::path(path).parent_path().string();
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

unsigned long files_processId() { return (unsigned long)getpid(); }

bool files_processRuns(unsigned long id) {
  if (id == 0 || id > (unsigned long)INT32_MAX) return false;
  return kill((pid_t)id, 0) == 0 || errno != ESRCH;
}

int files_tryLock(const char* path, intptr_t* lock) {
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EINTR ? 0 : -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK || err == EINTR ? 0 : -1;
  }
  // The copy that held it before removed its file as it let go: a file locked after that is
  // no longer the one of that name, which another copy may hold.
  struct stat held, named;
  if (fstat(fd, &held) != 0 || lstat(path, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    close(fd);
    return 0;
  }
  *lock = fd;
  return 1;
}

// Removed while still held, so that no copy locks the file as it goes.
void files_releaseLock(const char* path, intptr_t lock) {
  unlink(path);
  close((int)lock);
}

bool files_busy(int) { return false; }
