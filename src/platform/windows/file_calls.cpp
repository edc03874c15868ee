// The file layer's Windows side: UTF-8 turned into UTF-16 once, and the system's wide calls.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

// The paths of the library's file calls hold UTF-16 here, which they pass to the wide calls.
fs::path files_osPath(const std::string& utf8) { return fs::path(files_wide(utf8.c_str())); }
std::string files_utf8Of(const fs::path& p) { return files_utf8(p.c_str()); }

std::FILE* files_open(const char* path, const char* mode) {
  return _wfopen(files_wide(path).c_str(), files_wide(mode).c_str());
}

bool files_reopen(const char* path, const char* mode, std::FILE* stream) {
  return _wfreopen(files_wide(path).c_str(), files_wide(mode).c_str(), stream) != nullptr;
}

// The read-only attribute is what the permission bits show here; nothing else is asked.
bool files_deniedToUser(const char*) { return false; }
