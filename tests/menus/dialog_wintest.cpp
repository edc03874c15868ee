// The host and join dialogs run modally, as the user sees them; a second thread plays the
// user: it finds the dialog, fills its boxes, presses its buttons, and reads and closes the
// message boxes that the checks open. The games heard on the network are scripted here.
// Built for Windows and run under wine with a display (scripts/build-windows.sh --check).

// The program under test has its own main, not SDL's.
#define SDL_MAIN_HANDLED
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <SDL.h>
#include <SDL_syswm.h>

#include "input/controls.h"
#include "menus/menus.h"
#include "online/discovery.h"
#include "platform/platform.h"

// ---- what the dialogs use of the rest of the program ----

InputSource g_playerInput[2];
bool g_resolveKeyboard = true;
const char* controls_padName(int) { return nullptr; }
void controls_resolve(int, bool* keyboard, int* pad) {
  *keyboard = g_resolveKeyboard;
  *pad = -1;
}

namespace {
std::mutex g_lock;
lan_game g_games[16];
int g_ngames = 0;
int g_listenResult = 0;
std::atomic<int> g_listenStops{0};
}  // namespace

bool g_network = true;  // false: no adapter has an address, as on a PC without a network
int lan_best_address(char* out, int n, int* is_radmin) {
  std::snprintf(out, n, g_network ? "10.1.2.3" : "127.0.0.1");
  if (is_radmin) *is_radmin = g_network;
  return g_network;
}
int lan_listen() { return g_listenResult; }
void lan_listen_stop() { g_listenStops++; }
int lan_poll(lan_game* out, int max) {
  std::lock_guard<std::mutex> l(g_lock);
  int n = g_ngames < max ? g_ngames : max;
  for (int i = 0; i < n; i++) out[i] = g_games[i];
  return n;
}

namespace {

int g_failures = 0;

void check(bool ok, const char* what, const std::string& got = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, ok || got.empty() ? "" : ": ", ok ? "" : got.c_str());
  if (!ok) g_failures++;
}

void set_games(std::initializer_list<lan_game> games) {
  std::lock_guard<std::mutex> l(g_lock);
  g_ngames = 0;
  for (const lan_game& g : games) g_games[g_ngames++] = g;
}

lan_game game(const char* name, const char* addr, int port, int joined, int radmin = 0) {
  lan_game g{};
  std::snprintf(g.name, sizeof g.name, "%s", name);
  std::snprintf(g.addr, sizeof g.addr, "%s", addr);
  g.port = port;
  g.total = 2;
  g.joined = joined;
  g.radmin = radmin;
  return g;
}

// A modal dialog turns visible once its initialisation is done.
HWND wait_window(const char* caption) {
  for (int i = 0; i < 500; i++) {
    HWND w = FindWindowA(nullptr, caption);
    if (w && IsWindowVisible(w)) return w;
    Sleep(10);
  }
  return nullptr;
}

std::string item_text(HWND d, int id) {
  char t[256] = "";
  GetDlgItemTextA(d, id, t, sizeof t);
  return t;
}

std::string list_line(HWND d, int i) {
  char t[256] = "";
  if (SendDlgItemMessageA(d, 1008, LB_GETTEXTLEN, i, 0) < (LRESULT)sizeof t)
    SendDlgItemMessageA(d, 1008, LB_GETTEXT, i, (LPARAM)t);
  return t;
}

// Presses a button of a dialog and, when a check answers with a message box of this caption,
// returns its text after closing it ("" when none opened).
std::string press(HWND d, int button, const char* boxCaption) {
  PostMessageA(d, WM_COMMAND, button, 0);
  for (int i = 0; i < 50; i++) {
    Sleep(10);
    if (!IsWindow(d)) return "";
    HWND box = FindWindowA(nullptr, boxCaption);
    if (box) {
      std::string text = item_text(box, 0xFFFF);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      for (int j = 0; j < 200 && IsWindow(box); j++) Sleep(10);
      return text;
    }
  }
  return "";
}

// Runs a dialog on this thread while user() acts on it from another.
int run_dialog(int join, const char* lasthost, menu_choice* out, const std::function<void(HWND)>& user) {
  std::thread t([&] {
    HWND d = wait_window(join ? "Multiplayer - Join a game" : "Multiplayer - Host a game");
    if (!d) {
      check(false, "the dialog opened");
      return;
    }
    user(d);
    // Whatever the steps left open ends here.
    if (IsWindow(d)) PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
  });
  int r = menu_dialog(nullptr, join, 7845, 3, lasthost, out);
  t.join();
  return r;
}

const char kPortText[] = "The port must be between 1 and 65535.";

void host_tests() {
  menu_choice out{};
  int r = run_dialog(0, nullptr, &out, [](HWND d) {
    check(item_text(d, 1003) == "10.1.2.3", "host dialog shows the address", item_text(d, 1003));
    check(item_text(d, 1006) == "Radmin VPN found: your partner will see this game in the Join list.",
          "host dialog names the VPN", item_text(d, 1006));
    check(item_text(d, 1004) == "7845" && item_text(d, 1005) == "3", "host dialog shows port and delay");
    for (const char* port : {"0", "70000", ""}) {
      SetDlgItemTextA(d, 1004, port);
      std::string box = press(d, IDOK, "Host a game");
      check(box == kPortText && IsWindow(d), "a port out of range is refused and the dialog stays", port);
    }
    SetDlgItemTextA(d, 1004, "65535");
    SetDlgItemTextA(d, 1005, "45");
    press(d, IDOK, "Host a game");
  });
  check(r == 1 && out.mode == MENU_HOST && out.port == 65535 && out.delay == 30 && !out.addr[0],
        "Host gives port 65535 and the delay held to 30");

  for (const char* delay : {"0", ""}) {
    out = menu_choice{};
    r = run_dialog(0, nullptr, &out, [&](HWND d) {
      SetDlgItemTextA(d, 1005, delay);
      press(d, IDOK, "Host a game");
    });
    check(r == 1 && out.delay == 1, "a delay of nothing or 0 becomes 1", delay);
  }

  out = menu_choice{};
  out.port = 1234;
  r = run_dialog(0, nullptr, &out, [](HWND d) { press(d, IDCANCEL, "Host a game"); });
  check(r == 0 && out.port == 1234 && out.mode == 0, "Cancel gives 0 and leaves the choice alone");

  // Without a network, 127.0.0.1 is not called the player's network address.
  g_network = false;
  r = run_dialog(0, nullptr, &out, [](HWND d) {
    check(item_text(d, 1003) == "127.0.0.1", "without a network the dialog shows this PC's own address");
    check(item_text(d, 1006).rfind("No network address was found", 0) == 0, "and says no network address was found",
          item_text(d, 1006));
    press(d, IDCANCEL, "Host a game");
  });
  g_network = true;
}

void join_tests() {
  menu_choice out{};
  set_games({});
  g_listenStops = 0;
  int r = run_dialog(1, "old.example:7900", &out, [](HWND d) {
    check(item_text(d, 1003) == "old.example:7900", "join dialog starts with the last host", item_text(d, 1003));
    check(item_text(d, 1009) == "Games found on your network and Radmin VPN:", "list caption while searching");
    for (const char* bad : {"", "two words", "a\"b", "-x", "tab\there", "peer;rm",
                            "a-very-long-host-name-that-does-not-fit-in-sixty-three-characters.example"}) {
      SetDlgItemTextA(d, 1003, bad);
      std::string box = press(d, IDOK, "Join a game");
      check(box == "Type the host's address, or wait for the game to appear in the list." && IsWindow(d),
            "an unusable address is refused and the dialog stays", bad);
    }
    SetDlgItemTextA(d, 1003, "host:7900");
    SetDlgItemTextA(d, 1004, "0");
    check(press(d, IDOK, "Join a game") == kPortText, "a port of 0 is refused");
    SetDlgItemTextA(d, 1004, "7845");
    press(d, IDOK, "Join a game");
  });
  check(r == 1 && out.mode == MENU_JOIN && std::strcmp(out.addr, "host:7900") == 0 && out.port == 7845 &&
            out.delay == 3,
        "an address with its port is taken unchanged; the delay stays as given", out.addr);
  check(g_listenStops >= 1, "Join stops the listener");

  // An IPv6 address is refused with its own reason, as the program connects over IPv4 only.
  out = menu_choice{};
  r = run_dialog(1, "", &out, [](HWND d) {
    for (const char* v6 : {"[::1]:7991", "::1"}) {
      SetDlgItemTextA(d, 1003, v6);
      std::string box = press(d, IDOK, "Join a game");
      check(box.rfind("IPv6 addresses are not supported", 0) == 0 && IsWindow(d), "an IPv6 address is refused", v6);
    }
  });
  check(r == 0 && out.mode == 0, "an IPv6 address joins nothing");

  // A host name with an underscore and an IPv4 address with its port are joined as typed.
  for (const char* good : {"my_pc", "192.168.1.5:7845"}) {
    out = menu_choice{};
    r = run_dialog(1, "", &out, [&](HWND d) {
      SetDlgItemTextA(d, 1003, good);
      check(press(d, IDOK, "Join a game").empty(), "an address the game passes on opens no message", good);
    });
    check(r == 1 && out.mode == MENU_JOIN && std::strcmp(out.addr, good) == 0, "the typed address is joined", out.addr);
  }

  // Games heard: the list follows them every 300 ms, the boxes follow the selected line.
  set_games({game("ALPHA", "192.168.1.5", 7845, 1, 1), game("BETA", "10.0.0.7", 7900, 1)});
  r = run_dialog(1, "", &out, [](HWND d) {
    Sleep(800);
    int n = (int)SendDlgItemMessageA(d, 1008, LB_GETCOUNT, 0, 0);
    check(n == 2, "both games are listed");
    check(list_line(d, 0) == "ALPHA  -  192.168.1.5 (Radmin)  -  1 of 2 players", "line of a VPN game",
          list_line(d, 0));
    check(list_line(d, 1) == "BETA  -  10.0.0.7  -  1 of 2 players", "line of a local game", list_line(d, 1));
    check(item_text(d, 1003) == "192.168.1.5" && item_text(d, 1004) == "7845", "the first game fills the boxes");

    // Only a name and a total changed: the list is not rebuilt.
    lan_game a = game("RENAMED", "192.168.1.5", 7845, 1, 1);
    a.total = 4;
    set_games({a, game("BETA", "10.0.0.7", 7900, 1)});
    Sleep(800);
    check(list_line(d, 0).rfind("ALPHA", 0) == 0, "a new name alone leaves the list", list_line(d, 0));

    // Picking the second line fills the boxes with its game.
    SendDlgItemMessageA(d, 1008, LB_SETCURSEL, 1, 0);
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(1008, LBN_SELCHANGE), (LPARAM)GetDlgItem(d, 1008));
    check(item_text(d, 1003) == "10.0.0.7" && item_text(d, 1004) == "7900", "a picked line fills the boxes");

    // The order changes: the same line stays selected and the boxes follow the game now on it.
    set_games({game("BETA", "10.0.0.7", 7900, 1), game("GAMMA", "10.0.0.9", 7000, 0)});
    Sleep(800);
    check((int)SendDlgItemMessageA(d, 1008, LB_GETCURSEL, 0, 0) == 1 && item_text(d, 1003) == "10.0.0.9" &&
              item_text(d, 1004) == "7000",
          "the selection keeps its line number", item_text(d, 1003));

    // Every game gone: the list empties, the boxes keep what they show.
    set_games({});
    Sleep(800);
    check(SendDlgItemMessageA(d, 1008, LB_GETCOUNT, 0, 0) == 0 && item_text(d, 1003) == "10.0.0.9",
          "an empty list leaves the boxes");

    // A double-click joins the selected game through the usual checks.
    set_games({game("BETA", "10.0.0.7", 7900, 1)});
    Sleep(800);
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(1008, LBN_DBLCLK), (LPARAM)GetDlgItem(d, 1008));
    for (int i = 0; i < 200 && IsWindow(d); i++) Sleep(10);
  });
  check(r == 1 && std::strcmp(out.addr, "10.0.0.7") == 0 && out.port == 7900, "a double-click joins", out.addr);

  // Another copy already listens: the caption says so, and Cancel gives 0.
  g_listenResult = -1;
  set_games({});
  out = menu_choice{};
  r = run_dialog(1, "", &out, [](HWND d) {
    check(item_text(d, 1009) == "Games found: (search not available - another copy is already searching)",
          "caption when the search is not available", item_text(d, 1009));
    press(d, IDCANCEL, "Join a game");
  });
  check(r == 0 && out.mode == 0, "Cancel gives 0");
  g_listenResult = 0;
}

// The Controllers menu as the user reads it: "[x] " for a check mark, " (grey)" for grey.
std::string menu_text(HMENU m) {
  std::string out;
  for (int i = 0; i < GetMenuItemCount(m); i++) {
    char t[240] = "";
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    mi.dwTypeData = t;
    mi.cch = sizeof t;
    GetMenuItemInfoA(m, i, TRUE, &mi);
    if (mi.fType & MFT_SEPARATOR) {
      out += "-\n";
      continue;
    }
    out += std::string(mi.fState & MFS_CHECKED ? "[x] " : "") + t + (mi.fState & MFS_GRAYED ? " (grey)" : "") + "\n";
  }
  return out;
}

int decode(UINT msg, WPARAM wp, LPARAM lp, int* player, int* choice) {
  SDL_SysWMmsg m{};
  SDL_VERSION(&m.version);
  m.subsystem = SDL_SYSWM_WINDOWS;
  m.msg.win.msg = msg;
  m.msg.win.wParam = wp;
  m.msg.win.lParam = lp;
  SDL_Event e{};
  e.type = SDL_SYSWMEVENT;
  e.syswm.msg = &m;
  return menu_event_command(&e, player, choice);
}

void menu_tests() {
  struct Case {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    int result, player, choice;
  } cases[] = {
      {WM_COMMAND, 2001, 0, MENU_HOST, -1, -1},       {WM_COMMAND, 2002, 0, MENU_JOIN, -1, -1},
      {WM_COMMAND, 2003, 0, MENU_LEAVE, -1, -1},      {WM_COMMAND, 2999, 0, MENU_TESTCMD, -1, -1},
      {WM_COMMAND, 2100, 0, MENU_CONTROLLER, 0, 0},   {WM_COMMAND, 2133, 0, MENU_CONTROLLER, 1, 1},
      {WM_COMMAND, 2163, 0, MENU_CONTROLLER, 1, 31},  {WM_COMMAND, 2164, 0, MENU_NONE, -1, -1},
      {WM_COMMAND, 2099, 0, MENU_NONE, -1, -1},       {WM_COMMAND, 2001, 0x1234, MENU_NONE, -1, -1},
      {WM_COMMAND, 0x00010000 | 2002, 0, MENU_JOIN, -1, -1}, {WM_SYSCOMMAND, 2001, 0, MENU_NONE, -1, -1},
  };
  for (const Case& c : cases) {
    int player = -1, choice = -1;
    int r = decode(c.msg, c.wp, c.lp, &player, &choice);
    check(r == c.result && player == c.player && choice == c.choice, "menu command decoded",
          std::to_string(c.wp) + " -> " + std::to_string(r) + " " + std::to_string(player) + " " +
              std::to_string(choice));
  }
  SDL_Event other{};
  other.type = SDL_KEYDOWN;
  int p = -1, ch = -1;
  check(menu_event_command(&other, &p, &ch) == MENU_NONE, "other events are no command");

  // Before the bar exists nothing happens.
  menu_show(nullptr, 1);
  menu_refresh_controllers(nullptr);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    check(false, "SDL video starts", SDL_GetError());
    return;
  }
  SDL_Window* win = SDL_CreateWindow("menu test", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  g_playerInput[0] = {SRC_PAD, 2};
  g_playerInput[1] = {SRC_AUTO, 0};
  g_resolveKeyboard = false;
  HWND hwnd = (HWND)menu_attach(win, 1);
  HMENU bar = hwnd ? GetMenu(hwnd) : nullptr;
  check(bar != nullptr, "the window has the menu bar");
  if (!bar) return;
  check(menu_text(bar) == "&Multiplayer\n&Controllers\n", "the bar", menu_text(bar));
  check(menu_text(GetSubMenu(bar, 0)) == "&Host a game...\n&Join a game...\n-\n&Leave and play offline\n",
        "the Multiplayer menu online", menu_text(GetSubMenu(bar, 0)));
  HMENU ctl = GetSubMenu(bar, 1);
  check(menu_text(ctl) ==
            "Player &1:  Controller 3 (not connected)\nPlayer &2:  no controller\n-\n"
            "Online: both choices control your own player (grey)\n",
        "the Controllers menu", menu_text(ctl));
  check(menu_text(GetSubMenu(ctl, 0)) ==
            "Automatic: keyboard + the first free controller\nKeyboard\n-\n[x] Controller 3: (not connected)\n",
        "a chosen controller that is unplugged", menu_text(GetSubMenu(ctl, 0)));
  MENUITEMINFOA mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_ID;
  GetMenuItemInfoA(GetSubMenu(ctl, 0), 3, TRUE, &mi);
  check(mi.wID == 2104, "its command is 2100 + 2 + slot", std::to_string(mi.wID));
  // The keyboard plays for a player whose chosen controller is not plugged in.
  g_resolveKeyboard = true;
  menu_refresh_controllers(hwnd);
  ctl = GetSubMenu(GetMenu(hwnd), 1);
  check(menu_text(ctl).rfind("Player &1:  Controller 3 (not connected) - keyboard meanwhile\n", 0) == 0,
        "the keyboard standing in is shown", menu_text(ctl));

  g_playerInput[0] = {SRC_AUTO, 0};
  g_resolveKeyboard = true;
  menu_refresh_controllers(hwnd);
  ctl = GetSubMenu(GetMenu(hwnd), 1);
  check(menu_text(ctl).rfind("Player &1:  keyboard\n", 0) == 0, "rebuilt with the keyboard", menu_text(ctl));
  check(menu_text(GetSubMenu(ctl, 0)) ==
            "[x] Automatic: keyboard + the first free controller\nKeyboard\n-\n(no controller connected) (grey)\n",
        "no controller connected", menu_text(GetSubMenu(ctl, 0)));

  menu_show(hwnd, 0);
  check(GetMenu(hwnd) == nullptr, "full screen hides the bar");
  menu_show(hwnd, 1);
  check(GetMenu(hwnd) == bar, "the same bar comes back");
  SDL_DestroyWindow(win);
  SDL_Quit();
}

std::string read_file(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// This program started again as the new copy: its words arrive one by one.
void relaunch_tests() {
  char dir[MAX_PATH];
  GetCurrentDirectoryA(sizeof dir, dir);
  std::string out = std::string(dir) + "\\relaunched.txt";
  DeleteFileA(out.c_str());
  // A path in several scripts, as the player's own folder may be, arrives as it was sent.
  std::string rom = "C:\\Users\\José\\Ωμέγα 日本語\\Veltrane (USA).sfc";
  std::string args = "--relaunched \"" + out + "\" --rom \"" + rom + "\"";
  check(platform_relaunch(args.c_str()) == 1, "the new copy starts");
  std::string got;
  for (int i = 0; i < 500 && (got = read_file(out)).find("end") == std::string::npos; i++) Sleep(10);
  check(got == "--rom\n" + rom + "\nend\n", "it receives the words, quoted path whole", got);

  // A command line longer than the system takes is not cut short: nothing starts, the user is told.
  std::string box;
  std::thread t([&] {
    HWND w = wait_window("Veltrane - online play");
    if (!w) return;
    box = item_text(w, 0xFFFF);
    PostMessageA(w, WM_COMMAND, IDOK, 0);
  });
  std::string longArgs = "--relaunched \"" + out + "\" " + std::string(33000, 'x');
  DeleteFileA(out.c_str());
  check(platform_relaunch(longArgs.c_str()) == 0, "a relaunch that cannot happen gives 0");
  t.join();
  check(box.rfind("Could not start a new copy of the game", 0) == 0 &&
            box.find("This copy carries on offline.") != std::string::npos,
        "the warning box says so", box);
  Sleep(300);
  check(GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES, "no copy started");
}

}  // namespace

int main(int argc, char** argv) {
  platform_utf8_args(&argc, &argv);
  if (argc >= 3 && std::strcmp(argv[1], "--relaunched") == 0) {
    std::string text;
    for (int i = 3; i < argc; i++) text += std::string(argv[i]) + "\n";
    text += "end\n";
    std::string tmp = std::string(argv[2]) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return MoveFileA(tmp.c_str(), argv[2]) ? 0 : 1;
  }
  relaunch_tests();
  menu_tests();
  host_tests();
  join_tests();
  std::printf("%s: %d failure(s)\n", g_failures ? "dialog tests failed" : "dialog tests passed", g_failures);
  return g_failures ? 1 : 0;
}
