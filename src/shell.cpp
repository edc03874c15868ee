#include "shell.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <SDL_pixels.h>
#include <zlib.h>

#include "controls.h"
#include "files.h"
#include "mpmenu.h"
#include "lan.h"
#include "netplay.h"
#include "snes.h"

char g_base[kBaseMax];
uint8_t* g_rom;
const char* g_romArg;
char g_lastHost[64];
int g_cfgPort = 7845;
int g_cfgDelay = 3;
const char* g_netHost;
const char* g_netJoin;
int g_netDelay;
int g_mpStart;
uint32_t g_hiddenTest;
int g_virtualPads;
bool g_audioOld;
bool g_shots;
bool g_consoleFilter = true;
const char* g_shotTag = "run";

const char* const kRomName = "Veltrane (USA) (Rev 1).sfc";
RomIdentity g_romId;

void shell_resetGlobals() {
  g_base[0] = 0;
  g_romArg = nullptr;
  g_lastHost[0] = 0;
  g_cfgPort = 7845;
  g_cfgDelay = 3;
  g_netHost = g_netJoin = nullptr;
  g_netDelay = 0;
  g_mpStart = 0;
  g_hiddenTest = 0;
  g_virtualPads = 0;
  g_audioOld = g_shots = false;
  g_consoleFilter = true;
  g_shotTag = "run";
  net_loopback_only = false;
  lan_loopback_only = 0;
  controls_choose(0, SRC_AUTO, 0);
  controls_choose(1, SRC_AUTO, 0);
}

// ---- paths ----

bool shell_setBase(const char* base) {
  size_t len = base ? std::strlen(base) : 0;
  if (len >= kBaseMax) return false;
  std::memcpy(g_base, base ? base : "", len + 1);
  return true;
}

bool shell_path(char* out, size_t n, const char* name) {
  int len = std::snprintf(out, n, "%s%s", g_base, name);
  if (len < 0 || (size_t)len >= n) {
    if (n) out[0] = 0;
    return false;
  }
  return true;
}

// ---- numbers ----

bool shell_leadingNumber(const char* s, int64_t* out) {
  while (*s == ' ' || *s == '\t') s++;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    int d = *s - '0';
    if (v > (INT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? -v : v;
  return true;
}

namespace {

bool isPort(int64_t v) { return v >= 1 && v <= 65535; }

// A number on the command line is decimal digits and nothing else: "2x" is a mistake to
// point out, not the number 2.
bool wholeNumber(const char* text, int64_t* out) {
  if (*text < '0' || *text > '9') return false;
  for (const char* p = text; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return shell_leadingNumber(text, out);
}

// A number argument of a tool mode or test option, 0..4294967295.
bool frameCount(const char* text, uint32_t* out) {
  int64_t v;
  if (!wholeNumber(text, &v) || v < 0 || v > (int64_t)UINT32_MAX) return false;
  *out = (uint32_t)v;
  return true;
}

bool portText(const char* text) {
  int64_t v;
  return wholeNumber(text, &v) && isPort(v);
}

// A join address is a host, or a host and a port after its last colon. The resolver would
// take a port above 65535 modulo 65536 and connect somewhere else.
bool joinPortOk(const char* address) {
  const char* colon = std::strrchr(address, ':');
  return !colon || portText(colon + 1);
}

// Why an option's join address is refused: a port out of range, or no port after the colon.
void joinPortError(char* out, size_t n, const char* option, const char* address) {
  const char* port = std::strrchr(address, ':') + 1;
  size_t digits = std::strspn(port, "0123456789");
  if (digits > 0 && !port[digits])
    std::snprintf(out, n, "%s: the port %s of %s is outside 1-65535", option, port, address);
  else
    std::snprintf(out, n, "%s: %s does not end in a port number (1-65535)", option, address);
}

// Adds an argument that no option takes to the list the user is told about.
void noteIgnored(StartOptions* o, const char* arg) {
  size_t len = std::strlen(o->ignored);
  if (len + 1 >= sizeof o->ignored) return;
  std::snprintf(o->ignored + len, sizeof o->ignored - len, "%s%s", len ? " " : "", arg);
}

}  // namespace

// ---- command line ----

bool shell_isWindowedMode(const char* mode) {
  return !std::strcmp(mode, "play") || !std::strcmp(mode, "interp") || !std::strcmp(mode, "bot");
}

namespace {

// The options as --help lists them, short enough for a line of a message box each.
struct UsageLine {
  const char* option;
  const char* what;
};
constexpr UsageLine kUsageLines[] = {
    {"--rom PATH", "play the ROM image at PATH"},
    {"--import PATH", "copy an image into the game folder"},
    {"--interp", "play in the interpreter alone"},
    {"--bot", "the scripted bot plays player 1"},
    {"--host [PORT]", "host an online game"},
    {"--join HOST[:PORT]", "join the online game at HOST"},
    {"--delay N", "input delay of a hosted game, 1-30 frames"},
    {"--mp host|join", "the host or join dialog before play"},
    {"--loopback", "online play on this computer only"},
    {"--find-hosts N", "list the games heard in N seconds"},
    {"--no-console-filter", "start with the DAC filter off (F2)"},
    {"--audio-old", "the old fixed-size sound path"},
    {"--trace N", "N frames of the bot traced into coverage/"},
    {"--verify N", "N frames compared with the interpreter"},
    {"--bench N", "N frames of the bot timed"},
    {"--wav N", "N frames of sound written into build/"},
    {"--sprites N", "pictures of N frames written into build/"},
    {"--shots", "pictures in --trace and --bench"},
    {"--nettest ROLE WHERE N", "N frames in lockstep"},
    {"--mp-selftest", "test the host and join dialogs"},
    {"--test-controls", "test the controller assignment"},
    {"--hidden-test N", "play N frames in a hidden window"},
    {"--virtual-pads N", "N virtual pads in --hidden-test"},
    {"-h, --help", "show this list"},
};

}  // namespace

std::string shell_usage(bool columns) {
  std::string out = "usage: vlt [options]   (no options: play)\n";
  for (const UsageLine& u : kUsageLines) {
    char line[160];
    // A message box draws in a proportional font, where padding aligns nothing.
    std::snprintf(line, sizeof line, columns ? "  %-22s  %s\n" : "%s:  %s\n", u.option, u.what);
    out += line;
  }
  return out;
}

bool shell_parseOptions(int argc, char** argv, StartOptions* o) {
  std::snprintf(o->mode, sizeof o->mode, "play");
  o->help = false;
  o->romPath[0] = 0;
  o->importPath = nullptr;
  o->frames = 0;
  o->error[0] = 0;
  o->ignored[0] = 0;
  auto fail = [&](const char* fmt, const char* what) {
    std::snprintf(o->error, sizeof o->error, fmt, what);
    return false;
  };
  // The options of the tool modes that take a frame count.
  static const char* const frameModes[] = {"trace", "verify", "bench", "wav", "sprites"};

  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    // An option's value words must be there: one left out would otherwise drop the option
    // without a word, or make the next option its value ("--join --delay 3" is no host called
    // "--delay"). No value begins with "--".
    auto lacks = [&](int words, const char* needs) {
      for (int k = 1; k <= words; k++) {
        if (i + k >= argc) {
          std::snprintf(o->error, sizeof o->error, "%s needs %s", a, needs);
          return true;
        }
        if (!std::strncmp(argv[i + k], "--", 2)) {
          std::snprintf(o->error, sizeof o->error, "%s needs %s, but %.80s follows it", a, needs, argv[i + k]);
          return true;
        }
      }
      return false;
    };
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      o->help = true;
      return true;
    } else if (!std::strcmp(a, "--rom")) {
      if (lacks(1, "the path of the ROM image")) return false;
      if (std::strlen(next) >= sizeof o->romPath) return fail("--rom: the path is too long (%s)", "over 1199 characters");
      std::snprintf(o->romPath, sizeof o->romPath, "%s", next);
      g_romArg = next;
      i++;
    } else if (!std::strcmp(a, "--import")) {
      if (lacks(1, "the path of the ROM image to copy into the game folder")) return false;
      if (std::strlen(next) >= kPathMax) return fail("--import: the path is too long (%s)", "over 1199 characters");
      o->importPath = next;
      std::snprintf(o->mode, sizeof o->mode, "import");
      i++;
    } else if (!std::strcmp(a, "--interp")) {
      std::snprintf(o->mode, sizeof o->mode, "interp");
    } else if (!std::strcmp(a, "--bot")) {
      std::snprintf(o->mode, sizeof o->mode, "bot");
    } else if (!std::strcmp(a, "--test-controls")) {
      std::snprintf(o->mode, sizeof o->mode, "test-controls");
    } else if (!std::strcmp(a, "--shots")) {
      g_shots = true;
    } else if (!std::strcmp(a, "--audio-old")) {
      g_audioOld = true;
    } else if (!std::strcmp(a, "--no-console-filter")) {
      g_consoleFilter = false;
    } else if (!std::strcmp(a, "--host")) {
      // The port is optional: without one the settings' port is hosted on.
      if (next && next[0] != '-') {
        if (!portText(next)) return fail("--host: %s is not a port number (1-65535)", next);
        g_netHost = next;
        i++;
      } else {
        g_netHost = "";
      }
    } else if (!std::strcmp(a, "--join")) {
      if (lacks(1, "the host's address (HOST or HOST:PORT)")) return false;
      if (!joinPortOk(next)) {
        joinPortError(o->error, sizeof o->error, "--join", next);
        return false;
      }
      g_netJoin = next;
      i++;
    } else if (!std::strcmp(a, "--delay")) {
      if (lacks(1, "a delay in frames (1-30)")) return false;
      int64_t v;
      if (!wholeNumber(next, &v) || v < 1 || v > 30)
        return fail("--delay: %s is not a delay in frames (1-30)", next);
      g_netDelay = (int)v;
      i++;
    } else if (!std::strcmp(a, "--mp")) {
      if (lacks(1, "host or join")) return false;
      g_mpStart = !std::strcmp(next, "join") ? 2 : 1;
      i++;
    } else if (!std::strcmp(a, "--mp-selftest")) {
      std::snprintf(o->mode, sizeof o->mode, "mp-selftest");
    } else if (!std::strcmp(a, "--find-hosts")) {
      if (lacks(1, "a number of seconds")) return false;
      if (!frameCount(next, &o->frames)) return fail("--find-hosts: %s is not a number of seconds", next);
      std::snprintf(o->mode, sizeof o->mode, "find-hosts");
      i++;
    } else if (!std::strcmp(a, "--hidden-test")) {
      if (lacks(1, "a number of frames")) return false;
      if (!frameCount(next, &g_hiddenTest)) return fail("--hidden-test: %s is not a number of frames", next);
      i++;
    } else if (!std::strcmp(a, "--virtual-pads")) {
      if (lacks(1, "a number of controllers (0-8)")) return false;
      int64_t v;
      if (!wholeNumber(next, &v) || v < 0 || v > 8) return fail("--virtual-pads: %s is not a number of controllers (0-8)", next);
      g_virtualPads = (int)v;
      i++;
    } else if (!std::strcmp(a, "--loopback")) {
      net_loopback_only = true;
    } else if (!std::strcmp(a, "--nettest")) {
      if (lacks(3, "a role (host or join), a port or an address, and a number of frames")) return false;
      const char* role = argv[i + 1];
      const char* where = argv[i + 2];
      if (!std::strcmp(role, "host") && !portText(where)) return fail("--nettest host: %s is not a port number (1-65535)", where);
      if (std::strcmp(role, "host") && !joinPortOk(where)) {
        joinPortError(o->error, sizeof o->error, "--nettest", where);
        return false;
      }
      if (!frameCount(argv[i + 3], &o->frames)) return fail("--nettest: %s is not a number of frames", argv[i + 3]);
      g_netJoin = role;
      g_netHost = where;
      std::snprintf(o->mode, sizeof o->mode, "nettest");
      i += 3;
    } else {
      bool matched = false;
      for (const char* m : frameModes) {
        if (a[0] == '-' && a[1] == '-' && !std::strcmp(a + 2, m)) {
          matched = true;
          if (lacks(1, "a number of frames")) return false;
          if (!frameCount(next, &o->frames)) {
            std::snprintf(o->error, sizeof o->error, "--%s: %s is not a number of frames", m, next);
            return false;
          }
          std::snprintf(o->mode, sizeof o->mode, "%s", m);
          i++;
          break;
        }
      }
      // Anything else is skipped, and the user is told.
      if (!matched) noteIgnored(o, a);
    }
  }
  return true;
}

void shell_afterSettings(const char* mode) {
  if (g_netDelay < 1 || g_netDelay > 30) g_netDelay = g_cfgDelay;
  if (g_hiddenTest || !std::strcmp(mode, "nettest")) {
    net_loopback_only = true;
    lan_loopback_only = 1;
  } else {
    lan_loopback_only = net_loopback_only;
  }
}

// ---- settings.ini ----

namespace {

// The ':' before an address's port: the last one, unless it lies inside a bracketed IPv6
// address; null when there is no port.
const char* portColon(const char* addr) {
  const char* colon = std::strrchr(addr, ':');
  const char* bracket = std::strrchr(addr, ']');
  return colon && (!bracket || colon > bracket) ? colon : nullptr;
}

}  // namespace

void shell_rememberHost(const char* address) {
  char host[64];
  size_t len = std::strlen(address);
  if (len >= sizeof host) return;
  std::memcpy(host, address, len + 1);
  if (const char* colon = portColon(host)) host[colon - host] = 0;
  if (mp_isHostText(host)) std::memcpy(g_lastHost, host, std::strlen(host) + 1);
}

namespace {

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

// "=" with optional blanks around it; null when absent.
const char* equalsSign(const char* s) {
  s = skipBlanks(s);
  if (*s != '=') return nullptr;
  return skipBlanks(s + 1);
}

bool isLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

// A decimal number with overflow checking, at least one digit.
bool settingNumber(const char* s, int64_t* out) {
  s = skipBlanks(s);
  const char* d = s + (*s == '+' || *s == '-');
  if (*d < '0' || *d > '9') return false;
  return shell_leadingNumber(s, out);
}

// Each reader takes the lines of its own key: false when the line is another key's; the
// reason in why when the line is its key's but is ignored ("" when it was taken).

// The value as it stands in the line, up to a comment or the line's end, for a log line.
std::string valueText(const char* v) {
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';') len++;
  while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t')) len--;
  return std::string(v, len);
}

// `text` in double quotes, followed by `what`.
std::string quoted(const std::string& text, const char* what) {
  std::string q = "\"";
  q += text;
  q += "\" ";
  q += what;
  return q;
}

// "player<N> = <text up to ';' or the line end>"
bool playerLine(const char* s, std::string* why) {
  if (std::strncmp(s, "player", 6)) return false;
  const char* p = skipBlanks(s + 6);
  const char* d = p + (*p == '+' || *p == '-');
  if (*d < '0' || *d > '9') return false;
  int64_t n;
  if (!shell_leadingNumber(p, &n)) {
    *why = "there are players 1 and 2 only";
    return true;
  }
  while (*d >= '0' && *d <= '9') d++;
  const char* v = equalsSign(d);
  if (!v) return false;
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';') len++;
  if (len == 0) {
    *why = "it has no value";
    return true;
  }
  if (n != 1 && n != 2) {
    *why = "there are players 1 and 2 only";
    return true;
  }
  char text[64];
  if (len > 63) len = 63;  // the choice words are short; what follows them is ignored anyway
  std::memcpy(text, v, len);
  text[len] = 0;
  if (!controls_fromText((int)n - 1, text))
    *why = quoted(valueText(v), "is none of auto, keyboard and controller 1-8");
  return true;
}

bool lastHostLine(const char* s, std::string* why) {
  if (std::strncmp(s, "last_host", 9)) return false;
  const char* v = equalsSign(s + 9);
  if (!v) return false;
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';' && v[len] != ' ') len++;
  // No host yet: the line as the program writes it then.
  if (len == 0) return true;
  // A longer name would be cut into a different one; such a line is ignored.
  char host[64] = "";
  if (len <= 63) {
    std::memcpy(host, v, len);
    host[len] = 0;
  }
  if (mp_isHostText(host))
    std::memcpy(g_lastHost, host, len + 1);
  else
    *why = quoted(std::string(v, len), "is not a host name or address");
  return true;
}

void numberLine(const char* s, std::string* why) {
  size_t klen = 0;
  while ((s[klen] >= 'a' && s[klen] <= 'z') || s[klen] == '_') klen++;
  const char* v = klen > 0 && klen <= 63 ? equalsSign(s + klen) : nullptr;
  if (!v) {
    *why = "it is not a setting (name = value)";
    return;
  }
  std::string key(s, klen);
  bool port = key == "net_port", delay = key == "net_delay";
  if (!port && !delay) {
    why->assign("there is no setting ").append(key);
    return;
  }
  int64_t value;
  if (!settingNumber(v, &value)) {
    *why = quoted(valueText(v), "is not a number");
  } else if (port && isPort(value)) {
    g_cfgPort = (int)value;
  } else if (delay && value >= 1 && value <= 30) {
    g_cfgDelay = (int)value;
  } else {
    why->assign(valueText(v)).append(port ? " is not a port number (1-65535)" : " is not a delay in frames (1-30)");
  }
}

}  // namespace

std::string cfgParseLine(const char* line) {
  const char* s = skipBlanks(line);
  // Blank lines and comments hold nothing to take.
  if (isLineEnd(*s) || *s == ';') return "";
  std::string why;
  if (!playerLine(s, &why) && !lastHostLine(s, &why)) numberLine(s, &why);
  return why;
}

void cfgLoad() {
  char path[kPathMax];
  if (!shell_path(path, sizeof path, "settings.ini")) return;
  FILE* f = files_open(path, "r");
  if (!f) return;
  // Whole lines, however long, so that a long line is never read as several.
  std::string line;
  int number = 0;
  for (int c; (c = std::fgetc(f)) != EOF || !line.empty();) {
    if (c == EOF || c == '\n') {
      number++;
      // A setting the player wrote by hand that does nothing would otherwise go unnoticed.
      std::string why = cfgParseLine(line.c_str());
      if (!why.empty()) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::printf("%s line %d, \"%s\", is ignored: %s\n", path, number, line.c_str(), why.c_str());
      }
      line.clear();
      if (c == EOF) break;
    } else if (c != 0) {
      line += (char)c;
    }
  }
  std::fclose(f);
}

namespace {

// The keys of the file, in the order a new file lists them, each with the line it gets there.
struct SettingKey {
  unsigned bit;
  const char* name;
  const char* line;  // printf form of the whole line; %s is the value
};
constexpr SettingKey kSettingKeys[] = {
    {kCfgPort, "net_port", "net_port = %s    ; TCP port a hosted game listens on"},
    {kCfgDelay, "net_delay", "net_delay = %s      ; frames of input delay (2 = same city, 3-4 = far away)"},
    {kCfgLastHost, "last_host", "last_host = %s"},
    {kCfgPlayer1, "player1", "player1 = %s      ; auto (keyboard + first free controller), keyboard, controller N"},
    {kCfgPlayer2, "player2", "player2 = %s      ; auto (next free controller), keyboard, controller N"},
};
constexpr char kSettingsHeader[] = "; Veltrane - native: settings (Multiplayer and Controllers menus)";

std::string settingValue(unsigned bit) {
  char v[64];
  switch (bit) {
    case kCfgPort: std::snprintf(v, sizeof v, "%d", g_cfgPort); break;
    case kCfgDelay: std::snprintf(v, sizeof v, "%d", g_cfgDelay); break;
    // g_lastHost only ever holds host text, so no value can break a line.
    case kCfgLastHost: std::snprintf(v, sizeof v, "%s", mp_isHostText(g_lastHost) ? g_lastHost : ""); break;
    default: controls_toText(bit == kCfgPlayer1 ? 0 : 1, v, 32);
  }
  return v;
}

std::string settingLine(const SettingKey& k) {
  char line[256];
  std::snprintf(line, sizeof line, k.line, settingValue(k.bit).c_str());
  return line;
}

// The key a line sets as cfgParseLine reads it (0 for none), and where its value lies: from
// after the "=" to the comment or the line's end, without the blanks before them.
unsigned settingOf(const std::string& line, size_t* at, size_t* end) {
  const char* s = skipBlanks(line.c_str());
  unsigned bit = 0;
  const char* v = nullptr;
  if (!std::strncmp(s, "player", 6)) {
    const char* p = skipBlanks(s + 6);
    const char* d = p + (*p == '+' || *p == '-');
    int64_t n = 0;
    if (*d < '0' || *d > '9' || !shell_leadingNumber(p, &n)) return 0;
    while (*d >= '0' && *d <= '9') d++;
    v = equalsSign(d);
    bit = n == 1 ? (unsigned)kCfgPlayer1 : n == 2 ? (unsigned)kCfgPlayer2 : 0u;
  } else {
    size_t klen = 0;
    while ((s[klen] >= 'a' && s[klen] <= 'z') || s[klen] == '_') klen++;
    std::string key(s, klen);
    for (const SettingKey& k : kSettingKeys)
      if (key == k.name && k.bit != kCfgPlayer1 && k.bit != kCfgPlayer2) bit = k.bit;
    v = equalsSign(s + klen);
  }
  if (!v || !bit) return 0;
  size_t from = (size_t)(v - line.c_str()), to = from;
  while (!isLineEnd(line[to]) && line[to] != ';') to++;
  while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) to--;
  *at = from;
  *end = to;
  return bit;
}

// The file's text with the keys given new values: each line that sets one of them gets the
// new value in place of its old one, its comment and spacing kept; a key the file lacks gets
// its line at the end. Every other line stays as the player left it.
std::string settingsText(const std::string& old, unsigned keys) {
  std::string out;
  unsigned seen = 0;
  for (size_t pos = 0; pos < old.size();) {
    size_t nl = old.find('\n', pos);
    size_t next = nl == std::string::npos ? old.size() : nl + 1;
    std::string line = old.substr(pos, next - pos);
    size_t at, end;
    unsigned bit = settingOf(line, &at, &end);
    if (bit & keys) {
      line.replace(at, end - at, settingValue(bit));
      seen |= bit;
    }
    out += line;
    pos = next;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const SettingKey& k : kSettingKeys)
    if (keys & k.bit & ~seen) out += settingLine(k) + "\n";
  return out;
}

// The whole file, or false when there is none (or it cannot be read: errno says which).
bool readSettings(const char* path, std::string* text) {
  FILE* f = files_open(path, "r");
  if (!f) return false;
  char buf[4096];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text->append(buf, got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) errno = EIO;
  return ok;
}

}  // namespace

bool cfgSave(unsigned keys) {
  char path[kPathMax];
  if (!shell_path(path, sizeof path, "settings.ini")) return false;
  // Read again just before the write, so that what another copy of the game or the player wrote
  // in the meantime stays. Windows refuses to replace a file while another program reads it:
  // then the read and the write are tried again a few times.
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string old, text;
    if (readSettings(path, &old)) {
      text = settingsText(old, keys);
    } else if (errno == ENOENT) {
      text = std::string(kSettingsHeader) + "\n";
      for (const SettingKey& k : kSettingKeys) text += settingLine(k) + "\n";
    } else {
      return false;  // a file that is there but cannot be read would lose the player's lines
    }
    if (files_writeAtomic(path, text.data(), text.size(), true)) return true;
  }
  return false;
}

bool choiceArgs(const mp_choice* mc, char* args, size_t n) {
  if (mc->mode == MP_HOST) {
    if (!isPort(mc->port)) {
      std::printf("online: %d is not a port number (1-65535)\n", mc->port);
      return false;
    }
    g_cfgPort = mc->port;
    g_cfgDelay = mc->delay;
    std::snprintf(args, n, "--host %d --delay %d", mc->port, mc->delay);
  } else {
    char addr[64];
    size_t len = strnlen(mc->addr, sizeof mc->addr);
    if (len >= sizeof addr) len = 0;  // no terminator: nothing trustworthy to cut it to
    std::memcpy(addr, mc->addr, len);
    addr[len] = 0;
    if (!mp_isHostText(addr)) {
      std::printf("online: \"%s\" is not a host name or address\n", addr);
      return false;
    }
    if (portColon(addr)) {
      std::snprintf(args, n, "--join %s", addr);
    } else {
      if (!isPort(mc->port)) {
        std::printf("online: %d is not a port number (1-65535)\n", mc->port);
        return false;
      }
      std::snprintf(args, n, "--join %s:%d", addr, mc->port);
    }
    std::memcpy(g_lastHost, addr, len + 1);
  }
  cfgSave(mc->mode == MP_HOST ? kCfgPort | kCfgDelay : kCfgLastHost);
  return true;
}

// ---- the ROM ----

uint32_t shell_crcRegister(const uint8_t* data, size_t n) { return ~(uint32_t)crc32_z(0, data, n); }

namespace {

// The lines of the refusals since the search began, for a box when the user reads no output.
std::string g_romRefusals;

void romRefused(const char* line) {
  std::printf("%s\n", line);
  g_romRefusals += line;
  g_romRefusals += '\n';
}

}  // namespace

namespace {

const char* regionName(uint8_t region) {
  switch (region) {
    case 0: return "the Japanese release";
    case 1: return "the North American release";
    case 2: return "a European release";
  }
  return "another region's release";
}

}  // namespace

std::string shell_romDifference(const uint8_t* img) {
  const uint8_t* want = g_romId.header;
  const uint8_t* own = img + kRomHeaderAt;
  char title[32], wantTitle[32], text[400];
  std::string why;
  if (!rom_isHeader(own) && rom_isHeader(img + kHiRomHeaderAt)) own = img + kHiRomHeaderAt;
  rom_title(own, title, sizeof title);
  if (want) rom_title(want, wantTitle, sizeof wantTitle);
  if (!rom_isHeader(own)) {
    why = "it holds no cartridge header, so it is no game's image (another kind of file, or a badly damaged copy)";
  } else if (!want || own != img + kRomHeaderAt || std::strcmp(title, wantTitle)) {
    std::snprintf(text, sizeof text, "its header names another game, \"%s\"", title);
    why = text;
  } else if (own[0x19] != want[0x19]) {
    std::snprintf(text, sizeof text, "it is %s of the game (region code %u), not the USA one", regionName(own[0x19]),
                  own[0x19]);
    why = text;
  } else if (own[0x1B] != want[0x1B]) {
    std::snprintf(text, sizeof text, "it is version 1.%u of the game, not version 1.1 (Rev 1)", own[0x1B]);
    why = text;
  } else {
    uint16_t sum = 0;
    for (int i = 0; i < kRomSize; i++) sum = (uint16_t)(sum + img[i]);
    uint16_t stated = (uint16_t)(own[0x1E] | own[0x1F] << 8);
    why = sum != stated ? "its bytes do not add up to the checksum its header states: the copy is damaged, or was "
                          "changed (patched)"
                        : "its header names this game and version, but its bytes differ: the copy was changed (patched)";
  }
  std::snprintf(text, sizeof text, " (its CRC-32 is %08X, the ROM's is %08X)", ~shell_crcRegister(img, kRomSize),
                g_romId.crc32);
  return why + text;
}

bool loadRom(const char* path) {
  if (!g_rom) g_rom = (uint8_t*)std::malloc(kRomReadMax);
  char why[kPathMax + 200];
  if (!rom_readImage(path, g_rom, why, sizeof why)) {
    romRefused(why);
    return false;
  }
  if (!g_romId.known || g_romId.size != (uint32_t)kRomSize) {
    std::snprintf(why, sizeof why,
                  "%s can't be accepted: this program was built %s, so it accepts none (build it from your "
                  "image with: bash scripts/run.sh IMAGE)",
                  path, g_romId.known ? "from an image that is not a 2 MiB cartridge image" : "without the game's ROM image");
    romRefused(why);
    return false;
  }
  if (shell_crcRegister(g_rom, kRomSize) != g_romId.crcRegister) {
    std::snprintf(why, sizeof why, "%s is not the Veltrane (USA) version 1.1 ROM: %s", path,
                  shell_romDifference(g_rom).c_str());
    romRefused(why);
    return false;
  }
  return true;
}

bool importRom(const char* path) {
  if (!loadRom(path)) return false;
  char dest[kPathMax];
  if (!shell_path(dest, sizeof dest, kRomName)) {
    std::printf("can't write %s%s\n", g_base, kRomName);
    return false;
  }
  if (!files_writeAtomic(dest, g_rom, kRomSize)) {
    std::printf("can't write %s\n", dest);
    return false;
  }
  std::printf("ROM copied to %s\n", dest);
  return true;
}

namespace {

// Where no picker can ask for the image: what was refused and how to start the game instead.
void tellNoRom(bool given) {
  // A build that accepts no image has said how to make one that does.
  const char* hint = !g_romId.known || g_romId.size != (uint32_t)kRomSize ? ""
                     : given ? "Start it with --rom and the path of your Veltrane (USA) version 1.1 ROM file."
                             : "Start it with --rom PATH, or copy your ROM into the game folder with --import PATH.";
  if (hint[0]) std::printf("Veltrane needs your own game ROM. %s\n", hint);
  // Started from a launcher, the output went to the log file, where nobody looks.
  if (mp_stdout_is_terminal()) return;
  std::string text = "Veltrane needs your own game ROM.\n\n" + g_romRefusals;
  if (hint[0]) text += std::string("\n") + hint;
  mp_message(nullptr, kBoxRom, text.c_str());
}

}  // namespace

bool shell_findRom(const char* romPath, bool windowed) {
  g_romRefusals.clear();
  bool given = romPath && romPath[0];
  if (given) {
    if (loadRom(romPath)) return true;
  } else {
    char path[kPathMax], parent[kPathMax];
    char parentName[64];
    std::snprintf(parentName, sizeof parentName, "..%c%s", kPathSep, kRomName);
    if (shell_path(path, sizeof path, kRomName) && loadRom(path)) return true;
    if (shell_path(parent, sizeof parent, parentName) && loadRom(parent)) return true;
  }
  if (!windowed || g_hiddenTest) return false;
  for (;;) {
    char picked[kPathMax];
    int asked = mp_ask_rom(picked, (int)sizeof picked);
    if (asked < 0) {
      tellNoRom(given);
      return false;
    }
    if (!asked) return false;
    picked[sizeof picked - 1] = 0;
    size_t from = g_romRefusals.size();
    if (importRom(picked)) return true;
    // The reason, so that a cut download or a wrong file is recognisable.
    std::string why = g_romRefusals.substr(from);
    if (why.empty()) {
      // The image is right but the game folder takes no copy: picking again would not help.
      mp_message(nullptr, kBoxRom, "Your ROM is the right one, but it could not be copied into the game folder.\n"
                                   "Move the game to a folder you can write to, and start it again.");
      return false;
    }
    std::string text = "That file is not Veltrane (USA), version 1.1.\n\n" + why + "\nPick another file.";
    mp_message(nullptr, kBoxRom, text.c_str());
  }
}

void shell_recompiledTitle(char* out, size_t n, uint64_t recompiled, uint64_t interpreted) {
  double share = recompiled + interpreted ? 100.0 * (double)recompiled / (double)(recompiled + interpreted) : 0;
  if (recompiled + interpreted == 0)
    std::snprintf(out, n, "Veltrane - native");
  else if (recompiled == 0)
    std::snprintf(out, n, "Veltrane - native (no recompiled code has run so far)");
  else if (share < 0.01)
    std::snprintf(out, n, "Veltrane - native (under 0.01%% recompiled)");
  else
    std::snprintf(out, n, "Veltrane - native (%.2f%% recompiled)", share);
}

// ---- message boxes ----

namespace {

// Where a word that fits no line is broken: after the last folder separator (or hyphen) that
// leaves a piece no wider than maxWidth, else after as many whole characters as fit; at least
// one character, so that the wrap always moves on.
size_t breakAt(const std::string& word, int maxWidth, int (*width)(const std::string&, void*), void* ctx) {
  size_t fit = 0, sep = 0;
  for (size_t i = 1; i <= word.size(); i++) {
    if (i < word.size() && ((uint8_t)word[i] & 0xC0) == 0x80) continue;  // inside a UTF-8 character
    if (width(word.substr(0, i), ctx) > maxWidth) break;
    fit = i;
    char c = word[i - 1];
    if (c == '/' || c == '\\' || c == '-') sep = i;
  }
  if (fit == 0) {
    fit = 1;
    while (fit < word.size() && ((uint8_t)word[fit] & 0xC0) == 0x80) fit++;
  }
  return sep > 0 && fit < word.size() ? sep : fit;
}

}  // namespace

std::string shell_wrapText(const std::string& text, int maxWidth, int (*width)(const std::string&, void*), void* ctx) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::string line;
    size_t at = 0;
    bool first = true;
    auto emit = [&] {
      if (!first) out += '\n';
      out += line;
      first = false;
      line.clear();
    };
    while (at <= para.size()) {
      size_t blank = para.find(' ', at);
      std::string word = para.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      at = blank == std::string::npos ? para.size() + 1 : blank + 1;
      std::string joined = line.empty() ? word : line + " " + word;
      if (width(joined, ctx) <= maxWidth) {
        line = joined;
        continue;
      }
      if (!line.empty()) emit();
      while (width(word, ctx) > maxWidth) {
        size_t cut = breakAt(word, maxWidth, width, ctx);
        line = word.substr(0, cut);
        emit();
        word.erase(0, cut);
      }
      line = word;
    }
    emit();
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

// ---- the frame clock ----

namespace {
constexpr double kEarlyStart = 0.002;
}

void clock_advance(FrameClock* c, double seconds) {
  c->acc += seconds;
  if (c->acc > kClockMaxOwed) c->acc = kClockMaxOwed;
}

bool clock_take(FrameClock* c) {
  if (c->acc < c->period - kEarlyStart) return false;
  c->acc -= c->period;
  return true;
}

void clock_giveBack(FrameClock* c) { c->acc += c->period; }

void clock_videoFrames(FrameClock* c, uint32_t d) {
  if (d > 1) c->acc -= (d - 1) * c->period;
}

double clock_wait(const FrameClock* c, double seconds) {
  double owed = c->acc + seconds;
  if (owed > kClockMaxOwed) owed = kClockMaxOwed;
  return c->period - kEarlyStart - owed;
}

// ---- audio underrun reports ----

uint32_t underrun_note(UnderrunLog* u, double now) {
  u->unreported++;
  if (u->any && now - u->lastLine < kUnderrunLineGap) return 0;
  uint32_t n = u->unreported;
  u->any = true;
  u->lastLine = now;
  u->unreported = 0;
  return n;
}

// ---- the window ----

WinRect shell_fitWindow(WinRect usable, int top, int left, int bottom, int right) {
  constexpr int maxScale = kWinW / 8, minScale = 32;
  int scale = std::min({(usable.w - left - right) / 8, (usable.h - top - bottom) / 7, maxScale});
  if (scale < minScale) scale = minScale;
  WinRect r{0, 0, 8 * scale, 7 * scale};
  r.x = usable.x + std::max(0, (usable.w - (r.w + left + right)) / 2) + left;
  r.y = usable.y + std::max(0, (usable.h - (r.h + top + bottom)) / 2) + top;
  return r;
}

// ---- the picture ----

const PictureFormat kPlayPicture = {SDL_PIXELFORMAT_RGB888, pixelFormatXRGB};

void shell_setPixels(Snes* snes, uint8_t* dst, int pitch) {
  constexpr int rowBytes = kFrameW * 4;
  if (pitch == rowBytes) {
    snes_setPixels(snes, dst);
    return;
  }
  // A texture whose rows are padded: the frame is made whole, then copied row by row.
  static uint8_t frame[kFrameH * rowBytes];
  snes_setPixels(snes, frame);
  for (int y = 0; y < kFrameH; y++) std::memcpy(dst + (size_t)y * pitch, frame + y * rowBytes, rowBytes);
}

// ---- files ----

namespace {

constexpr int kAsideMax = 1000;

// The k-th name a file is moved aside to: path.bak, then path.bak2, path.bak3, ...
bool asideName(const char* path, int k, char* out, size_t n) {
  int len = k == 1 ? std::snprintf(out, n, "%s.bak", path) : std::snprintf(out, n, "%s.bak%d", path, k);
  return len >= 0 && (size_t)len < n;
}

// Which of those names a file name in path's folder is: k, or 0 for none.
int asideNumber(const std::string& name, const std::string& base) {
  std::string stem = base + ".bak";
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  const char* d = name.c_str() + stem.size();
  if (!*d) return 1;
  if (*d < '2' || *d > '9') return 0;  // "1" and leading zeros are not made
  int k = 0;
  for (; *d >= '0' && *d <= '9' && k < kAsideMax; d++) k = 10 * k + (*d - '0');
  return *d || k >= kAsideMax ? 0 : k;
}

}  // namespace

int shell_listAside(const char* path, long size, const char* skip, char* out, size_t n) {
  if (n) out[0] = 0;
  // One look at the folder, then the names in the order they were made.
  const char* sep = std::strrchr(path, kPathSep);
#ifdef _WIN32
  if (const char* slash = std::strrchr(path, '/'); slash && (!sep || slash > sep)) sep = slash;
#endif
  std::string folder = sep ? std::string(path, (size_t)(sep - path + 1)) : std::string();
  std::vector<std::string> names;
  if (!files_list(folder.c_str(), &names)) return 0;
  std::vector<int> made;
  for (const std::string& name : names)
    if (int k = asideNumber(name, sep ? sep + 1 : path)) made.push_back(k);
  std::sort(made.begin(), made.end());
  int count = 0;
  size_t len = 0;
  char name[kPathMax + 16];
  for (int k : made) {
    if (!asideName(path, k, name, sizeof name) || !std::strcmp(name, skip)) continue;
    FileInfo f = files_stat(name);
    if (f.kind != kFilePlain || f.size != (uint64_t)size) continue;
    int w = std::snprintf(out + len, n - len, "%s%s", count ? "\n" : "", name);
    if (w < 0 || (size_t)w >= n - len) {
      out[len] = 0;  // a name that does not fit is left out whole
      break;
    }
    len += (size_t)w;
    count++;
  }
  return count;
}

bool shell_moveAside(const char* path, char* out, size_t n) {
  for (int k = 1; k < kAsideMax; k++) {
    if (!asideName(path, k, out, n)) break;
    // A dangling link holds its name too.
    FileKind taken = files_stat(out, true).kind;
    if (taken == kFileUnknown) break;
    if (taken != kFileMissing) continue;
    if (files_move(path, out)) return true;
    break;
  }
  if (n) out[0] = 0;
  return false;
}

bool shell_relaunch(const char* args, int (*start)(const char* cmd)) {
  char cmd[1500];
  if (shell_relaunchArgs(args, cmd, sizeof cmd)) {
    if (start(cmd)) return true;
  } else {
    mp_message(nullptr, "Could not start a new copy of the game (its options are too long).\n"
                        "This copy carries on offline.");
  }
  // What the new copy was to do does not carry over into this one.
  g_netHost = g_netJoin = nullptr;
  return false;
}

bool shell_relaunchArgs(const char* args, char* out, size_t n) {
  int len;
  const char* rom = g_romArg;
  if (rom && std::strpbrk(rom, "\"\r\n")) {
    std::printf("the ROM path can't be passed on to the new copy: it holds a quote or a line break\n");
    rom = nullptr;
  }
  if (rom)
    len = std::snprintf(out, n, "%s%s--rom \"%s\"", args, args[0] ? " " : "", rom);
  else
    len = std::snprintf(out, n, "%s", args);
  if (len < 0 || (size_t)len >= n) {
    std::printf("the command line for the new copy is too long\n");
    if (n) out[0] = 0;
    return false;
  }
  return true;
}
