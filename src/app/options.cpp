#include "app/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "input/controls.h"
#include "online/address.h"
#include "online/discovery.h"
#include "online/session.h"

const char* g_romArg;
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

void options_resetGlobals() {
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


bool options_leadingNumber(const char* s, int64_t* out) {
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

bool options_isPort(int64_t v) { return v >= 1 && v <= 65535; }

namespace {

// A number on the command line is decimal digits and nothing else: "2x" is a mistake to
// point out, not the number 2.
bool wholeNumber(const char* text, int64_t* out) {
  if (*text < '0' || *text > '9') return false;
  for (const char* p = text; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return options_leadingNumber(text, out);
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
  return wholeNumber(text, &v) && options_isPort(v);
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

// Refuses an option's IPv6 join address, which the program cannot reach.
bool ipv6(StartOptions* o, const char* option, const char* address) {
  std::snprintf(o->error, sizeof o->error, "%s: %s %s", option, address, net_ipv6_refusal);
  return false;
}

// Adds an argument that no option takes to the list the user is told about.
void noteIgnored(StartOptions* o, const char* arg) {
  size_t len = std::strlen(o->ignored);
  if (len + 1 >= sizeof o->ignored) return;
  std::snprintf(o->ignored + len, sizeof o->ignored - len, "%s%s", len ? " " : "", arg);
}

}  // namespace

// ---- command line ----

bool options_isWindowed(const char* mode) {
  return !std::strcmp(mode, "play") || !std::strcmp(mode, "interp") || !std::strcmp(mode, "bot");
}

namespace {

// A path longer than any file name the program builds: its length, in bytes, the way it counts.
const char* pathTooLong() {
  static char text[48];
  std::snprintf(text, sizeof text, "over %zu bytes", kPathMax - 1);
  return text;
}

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
    {"--join HOST[:PORT]", "join the game at HOST (a name or IPv4)"},
    {"--delay N", "input delay of a hosted game, 1-30 frames"},
#ifdef _WIN32
    // The dialogs are the Windows build's alone.
    {"--mp host|join", "the host or join dialog before play"},
#endif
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
#ifdef _WIN32
    {"--mp-selftest", "test the host and join dialogs"},
#endif
    {"--test-controls", "test the controller assignment"},
    {"--hidden-test N", "play N frames in a hidden window"},
    {"--virtual-pads N", "N virtual pads in --hidden-test"},
    {"-h, --help", "show this list"},
};

}  // namespace

std::string options_usage(bool columns) {
  std::string out = "usage: vlt [options]   (no options: play)\n";
  for (const UsageLine& u : kUsageLines) {
    char line[160];
    // A message box draws in a proportional font, where padding aligns nothing.
    std::snprintf(line, sizeof line, columns ? "  %-22s  %s\n" : "%s:  %s\n", u.option, u.what);
    out += line;
  }
  return out;
}

bool options_parse(int argc, char** argv, StartOptions* o) {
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
      if (std::strlen(next) >= sizeof o->romPath) return fail("--rom: the path is too long (%s)", pathTooLong());
      std::snprintf(o->romPath, sizeof o->romPath, "%s", next);
      g_romArg = next;
      i++;
    } else if (!std::strcmp(a, "--import")) {
      if (lacks(1, "the path of the ROM image to copy into the game folder")) return false;
      if (std::strlen(next) >= kPathMax) return fail("--import: the path is too long (%s)", pathTooLong());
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
      // The port is optional: without one the settings' port is hosted on. A negative number
      // in its place is a port given wrong, not an option.
      bool negative = next && next[0] == '-' && next[1] >= '0' && next[1] <= '9';
      if (next && (next[0] != '-' || negative)) {
        if (!portText(next)) return fail("--host: %s is not a port number (1-65535)", next);
        g_netHost = next;
        i++;
      } else {
        g_netHost = "";
      }
    } else if (!std::strcmp(a, "--join")) {
      if (lacks(1, "the host's address (HOST or HOST:PORT)")) return false;
      if (net_is_ipv6_text(next)) return ipv6(o, "--join", next);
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
      if (std::strcmp(role, "host") && net_is_ipv6_text(where)) return ipv6(o, "--nettest", where);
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

void options_afterSettings(const char* mode) {
  if (g_netDelay < 1 || g_netDelay > 30) g_netDelay = g_cfgDelay;
  if (g_hiddenTest || !std::strcmp(mode, "nettest")) {
    net_loopback_only = true;
    lan_loopback_only = 1;
  } else {
    lan_loopback_only = net_loopback_only;
  }
}
