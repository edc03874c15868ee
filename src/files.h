#pragma once
// The program's files, named by UTF-8 paths on every system: opening and reading them, the
// safe write that replaces a file whole, moving, removing, looking at and listing them. On
// Windows each path is converted to UTF-16 here and handed to the system's wide-character
// calls: the narrow ones read a path in the system's code page, in which most names a player
// meets cannot be written (C:\Users\José on a Greek or a Japanese system, a folder named in
// another script anywhere). The rest of the program goes through these functions and never
// calls fopen, rename or remove on a path itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// std::fopen, and std::freopen onto stream; null (false) with errno set when it fails.
std::FILE* files_open(const char* path, const char* mode);
bool files_reopen(const char* path, const char* mode, std::FILE* stream);
// Reads at most max bytes; -1 when the file cannot be opened.
long files_read(const char* path, uint8_t* buf, long max);

// Writes through a temporary file and a rename, so a failed write keeps the old file; the new
// file keeps the old one's permissions, and a read-only file is not replaced. A path that is a
// symbolic link is written through it: the link stays, and the file it leads to is replaced
// the same way. False when the file was not written, with the system's reason in why (and the
// link's target where the link is what stands in the way).
bool files_writeAtomic(const char* path, const void* data, size_t n, bool text = false, char* why = nullptr,
                       size_t whyN = 0);
// Whether the file at path can be written: a write's temporary file is created and removed
// again. False with the system's reason in why when it cannot, and in fix (when given) what
// the player can do where that is not to move the game to a folder that can be written: mend a
// link, allow writing to a read-only file; "" otherwise.
bool files_canWrite(const char* path, char* why, size_t n, char* fix = nullptr, size_t fixN = 0);

enum FileKind {
  kFileMissing,  // nothing of that name
  kFilePlain,
  kFileFolder,
  kFileOther,    // a device, a socket, ...; or, looked at itself, a link
  kFileUnknown,  // it could not be looked at
};
struct FileInfo {
  FileKind kind;
  uint64_t size;  // of a plain file
};
// What path names at the end of its links; with self, the name itself (a link, even one that
// leads nowhere, is then kFileOther).
FileInfo files_stat(const char* path, bool self = false);
// Renames from to to; a file at to is replaced. False with the system's reason in why.
bool files_move(const char* from, const char* to, std::string* why = nullptr);
bool files_remove(const char* path);
// The names in folder ("" is the working folder), "." and ".." left out; false when the folder
// cannot be read.
bool files_list(const char* folder, std::vector<std::string>* names);

#ifdef _WIN32
// The program's UTF-8 and the system's UTF-16, for the calls that take names and texts
// outside this layer (the file picker, the new copy's command line, message boxes).
std::wstring files_wide(const char* utf8);
std::string files_utf8(const wchar_t* wide);
#endif
