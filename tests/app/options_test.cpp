// The command line, the settings file and the relaunch arguments.

#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/options.h"
#include "online/address.h"
#include "app/relaunch.h"
#include "app/settings.h"
#include "game_folder.h"
#include "input/controls.h"
#include "menus/menus.h"
#include "online/discovery.h"
#include "online/session.h"
#include "platform/files_system.h"
#include "platform/platform.h"
#include "play/settings_writer.h"

namespace fs = std::filesystem;

namespace {

struct Parsed {
  bool ok;
  StartOptions o;
};

Parsed parse(std::vector<std::string> args) {
  options_resetGlobals();
  static std::vector<std::string> keep;  // the globals point into the arguments
  keep = args;
  keep.insert(keep.begin(), "vlt");
  std::vector<char*> argv;
  for (std::string& s : keep) argv.push_back(s.data());
  Parsed p{};
  p.ok = options_parse((int)argv.size(), argv.data(), &p.o);
  return p;
}

std::string str(const char* s) { return s ? s : "(null)"; }

struct OptionCase {
  std::vector<std::string> args;
  std::string mode;
  uint32_t frames;
  std::string netHost, netJoin;
  int netDelay;
};

TEST(Options, ModesAndValues) {
  const OptionCase cases[] = {
      {{}, "play", 0, "(null)", "(null)", 0},
      {{"--interp"}, "interp", 0, "(null)", "(null)", 0},
      {{"--bot"}, "bot", 0, "(null)", "(null)", 0},
      {{"--test-controls"}, "test-controls", 0, "(null)", "(null)", 0},
      {{"--mp-selftest"}, "mp-selftest", 0, "(null)", "(null)", 0},
      {{"--find-hosts", "3"}, "find-hosts", 3, "(null)", "(null)", 0},
      {{"--trace", "7200"}, "trace", 7200, "(null)", "(null)", 0},
      {{"--verify", "10"}, "verify", 10, "(null)", "(null)", 0},
      {{"--bench", "11"}, "bench", 11, "(null)", "(null)", 0},
      {{"--wav", "0"}, "wav", 0, "(null)", "(null)", 0},
      {{"--sprites", "900"}, "sprites", 900, "(null)", "(null)", 0},
      // The last mode option wins.
      {{"--trace", "5", "--bench", "7"}, "bench", 7, "(null)", "(null)", 0},
      {{"--bogus", "word", "--interp"}, "interp", 0, "(null)", "(null)", 0},
      {{"--host"}, "play", 0, "", "(null)", 0},
      {{"--host", "--delay", "5"}, "play", 0, "", "(null)", 5},
      {{"--host", "9000"}, "play", 0, "9000", "(null)", 0},
      {{"--join", "example.org:7000"}, "play", 0, "(null)", "example.org:7000", 0},
      {{"--mp", "join", "--join", "10.0.0.2"}, "play", 0, "(null)", "10.0.0.2", 0},
      {{"--delay", "30"}, "play", 0, "(null)", "(null)", 30},
      {{"--join", "10.0.0.2:65535"}, "play", 0, "(null)", "10.0.0.2:65535", 0},
      {{"--nettest", "host", "7001", "600"}, "nettest", 600, "7001", "host", 0},
      {{"--nettest", "join", "127.0.0.1:7001", "600"}, "nettest", 600, "127.0.0.1:7001", "join", 0},
      // A value that only begins with a single '-' is still a value, and judged as one.
      {{"--rom", "-odd name.sfc"}, "play", 0, "(null)", "(null)", 0},
  };
  for (const OptionCase& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << what << p.o.error;
    EXPECT_EQ(p.o.mode, c.mode) << what;
    EXPECT_EQ(p.o.frames, c.frames) << what;
    EXPECT_EQ(str(g_netHost), c.netHost) << what;
    EXPECT_EQ(str(g_netJoin), c.netJoin) << what;
    EXPECT_EQ(g_netDelay, c.netDelay) << what;
  }
}

TEST(Options, FlagsAndPaths) {
  Parsed p = parse({"--rom", "/games/v.sfc", "--shots", "--audio-old", "--no-console-filter", "--mp", "host",
                    "--hidden-test", "300", "--virtual-pads", "2", "--loopback"});
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.o.romPath, "/games/v.sfc");
  EXPECT_STREQ(g_romArg, "/games/v.sfc");
  EXPECT_TRUE(g_shots);
  EXPECT_TRUE(g_audioOld);
  EXPECT_FALSE(g_consoleFilter);
  EXPECT_EQ(g_mpStart, 1);
  EXPECT_EQ(g_hiddenTest, 300u);
  EXPECT_EQ(g_virtualPads, 2);
  EXPECT_TRUE(net_loopback_only);

  p = parse({"--import", "picked.smc"});
  ASSERT_TRUE(p.ok);
  EXPECT_STREQ(p.o.mode, "import");
  EXPECT_STREQ(p.o.importPath, "picked.smc");

  p = parse({"--mp", "join"});
  EXPECT_EQ(g_mpStart, 2);
}

TEST(Options, RefusedArguments) {
  const std::vector<std::string> cases[] = {
      {"--host", "0"},
      {"--host", "65536"},
      {"--host", "port"},
      {"--host", "99999999999999999999999"},
      // A negative port is a port given wrong, not an option of its own.
      {"--host", "-5"},
      {"--host", "-0"},
      {"--nettest", "host", "0", "100"},
      {"--nettest", "host", "70000", "100"},
      {"--nettest", "join", "127.0.0.1:99999", "100"},
      // The resolver would wrap the port, 99999 to 34463.
      {"--join", "127.0.0.1:99999"},
      {"--join", "127.0.0.1:0"},
      {"--join", "127.0.0.1:"},
      {"--join", "example.org:port"},
      {"--delay", "0"},
      {"--delay", "31"},
      {"--delay", "-4"},
      {"--delay", "99999999999999"},
      {"--delay", "fast"},
      {"--trace", "4294967296"},
      {"--hidden-test", "-1"},
      {"--virtual-pads", "9"},
      // A number is its digits alone: trailing or leading characters are a mistake.
      {"--delay", "2x"},
      {"--delay", " 2"},
      {"--delay", "+2"},
      {"--host", "7600x"},
      {"--join", "127.0.0.1:7600x"},
      {"--nettest", "host", "7001", "abc"},
      {"--nettest", "host", "7001x", "600"},
      {"--nettest", "join", "127.0.0.1:7001", "600f"},
      {"--trace", "12x"},
      {"--trace", "abc"},
      {"--find-hosts", "3s"},
      {"--hidden-test", "300 "},
      {"--virtual-pads", "2x"},
      {"--rom", std::string(kPathMax, 'r')},
      {"--import", std::string(kPathMax + 100, 'i')},
  };
  for (const auto& args : cases) {
    Parsed p = parse(args);
    EXPECT_FALSE(p.ok) << args[0] << " " << args[1].substr(0, 20);
    EXPECT_NE(p.o.error[0], 0);
  }
  Parsed p = parse({"--rom", std::string(kPathMax - 1, 'r')});
  EXPECT_TRUE(p.ok);
  p = parse({"--host", "65535"});
  EXPECT_TRUE(p.ok);
  // A port that is there but out of range is called so; a missing one is called missing.
  p = parse({"--join", "127.0.0.1:99999"});
  EXPECT_STREQ(p.o.error, "--join: the port 99999 of 127.0.0.1:99999 is outside 1-65535");
  p = parse({"--join", ":99999"});
  EXPECT_STREQ(p.o.error, "--join: the port 99999 of :99999 is outside 1-65535");
  p = parse({"--join", "example.org:0"});
  EXPECT_STREQ(p.o.error, "--join: the port 0 of example.org:0 is outside 1-65535");
  p = parse({"--nettest", "join", "127.0.0.1:70000", "100"});
  EXPECT_STREQ(p.o.error, "--nettest: the port 70000 of 127.0.0.1:70000 is outside 1-65535");
  p = parse({"--join", "example.org:"});
  EXPECT_STREQ(p.o.error, "--join: example.org: does not end in a port number (1-65535)");
  p = parse({"--join", "example.org:port"});
  EXPECT_STREQ(p.o.error, "--join: example.org:port does not end in a port number (1-65535)");
  // IPv6 addresses, which the program cannot reach, are called so, not "cannot find [::1]" later.
  for (const char* v6 : {"[::1]:7991", "::1", "[fe80::1]", "fe80::1:7845", "2001:db8::7"}) {
    p = parse({"--join", v6});
    EXPECT_EQ(std::string(p.o.error), std::string("--join: ") + v6 + " " + net_ipv6_refusal);
  }
  p = parse({"--nettest", "join", "[::1]:7950", "100"});
  EXPECT_STREQ(p.o.error, "--nettest: [::1]:7950 is an IPv6 address; online play supports only IPv4 addresses and host names");
  for (const char* v4 : {"192.168.1.5:7991", "pc-name", "my_pc:7845"}) EXPECT_TRUE(parse({"--join", v4}).ok) << v4;
  p = parse({"--delay", "31"});
  EXPECT_STREQ(p.o.error, "--delay: 31 is not a delay in frames (1-30)");
  p = parse({"--delay", "2x"});
  EXPECT_STREQ(p.o.error, "--delay: 2x is not a delay in frames (1-30)");
  p = parse({"--host", "7600x"});
  EXPECT_STREQ(p.o.error, "--host: 7600x is not a port number (1-65535)");
  p = parse({"--host", "-5", "--interp"});
  EXPECT_STREQ(p.o.error, "--host: -5 is not a port number (1-65535)");
  p = parse({"--nettest", "host", "7001", "abc"});
  EXPECT_STREQ(p.o.error, "--nettest: abc is not a number of frames");
  p = parse({"--trace", "12x"});
  EXPECT_STREQ(p.o.error, "--trace: 12x is not a number of frames");
}

// An option whose value is missing, or where another option stands in its place, refuses the
// whole command line with a message that names the option and what it needs.
TEST(Options, MissingValuesAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--rom"}, "--rom needs the path of the ROM image"},
      {{"--import"}, "--import needs the path of the ROM image to copy into the game folder"},
      {{"--join"}, "--join needs the host's address (HOST or HOST:PORT)"},
      {{"--join", "--delay", "3"}, "--join needs the host's address (HOST or HOST:PORT), but --delay follows it"},
      {{"--delay"}, "--delay needs a delay in frames (1-30)"},
      {{"--delay", "--host"}, "--delay needs a delay in frames (1-30), but --host follows it"},
      {{"--mp"}, "--mp needs host or join"},
      {{"--find-hosts"}, "--find-hosts needs a number of seconds"},
      {{"--hidden-test", "--virtual-pads", "1"}, "--hidden-test needs a number of frames, but --virtual-pads follows it"},
      {{"--virtual-pads"}, "--virtual-pads needs a number of controllers (0-8)"},
      {{"--trace"}, "--trace needs a number of frames"},
      {{"--verify"}, "--verify needs a number of frames"},
      {{"--bench"}, "--bench needs a number of frames"},
      {{"--wav"}, "--wav needs a number of frames"},
      {{"--sprites", "--interp"}, "--sprites needs a number of frames, but --interp follows it"},
      {{"--interp", "--bench"}, "--bench needs a number of frames"},
      {{"--nettest", "host", "7001"}, "--nettest needs a role (host or join), a port or an address, and a number of frames"},
      {{"--nettest", "host", "--loopback", "600"},
       "--nettest needs a role (host or join), a port or an address, and a number of frames, but --loopback follows it"},
      {{"--host", "9000", "--rom"}, "--rom needs the path of the ROM image"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << c.error;
    EXPECT_STREQ(p.o.error, c.error);
  }
}

// Arguments that no option takes are collected for a warning; the rest of the line still applies.
TEST(Options, IgnoredArgumentsAreNamed) {
  const struct {
    std::vector<std::string> args;
    const char* ignored;
  } cases[] = {
      {{"--hots", "7845"}, "--hots 7845"},
      {{"--bogus", "word", "--interp"}, "--bogus word"},
      {{"-x"}, "-x"},
      {{"--host", "9000", "--interp"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << c.ignored;
    EXPECT_STREQ(p.o.ignored, c.ignored);
  }
  Parsed p = parse({"--hots", "7845", "--interp"});
  EXPECT_STREQ(p.o.mode, "interp");
  EXPECT_EQ(g_netHost, nullptr);  // the typo does not host
  // A very long list is cut, never overrun.
  std::vector<std::string> many(200, "--unknown-option");
  p = parse(many);
  EXPECT_LT(std::strlen(p.o.ignored), sizeof p.o.ignored);
  EXPECT_EQ(std::string(p.o.ignored).rfind("--unknown-option", 0), 0u);
}

// --help and -h ask for the list wherever an option may stand; a value that happens to read
// "-h" stays a value.
TEST(Options, HelpShowsEveryOption) {
  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--interp", "--hots", "-h"}, true},
      {{"--help", "--delay", "99"}, true},
      {{"--rom", "-h"}, false},
      {{"-help"}, false},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_TRUE(p.ok) << c.args.back();
    EXPECT_EQ(p.o.help, c.help) << c.args.back();
  }
  // Every option the list shows is one the program knows (taken, or refused for its missing
  // value), one a line.
  std::string usage = options_usage(true);
  int lines = 0;
  for (size_t at = usage.find("\n  -"); at != std::string::npos; at = usage.find("\n  -", at + 1)) {
    std::string option = usage.substr(at + 3, usage.find_first_of(" ,", at + 3) - at - 3);
    Parsed p = parse({option});
    EXPECT_STREQ(p.o.ignored, "") << option;
    lines++;
  }
  // The dialogs' options only where there are dialogs.
#ifdef _WIN32
  const int own = 24;
  EXPECT_NE(usage.find("  --mp host|join "), std::string::npos) << usage;
#else
  const int own = 22;
  EXPECT_EQ(usage.find("--mp"), std::string::npos) << usage;
#endif
  EXPECT_EQ(lines, own);
  // The box's form has the same lines.
  usage = options_usage(false);
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), own + 1);
  EXPECT_NE(usage.find("\n--rom PATH:  play the ROM image at PATH\n"), std::string::npos) << usage;
}

TEST(Options, DelayFallbackAndLoopback) {
  struct {
    std::vector<std::string> args;
    int want;
  } cases[] = {{{}, 3}, {{"--delay", "30"}, 30}, {{"--delay", "1"}, 1}};
  for (auto& c : cases) {
    parse(c.args);
    options_afterSettings("play");
    EXPECT_EQ(g_netDelay, c.want) << c.args.size();
    EXPECT_FALSE(net_loopback_only);
  }
  parse({"--hidden-test", "10"});
  options_afterSettings("play");
  EXPECT_TRUE(net_loopback_only);
  EXPECT_EQ(lan_loopback_only, 1);
  parse({"--loopback"});
  options_afterSettings("play");
  EXPECT_EQ(lan_loopback_only, 1);
  parse({});
  options_afterSettings("nettest");
  EXPECT_TRUE(net_loopback_only);
}

TEST(Options, LeadingNumberOverflow) {
  int64_t v;
  EXPECT_TRUE(options_leadingNumber("  42abc", &v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(options_leadingNumber("word", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(options_leadingNumber("9223372036854775807", &v));
  EXPECT_EQ(v, INT64_MAX);
  EXPECT_FALSE(options_leadingNumber("9223372036854775808", &v));
}

// ---- settings.ini ----

struct SettingsCase {
  const char* line;
  int port, delay;
  const char* lastHost;
  InputKind kind1;
  int pad1;
  InputKind kind2;
};

TEST(Settings, Lines) {
  const SettingsCase cases[] = {
      {"net_port = 9000    ; TCP port a hosted game listens on", 9000, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"   net_port=1", 1, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 65535", 65535, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 0", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 65536", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 4294976296", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 99999999999999999999999999", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = -7000", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port =", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 30", 7845, 30, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 31", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 0\r", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 4\r", 7845, 4, "", SRC_AUTO, 0, SRC_AUTO},
      {"NET_PORT = 7000", 7000, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"Net_Delay=5", 7845, 5, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_port = 7001 extra words", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"net_delay = 9.9", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"LAST_HOST = Peer.Lan", 7845, 3, "Peer.Lan", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = not a host!", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"PLAYER1 = keyboard", 7845, 3, "", SRC_KEYBOARD, 0, SRC_AUTO},
      {"other_key = 5", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = 192.168.1.20", 7845, 3, "192.168.1.20", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = game.example-net.org ; comment", 7845, 3, "game.example-net.org", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = host.lan\r", 7845, 3, "host.lan", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = ", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = bad\"host", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = my_pc", 7845, 3, "my_pc", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = [fe80::1]:7845", 7845, 3, "[fe80::1]:7845", SRC_AUTO, 0, SRC_AUTO},
      {"last_host = -x", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = controller 2      ; auto (keyboard + first free controller)", 7845, 3, "", SRC_PAD, 1, SRC_AUTO},
      {"player1 = keyboard", 7845, 3, "", SRC_KEYBOARD, 0, SRC_AUTO},
      {"player2 = keyboard\r", 7845, 3, "", SRC_AUTO, 0, SRC_KEYBOARD},
      {"player1 = controller 9", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = controller 0", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player1 = controller 12", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player3 = keyboard", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player0 = keyboard", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"player-1 = keyboard", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"; Veltrane - native: settings (Multiplayer and Controllers menus)", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
      {"= = =", 7845, 3, "", SRC_AUTO, 0, SRC_AUTO},
  };
  for (const SettingsCase& c : cases) {
    options_resetGlobals();
    settings_parseLine(c.line);
    EXPECT_EQ(g_cfgPort, c.port) << c.line;
    EXPECT_EQ(g_cfgDelay, c.delay) << c.line;
    EXPECT_STREQ(g_lastHost, c.lastHost) << c.line;
    EXPECT_EQ(g_playerInput[0].kind, c.kind1) << c.line;
    EXPECT_EQ(g_playerInput[0].pad, c.pad1) << c.line;
    EXPECT_EQ(g_playerInput[1].kind, c.kind2) << c.line;
  }
}

// A line that is ignored says why, in the words of the line's own key; the lines the program
// writes itself, blank lines and comments say nothing.
TEST(Settings, IgnoredLinesSayWhy) {
  const struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"net_port = 9000    ; TCP port a hosted game listens on", ""},
      {"net_delay = 4\r", ""},
      {"last_host = ", ""},
      {"last_host = peer.lan", ""},
      {"player1 = controller 2      ; auto (keyboard + first free controller), keyboard, controller N", ""},
      {"player2 = auto", ""},
      {"; a comment", ""},
      {"   ", ""},
      {"", ""},
      {"NET_PORT = 7000", ""},
      {"Player2 = Keyboard", ""},
      {"net_port = 70000", "70000 is out of range: a port number is 1-65535"},
      {"net_port = -7000 ; mine", "-7000 is out of range: a port number is 1-65535"},
      {"net_port = 1234567890", "1234567890 is out of range: a port number is 1-65535"},
      {"net_port = 99999999999999999999999", "99999999999999999999999 is out of range: a port number is 1-65535"},
      {"net_delay = 31", "31 is out of range: the delay is 1-30 frames"},
      {"net_delay = soon", "\"soon\" is not a number"},
      {"net_delay = 9.9", "\"9.9\" is not a whole number"},
      {"net_port = 7001 extra words", "\"7001 extra words\" is not a number (a comment after the number begins with \";\")"},
      {"net_port = +", "\"+\" is not a number"},
      {"net_port =", "it has no value"},
      {"net_prot = 9000", "there is no setting net_prot"},
      {"Net_Prot = 9000", "there is no setting net_prot"},
      {"last_host = bad\"host", "\"bad\\\"host\" is not a host name or address"},
      {"last_host = not a host!", "\"not a host!\" is not a host name or address"},
      {"last_host = peer.lan ; mine", ""},
      {"net_delay = \x1b[31mred", "\"\\x1B[31mred\" is not a number"},
      {"player3 = keyboard", "there are players 1 and 2 only"},
      {"player1 = joystick", "\"joystick\" is none of auto, keyboard and controller 1-8"},
      {"player1 = controller 9", "\"controller 9\" is none of auto, keyboard and controller 1-8"},
      {"player1 =", "it has no value"},
      {"[settings]", "it is not a setting (name = value)"},
      {"= = =", "it is not a setting (name = value)"},
  };
  for (const auto& c : cases) {
    options_resetGlobals();
    EXPECT_EQ(settings_parseLine(c.line), c.why) << c.line;
  }
}

// The log says once per start which line of the file was ignored and why.
TEST_F(GameFolder, SettingsFileNamesTheLinesItIgnores) {
  writeText("settings.ini", "; mine\nnet_port = 70000\r\nnet_delay = 5\nplayer1 = joystick   \n");
  testing::internal::CaptureStdout();
  settings_load();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, path("settings.ini") + " line 2, \"net_port = 70000\", is ignored: 70000 is out of range: a port number is 1-65535\n" +
                     path("settings.ini") +
                     " line 4, \"player1 = joystick\", is ignored: \"joystick\" is none of auto, keyboard and "
                     "controller 1-8\n");
  EXPECT_EQ(g_cfgDelay, 5);
}

// What a log line shows of a line: a short excerpt, escaped, so that a stray file's bytes
// neither fill the log nor drive the terminal.
TEST(Settings, ExcerptIsShortAndEscaped) {
  const struct {
    std::string in;
    size_t most;
    std::string out;
  } cases[] = {
      {"net_port = 1", 40, "net_port = 1"},
      {"a\x1b[2Jb\x07\t", 40, "a\\x1B[2Jb\\x07\\x09"},
      {"say \"hi\" \\ there", 40, "say \\\"hi\\\" \\\\ there"},
      {"Jos\xc3\xa9 \xe6\x97\xa5", 40, "Jos\xc3\xa9 \xe6\x97\xa5"},                   // UTF-8 stays
      {"\xc2\x9b" "31m \xff\xc3", 40, "\\xC2\\x9B31m \\xFF\\xC3"},                      // C1 control, no UTF-8
      {std::string(5 << 20, 'x'), 60, std::string(60, 'x') + "..."},
      {"\x01\x02\x03\x04", 10, "\\x01\\x02..."},                                       // an escape is never cut
      {"\xe6\x97\xa5\xe6\x97\xa5", 4, "\xe6\x97\xa5..."},                             // nor a character
  };
  for (const auto& c : cases) EXPECT_EQ(settings_excerpt(c.in.data(), c.in.size(), c.most), c.out) << c.in.substr(0, 20);
}

// A file that is no settings file (a binary one, one huge line): a few short lines, then a count.
TEST_F(GameFolder, SettingsFileOfAnotherKindIsNamedBriefly) {
  std::string junk;
  for (int i = 0; i < 40; i++) junk += "\x1b]0;pwned\x07\x01\x02 bad line " + std::to_string(i) + "\n";
  writeText("settings.ini", std::string(5 << 20, 'z') + "\n" + junk + "net_delay = 6\n");
  testing::internal::CaptureStdout();
  settings_load();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_LT(out.size(), 6 * (path("settings.ini").size() + 200)) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.rfind(path("settings.ini") + " line 1, \"" + std::string(60, 'z') + "...\", is ignored: it is too long\n", 0), 0u)
      << out.substr(0, 300);
  EXPECT_NE(out.find("line 2, \"\\x1B]0;pwned\\x07\\x01\\x02 bad line 0\", is ignored: it is not a setting (name = value)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n" + path("settings.ini") + ": 36 more lines are ignored as well\n"), std::string::npos) << out;
  EXPECT_EQ(g_cfgDelay, 6);  // the file's good lines are still taken
}

// A settings.ini that is a folder, or one that cannot be written, is said so: at start, and
// when a choice is to be saved.
TEST_F(GameFolder, SettingsFileThatCannotBeWrittenIsSaidSo) {
  fs::create_directory(dir / "settings.ini");
  testing::internal::CaptureStdout();
  settings_load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            path("settings.ini") + " is a folder, not a settings file: no settings are read from it, and none can be saved\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(settings_save(kCfgPlayer1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "can't save the settings in " + path("settings.ini") + " (it is a folder): the choice holds for this session only\n");
  fs::remove(dir / "settings.ini");

  writeText("settings.ini", "net_port = 9000\n");
  fs::permissions(dir / "settings.ini", fs::perms(0444));
  testing::internal::CaptureStdout();
  settings_load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_cfgPort, 9000);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(settings_save(kCfgPort));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "can't save the settings in " + path("settings.ini") +
                " (Permission denied: the file is read-only): the choice holds for this session only\n");
  EXPECT_EQ(readText("settings.ini"), "net_port = 9000\n");
  fs::permissions(dir / "settings.ini", fs::perms(0644));
}

TEST(Settings, LongHostIsIgnoredNotCut) {
  options_resetGlobals();
  std::string line = "last_host = " + std::string(64, 'h');
  settings_parseLine(line.c_str());
  EXPECT_STREQ(g_lastHost, "");
  line = "last_host = " + std::string(63, 'h');
  settings_parseLine(line.c_str());
  EXPECT_EQ(std::string(g_lastHost), std::string(63, 'h'));
}

TEST_F(GameFolder, SettingsFileRoundTrip) {
  g_cfgPort = 9100;
  g_cfgDelay = 7;
  std::snprintf(g_lastHost, sizeof g_lastHost, "peer.example.org");
  controls_choose(0, SRC_PAD, 0);
  controls_choose(1, SRC_PAD, 1);
  ASSERT_TRUE(settings_save());
  std::string text = readText("settings.ini");
  EXPECT_EQ(text,
            "; Veltrane - native: settings (Multiplayer and Controllers menus)\n"
            "net_port = 9100    ; TCP port a hosted game listens on\n"
            "net_delay = 7      ; frames of input delay (2 = same city, 3-4 = far away)\n"
            "last_host = peer.example.org\n"
            "player1 = controller 1      ; auto (keyboard + first free controller), keyboard, controller N\n"
            "player2 = controller 2      ; auto (next free controller), keyboard, controller N\n");
  EXPECT_TRUE(writesLeft().empty());

  resetKeepingBase();
  settings_load();
  EXPECT_EQ(g_cfgPort, 9100);
  EXPECT_EQ(g_cfgDelay, 7);
  EXPECT_STREQ(g_lastHost, "peer.example.org");
  EXPECT_EQ(g_playerInput[0].kind, SRC_PAD);
  EXPECT_EQ(g_playerInput[0].pad, 0);
  EXPECT_EQ(g_playerInput[1].kind, SRC_PAD);
  EXPECT_EQ(g_playerInput[1].pad, 1);
}

// A write changes the values of its own keys in the file as it is now: the player's comments,
// spacing, line ends and other keys stay, a key the file lacks is added, and two copies of the
// game that each change one choice keep both.
TEST_F(GameFolder, SettingsWriteChangesOnlyItsKeys) {
  const std::string mine =
      "; my settings\n"
      "net_port=9100 ; the port my router forwards\r\n"
      "\n"
      "  player2 = controller 1   ; the blue pad\n"
      "colour = green\n"
      "net_delay = 7";
  const struct {
    unsigned keys;
    std::string after;
  } cases[] = {
      {kCfgPlayer2,
       "; my settings\nnet_port=9100 ; the port my router forwards\r\n\n  player2 = keyboard   ; the blue pad\n"
       "colour = green\nnet_delay = 7\n"},
      {kCfgPort | kCfgDelay,
       "; my settings\nnet_port=7000 ; the port my router forwards\r\n\n  player2 = controller 1   ; the blue pad\n"
       "colour = green\nnet_delay = 4\n"},
      {kCfgPlayer1 | kCfgLastHost,
       "; my settings\nnet_port=9100 ; the port my router forwards\r\n\n  player2 = controller 1   ; the blue pad\n"
       "colour = green\nnet_delay = 7\nlast_host = peer.lan\n"
       "player1 = controller 3      ; auto (keyboard + first free controller), keyboard, controller N\n"},
  };
  for (const auto& c : cases) {
    writeText("settings.ini", mine);
    g_cfgPort = 7000;
    g_cfgDelay = 4;
    std::snprintf(g_lastHost, sizeof g_lastHost, "peer.lan");
    controls_choose(0, SRC_PAD, 2);
    controls_choose(1, SRC_KEYBOARD, 0);
    ASSERT_TRUE(settings_save(c.keys)) << c.keys;
    EXPECT_EQ(readText("settings.ini"), c.after) << c.keys;
  }
  // A name in other letters is the same key: its value is replaced, no second line added.
  writeText("settings.ini", "NET_PORT = 9100\nPlayer1 = auto\n");
  ASSERT_TRUE(settings_save(kCfgPort | kCfgPlayer1));
  EXPECT_EQ(readText("settings.ini"), "NET_PORT = 7000\nPlayer1 = controller 3\n");
  // Every line of a key gets the value, so that no later line of it undoes the choice.
  writeText("settings.ini", "player1 = auto\nplayer 1 = controller 2\nplayer+1=auto;x\n");
  ASSERT_TRUE(settings_save(kCfgPlayer1));
  EXPECT_EQ(readText("settings.ini"), "player1 = controller 3\nplayer 1 = controller 3\nplayer+1=controller 3;x\n");

  // Two copies started with the same file: one chooses player 1's device, the other later
  // player 2's. Each copy writes what it chose, and the file keeps both.
  fs::remove(dir / "settings.ini");
  resetKeepingBase();
  ASSERT_TRUE(settings_save());
  controls_choose(0, SRC_KEYBOARD, 0);
  ASSERT_TRUE(settings_save(kCfgPlayer1));  // copy A
  resetKeepingBase();                 // copy B still holds "auto" for player 1
  controls_choose(1, SRC_PAD, 1);
  ASSERT_TRUE(settings_save(kCfgPlayer2));
  resetKeepingBase();
  settings_load();
  EXPECT_EQ(g_playerInput[0].kind, SRC_KEYBOARD);
  EXPECT_EQ(g_playerInput[1].kind, SRC_PAD);
  EXPECT_EQ(g_playerInput[1].pad, 1);

  // A settings file that is there but cannot be read is not replaced.
  fs::remove(dir / "settings.ini");
  fs::create_directory(dir / "settings.ini");
  EXPECT_FALSE(settings_save(kCfgPlayer1));
  EXPECT_TRUE(fs::is_directory(dir / "settings.ini"));
}

// Two copies of the game that save at the same moment, each a choice of its own, round after
// round: every save succeeds, after each round the file holds both choices, and the turn they
// took is not left behind.
TEST_F(GameFolder, TwoCopiesSavingAtOnceKeepBothChoices) {
  constexpr int kRounds = 200;
  auto port = [](int r) { return 2000 + r; };
  auto delay = [](int r) { return 1 + r % 30; };
  // The second copy is told to save by a byte on `go` and answers 1 (saved) or 0 on `done`.
  struct Copy {
    int go[2] = {-1, -1}, done[2] = {-1, -1};
    pid_t pid = -1;
    ~Copy() {
      for (int fd : {go[1], done[0]})
        if (fd >= 0) close(fd);
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } copy;
  ASSERT_EQ(pipe(copy.go), 0);
  ASSERT_EQ(pipe(copy.done), 0);
  copy.pid = fork();
  ASSERT_GE(copy.pid, 0);
  if (copy.pid == 0) {
    close(copy.go[1]);
    close(copy.done[0]);
    char c;
    for (int r = 0; r < kRounds && read(copy.go[0], &c, 1) == 1; r++) {
      g_cfgDelay = delay(r);
      c = settings_save(kCfgDelay) ? 1 : 0;
      if (write(copy.done[1], &c, 1) != 1) break;
    }
    _exit(0);
  }
  close(copy.go[0]);
  close(copy.done[1]);
  int failed = 0, lost = 0;
  for (int r = 0; r < kRounds; r++) {
    char c = 0;
    g_cfgPort = port(r);
    ASSERT_EQ(write(copy.go[1], &c, 1), 1);
    if (!settings_save(kCfgPort)) failed++;
    ASSERT_EQ(read(copy.done[0], &c, 1), 1) << "the second copy ended in round " << r;
    if (c != 1) failed++;
    settings_load();
    if (g_cfgPort != port(r) || g_cfgDelay != delay(r)) lost++;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(lost, 0) << "rounds whose file lacks a copy's choice";
  EXPECT_FALSE(fs::exists(dir / "settings.ini.lock"));
  EXPECT_TRUE(writesLeft().empty());
}

// settings.ini as editors save it: UTF-8 with or without its mark, UTF-16 in either byte order
// with its mark, lines ending in LF, CR LF or CR alone, a Ctrl-Z (DOS's end mark) inside. Every
// line is read, none is named as ignored, and a save changes only its value: the other lines
// stay byte for byte in the file's own encoding, and the line it adds takes the file's line end.
TEST_F(GameFolder, SettingsFileInEveryEditorsEncodingAndLineEnd) {
  // The system's converter, not the program's, makes the UTF-16.
  auto encode = [](const std::string& utf8, const char* code) {
    if (!code) return utf8;
    iconv_t cd = iconv_open(code, "UTF-8");
    std::string out(utf8.size() * 4 + 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* to = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), (size_t)-1);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return std::string(!std::strcmp(code, "UTF-16LE") ? "\xFF\xFE" : "\xFE\xFF") + out;
  };
  auto lines = [](std::string text, const std::string& eol) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += eol.size()) text.replace(at, 1, eol);
    return text;
  };
  const std::string mine = "; Jos\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9d\x84\x9e\n"
                           "net_port = 7003\n"
                           "  NET_DELAY=5   ; mine\n"
                           "player1 = keyboard\n";
  const struct {
    const char* name;
    const char* mark;  // before the text, in UTF-8
    const char* code;  // of iconv, for UTF-16
    const char* eol;
    std::string text;  // with "\n" for the line end
  } cases[] = {
      {"LF", "", nullptr, "\n", mine},
      {"CR LF", "", nullptr, "\r\n", mine},
      {"CR", "", nullptr, "\r", mine},
      {"UTF-8 with its mark", "\xEF\xBB\xBF", nullptr, "\r\n", mine},
      {"UTF-16 LE", "", "UTF-16LE", "\r\n", mine},
      {"UTF-16 BE", "", "UTF-16BE", "\n", mine},
      {"UTF-16 LE, CR", "", "UTF-16LE", "\r", mine},
      {"Ctrl-Z inside and at the end", "", nullptr, "\r\n", "net_port = 7003\n\x1A\n\x1A  NET_DELAY=5   ; mine\x1A\nplayer1 = keyboard\n\x1A"},
      {"no line end at the end", "", nullptr, "\r\n", "net_port = 7003\n  NET_DELAY=5   ; mine\nplayer1 = keyboard"},
  };
  for (const auto& c : cases) {
    std::string before = c.mark + c.text;
    writeText("settings.ini", encode(lines(before, c.eol), c.code));
    resetKeepingBase();
    testing::internal::CaptureStdout();
    settings_load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(g_cfgPort, 7003) << c.name;
    EXPECT_EQ(g_cfgDelay, 5) << c.name;
    EXPECT_EQ(g_playerInput[0].kind, SRC_KEYBOARD) << c.name;

    g_cfgDelay = 9;
    std::snprintf(g_lastHost, sizeof g_lastHost, "peer.lan");
    ASSERT_TRUE(settings_save(kCfgDelay | kCfgLastHost)) << c.name;
    std::string after = before;
    after.replace(after.find("=5"), 2, "=9");
    if (after.back() != '\n') after += '\n';
    after += "last_host = peer.lan\n";
    EXPECT_EQ(readText("settings.ini"), encode(lines(after, c.eol), c.code)) << c.name;
    resetKeepingBase();
    settings_load();
    EXPECT_EQ(g_cfgPort, 7003) << c.name;
    EXPECT_EQ(g_cfgDelay, 9) << c.name;
    EXPECT_STREQ(g_lastHost, "peer.lan") << c.name;
  }

  // UTF-16 with half a character in it (a high surrogate alone, an odd byte at the end), or
  // without its mark: its lines are read, but a save would not give the file back as it was, or
  // would add a line in another encoding, so it is left alone.
  const std::string halfAChar = "it is marked as UTF-16 text but is not valid UTF-16, so it is not replaced";
  const std::pair<std::string, std::string> alone[] = {
      {std::string("\xFF\xFEn\0e\0t\0_\0p\0o\0r\0t\0=\0\x39\0\n\0\x3D\xD8;\0\n\0", 30), halfAChar},
      {std::string("\xFE\xFF\0n\0e\0t\0_\0p\0o\0r\0t\0=\0\x39\0\n\0", 25), halfAChar},
      {std::string("n\0e\0t\0_\0p\0o\0r\0t\0=\0\x39\0\r\0\n\0", 24),
       "it holds zero bytes, as UTF-16 text without its mark does, so it is not replaced"},
  };
  for (const auto& [bad, why] : alone) {
    writeText("settings.ini", bad);
    resetKeepingBase();
    settings_load();
    EXPECT_EQ(g_cfgPort, 9) << why;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(settings_save(kCfgPort));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't save the settings in " + path("settings.ini") + " (" + why + "): the choice holds for this session only\n");
    EXPECT_EQ(readText("settings.ini"), bad);
  }

  // The file is read a piece at a time: a CR LF, or a character of two UTF-16 units, that lies
  // across two pieces is still one line end, one character. The line after it is named by its
  // number, so that a line end read twice would show.
  const struct {
    const char* name;
    const char* code;
    std::string text;  // the first line is as long as puts its end, or its last character, across the pieces
  } across[] = {
      {"CR LF", nullptr, ";" + std::string(4094, 'x') + "\r\nbogus\r\n"},
      {"UTF-16 CR LF", "UTF-16LE", ";" + std::string(2045, 'x') + "\r\nbogus\r\n"},
      {"UTF-16 pair", "UTF-16LE", ";" + std::string(2045, 'x') + "\xf0\x9d\x84\x9e\r\nbogus\r\n"},
  };
  for (const auto& c : across) {
    writeText("settings.ini", encode(c.text, c.code));
    resetKeepingBase();
    testing::internal::CaptureStdout();
    settings_load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              path("settings.ini") + " line 2, \"bogus\", is ignored: it is not a setting (name = value)\n")
        << c.name;
    ASSERT_TRUE(settings_save(kCfgPort)) << c.name;
    EXPECT_EQ(readText("settings.ini"), encode(c.text + "net_port = 7845    ; TCP port a hosted game listens on\r\n", c.code))
        << c.name;
  }
}

// Runs `call` in a child process, which must end within the deadline: a call that hangs fails
// the test instead of holding it. What the child printed, and whether the call returned true.
struct ChildRun {
  bool ended, result;
  std::string out;
};
ChildRun inChild(const std::string& outFile, const std::function<bool()>& call) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(outFile.c_str(), "w", stdout)) _exit(3);
    bool ok = call();
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {false, false, ""};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream f(outFile);
  std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return {true, WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

// A settings.ini that is no file (a named pipe, a device, a link to one, a folder) is named for
// what it is, at start and at a save, without waiting on it or reading it; nothing is written in
// its place or through it.
TEST_F(GameFolder, SettingsFileThatIsNoFileIsNamedAndNeverWaitedOn) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  const struct {
    const char* target;  // what settings.ini is: a link to it, or "" for a named pipe of its own
    const char* what;
  } cases[] = {
      {"", "a named pipe (FIFO)"},
      {"pipe", "a named pipe (FIFO)"},
      {"/dev/zero", "a device"},
      {"/dev/null", "a device"},
  };
  const std::string ini = path("settings.ini");
  for (const auto& c : cases) {
    if (c.target[0])
      fs::create_symlink(c.target, ini);
    else
      ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
    ChildRun load = inChild(path("out.txt"), [] {
      settings_load();
      return true;
    });
    ASSERT_TRUE(load.ended) << c.target << ": the start waits on it";
    EXPECT_EQ(load.out, ini + " is " + c.what + ", not a settings file: no settings are read from it, and none can be saved\n")
        << c.target;
    ChildRun save = inChild(path("out.txt"), [] { return settings_save(kCfgPort); });
    ASSERT_TRUE(save.ended) << c.target << ": the save waits on it";
    EXPECT_FALSE(save.result) << c.target;
    EXPECT_EQ(save.out, "can't save the settings in " + ini + " (it is " + c.what + "): the choice holds for this session only\n")
        << c.target;
    EXPECT_EQ(fs::symlink_status(ini).type(), c.target[0] ? fs::file_type::symlink : fs::file_type::fifo) << c.target;
    EXPECT_TRUE(writesLeft().empty()) << c.target;
    fs::remove(ini);
  }
  EXPECT_EQ(fs::status("/dev/zero").type(), fs::file_type::character);
}

// A choice made in play is written on the writer's thread, never on the play loop's, with
// the values it had when it was made; the end waits for the write.
TEST_F(GameFolder, ChoiceInPlayIsWrittenOnAThreadOfItsOwn) {
  static std::mutex lock;
  static std::vector<std::thread::id> stepThreads;
  stepThreads.clear();
  files_onStep = [](const char*, const char*) {
    std::lock_guard<std::mutex> lk(lock);
    stepThreads.push_back(std::this_thread::get_id());
    return 0;
  };
  for (InputKind kind : {SRC_PAD, SRC_KEYBOARD}) {
    settingsWriter_start();
    controls_choose(0, kind, 2);
    settingsWriter_save(kCfgPlayer1);
    controls_choose(0, kind == SRC_PAD ? SRC_KEYBOARD : SRC_PAD, 0);  // chosen later, and not saved
    settingsWriter_flush(true);
    EXPECT_NE(readText("settings.ini").find(kind == SRC_PAD ? "\nplayer1 = controller 3 " : "\nplayer1 = keyboard "),
              std::string::npos)
        << readText("settings.ini");
  }
  files_onStep = nullptr;
  std::lock_guard<std::mutex> lk(lock);
  EXPECT_FALSE(stepThreads.empty());
  for (std::thread::id t : stepThreads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(GameFolder, SettingsFileLongLineIsOneLine) {
  // Read in pieces, the tail of the first line would be taken for a setting of its own.
  writeText("settings.ini", "player1 = keyboard" + std::string(250, ' ') + "net_port = 1234\r\nnet_delay = 9\r\n" +
                                "last_host = " + std::string(300, 'x') + "\n");
  settings_load();
  EXPECT_EQ(g_cfgPort, 7845);
  EXPECT_EQ(g_cfgDelay, 9);
  EXPECT_EQ(g_playerInput[0].kind, SRC_KEYBOARD);
  EXPECT_STREQ(g_lastHost, "");
}

TEST_F(GameFolder, MissingSettingsFileKeepsDefaults) {
  settings_load();
  EXPECT_EQ(g_cfgPort, 7845);
  EXPECT_EQ(g_cfgDelay, 3);
}

TEST_F(GameFolder, ChoiceArgs) {
  char args[200];
  menu_choice host{MENU_HOST, 9000, 4, ""};
  ASSERT_TRUE(menu_takeChoice(&host, args, sizeof args));
  EXPECT_STREQ(args, "--host 9000 --delay 4");
  EXPECT_EQ(g_cfgPort, 9000);
  EXPECT_EQ(g_cfgDelay, 4);

  menu_choice join{MENU_JOIN, 7845, 3, "10.1.2.3"};
  ASSERT_TRUE(menu_takeChoice(&join, args, sizeof args));
  EXPECT_STREQ(args, "--join 10.1.2.3:7845");
  EXPECT_STREQ(g_lastHost, "10.1.2.3");
  menu_choice joinPort{MENU_JOIN, 7845, 3, "peer.lan:9001"};
  ASSERT_TRUE(menu_takeChoice(&joinPort, args, sizeof args));
  EXPECT_STREQ(args, "--join peer.lan:9001");
  settings_load();
  EXPECT_STREQ(g_lastHost, "peer.lan:9001");

  // Host names with '_' reach the command line as typed; the port box applies where the text
  // has no port of its own.
  const struct {
    const char* addr;
    const char* args;
  } good[] = {
      {"my_pc", "--join my_pc:7845"},
      {"192.168.1.5", "--join 192.168.1.5:7845"},
  };
  for (const auto& g : good) {
    menu_choice c{MENU_JOIN, 7845, 3, ""};
    std::snprintf(c.addr, sizeof c.addr, "%s", g.addr);
    ASSERT_TRUE(menu_takeChoice(&c, args, sizeof args)) << g.addr;
    EXPECT_STREQ(args, g.args);
    EXPECT_STREQ(g_lastHost, g.addr);
  }

  // Typed text that is no host name never reaches a command line or the settings file.
  // Nor does an IPv6 address, which the program cannot reach.
  const char* bad[] = {"a\"b", "host name", "x\ny", "tab\there", "peer;rm", "", "--rom", "-x", "it's", "[::1]:7845", "::1"};
  for (const char* b : bad) {
    std::snprintf(args, sizeof args, "untouched");
    menu_choice c{MENU_JOIN, 7845, 3, ""};
    std::snprintf(c.addr, sizeof c.addr, "%s", b);
    EXPECT_FALSE(menu_takeChoice(&c, args, sizeof args)) << b;
    EXPECT_STREQ(args, "untouched");
  }
  menu_choice full{MENU_JOIN, 7845, 3, ""};
  std::memset(full.addr, 'a', sizeof full.addr);  // no terminator
  EXPECT_FALSE(menu_takeChoice(&full, args, sizeof args));
  EXPECT_EQ(readText("settings.ini").find('"'), std::string::npos);
}

TEST(Relaunch, Arguments) {
  options_resetGlobals();
  char out[1500];
  ASSERT_TRUE(relaunch_args("--join a.lan:7845", out, sizeof out));
  EXPECT_STREQ(out, "--join a.lan:7845");
  g_romArg = "/games/Veltrane 1.sfc";
  ASSERT_TRUE(relaunch_args("--host 7845 --delay 3", out, sizeof out));
  EXPECT_STREQ(out, "--host 7845 --delay 3 --rom \"/games/Veltrane 1.sfc\"");
  ASSERT_TRUE(relaunch_args("", out, sizeof out));
  EXPECT_STREQ(out, "--rom \"/games/Veltrane 1.sfc\"");
  g_romArg = "/games/a\" --host \"1";
  ASSERT_TRUE(relaunch_args("", out, sizeof out));
  EXPECT_STREQ(out, "");
  std::string longPath(1490, 'p');
  g_romArg = longPath.c_str();
  EXPECT_FALSE(relaunch_args("--join a.lan:7845", out, sizeof out));
  g_romArg = nullptr;
}

TEST(Relaunch, RememberedHost) {
  options_resetGlobals();
  settings_rememberHost("peer.lan:9000");
  EXPECT_STREQ(g_lastHost, "peer.lan");
  settings_rememberHost("10.0.0.9");
  EXPECT_STREQ(g_lastHost, "10.0.0.9");
  settings_rememberHost("bad\"host:1");
  EXPECT_STREQ(g_lastHost, "10.0.0.9");
  settings_rememberHost("[::1]:7845");
  EXPECT_STREQ(g_lastHost, "[::1]");
  settings_rememberHost("[fe80::1]");
  EXPECT_STREQ(g_lastHost, "[fe80::1]");
  settings_rememberHost("my_pc:9000");
  EXPECT_STREQ(g_lastHost, "my_pc");
}

}  // namespace
