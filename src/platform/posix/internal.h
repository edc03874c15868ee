#pragma once
// What the Linux side's files share: where standard output led before the log took it, which a
// new copy of the program is given, the hold on the game folder's lock, and the way a copy is
// started, open to tests, which start a helper program in place of the game.

namespace platform_posix {

// Set once platform_logfile has sent standard output to the log file: a new copy then writes a
// log of its own instead of carrying on in this copy's file.
extern bool g_ownLog;
// Where standard output led before the log took it (a terminal, a file, a pipe), which still
// gets every line; -1 when it led nowhere. A new copy writes there too.
extern int g_userOut;

// In a child process just forked: lets go of this process's hold on the game folder's lock,
// which the parent keeps.
void folder_lock_forget();

}  // namespace platform_posix

// Starts exe with the words of args (blank-separated; double quotes group a word that holds
// blanks). 1 when the process was created, else 0 after telling the user why.
int platform_spawn_copy(const char* exe, const char* args);
