#pragma once
// What the Windows side's files share: where standard output led before the log took it, which
// a new copy of the program is given, and the log's pipe, which the end of the session empties.

#include <windows.h>

namespace platform_windows {

// Standard output's descriptor, led to the log; -1 before platform_logfile has led it.
extern int out_fd;
// Where the output led before the log took it; invalid when nowhere. user_console: a console.
extern HANDLE user_out;
extern bool user_console;

// A handle of this process's own to what h names; invalid when the system gives none.
HANDLE copy_of(HANDLE h, bool inherit = false);

// Everything printed so far reaches the log and where the output led; what is printed after
// goes on through a new pipe. Nothing is done where no pipe leads the output.
void log_drain();

}  // namespace platform_windows
