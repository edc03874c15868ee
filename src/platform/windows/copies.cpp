// Copies of the program on Windows: the lock of the game folder, and starting a new copy, its
// output led where this copy's led.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/internal.h"

using namespace platform_windows;

namespace {

HANDLE folder_lock = INVALID_HANDLE_VALUE;

// The longest command line CreateProcessW takes, its end included.
constexpr size_t kCommandLineMax = 32767;

void relaunch_failed(unsigned long err) {
  char text[200];
  std::snprintf(text, sizeof text, "Could not start a new copy of the game (error %lu).\nThis copy carries on offline.", err);
  std::printf("%s\n", text);
  platform_message(nullptr, text);
}

}  // namespace

int platform_relaunch(const char* args) {
  std::vector<wchar_t> path(32768);
  DWORD len = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
  // A cut-off path would name some other program.
  if (len == 0 || len >= path.size()) {
    relaunch_failed(len == 0 ? GetLastError() : (unsigned long)ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wstring exe(path.data(), len);
  std::wstring cmd = L"\"" + exe + L"\" " + files_wide(args ? args : "");
  // A command line is not cut short: it could end inside a quoted path. It may be as long as
  // the system takes one.
  if (cmd.size() >= kCommandLineMax) {
    relaunch_failed((unsigned long)ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // The new copy's output leads where this one's did, a file or a pipe; it writes a log of its
  // own. From a console, or where the output led nowhere, it starts with no standard handles,
  // as from a launcher, and finds the console itself. It is given none of this copy's pipe to
  // the log, nor any other handle.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE out = INVALID_HANDLE_VALUE;
  std::vector<char> attrs;
  auto* list = (LPPROC_THREAD_ATTRIBUTE_LIST) nullptr;
  if (out_fd >= 0) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.resize(size);
    list = (LPPROC_THREAD_ATTRIBUTE_LIST)attrs.data();
    if (user_out == INVALID_HANDLE_VALUE || user_console || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      list = nullptr;
    } else {
      out = copy_of(user_out, true);
      if (out != INVALID_HANDLE_VALUE &&
          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &out, sizeof out, nullptr, nullptr)) {
        si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = out;
        si.lpAttributeList = list;
      }
    }
  }
  PROCESS_INFORMATION pi{};
  // The program is named apart from its command line, where the system would take a name
  // only up to MAX_PATH: a copy in a deep folder starts too.
  std::wstring exePath = files_widePath(files_utf8(exe.c_str()).c_str());
  BOOL started = CreateProcessW(exePath.c_str(), cmd.data(), nullptr, nullptr, si.lpAttributeList != nullptr,
                                si.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  if (list) DeleteProcThreadAttributeList(list);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    relaunch_failed(err);
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

// A lock file that no other program may open while this copy holds it, and that the system
// removes when the copy ends, however it ends.
int platform_lock_folder(const char* folder) {
  platform_unlock_folder();
  std::string path = std::string(folder ? folder : "") + "vlt.lock";
  HANDLE h = CreateFileW(files_widePath(path.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : -1;
  folder_lock = h;
  return 1;
}

void platform_unlock_folder() {
  if (folder_lock != INVALID_HANDLE_VALUE) CloseHandle(folder_lock);
  folder_lock = INVALID_HANDLE_VALUE;
}
