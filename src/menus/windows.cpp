// The Windows menus and dialogs of the game window: the menu bar (Multiplayer, Controllers) on
// SDL's window, the host and join dialogs, and their self-test. The dialogs show what the
// discovery of games hears; the Controllers menu shows and sets the players' input choices.

#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "input/controls.h"
#include "menus/menus.h"
#include "menus/resources.h"
#include "online/address.h"
#include "online/discovery.h"
#include "platform/platform.h"

namespace {

// Menu command numbers; a player's Controllers block holds 32 of them.
constexpr int kCmdHost = 2001;
constexpr int kCmdJoin = 2002;
constexpr int kCmdLeave = 2003;
constexpr int kCmdControllers = 2100;
// Two blocks of 32 follow each other: player 0 has 2100 to 2131 and player 1 has 2132 to 2163.
constexpr int kCmdControllersEnd = 2163;
constexpr int kCmdTest = 2999;

const char kPortText[] = "The port must be between 1 and 65535.";
const char kIpv6Text[] =
    "IPv6 addresses are not supported: type the host's IPv4 address (such as 192.168.1.5) or its computer name.";

// Both stay null until build_menu has run, which menu_show and menu_refresh_controllers test for.
HMENU menubar = nullptr;
HMENU ctlmenu = nullptr;

// Carries values both ways: the dialog procedures fill their fields from it when they open and
// write the user's choice into it on OK.
menu_choice ch;
char last_host[64];
// Set once the user types an address, so that refresh_list stops overwriting it; picking a row of
// the list clears it again.
int edited = 0;
// The games as the list box shows them, the first nfound valid. A row's number is used as the
// index here, so the list box must keep the order in which rows are added.
lan_game found[LAN_MAX_LISTED];
int nfound = 0;

// Has to run before a dialog is created, since WM_INITDIALOG reads these values. The mode goes
// back to MENU_NONE, so a choice left from an earlier dialog can't be taken for a new one.
void prepare(int port, int delay, const char* lasthost) {
  ch = menu_choice{};
  ch.port = port;
  ch.delay = delay;
  std::snprintf(last_host, sizeof last_host, "%s", lasthost ? lasthost : "");
}

// ---- menu bar ----

void describe_device(int p, char* out, size_t n) {
  bool kb = false;
  int pad = -1;
  controls_resolve(p, &kb, &pad);
  // The order of the tests decides the text: a pad with a name comes first, then a chosen pad that
  // is missing, and only then the keyboard alone. Slots count from 0 but are shown from 1, so slot
  // 2 reads "Controller 3".
  const char* name = controls_padName(pad);
  if (name)
    std::snprintf(out, n, "%sController %d (%s)", kb ? "keyboard + " : "", pad + 1, name);
  else if (g_playerInput[p].kind == SRC_PAD)
    std::snprintf(out, n, "Controller %d (not connected)%s", g_playerInput[p].pad + 1, kb ? " - keyboard meanwhile" : "");
  else if (kb)
    std::snprintf(out, n, "keyboard");
  else
    std::snprintf(out, n, "no controller");
}

// Each item's number holds the player and the choice: offset 0 is automatic, 1 the keyboard, 2 + k
// pad slot k. Player 1 with slot 0 gets 2100 + 32 + 2 = 2134, which menu_event_command splits back
// into 1 and 2. The slots must fit into the 30 numbers left in a block.
HMENU player_menu(int p) {
  const InputSource cur = g_playerInput[p];
  const int base = kCmdControllers + 32 * p;
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, cur.kind == SRC_AUTO ? MF_CHECKED : 0, base,
              p == 0 ? "Automatic: keyboard + the first free controller" : "Automatic: the next free controller");
  AppendMenuA(m, cur.kind == SRC_KEYBOARD ? MF_CHECKED : 0, base + 1, "Keyboard");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  bool any = false;
  for (int k = 0; k < kPadSlots; k++) {
    const char* name = controls_padName(k);
    bool chosen = cur.kind == SRC_PAD && cur.pad == k;
    // Empty slots are left out, except the one the player has chosen: it stays listed with its
    // check mark while the controller is unplugged.
    if (!name && !chosen) continue;
    char text[160];
    std::snprintf(text, sizeof text, "Controller %d: %s", k + 1, name ? name : "(not connected)");
    AppendMenuA(m, chosen ? MF_CHECKED : 0, base + 2 + k, text);
    any = true;
  }
  if (!any) AppendMenuA(m, MF_GRAYED, 0, "(no controller connected)");
  return m;
}

// The Controllers popup is left empty here; menu_refresh_controllers fills it, at the start and
// after later changes.
void build_menu(int online) {
  HMENU bar = CreateMenu();
  HMENU mp = CreatePopupMenu();
  AppendMenuA(mp, 0, kCmdHost, "&Host a game...");
  AppendMenuA(mp, 0, kCmdJoin, "&Join a game...");
  if (online) {
    AppendMenuA(mp, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(mp, 0, kCmdLeave, "&Leave and play offline");
  }
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)mp, "&Multiplayer");
  ctlmenu = CreatePopupMenu();
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)ctlmenu, "&Controllers");
  menubar = bar;
}

// ---- dialogs ----

void put_number(HWND d, int id, int v) { SetDlgItemInt(d, id, (UINT)v, FALSE); }
// Without an error flag, an empty or unreadable field gives 0, which is_port refuses and the
// delay's limits turn into 1.
UINT get_number(HWND d, int id) { return GetDlgItemInt(d, id, nullptr, FALSE); }
bool is_port(UINT v) { return v >= 1 && v <= 65535; }

void copy_to_clipboard(HWND d) {
  char text[64];
  GetDlgItemTextA(d, IDC_MP_ADDR, text, sizeof text);
  if (!OpenClipboard(d)) return;
  // Emptying also makes this dialog the clipboard's owner, which SetClipboardData needs. From the
  // successful open onwards, each path must reach CloseClipboard, or other programs stay locked
  // out.
  EmptyClipboard();
  size_t len = std::strlen(text);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, len + 1);
  if (mem) {
    void* p = GlobalLock(mem);
    if (p) {
      std::memcpy(p, text, len + 1);
      GlobalUnlock(mem);
      // The clipboard owns the memory once it takes it.
      if (!SetClipboardData(CF_TEXT, mem)) GlobalFree(mem);
    } else {
      GlobalFree(mem);
    }
  }
  CloseClipboard();
}

INT_PTR CALLBACK host_proc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      char a[64];
      int radmin = 0;
      // Without a network the address shown is this PC's own, which no partner can reach.
      bool found = lan_best_address(a, sizeof a, &radmin) != 0;
      SetDlgItemTextA(d, IDC_MP_ADDR, a);
      SetDlgItemTextA(d, IDC_MP_NOTE,
                      !found ? "No network address was found: this PC seems to have no network connection, and only "
                               "a copy on this same PC can join."
                      : radmin ? "Radmin VPN found: your partner will see this game in the Join list."
                               : "No Radmin VPN found: this is your network address. A partner on another network "
                                 "needs Radmin VPN or a forwarded TCP port.");
      put_number(d, IDC_MP_PORT, ch.port);
      put_number(d, IDC_MP_DELAY, ch.delay);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_MP_COPY:
          copy_to_clipboard(d);
          return TRUE;
        case IDOK: {
          UINT port = get_number(d, IDC_MP_PORT);
          UINT delay = get_number(d, IDC_MP_DELAY);
          // A refused port leaves the dialog open and ch untouched, so the user can correct the
          // field.
          if (!is_port(port)) {
            MessageBoxA(d, kPortText, "Host a game", MB_OK);
            return TRUE;
          }
          ch.port = (int)port;
          ch.mode = MENU_HOST;
          // Keeps the delay within 1 to 30: 0 becomes 1 and 45 becomes 30. A negative delay from
          // the caller is shown as a huge unsigned number (-1 as 4294967295) and so comes back as
          // 1.
          ch.delay = delay < 1 || delay > (UINT)INT_MAX ? 1 : delay > 30 ? 30 : (int)delay;
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(d, 0);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// Rows are compared by position, so the same games in another order count as a change.
bool same_games(const lan_game* g, int n) {
  if (n != nfound) return false;
  for (int i = 0; i < n; i++)
    if (std::strcmp(g[i].addr, found[i].addr) != 0 || g[i].port != found[i].port || g[i].joined != found[i].joined)
      return false;
  return true;
}

void refresh_list(HWND d) {
  lan_game g[LAN_MAX_LISTED];
  int n = lan_poll(g, LAN_MAX_LISTED);
  if (n < 0) n = 0;
  // An unchanged list is left alone; rebuilding it at each timer tick would disturb the user's
  // selection and scrolling.
  if (same_games(g, n)) return;
  // Read before the reset, which drops the selection. Without a selected row this is negative.
  int sel = (int)SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETCURSEL, 0, 0);
  SendDlgItemMessageA(d, IDC_MP_LIST, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < n; i++) {
    char line[160];
    std::snprintf(line, sizeof line, "%s  -  %s%s  -  %d of %d players", g[i].name, g[i].addr,
                  g[i].radmin ? " (Radmin)" : "", g[i].joined, g[i].total);
    SendDlgItemMessageA(d, IDC_MP_LIST, LB_ADDSTRING, 0, (LPARAM)line);
    found[i] = g[i];
  }
  nfound = n;
  if (n == 0) return;
  // The selection is kept by row number, not by game. With row 2 selected and only two games left,
  // it falls back to row 0.
  if (sel < 0 || sel >= n) sel = 0;
  SendDlgItemMessageA(d, IDC_MP_LIST, LB_SETCURSEL, (WPARAM)sel, 0);
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the fields have to be filled here as well.
  if (!edited) {
    SetDlgItemTextA(d, IDC_MP_ADDR, found[sel].addr);
    put_number(d, IDC_MP_PORT, found[sel].port);
  }
}

// Both ways of closing the join dialog call this before EndDialog, so that no tick polls a stopped
// search and the next dialog can listen again.
void join_stop(HWND d) {
  KillTimer(d, 1);
  lan_listen_stop();
}

INT_PTR CALLBACK join_proc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(d, IDC_MP_ADDR, last_host);
      put_number(d, IDC_MP_PORT, ch.port);
      // These outlive a dialog, so each opening resets them. nfound at 0 matches the new, empty
      // list box, and the first games heard count as a change.
      edited = 0;
      nfound = 0;
      // A failed search only changes the caption: an address can still be typed and joined.
      if (lan_listen() != 0)
        SetDlgItemTextA(d, IDC_MP_LISTCAPTION, "Games found: (search not available - another copy is already searching)");
      SetTimer(d, 1, 300, nullptr);
      return TRUE;
    case WM_TIMER:
      refresh_list(d);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_MP_LIST:
          // A picked row replaces whatever was typed, and later refreshes may fill the fields
          // again.
          if (HIWORD(wp) == LBN_SELCHANGE) {
            int i = (int)SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETCURSEL, 0, 0);
            if (i >= 0 && i < nfound) {
              SetDlgItemTextA(d, IDC_MP_ADDR, found[i].addr);
              put_number(d, IDC_MP_PORT, found[i].port);
              edited = 0;
            }
            return TRUE;
          }
          if (HIWORD(wp) == LBN_DBLCLK) {
            // Posted rather than sent, so the list box finishes its own notification before the
            // dialog closes. The choice then passes the same checks as the OK button's.
            PostMessageA(d, WM_COMMAND, IDOK, 0);
            return TRUE;
          }
          return FALSE;
        case IDC_MP_ADDR:
          // Only typing counts: the program's own filling of the box happens without focus.
          if (HIWORD(wp) == EN_CHANGE && GetFocus() == GetDlgItem(d, IDC_MP_ADDR)) {
            edited = 1;
            return TRUE;
          }
          return FALSE;
        case IDOK: {
          // Read with room to spare, so that a text too long for an address is refused, not cut.
          char addr[256];
          GetDlgItemTextA(d, IDC_MP_ADDR, addr, sizeof addr);
          UINT port = get_number(d, IDC_MP_PORT);
          // Only what the game can pass on to the new copy is accepted here, so that the
          // dialog never closes on an address that then goes nowhere.
          if (net_is_ipv6_text(addr)) {
            MessageBoxA(d, kIpv6Text, "Join a game", MB_OK);
            return TRUE;
          }
          if (!net_is_host_text(addr)) {
            MessageBoxA(d, "Type the host's address, or wait for the game to appear in the list.", "Join a game",
                        MB_OK);
            return TRUE;
          }
          if (!is_port(port)) {
            MessageBoxA(d, kPortText, "Join a game", MB_OK);
            return TRUE;
          }
          ch.port = (int)port;
          ch.mode = MENU_JOIN;
          std::snprintf(ch.addr, sizeof ch.addr, "%s", addr);
          join_stop(d);
          EndDialog(d, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          join_stop(d);
          EndDialog(d, 0);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// ---- self-test ----

void dump_menu(HMENU m, int depth) {
  int n = GetMenuItemCount(m);
  for (int i = 0; i < n; i++) {
    char text[240] = "";
    MENUITEMINFOA mi{};
    // Windows refuses the call unless the size is set. The structure is made anew for each item
    // because the call overwrites cch with the text's length.
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = sizeof text;
    if (!GetMenuItemInfoA(m, (UINT)i, TRUE, &mi)) continue;
    if (mi.fType & MFT_SEPARATOR) continue;
    // The empty string padded to 2 * depth makes the indent: 2 spaces at depth 1, 4 at depth 2.
    std::printf("  %*s%s %s%s\n", 2 * depth, "", (mi.fState & MFS_CHECKED) ? "[x]" : "   ", text,
                (mi.fState & (MFS_GRAYED | MFS_DISABLED)) ? "  (grey)" : "");
    if (mi.hSubMenu) dump_menu(mi.hSubMenu, depth + 1);
  }
}

}  // namespace

int menu_event_command(const SDL_Event* e, int* player, int* choice) {
  if (e->type != SDL_SYSWMEVENT || !e->syswm.msg || e->syswm.msg->subsystem != SDL_SYSWM_WINDOWS) return MENU_NONE;
  const auto& w = e->syswm.msg->msg.win;
  // A menu command has lParam 0, while a control's carries its window handle. The commands
  // menu_post_testcmd posts use 0 too and so take the same path as real clicks.
  if (w.msg != WM_COMMAND || w.lParam != 0) return MENU_NONE;
  int id = LOWORD(w.wParam);
  if (id >= kCmdControllers && id <= kCmdControllersEnd) {
    *player = (id - kCmdControllers) / 32;
    *choice = (id - kCmdControllers) % 32;
    // Only this result comes with player and choice set; for the others they keep the caller's
    // values.
    return MENU_CONTROLLER;
  }
  switch (id) {
    case kCmdHost: return MENU_HOST;
    case kCmdJoin: return MENU_JOIN;
    case kCmdLeave: return MENU_LEAVE;
    case kCmdTest: return MENU_TESTCMD;
  }
  return MENU_NONE;
}

void* menu_attach(SDL_Window* win, int online) {
  HWND hwnd = (HWND)platform_attach(win);
  if (!hwnd) return nullptr;
  build_menu(online);
  // Null, because the bar is not on the window yet and there is nothing to redraw.
  menu_refresh_controllers(nullptr);
  if (!SetMenu(hwnd, menubar)) return nullptr;
  // SDL leaves these events off by default; without this no menu click would reach
  // menu_event_command.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return hwnd;
}

void menu_show(void* hwnd, int show) {
  if (!hwnd || !menubar) return;
  // Taking the bar off the window doesn't destroy it, so the same handle can be put back later.
  SetMenu((HWND)hwnd, show ? menubar : nullptr);
}

void menu_refresh_controllers(void* hwnd) {
  if (!ctlmenu) return;
  // DeleteMenu destroys an item's popup with it, so the old player menus don't pile up. The break
  // keeps a failed delete from looping for ever.
  while (GetMenuItemCount(ctlmenu) > 0)
    if (!DeleteMenu(ctlmenu, 0, MF_BYPOSITION)) break;
  for (int p = 0; p < 2; p++) {
    char dev[160], caption[200];
    describe_device(p, dev, sizeof dev);
    std::snprintf(caption, sizeof caption, "Player &%d:  %s", p + 1, dev);
    AppendMenuA(ctlmenu, MF_POPUP, (UINT_PTR)player_menu(p), caption);
  }
  AppendMenuA(ctlmenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(ctlmenu, MF_GRAYED, 0, "Online: both choices control your own player");
  if (hwnd) DrawMenuBar((HWND)hwnd);
}

int menu_dialog(void* owner, int join, int port, int delay, const char* lasthost, menu_choice* out) {
  prepare(port, delay, lasthost);
  INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(join ? IDD_MP_JOIN : IDD_MP_HOST),
                              (HWND)owner, join ? join_proc : host_proc, 0);
  // Runs until the dialog ends. Cancel gives 0 and a dialog that couldn't be created gives 0 or
  // -1; in these cases out stays as it was.
  if (r != IDOK) return 0;
  *out = ch;
  return 1;
}

void menu_post_testcmd(void* hwnd, int player, int choice) {
  HWND w = (HWND)hwnd;
  HMENU m = GetMenu(w);
  RECT rc{};
  GetClientRect(w, &rc);
  std::printf("window: menu bar %s, client area %ldx%ld\n", m ? "attached" : "MISSING", (long)(rc.right - rc.left),
              (long)(rc.bottom - rc.top));
  if (m) dump_menu(m, 0);
  // Posted messages wait in the window's queue, so both commands arrive later through the event
  // loop, the test command first.
  PostMessageA(w, WM_COMMAND, kCmdTest, 0);
  if (player >= 0) PostMessageA(w, WM_COMMAND, (WPARAM)(kCmdControllers + 32 * player + choice), 0);
}

int menu_selftest(int port, int delay) {
  bool ok = true;
  HINSTANCE inst = GetModuleHandleA(nullptr);

  prepare(port, delay, nullptr);
  HWND d = CreateDialogParamA(inst, MAKEINTRESOURCEA(IDD_MP_HOST), nullptr, host_proc, 0);
  if (!d) {
    std::printf("host dialog: could not be created (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  char addr[64], note[240];
  GetDlgItemTextA(d, IDC_MP_ADDR, addr, sizeof addr);
  GetDlgItemTextA(d, IDC_MP_NOTE, note, sizeof note);
  UINT shownDelay = get_number(d, IDC_MP_DELAY), shownPort = get_number(d, IDC_MP_PORT);
  std::printf("host dialog: address %s, port %u, delay %u\n  note: %s\n", addr, shownPort, shownDelay, note);
  // SendMessageA returns only after host_proc has handled the press, so ch can be checked at once.
  SendMessageA(d, WM_COMMAND, IDOK, 0);
  std::printf("  Host pressed: mode %d (1 = host), port %d, delay %d\n", ch.mode, ch.port, ch.delay);
  // The delay must come back unchanged, so the test can only succeed with one from 1 to 30.
  if (ch.mode != MENU_HOST || ch.port != port || ch.delay != delay || !addr[0]) ok = false;
  // EndDialog only hides a dialog made with CreateDialogParamA; it has to be destroyed here.
  DestroyWindow(d);

  // Clears the host dialog's result, so that it can't pass for the join dialog's.
  prepare(port, delay, nullptr);
  d = CreateDialogParamA(inst, MAKEINTRESOURCEA(IDD_MP_JOIN), nullptr, join_proc, 0);
  if (!d) {
    std::printf("join dialog: could not be created (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  // The hidden dialog has no message loop of its own: these are its only refreshes.
  for (int i = 0; i < 10; i++) {
    Sleep(300);
    SendMessageA(d, WM_TIMER, 1, 0);
  }
  int count = (int)SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETCOUNT, 0, 0);
  std::printf("join dialog: %d game(s) in the list\n", count);
  for (int i = 0; i < count; i++) {
    char line[256] = "";
    // LB_GETTEXT takes no buffer size, so the length is asked first; it must be below 256 to leave
    // room for the terminator. A longer row prints as an empty line.
    if (SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETTEXTLEN, (WPARAM)i, 0) < (LRESULT)sizeof line)
      SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETTEXT, (WPARAM)i, (LPARAM)line);
    std::printf("  %s\n", line);
  }
  char jaddr[64];
  GetDlgItemTextA(d, IDC_MP_ADDR, jaddr, sizeof jaddr);
  std::printf("  address field: \"%s\", port field: %u\n", jaddr, get_number(d, IDC_MP_PORT));
  // With no game found the address is empty, and OK would open a message box that waits for a
  // click. Cancel is sent instead, and finding no game is not a failure.
  if (jaddr[0]) {
    SendMessageA(d, WM_COMMAND, IDOK, 0);
    std::printf("  Join pressed: mode %d (2 = join), address %s, port %d\n", ch.mode, ch.addr, ch.port);
    if (ch.mode != MENU_JOIN || !ch.addr[0]) ok = false;
  } else {
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
  }
  DestroyWindow(d);
  // Needed when OK was refused, since join_proc then keeps listening. After a normal close this is
  // a second stop.
  lan_listen_stop();
  return ok ? 0 : 1;
}
