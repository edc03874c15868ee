// The file layer's POSIX side: paths are the system's own bytes, UTF-8 as given.

#include <unistd.h>

#include <cerrno>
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

bool files_deniedToUser(const char* path) { return access(path, W_OK) != 0 && errno == EACCES; }
