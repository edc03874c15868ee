// The file layer's part that is the same on every system; each system's side lies in its folder.

#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/files_system.h"

namespace fs = std::filesystem;

int (*files_onStep)(const char* step, const char* path) = nullptr;

long files_read(const char* path, uint8_t* buf, long max) {
  std::FILE* f = files_open(path, "rb");
  if (!f) return -1;
  size_t got = std::fread(buf, 1, (size_t)max, f);
  std::fclose(f);
  return (long)got;
}

FileInfo files_stat(const char* path, bool self) {
  std::error_code ec;
  fs::path p = files_osPath(path);
  fs::file_status st = self ? fs::symlink_status(p, ec) : fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return {kFileMissing, 0};
  if (ec) return {kFileUnknown, 0};
  if (fs::is_regular_file(st)) {
    uintmax_t size = fs::file_size(p, ec);
    return {kFilePlain, ec ? 0 : (uint64_t)size};
  }
  return {fs::is_directory(st) ? kFileFolder : kFileOther, 0};
}

bool files_move(const char* from, const char* to, std::string* why) {
  std::error_code ec;
  fs::rename(files_osPath(from), files_osPath(to), ec);
  if (ec && why) *why = ec.message();
  return !ec;
}

bool files_remove(const char* path) {
  std::error_code ec;
  return fs::remove(files_osPath(path), ec);
}

bool files_list(const char* folder, std::vector<std::string>* names) {
  std::error_code ec;
  fs::directory_iterator it(files_osPath(folder[0] ? folder : "."), ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    names->push_back(files_utf8Of(it->path().filename()));
  }
  return true;
}

namespace {

constexpr int kLinkHopsMax = 40;  // as many links as the system follows in a path

// What a write of path replaces: path itself, or, when path is a symbolic link, the file at
// the end of its links, so that a link to a synced or backed-up copy keeps leading to it and
// that copy is what gets the new contents. `loop` when the links go round in a circle.
struct WriteTarget {
  std::string file;
  bool link, loop;
};

WriteTarget writeTarget(const char* path) {
  fs::path p = files_osPath(path);
  for (int hops = 0; hops <= kLinkHopsMax; hops++) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return {files_utf8Of(p), hops > 0, false};
    fs::path to = fs::read_symlink(p, ec);
    if (ec) return {files_utf8Of(p), hops > 0, false};
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return {std::string(), true, true};
}

// A step of a write about to be taken: 0, or the errno that a watching test makes it fail with.
int stepFails(const char* step, const std::string& path) { return files_onStep ? files_onStep(step, path.c_str()) : 0; }

// Takes a step unless an earlier one failed; err keeps the first failure's errno, the one
// worth telling (a full disk shows at the write, the sync or the close).
template <class Call>
void takeStep(int* err, const char* step, const std::string& path, Call call) {
  if (*err) return;
  *err = stepFails(step, path);
  if (*err) return;
  errno = 0;
  if (!call()) *err = errno ? errno : EIO;
}

// The file a write fills before it takes the place of its target: beside it, so that the rename
// stays in one folder, and the write's own, so that two writers of one file at the same moment
// (two copies saving settings.ini) never fill the same one. The name says whose it is, should a
// killed write leave it: the target's, the process's number and the write's, "vlt.srm.4711-3.tmp".
std::atomic<unsigned> g_writeSeq{0};
constexpr int kTmpTries = 100;

// Created and open; -1 with errno set when no such file can be made.
int createTmp(const std::string& target, bool text, std::string* tmp) {
  int fd = -1;
  for (int i = 0; i < kTmpTries; i++) {
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%lu-%u.tmp", files_processId(), g_writeSeq++);
    *tmp = target + tail;
    if (int err = stepFails("create", *tmp)) {
      errno = err;
      return -1;
    }
    fd = files_createNew(tmp->c_str(), text);
    // A name that is taken was left by a killed write of an earlier process with this number.
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd;
}

// A file that is there and that its permissions keep from being written (read-only on Windows,
// no write bit or not this user's to write elsewhere) is left as it is: the player made it so,
// and replacing it through its folder would undo that.
bool readOnlyFile(const std::string& file) {
  std::error_code ec;
  fs::file_status st = fs::status(files_osPath(file), ec);
  if (ec || !fs::is_regular_file(st)) return false;
  constexpr fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if ((st.permissions() & writable) == fs::perms::none) return true;
  return files_deniedToUser(file.c_str());
}

// Why a write fails, in the system's words, and what stands in the way where that is not path
// itself: a link that leads nowhere or round in a circle, a read-only file, the file or the disk
// at the link's end.
void setWhy(char* why, size_t n, int err, const WriteTarget& t, bool readOnly = false, const char* said = nullptr) {
  if (!why || !n) return;
  std::string sys = said ? said : std::generic_category().message(err);
  const char* file = t.file.c_str();
  if (t.loop)
    std::snprintf(why, n, "%s: it is a link, and its links lead round in a circle", sys.c_str());
  else if (readOnly)
    std::snprintf(why, n, t.link ? "%s: it is a link to %s, which is read-only" : "%s: the file is read-only",
                  sys.c_str(), file);
  else if (!t.link)
    std::snprintf(why, n, "%s", sys.c_str());
  else if (err == ENOENT)
    std::snprintf(why, n, "%s: it is a link to %s, whose folder does not exist", sys.c_str(), file);
  else if (err == ENOSPC)
    std::snprintf(why, n, "%s: it is a link to %s, and the disk that holds that is full", sys.c_str(), file);
  else
    std::snprintf(why, n, "%s: it is a link to %s, which can't be written", sys.c_str(), file);
}

// The target of a write of path, or false with the reason when none can be written.
bool writableTarget(const char* path, WriteTarget* t, char* why, size_t n, char* fix = nullptr, size_t fixN = 0) {
  *t = writeTarget(path);
  bool readOnly = !t->loop && readOnlyFile(t->file);
  if (!t->loop && !readOnly) return true;
  setWhy(why, n, t->loop ? ELOOP : EACCES, *t, readOnly);
  if (fix && fixN)
    std::snprintf(fix, fixN, t->loop ? "mend or remove the link %s" : "allow writing to %s",
                  t->loop ? path : t->file.c_str());
  return false;
}

// The process that made a write's temporary file, from its name, or 0 when the name is not one
// of the write's of the file named `base`.
unsigned long tmpOwner(const std::string& name, const std::string& base) {
  if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return 0;
  const char* rest = name.c_str() + base.size() + 1;
  unsigned long pid = 0;
  unsigned seq = 0;
  int at = 0;
  if (rest[0] < '0' || rest[0] > '9' || std::sscanf(rest, "%lu-%u%n", &pid, &seq, &at) != 2) return 0;
  return std::strcmp(rest + at, ".tmp") == 0 ? pid : 0;
}

// The temporary files that killed writes of the file left, removed once a write of it has
// succeeded: each kill would otherwise leave one more beside it. A file of a process that still
// runs is left alone, as it may be a write under way.
void removeLeftWrites(const std::string& file) {
  fs::path p = files_osPath(file);
  std::string base = files_utf8Of(p.filename()), folder = files_utf8Of(p.parent_path());
  std::vector<std::string> names;
  if (!files_list(folder.c_str(), &names)) return;
  unsigned long self = files_processId();
  for (const std::string& name : names) {
    unsigned long owner = tmpOwner(name, base);
    if (owner == 0 || owner == self || files_processRuns(owner)) continue;
    files_remove(files_utf8Of(p.parent_path() / files_osPath(name)).c_str());
  }
}

}  // namespace

bool files_writeAtomic(const char* path, const void* data, size_t n, bool text, char* why, size_t whyN) {
  WriteTarget t;
  if (!writableTarget(path, &t, why, whyN)) return false;
  std::string tmp;
  int fd = createTmp(t.file, text, &tmp);
  if (fd < 0) {
    setWhy(why, whyN, errno, t);
    return false;
  }
  int err = 0;
  takeStep(&err, "write", tmp, [&] { return files_writeAll(fd, data, n); });
  // The new file keeps the old one's permissions: a file the player keeps private stays so.
  if (!err) files_keepMode(fd, t.file.c_str());
  // The contents are on the disk before they take the old file's place: otherwise a power cut
  // soon after can leave the name with an empty or zero-filled file, and neither save.
  takeStep(&err, "sync", tmp, [&] { return files_syncData(fd); });
  if (!files_closeFile(fd) && !err) err = errno ? errno : EIO;
  if (!err) {
    int failed = stepFails("rename", t.file);
    std::error_code ec = failed ? std::error_code(failed, std::generic_category()) : files_rename(tmp.c_str(), t.file.c_str());
    if (!ec) {
      if (!stepFails("sync folder", t.file)) files_syncFolder(t.file.c_str());
      removeLeftWrites(t.file);
      return true;
    }
    setWhy(why, whyN, ec.default_error_condition().value(), t, false, ec.message().c_str());
  } else {
    setWhy(why, whyN, err, t);
  }
  files_remove(tmp.c_str());
  return false;
}

bool files_canWrite(const char* path, char* why, size_t n, char* fix, size_t fixN) {
  if (fix && fixN) fix[0] = 0;
  // A file made as a write makes its own, so that the answer is the write's.
  WriteTarget t;
  if (!writableTarget(path, &t, why, n, fix, fixN)) return false;
  std::string tmp;
  int fd = createTmp(t.file, false, &tmp);
  if (fd < 0) {
    int err = errno;
    setWhy(why, n, err, t);
    if (fix && fixN) {
      if (err == ENOSPC)
        std::snprintf(fix, fixN, "free some space on the disk");
      else if (t.link && err == ENOENT)
        std::snprintf(fix, fixN, "mend or remove the link %s", path);
      else if (t.link)
        std::snprintf(fix, fixN, "make the link %s lead to a folder you can write to, or remove it", path);
    }
    return false;
  }
  files_closeFile(fd);
  files_remove(tmp.c_str());
  return true;
}

intptr_t files_lock(const char* path, int waitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    intptr_t lock = -1;
    int got = files_tryLock(path, &lock);
    if (got != 0) return got > 0 ? lock : -1;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void files_unlock(const char* path, intptr_t lock) {
  if (lock != -1) files_releaseLock(path, lock);
}
