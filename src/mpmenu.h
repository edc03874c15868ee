#pragma once
// The Windows user interface of the game: menu bar, host and join dialogs, message boxes,
// the ROM picker, relaunching, and where standard output goes.

union SDL_Event;
struct SDL_Window;

enum {
  MP_NONE = 0,
  MP_HOST = 1,
  MP_JOIN = 2,
  MP_LEAVE = 3,
  MP_CONTROLLER = 4,
  MP_TESTCMD = 5,
};

// The result of a host or join dialog.
struct mp_choice {
  int mode;  // MP_HOST or MP_JOIN
  int port;
  int delay;
  char addr[64];
};

// What a join address may hold, in the dialog and wherever the shell passes one on: a host
// name, an IPv4 address or a bracketed IPv6 address, each with an optional ":port" - letters,
// digits and ".-_:[]", 1 to 63 characters. A leading '-' would read as an option on the new
// copy's command line.
inline bool mp_isHostText(const char* s) {
  if (s[0] == '-') return false;
  int n = 0;
  for (; s[n]; n++) {
    char c = s[n];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok || n >= 63) return false;
  }
  return n > 0;
}

int mp_event_command(const SDL_Event* e, int* player, int* choice);
void* mp_attach(SDL_Window* win, int online);
void mp_show_menu(void* hwnd, int show);
void mp_refresh_controllers(void* hwnd);
int mp_dialog(void* owner, int join, int port, int delay, const char* lasthost, mp_choice* out);
// Warning boxes are titled by their subject.
inline constexpr char kBoxOnline[] = "Veltrane - online play";
inline constexpr char kBoxSaving[] = "Veltrane - saving";
inline constexpr char kBoxRom[] = "Veltrane - ROM image";
inline constexpr char kBoxOptions[] = "Veltrane - command line";
void mp_message(void* owner, const char* title, const char* text);
// A warning of online play.
inline void mp_message(void* owner, const char* text) { mp_message(owner, kBoxOnline, text); }
// Asks the user for the ROM file: 1 with the chosen path in out, 0 when cancelled, -1 where
// this platform has no picker to ask with.
int mp_ask_rom(char* out, int n);
int mp_relaunch(const char* args);
// Standard output to the log file at path: a new log, or with append the end of the last one.
// Where standard output already leads somewhere (a terminal or console, a file, a pipe), or
// on Windows a command prompt that started the program has a console, it goes there as well.
void mp_logfile(const char* path, bool append = false);
void mp_console();
// The program's arguments in UTF-8. Windows gives a program its arguments in the system's
// code page, which cannot hold every name: there they are read again from the wide-character
// command line (argv then points to storage of its own); elsewhere they stay as given.
void mp_utf8_args(int* argc, char*** argv);
// While on (1), what libraries write to standard error goes nowhere; 0 puts it back.
void mp_quiet_stderr(int on);
// Standard output leads to a terminal, where the user reads what the program prints.
int mp_stdout_is_terminal();
// Standard output, as the program was started and after mp_console, leads where the user
// reads it: a terminal or console, a file, a pipe (or a socket, as over ssh). Not so from a
// launcher, whose output leads nowhere.
int mp_output_is_read();
void mp_post_testcmd(void* hwnd, int player, int choice);
int mp_selftest(int port, int delay);

// The lock of a game folder, held while a copy of the program plays from it, so that a second
// copy started there knows that the files belong to the first. The system lets go of it when
// the process ends, however it ends: a killed copy leaves no stale lock. 1: held now; 0: another
// copy holds it; -1: it could not be tried (nothing is known).
int mp_lock_folder(const char* folder);
void mp_unlock_folder();

// The user's session ends: the terminal was closed (Linux), or the user logs off or the system
// shuts down (Windows). From then on mp_session_ending() is true, and the play loop ends as it
// ends on a quit. Windows ends the process soon after its window has answered the end of the
// session, so there `save` runs while the window answers, before the session may end; a signal
// on Linux cannot save, and the loop's own end saves at its next pass. Set before mp_attach.
void mp_on_session_end(void (*save)());
int mp_session_ending();

// The connection to the display is lost (on X11, Xlib's fatal I/O error). `lost` then runs on
// the thread whose call into the window system met the loss, inside that library, which can
// never be used again: it must end the process itself, calling nothing of SDL's or the window
// system's. Set after SDL's video has started, each time it starts. Where the window system is
// part of the system (Windows), there is no such loss and nothing is set.
void mp_on_display_lost(void (*lost)());

// The threads that creating the renderer started (listed between the two calls around it) may
// still be ending after it is destroyed; under wine the process must not exit before they have
// ended. mp_render_threads_wait waits at most `ms` for them, after SDL_Quit, and says how many
// still run. Where there is nothing to wait for, these do nothing.
void mp_render_threads_before();
void mp_render_threads_after();
int mp_render_threads_wait(unsigned ms);
