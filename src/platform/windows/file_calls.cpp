// The file layer's Windows side: UTF-8 turned into UTF-16 once, and the system's wide calls.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files_system.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

std::wstring files_wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  w.resize((size_t)n - 1);
  return w;
}

std::string files_utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
  s.resize((size_t)n - 1);
  return s;
}

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where a path reaches MAX_PATH less the room of a short file name, which is all that a
// folder's path may take, the system's calls refuse it unless it is in their long form.
constexpr size_t kLongPathFrom = MAX_PATH - 12;

}  // namespace

// A long absolute path in the system's long form, \\?\C:\... or \\?\UNC\server\share\...,
// which the system takes as it stands: so its separators are made backslashes and its "." and
// ".." steps are taken here (".." never above the drive or the share). A path in that form
// already, a device's name, a relative path and a short one stay as they are.
std::wstring files_widePath(const char* utf8) {
  std::wstring w = files_wide(utf8);
  if (w.size() < kLongPathFrom) return w;
  bool drive = w.size() >= 3 && w[1] == L':' && isSeparator(w[2]) && iswalpha(w[0]);
  bool unc = isSeparator(w[0]) && isSeparator(w[1]) && !(w.size() > 2 && (w[2] == L'?' || w[2] == L'.'));
  if (!drive && !unc) return w;
  std::vector<std::wstring> steps;
  size_t fixed = unc ? 2 : 0;  // a share's server and name, which ".." does not leave
  for (size_t at = drive ? 3 : 2; at <= w.size();) {
    size_t end = at;
    while (end < w.size() && !isSeparator(w[end])) end++;
    std::wstring step = w.substr(at, end - at);
    if (step == L"..") {
      if (steps.size() > fixed) steps.pop_back();
    } else if (!step.empty() && step != L".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::wstring out = drive ? L"\\\\?\\" + w.substr(0, 2) : L"\\\\?\\UNC";
  if (drive && steps.empty()) out += L'\\';
  for (const std::wstring& step : steps) out += L"\\" + step;
  if (isSeparator(w.back()) && !steps.empty()) out += L'\\';
  return out;
}

// The paths of the library's file calls hold UTF-16 here, which they pass to the wide calls.
fs::path files_osPath(const std::string& utf8) { return fs::path(files_widePath(utf8.c_str())); }
std::string files_utf8Of(const fs::path& p) { return files_utf8(p.c_str()); }

std::FILE* files_open(const char* path, const char* mode) {
  return _wfopen(files_widePath(path).c_str(), files_wide(mode).c_str());
}

bool files_reopen(const char* path, const char* mode, std::FILE* stream) {
  return _wfreopen(files_widePath(path).c_str(), files_wide(mode).c_str(), stream) != nullptr;
}

std::FILE* files_openPlain(const char* path, const char** what) {
  *what = "";
  // A folder does not open as a file here, and would be refused for want of permission.
  if (files_stat(path).kind == kFileFolder) {
    *what = "a folder";
    return nullptr;
  }
  // Opening waits on nothing here (a pipe's end that is busy, CON, NUL): what was opened is
  // asked what it is before anything is read from it.
  std::FILE* f = _wfopen(files_widePath(path).c_str(), L"rb");
  if (!f) return nullptr;
  DWORD type = GetFileType((HANDLE)_get_osfhandle(_fileno(f)));
  if (type == FILE_TYPE_DISK) return f;
  std::fclose(f);
  *what = type == FILE_TYPE_PIPE ? "a named pipe" : "a device";
  return nullptr;
}

// The read-only attribute is what the permission bits show here; nothing else is asked.
bool files_deniedToUser(const char*) { return false; }

// ---- the steps of a durable write ----

namespace {

// The system's reason for a failed call as errno: a full disk named as such, which the C
// runtime's table leaves out (its calls call it EINVAL), and `otherwise` for the rest.
int errnoOf(DWORD err, int otherwise) {
  return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL ? ENOSPC : otherwise;
}

// All n bytes through the file's handle; false with errno set.
bool writeHandle(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : (DWORD)n, put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr)) {
      DWORD err = GetLastError();
      errno = errnoOf(err, err == ERROR_ACCESS_DENIED ? EACCES : EIO);
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

}  // namespace

int files_createNew(const char* path, bool text) {
  // _O_EXCL is CREATE_NEW underneath: the call fails when the name is taken.
  SetLastError(0);
  int fd = _wopen(files_wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | (text ? _O_TEXT : _O_BINARY),
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) errno = errnoOf(GetLastError(), errno);
  return fd;
}

// The C runtime's writes give EINVAL for a write that only partly fits on the disk, so the
// file's handle is written, and a text file's line ends are made here as the runtime would.
bool files_writeAll(int fd, const void* data, size_t n) {
  HANDLE h = (HANDLE)_get_osfhandle(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  // The mode is only looked at: it is set back as it was.
  int mode = _setmode(fd, _O_BINARY);
  if (mode == -1) return false;
  _setmode(fd, mode);
  if (mode != _O_TEXT) return writeHandle(h, p, n);
  char buf[8192];
  size_t used = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\n') buf[used++] = '\r';
    buf[used++] = p[i];
    if (used >= sizeof buf - 1) {
      if (!writeHandle(h, buf, used)) return false;
      used = 0;
    }
  }
  return writeHandle(h, buf, used);
}

// A file that could be replaced has no read-only attribute, which is all a new one would take.
void files_keepMode(int, const char*) {}

bool files_syncData(int fd) {
  HANDLE h = (HANDLE)_get_osfhandle(fd);
  if (h != INVALID_HANDLE_VALUE && FlushFileBuffers(h)) return true;
  errno = errnoOf(GetLastError(), EIO);
  return false;
}

bool files_closeFile(int fd) {
  SetLastError(0);
  if (_close(fd) == 0) return true;
  errno = errnoOf(GetLastError(), errno);
  return false;
}

std::error_code files_rename(const char* from, const char* to) {
  std::wstring src = files_wide(from), dst = files_wide(to);
  // A file that another write is replacing at the same moment, or that a reader or a virus
  // scanner holds open for a moment, refuses to be replaced until they let go: tried again for
  // as long as a player would not notice, so that two copies saving one file both succeed.
  constexpr ULONGLONG kBusyMs = 1000;
  ULONGLONG since = GetTickCount64();
  for (;;) {
    // Write-through: the call returns once the rename is on the disk.
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD err = GetLastError();
    bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!busy || GetTickCount64() - since >= kBusyMs) return std::error_code((int)err, std::system_category());
    Sleep(1);
  }
}

// The rename was written through; there is nothing more to make durable.
void files_syncFolder(const char*) {}

unsigned long files_processId() { return (unsigned long)GetCurrentProcessId(); }

bool files_processRuns(unsigned long id) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)id);
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process; else not ours to look at
  DWORD code = 0;
  bool runs = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
}

// A file that no other program may open while it is held, and that the system removes once it
// is let go, however the copy ends.
int files_tryLock(const char* path, intptr_t* lock) {
  std::wstring w = files_widePath(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    *lock = (intptr_t)h;
    return 1;
  }
  DWORD err = GetLastError();
  if (err == ERROR_SHARING_VIOLATION) return 0;
  // Let go of a moment ago and not yet removed; where there is no such file, a folder that
  // takes no new files.
  return err == ERROR_ACCESS_DENIED && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : -1;
}

void files_releaseLock(const char*, intptr_t lock) { CloseHandle((HANDLE)lock); }

// The C runtime names a sharing violation, and a file whose replacing has not ended, EACCES.
bool files_busy(int err) { return err == EACCES; }
