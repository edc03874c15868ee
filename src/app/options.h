#pragma once
// The command line: the options, what each sets, and the modes they choose.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/folder.h"

extern const char* g_romArg;      // --rom as given, passed on when relaunching
extern const char* g_netHost;     // not null: host a game on this port ("" = g_cfgPort)
extern const char* g_netJoin;     // not null: join the game at this address
extern int g_netDelay;
extern int g_mpStart;             // 1: host dialog before play, 2: join dialog
extern uint32_t g_hiddenTest;
extern int g_virtualPads;
extern bool g_audioOld;
extern bool g_shots;
extern bool g_consoleFilter;
extern const char* g_shotTag;

// Back to the values at program start, the settings' and the players' choices too (tests run
// many starts in one process).
void options_resetGlobals();

struct StartOptions {
  char mode[16];            // "play" unless an option chose another mode
  char romPath[kPathMax];   // --rom, else ""
  const char* importPath;   // --import
  uint32_t frames;          // argument of the tool modes
  char error[320];          // why the command line was refused
  char ignored[400];        // the arguments no option took, blank-separated; "" when none
  bool help;                // --help or -h: show options_usage and do nothing else
};
// The options, one a line: in two columns, or for a message box each option and what it does.
std::string options_usage(bool columns);

// Reads the options into o and the globals above. False when an argument is refused (an
// option without its value, too long a path, a port out of range, a number too large or
// followed by other characters); o->error says why.
bool options_parse(int argc, char** argv, StartOptions* o);
// The exit status of a refused command line, before anything is loaded.
constexpr int kUsageExit = 2;
// After the settings are read: the input delay falls back to the settings' one unless it
// lies in 1..30, and loopback networking is forced in the hidden test and the network test.
void options_afterSettings(const char* mode);
// "play", "interp" and "bot" run in a window.
bool options_isWindowed(const char* mode);

// Leading decimal digits (after blanks and an optional sign), 0 when there are none.
// False when the number does not fit in 64 bits.
bool options_leadingNumber(const char* s, int64_t* out);

// Leading decimal digits (after blanks and an optional sign), 0 when there are none.
// False when the number does not fit in 64 bits.
bool options_leadingNumber(const char* s, int64_t* out);
bool options_isPort(int64_t v);
