// Standard output on Windows, a windowed program without a console of its own: the log file,
// and a pipe that tees it to where the output already led; the console of a command prompt
// that started the program, and the program's arguments in UTF-8.

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace platform_windows {

HANDLE user_out = INVALID_HANDLE_VALUE;
bool user_console = false;
int out_fd = -1;

}  // namespace platform_windows

using namespace platform_windows;

namespace {

bool has_stdout() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The program prints UTF-8; the console it writes to shows it so, and gets its own code page
// back when the program ends.
UINT console_cp = 0;
void console_utf8() {
  console_cp = GetConsoleOutputCP();
  if (console_cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit([] { SetConsoleOutputCP(console_cp); });
}

// A program started from a command prompt writes to the prompt's console.
bool attach_console() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  files_reopen("CONOUT$", "w", stdout);
  files_reopen("CONOUT$", "w", stderr);
  console_utf8();
  return true;
}

// The log: standard output's descriptor leads to the log file, or, where the output led
// somewhere already (a console, a file, a pipe), into a pipe whose thread writes every piece
// at once to both. The log file is opened for appending only: a copy this one starts writes
// a new log, and a line this one adds after that goes to its end, not into its middle.
HANDLE log_file = INVALID_HANDLE_VALUE;
HANDLE pump_thread = nullptr;

// How long the end of a pump waits for its thread to write out what is left.
constexpr DWORD kPumpEndWait = 5000;

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

// A write that fails on one side (a closed console) does not keep it from the other.
void write_all(HANDLE h, const char* p, DWORD n) {
  while (n > 0) {
    DWORD w = 0;
    if (!WriteFile(h, p, n, &w, nullptr) || w == 0) return;
    p += w;
    n -= w;
  }
}

// Each thread reads the pipe it was started for, whose read end it is given and closes: one
// that outlives its wait never reads the pipe of the thread after it.
DWORD WINAPI pump(void* read_end) {
  HANDLE in = (HANDLE)read_end;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    write_all(log_file, buf, n);
    write_all(user_out, buf, n);
  }
  CloseHandle(in);
  return 0;
}

// Standard output's descriptor (text, as the C runtime writes to a file) to the system's h,
// which it takes over; the system's standard output is the same, so that a console attached
// later does not take its place. What the descriptor led to before is closed. Where the
// runtime hands out the very number of standard output (it was not open), that descriptor
// is already the one wanted: duplicating it onto itself would do nothing, and closing the copy
// would close standard output.
bool lead_stdout(HANDLE h) {
  int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return false;
  }
  bool ok = true;
  if (fd != out_fd) {
    ok = _dup2(fd, out_fd) == 0;
    _close(fd);
  }
  if (ok) SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(out_fd));
  return ok;
}

// Everything written into the pipe of the running thread reaches both sides: standard output
// already leads elsewhere, so the pipe's only writer is closed, and the thread writes what is
// left and ends. One that cannot end in time (a side that takes nothing more) has its write
// called off and is left to end by itself.
void pump_wait() {
  if (!pump_thread) return;
  if (WaitForSingleObject(pump_thread, kPumpEndWait) != WAIT_OBJECT_0) CancelSynchronousIo(pump_thread);
  CloseHandle(pump_thread);
  pump_thread = nullptr;
}

// A new pipe for standard output, and its thread. The pipe takes standard output's place
// before the last thread is waited for, which ends its pipe; its own thread starts once the
// last one has written out, so that the lines stay in their order. False when standard output
// was left where it led.
bool pump_start() {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return false;
  std::fflush(stdout);
  if (!lead_stdout(write)) {
    CloseHandle(read);
    return false;
  }
  pump_wait();
  pump_thread = CreateThread(nullptr, 0, pump, read, 0, nullptr);
  if (pump_thread) return true;
  // Nobody would read the pipe: the output goes to the log alone.
  CloseHandle(read);
  lead_stdout(copy_of(log_file));
  return true;
}

}  // namespace

namespace platform_windows {

HANDLE copy_of(HANDLE h, bool inherit) {
  HANDLE c = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &c, 0, inherit, DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return c;
}

void log_drain() {
  if (!pump_thread || pump_start()) return;
  // No new pipe: the log alone takes the output, and the last thread still writes out its own.
  lead_stdout(copy_of(log_file));
  pump_wait();
}

}  // namespace platform_windows

int platform_stdout_is_terminal() { return out_fd >= 0 ? user_console : _isatty(_fileno(stdout)); }

// A console attached by platform_console is the C runtime's standard output, not the system's.
int platform_output_is_read() { return has_stdout() || _isatty(_fileno(stdout)); }

void platform_logfile(const char* path, bool append) {
  std::wstring wide = files_widePath(path);
  if (!append) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    CloseHandle(h);
  }
  log_file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log_file == INVALID_HANDLE_VALUE) return;
  if (!has_stdout()) attach_console();
  // Started with no standard handles, the C runtime's standard output has no descriptor at
  // all, and cannot be reopened: it is given descriptor 1.
  out_fd = _fileno(stdout) >= 0 ? _fileno(stdout) : 1;
  HANDLE user = (HANDLE)_get_osfhandle(out_fd);
  if (usable(user)) {
    user_out = copy_of(user);
    user_console = GetFileType(user) == FILE_TYPE_CHAR;
  }
  if (_fileno(stdout) < 0) stdout->_file = out_fd;
  std::fflush(stdout);
  bool led = user_out != INVALID_HANDLE_VALUE ? pump_start() : lead_stdout(copy_of(log_file));
  if (!led) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // What the exit prints after this (other exit handlers, the runtime's end) still reaches the
  // log, written at once: no thread is left to copy it once the process ends.
  std::atexit([] {
    if (!pump_thread) return;
    std::fflush(stdout);
    lead_stdout(copy_of(log_file));
    pump_wait();
  });
}

// The sound and display libraries of Windows report through the system, not standard error.
void platform_quiet_stderr(int) {}

void platform_console() {
  if (!has_stdout()) attach_console();
}

void platform_utf8_args(int* argc, char*** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  static std::vector<std::string> words;
  static std::vector<char*> ptrs;
  words.clear();
  for (int i = 0; i < n; i++) words.push_back(files_utf8(wide[i]));
  LocalFree(wide);
  ptrs.clear();
  for (std::string& w : words) ptrs.push_back(w.data());
  ptrs.push_back(nullptr);
  *argc = n;
  *argv = ptrs.data();
}


// A write to a pipe whose reader went away fails here; nothing ends the program.
void platform_survive_closed_output() {}
