#pragma once
// The shell's start-up logic, apart from any window: the command line, the settings file,
// the ROM search, check and import, and the files of the game folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "rom_check.h"

struct Snes;
struct mp_choice;

// ---- shell globals ----

constexpr size_t kPathMax = 1200;  // every file name the shell builds fits in this
constexpr size_t kBaseMax = 1024;

extern char g_base[kBaseMax];     // the program's folder with its trailing separator, or ""
extern uint8_t* g_rom;            // the checked image (2 MiB once accepted)
extern const char* g_romArg;      // --rom as given, passed on when relaunching
extern char g_lastHost[64];
extern int g_cfgPort;
extern int g_cfgDelay;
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

// Back to the values at program start (tests run many starts in one process).
void shell_resetGlobals();

// ---- paths ----

// Sets g_base; false when the folder's path is too long to build file names from.
bool shell_setBase(const char* base);
// g_base followed by name; false (with out emptied) when it does not fit in n.
bool shell_path(char* out, size_t n, const char* name);
inline constexpr char kPathSep =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// ---- command line ----

struct StartOptions {
  char mode[16];            // "play" unless an option chose another mode
  char romPath[kPathMax];   // --rom, else ""
  const char* importPath;   // --import
  uint32_t frames;          // argument of the tool modes
  char error[320];          // why the command line was refused
  char ignored[400];        // the arguments no option took, blank-separated; "" when none
  bool help;                // --help or -h: show shell_usage and do nothing else
};
// The options, one a line: in two columns, or for a message box each option and what it does.
std::string shell_usage(bool columns);

// Reads the options into o and the shell globals. False when an argument is refused (an
// option without its value, too long a path, a port out of range, a number too large or
// followed by other characters); o->error says why.
bool shell_parseOptions(int argc, char** argv, StartOptions* o);
// The exit status of a refused command line, before anything is loaded.
constexpr int kUsageExit = 2;
// After the settings are read: the input delay falls back to the settings' one unless it
// lies in 1..30, and loopback networking is forced in the hidden test and the network test.
void shell_afterSettings(const char* mode);
// "play", "interp" and "bot" run in a window.
bool shell_isWindowedMode(const char* mode);

// Leading decimal digits (after blanks and an optional sign), 0 when there are none.
// False when the number does not fit in 64 bits.
bool shell_leadingNumber(const char* s, int64_t* out);

// ---- settings.ini ----

// Takes one line of settings.ini; why it was ignored, or "" when it was taken (or holds nothing,
// as a blank line or a comment).
std::string cfgParseLine(const char* line);
void cfgLoad();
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
// a file that is not there yet gets every key. False when it could not be written.
bool cfgSave(unsigned keys = kCfgAll);
// Turns a dialog choice into relaunch arguments and saves the settings; false (nothing
// changed) when a join address is not a host name or address with an optional port.
bool choiceArgs(const mp_choice* mc, char* args, size_t n);
// After a successful join: the address without its port becomes g_lastHost.
void shell_rememberHost(const char* address);

// ---- the ROM ----

extern const char* const kRomName;  // "Veltrane (USA) (Rev 1).sfc"

// The one image this program accepts, recorded when it was built.
struct RomIdentity {
  bool known;
  uint32_t size;         // of the image the build was given
  uint32_t crcRegister;  // CRC-32 register before the final inversion
  uint32_t crc32;        // standard CRC-32
  const uint8_t* header;  // its cartridge header's 32 bytes (kRomHeaderAt), null when not known
};
extern RomIdentity g_romId;

uint32_t shell_crcRegister(const uint8_t* data, size_t n);
// Why a 2 MiB image is not the accepted one, in words the player can act on: no game's image,
// another game, another release or version of this one, or a copy whose bytes were changed.
std::string shell_romDifference(const uint8_t* image);
bool loadRom(const char* path);
bool importRom(const char* path);
// The start-up search: the given path or the two default places, then in a window the picker.
bool shell_findRom(const char* romPath, bool windowed);

// ---- the frame clock ----

// The frame clock of play: 60.0988 frames per second, a frame may start 2 ms early, and at
// most 0.1 s of owed time is ever caught up. Without the audio queue it paces the frames.
constexpr double kFramePeriod = 0.016639267339780495;  // 1 / 60.0988
constexpr double kClockMaxOwed = 0.1;
struct FrameClock {
  double acc = 0;                // seconds of frame time owed
  double period = kFramePeriod;  // spent by each frame
};
// With sound the audio queue paces the frames and this clock only bounds them: a device that
// takes samples faster than real time gets no more than the console's rate, with room for a
// sound card whose clock runs a little fast, so that its queue never runs dry.
constexpr double kAudioClockPeriod = kFramePeriod / 1.002;
// Adds the time that passed since the last pass.
void clock_advance(FrameClock* c, double seconds);
// True (and the period is spent) when a frame may start now.
bool clock_take(FrameClock* c);
// A frame that could not run after all is owed again.
void clock_giveBack(FrameClock* c);
// A console frame that spanned d video frames spends the extra ones.
void clock_videoFrames(FrameClock* c, uint32_t d);
// Seconds until a frame may start, when `seconds` have passed since the last advance.
double clock_wait(const FrameClock* c, double seconds);

// ---- audio underrun reports ----

// A device that runs dry every frame would fill the log with one line a frame: a line at most
// every kUnderrunLineGap seconds, counting the underruns since the last one.
constexpr double kUnderrunLineGap = 0.25;
struct UnderrunLog {
  bool any;              // a line was printed
  double lastLine;       // when (seconds on the caller's clock)
  uint32_t unreported;   // underruns since then
};
// Notes an underrun at time now; the number of underruns the line to print now stands for
// (this one and those left out since the last line), 0 when no line is due.
uint32_t underrun_note(UnderrunLog* u, double now);

// ---- the window ----

constexpr int kWinW = 1024, kWinH = 896;  // the picture doubled; its shape is 8:7
struct WinRect {
  int x, y, w, h;
};
// The client area of the largest window of the picture's shape, at most kWinW x kWinH and
// never smaller than the console's own 256 x 224, whose frame (the borders around the client
// area, a menu bar included) fits in the usable area of the display, centred in it. A window
// too large even so keeps its title bar inside the usable area.
WinRect shell_fitWindow(WinRect usable, int top, int left, int bottom, int right);

// The window's title in offline play: the share of the instructions run so far that the
// recompiled pages ran. Where they ran none (their code fits little of this image, and the
// interpreter runs it all), the title says so in words rather than as 0.00 %.
void shell_recompiledTitle(char* out, size_t n, uint64_t recompiled, uint64_t interpreted);

// ---- message boxes ----

// The text with its lines wrapped so that none is wider than maxWidth as width() measures it:
// broken at blanks, a word too wide for a line (a long path) after a folder separator or,
// where there is none, between two characters. The line ends the text has stay.
std::string shell_wrapText(const std::string& text, int maxWidth, int (*width)(const std::string&, void*), void* ctx);

// ---- the picture ----

constexpr int kFrameW = 512, kFrameH = 480;  // the console's frame, 4 bytes a pixel
// The console's frame into locked texture memory whose rows lie pitch bytes apart.
void shell_setPixels(Snes* snes, uint8_t* dst, int pitch);
// The play window's texture format (an SDL pixel format) and the console pixel format that
// fills it: blue, green, red and an unused byte, an order every renderer takes as it is. In
// another, each unlock of the texture would convert the whole frame, which costs more than
// running the frame.
struct PictureFormat {
  uint32_t texture;
  int console;
};
extern const PictureFormat kPlayPicture;

// ---- files ----

// The files that shell_moveAside made of path (path.bak, path.bak2, ...) and that hold size
// bytes, except skip: their names, one a line, into out; the number of them named.
int shell_listAside(const char* path, long size, const char* skip, char* out, size_t n);

// Moves the file at path out of the way, to path.bak or the first free one of path.bak2,
// path.bak3, ...: an earlier copy is never replaced. The new name goes into out; false (out
// emptied) when the file could not be moved.
bool shell_moveAside(const char* path, char* out, size_t n);

// The relaunch command line: args, then --rom and the quoted ROM path when one was given.
bool shell_relaunchArgs(const char* args, char* out, size_t n);
// Starts the new copy of a host, join or leave choice with start (the platform's relaunch,
// which tells the user when it fails). When no new copy starts, this copy carries on offline:
// the online options are dropped and the result is false.
bool shell_relaunch(const char* args, int (*start)(const char* cmd));
