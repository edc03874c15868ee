#pragma once
// The game folder: the program's own folder, the file names built in it, and the copies a
// file is moved aside to before something replaces it.

#include <cstddef>
#include <cstdint>

// The longest folder path the program plays from, in bytes with its end: as long as a path
// the system opens can be (Linux's limit; on Windows, whose limit is 32,767 UTF-16 units with
// the long-path prefix, as many bytes of UTF-8), so that no folder the player can use is too
// deep. Every file name the program builds, the folder and a name of its own, fits in kPathMax.
constexpr size_t kBaseMax =
#ifdef _WIN32
    32768;
#else
    4096;
#endif
constexpr size_t kPathMax = kBaseMax + 176;

extern char g_base[kBaseMax];     // the program's folder with its trailing separator, or ""

// Sets g_base; false when the folder's path is too long to build file names from.
bool folder_setBase(const char* base);
// g_base followed by name; false (with out emptied) when it does not fit in n.
bool folder_path(char* out, size_t n, const char* name);
inline constexpr char kPathSep =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// The files that folder_moveAside made of path (path.bak, path.bak2, ...) and that hold size
// bytes, except skip: their names, one a line, into out; the number of them named.
int folder_listAside(const char* path, long size, const char* skip, char* out, size_t n);

// Moves the file at path out of the way, to path.bak or the first free one of path.bak2,
// path.bak3, ...: an earlier copy is never replaced. The new name goes into out; false (out
// emptied) when the file could not be moved.
bool folder_moveAside(const char* path, char* out, size_t n);

// The relaunch command line: args, then --rom and the quoted ROM path when one was given.
bool relaunch_args(const char* args, char* out, size_t n);
// Starts the new copy of a host, join or leave choice with start (the platform's relaunch,
// which tells the user when it fails). When no new copy starts, this copy carries on offline:
// the online options are dropped and the result is false.
bool relaunch_start(const char* args, int (*start)(const char* cmd));
