#pragma once
// What the file layer asks of each system: its paths, which hold UTF-16 on Windows, whether
// a file's permissions keep this user from writing it beyond what its permission bits say, and
// the steps of a write that replaces a file whole and survives a power cut.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

std::filesystem::path files_osPath(const std::string& utf8);
std::string files_utf8Of(const std::filesystem::path& p);
// A writable-looking file that this user may still not write (another's file, an access list).
bool files_deniedToUser(const char* path);

// A new file for one write alone: created only if nothing of that name is there (so that two
// writers never fill the same file), open for writing; -1 with errno set (EEXIST when the name
// is taken). text: line ends become the system's.
int files_createNew(const char* path, bool text);
// All n bytes written; false with errno set.
bool files_writeAll(int fd, const void* data, size_t n);
// The new file takes the permissions of the file at `like` where there is one.
void files_keepMode(int fd, const char* like);
// The file's contents on the disk, not only in the system's cache; false with errno set.
bool files_syncData(int fd);
// Closes fd; false with errno set when the close reports a failed write.
bool files_closeFile(int fd);
// Puts the file at from in the place of to; a file there is replaced. Where the system can, the
// rename is on the disk when this returns (Windows); elsewhere files_syncFolder makes it so.
std::error_code files_rename(const char* from, const char* to);
// The entries of the folder that holds path on the disk: a rename in it survives a power cut.
void files_syncFolder(const char* path);
// Tells apart the temporary files of writes made at the same time by different processes.
unsigned long files_processId();
// Whether the process of that number still runs (when unsure, it does), and so whether a
// temporary file named for it may still be filled.
bool files_processRuns(unsigned long id);
// One try at the lock of files_lock: 1 held (*lock set), 0 another copy holds it, -1 none can
// be made there. Its release removes the file.
int files_tryLock(const char* path, intptr_t* lock);
void files_releaseLock(const char* path, intptr_t lock);

// A test's view of a write's steps and its way to make one fail: called before each step
// ("create", "write", "sync", "rename", "sync folder") with the path it acts on; a
// nonzero return is the errno that step then fails with. Null: nothing watches.
extern int (*files_onStep)(const char* step, const char* path);
