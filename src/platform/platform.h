#pragma once
// The platform layer, all of it that the rest of the program sees: the files by UTF-8 path,
// message boxes and the ROM picker, where standard output goes and the log file, the console,
// the lock of the game folder, starting a new copy, the end of the user's session, the loss of
// the display, and the renderer's threads. Each system has its side in a folder of its own,
// posix/ and windows/, a file a thing under the same names: file_calls, boxes, output, copies,
// session, render. The layer calls nothing of the program above it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SDL_Window;

// Warning boxes are titled by their subject.
inline constexpr char kBoxOnline[] = "Veltrane - online play";
inline constexpr char kBoxSaving[] = "Veltrane - saving";
inline constexpr char kBoxRom[] = "Veltrane - ROM image";
inline constexpr char kBoxOptions[] = "Veltrane - command line";
inline constexpr char kBoxFolder[] = "Veltrane - game folder";
// A warning box with an OK button; where none can be shown (no display), its title and text
// are printed instead, so that they reach the log.
void platform_message(void* owner, const char* title, const char* text);
// The same box for a text the output holds already: false when it could not be shown, and
// then nothing is printed.
bool platform_box(void* owner, const char* title, const char* text);
// A warning of online play.
inline void platform_message(void* owner, const char* text) { platform_message(owner, kBoxOnline, text); }
// Asks the user for the ROM file: 1 with the chosen path in out, 0 when cancelled, -1 where
// this platform has no picker to ask with.
int platform_ask_rom(char* out, int n);
int platform_relaunch(const char* args);
// Standard output to the log file at path: a new log, or with append the end of the last one.
// Where standard output already leads somewhere (a terminal or console, a file, a pipe), or
// on Windows a command prompt that started the program has a console, it goes there as well.
void platform_logfile(const char* path, bool append = false);
void platform_console();
// The program's arguments in UTF-8. Windows gives a program its arguments in the system's
// code page, which cannot hold every name: there they are read again from the wide-character
// command line (argv then points to storage of its own); elsewhere they stay as given.
void platform_utf8_args(int* argc, char*** argv);
// A reader of standard output that goes away (a pipe into head) makes a write fail, and does
// not end the program.
void platform_survive_closed_output();
// While on (1), what libraries write to standard error goes nowhere; 0 puts it back.
void platform_quiet_stderr(int on);
// Standard output leads to a terminal, where the user reads what the program prints.
int platform_stdout_is_terminal();
// Standard output, as the program was started and after platform_console, leads where the user
// reads it: a terminal or console, a file, a pipe (or a socket, as over ssh). Not so from a
// launcher, whose output leads nowhere.
int platform_output_is_read();

// The lock of a game folder, held while a copy of the program plays from it, so that a second
// copy started there knows that the files belong to the first. The system lets go of it when
// the process ends, however it ends: a killed copy leaves no stale lock. 1: held now; 0: another
// copy holds it; -1: it could not be tried (nothing is known).
int platform_lock_folder(const char* folder);
void platform_unlock_folder();

// The user's session ends: the terminal was closed (Linux), or the user logs off or the system
// shuts down (Windows). From then on platform_session_ending() is true, and the play loop ends as it
// ends on a quit. Windows ends the process soon after its window has answered the end of the
// session, so there `save` runs while the window answers, before the session may end; a signal
// on Linux cannot save, and the loop's own end saves at its next pass. Set before platform_attach.
void platform_on_session_end(void (*save)());
int platform_session_ending();
// Attaches to the game window so that the end of the user's session is heard where the window
// hears it (Windows); the system's handle of the window, null where there is none to attach to.
void* platform_attach(SDL_Window* win);

// The connection to the display is lost (on X11, Xlib's fatal I/O error). `lost` then runs on
// the thread whose call into the window system met the loss, inside that library, which can
// never be used again: it must end the process itself, calling nothing of SDL's or the window
// system's. Set after SDL's video has started, each time it starts. Where the window system is
// part of the system (Windows), there is no such loss and nothing is set.
void platform_on_display_lost(void (*lost)());

// The threads that creating the renderer started (listed between the two calls around it) may
// still be ending after it is destroyed; under wine the process must not exit before they have
// ended. platform_render_threads_wait waits at most `ms` for them, after SDL_Quit, and says how many
// still run. Where there is nothing to wait for, these do nothing.
void platform_render_threads_before();
void platform_render_threads_after();
int platform_render_threads_wait(unsigned ms);

// ---- files ----

// The program's files, named by UTF-8 paths on every system: opening and reading them, the
// safe write that replaces a file whole, moving, removing, looking at and listing them. On
// Windows each path is converted to UTF-16 here and handed to the system's wide-character
// calls: the narrow ones read a path in the system's code page, in which most names a player
// meets cannot be written (C:\Users\José on a Greek or a Japanese system, a folder named in
// another script anywhere). The rest of the program goes through these functions and never
// calls fopen, rename or remove on a path itself.

// std::fopen, and std::freopen onto stream; null (false) with errno set when it fails.
std::FILE* files_open(const char* path, const char* mode);
bool files_reopen(const char* path, const char* mode, std::FILE* stream);
// Reads at most max bytes; -1 when the file cannot be opened.
long files_read(const char* path, uint8_t* buf, long max);
// Opens path for reading ("rb") only when it is a plain file at the end of its links: anything
// else is refused without being waited on or read, as a named pipe would hold the open until a
// writer came and a device such as /dev/zero never ends. Null when nothing is opened, with
// *what naming what stands there ("a folder", "a named pipe (FIFO)", "a device", "a socket"),
// or "" and errno set when the open itself failed (nothing of that name, no permission).
std::FILE* files_openPlain(const char* path, const char** what);

// Writes through a temporary file of this write's own and a rename, so a failed write keeps the
// old file and two writes at once never mix; the new contents are on the disk before the rename,
// and the rename before the return, so that after a power cut the file holds the old contents
// or the new, whole. The wait is the caller's: a thread that must not wait writes elsewhere. The
// new file keeps the old one's permissions, and a read-only file is not replaced. A path that is a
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
// A lock that copies of the program take in turns, so that a file one of them reads and writes
// back is not changed by another in between: the file at path, held by one copy at a time,
// removed when it lets go and let go by the system should the copy end first. Waits up to
// waitMs for another copy to let go. -1 when not held: another still holds it, or none can be
// made there; files_unlock then does nothing.
intptr_t files_lock(const char* path, int waitMs);
void files_unlock(const char* path, intptr_t lock);
// Whether a file that could not be opened (errno err) may open a moment later: Windows refuses
// to open a file that another program is replacing or holds without sharing it, until it lets
// go. Elsewhere such a refusal holds.
bool files_busy(int err);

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
// A path for the system's wide calls: files_wide, and a long absolute one in the long form
// (\\?\...) that takes paths past MAX_PATH.
std::wstring files_widePath(const char* utf8);
#endif

// ---- text of message boxes ----

// The text with its lines wrapped so that none is wider than maxWidth as width() measures it:
// broken at blanks, a word too wide for a line (a long path) after a folder separator or,
// where there is none, between two characters. The line ends the text has stay. A maxWidth
// under 1, which no line can keep to, leaves the text as it is.
std::string platform_wrapText(const std::string& text, int maxWidth, int (*width)(const std::string&, void*), void* ctx);
