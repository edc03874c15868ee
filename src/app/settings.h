#pragma once
// settings.ini: the players' choices that outlast a session, read at start and written back
// key by key, every other line of the file kept.

#include <cstddef>
#include <cstdint>
#include <string>

extern char g_lastHost[64];
extern int g_cfgPort;
extern int g_cfgDelay;

// Takes one line of settings.ini; why it was ignored, or "" when it was taken (or holds nothing,
// as a blank line or a comment).
std::string settings_parseLine(const char* line);
// Reads settings.ini and names in the output each line it ignores, and why (a few lines of a
// file; the others are counted), a settings.ini that is a folder or cannot be read.
void settings_load();
// At most `most` bytes of the n bytes at s as a log line shows them: control bytes, bytes that
// are no UTF-8, quotes and backslashes escaped ("\x1B", "\""), "..." where it is cut. Not
// quoted, quotes and backslashes stay as they are (a path holds them).
std::string settings_excerpt(const char* s, size_t n, size_t most, bool quoted = true);
// A line of the output that holds text from outside (a path, a word of the command line),
// whole: the bytes that would drive the terminal escaped, every character of UTF-8 as it is.
inline std::string settings_shown(const std::string& text) {
  return settings_excerpt(text.data(), text.size(), SIZE_MAX, false);
}
// The keys of settings.ini that a write changes.
enum : unsigned {
  kCfgPort = 1,
  kCfgDelay = 2,
  kCfgLastHost = 4,
  kCfgPlayer1 = 8,
  kCfgPlayer2 = 16,
  kCfgAll = 31,
};
// Writes the keys given from the globals into settings.ini as it is now, every other line kept;
// a file that is not there yet gets every key. False when it could not be written, which the
// output is told with the reason.
bool settings_save(unsigned keys = kCfgAll);
// The values of every key as the globals hold them, and the keys a save of them is to write:
// taken on the thread that owns the globals, written on another (settings_saveValues, which
// is settings_save with these values).
struct SettingValues {
  unsigned keys;
  char text[5][64];  // by the bit's place: port, delay, last host, player 1, player 2
};
SettingValues settings_values(unsigned keys);
bool settings_saveValues(const SettingValues& values);
// After a successful join: the address without its port becomes g_lastHost.
void settings_rememberHost(const char* address);
