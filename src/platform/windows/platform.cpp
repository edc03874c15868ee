// The Windows user interface: the menu bar on SDL's window, the host and join dialogs, the
// warning box, the ROM picker, starting a new copy of the program, and where standard output
// goes (the program is a windowed program without a console of its own).

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/discovery.h"
#include "platform/platform.h"
#include "platform/windows/resources.h"
#include "play/controls.h"

namespace {

// Menu command numbers; a player's Controllers block holds 32 of them.
constexpr int kCmdHost = 2001;
constexpr int kCmdJoin = 2002;
constexpr int kCmdLeave = 2003;
constexpr int kCmdControllers = 2100;
constexpr int kCmdControllersEnd = 2163;
constexpr int kCmdTest = 2999;

const char kPortText[] = "The port must be between 1 and 65535.";

HMENU menubar = nullptr;
HMENU ctlmenu = nullptr;

platform_choice ch;
char last_host[64];
int edited = 0;
lan_game found[LAN_MAX_LISTED];
int nfound = 0;

void prepare(int port, int delay, const char* lasthost) {
  ch = platform_choice{};
  ch.port = port;
  ch.delay = delay;
  std::snprintf(last_host, sizeof last_host, "%s", lasthost ? lasthost : "");
}

// ---- menu bar ----

void describe_device(int p, char* out, size_t n) {
  bool kb = false;
  int pad = -1;
  controls_resolve(p, &kb, &pad);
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
    if (!name && !chosen) continue;
    char text[160];
    std::snprintf(text, sizeof text, "Controller %d: %s", k + 1, name ? name : "(not connected)");
    AppendMenuA(m, chosen ? MF_CHECKED : 0, base + 2 + k, text);
    any = true;
  }
  if (!any) AppendMenuA(m, MF_GRAYED, 0, "(no controller connected)");
  return m;
}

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
UINT get_number(HWND d, int id) { return GetDlgItemInt(d, id, nullptr, FALSE); }
bool is_port(UINT v) { return v >= 1 && v <= 65535; }

void copy_to_clipboard(HWND d) {
  char text[64];
  GetDlgItemTextA(d, IDC_MP_ADDR, text, sizeof text);
  if (!OpenClipboard(d)) return;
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
          if (!is_port(port)) {
            MessageBoxA(d, kPortText, "Host a game", MB_OK);
            return TRUE;
          }
          ch.port = (int)port;
          ch.mode = MENU_HOST;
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
  if (same_games(g, n)) return;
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
  if (sel < 0 || sel >= n) sel = 0;
  SendDlgItemMessageA(d, IDC_MP_LIST, LB_SETCURSEL, (WPARAM)sel, 0);
  if (!edited) {
    SetDlgItemTextA(d, IDC_MP_ADDR, found[sel].addr);
    put_number(d, IDC_MP_PORT, found[sel].port);
  }
}

void join_stop(HWND d) {
  KillTimer(d, 1);
  lan_listen_stop();
}

INT_PTR CALLBACK join_proc(HWND d, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(d, IDC_MP_ADDR, last_host);
      put_number(d, IDC_MP_PORT, ch.port);
      edited = 0;
      nfound = 0;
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
          if (!platform_is_host_text(addr)) {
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

// ---- output ----

bool has_stdout() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The program prints UTF-8; the console it writes to shows it so, and gets its own code page
// back when the program ends.
UINT console_cp = 0;
void console_utf8() {
  console_cp = GetConsoleOutputCP();
  if (console_cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  std::atexit([] { SetConsoleOutputCP(console_cp); });
}

// A program started from a command prompt writes to the prompt's console.
bool attach_console() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  files_reopen("CONOUT$", "w", stdout);
  files_reopen("CONOUT$", "w", stderr);
  console_utf8();
  return true;
}

// The log: standard output's descriptor leads to the log file, or, where the output led
// somewhere already (a console, a file, a pipe), into a pipe whose thread writes every piece
// at once to both. The log file is opened for appending only: a copy this one starts writes
// a new log, and a line this one adds after that goes to its end, not into its middle.
HANDLE log_file = INVALID_HANDLE_VALUE;
HANDLE user_out = INVALID_HANDLE_VALUE;  // where the output led; invalid when nowhere
bool user_console = false;
int out_fd = -1;  // standard output's descriptor, led to the log
HANDLE pump_read = nullptr;
HANDLE pump_thread = nullptr;

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

HANDLE copy_of(HANDLE h, bool inherit = false) {
  HANDLE c = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &c, 0, inherit, DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return c;
}

// A write that fails on one side (a closed console) does not keep it from the other.
void write_all(HANDLE h, const char* p, DWORD n) {
  while (n > 0) {
    DWORD w = 0;
    if (!WriteFile(h, p, n, &w, nullptr) || w == 0) return;
    p += w;
    n -= w;
  }
}

DWORD WINAPI pump(void*) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pump_read, buf, sizeof buf, &n, nullptr) && n > 0) {
    write_all(log_file, buf, n);
    write_all(user_out, buf, n);
  }
  return 0;
}

// Standard output's descriptor (text, as the C runtime writes to a file) to the system's h,
// which it takes over; the system's standard output is the same, so that a console attached
// later does not take its place.
bool lead_stdout(HANDLE h) {
  int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return false;
  }
  bool ok = _dup2(fd, out_fd) == 0;
  _close(fd);
  if (ok) SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(out_fd));
  return ok;
}

bool pump_start() {
  HANDLE write = nullptr;
  if (!CreatePipe(&pump_read, &write, nullptr, 0)) return false;
  pump_thread = CreateThread(nullptr, 0, pump, nullptr, 0, nullptr);
  if (!pump_thread) {
    CloseHandle(write);
    CloseHandle(pump_read);
    return false;
  }
  return lead_stdout(write);
}

// Everything printed so far reaches both sides: the pipe's only writer closes, and its thread
// writes what is left and ends.
void pump_end() {
  if (!pump_thread) return;
  std::fflush(stdout);
  _close(out_fd);
  WaitForSingleObject(pump_thread, 5000);
  CloseHandle(pump_thread);
  CloseHandle(pump_read);
  pump_thread = pump_read = nullptr;
}

void dump_menu(HMENU m, int depth) {
  int n = GetMenuItemCount(m);
  for (int i = 0; i < n; i++) {
    char text[240] = "";
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    mi.dwTypeData = text;
    mi.cch = sizeof text;
    if (!GetMenuItemInfoA(m, (UINT)i, TRUE, &mi)) continue;
    if (mi.fType & MFT_SEPARATOR) continue;
    std::printf("  %*s%s %s%s\n", 2 * depth, "", (mi.fState & MFS_CHECKED) ? "[x]" : "   ", text,
                (mi.fState & (MFS_GRAYED | MFS_DISABLED)) ? "  (grey)" : "");
    if (mi.hSubMenu) dump_menu(mi.hSubMenu, depth + 1);
  }
}

// ---- end of the session ----

void (*session_save)() = nullptr;
WNDPROC sdl_proc = nullptr;
volatile LONG session_ended = 0;

// SDL hears of a log-off or shut-down only after its window has answered, when the system may
// already end the process: the game window's own procedure saves before it answers. The query
// saves too, since another program may still cancel the end, and the end itself saves what
// changed since.
LRESULT CALLBACK session_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION || (msg == WM_ENDSESSION && wp)) {
    if (msg == WM_ENDSESSION) session_ended = 1;
    if (session_save) session_save();
    // The system may end the process as soon as this returns: the lines so far are written
    // out, and the log carries on in a new pipe should the end be called off.
    if (pump_thread) {
      pump_end();
      pump_start();
    }
  }
  return CallWindowProcW(sdl_proc, w, msg, wp, lp);
}

HANDLE folder_lock = INVALID_HANDLE_VALUE;

// ---- threads of the renderer ----

constexpr int kRenderThreadsMax = 64;
DWORD render_before[256];
int render_before_n = 0;
HANDLE render_threads[kRenderThreadsMax];
int render_threads_n = 0;

// Calls f(id) for every other thread of this process (for none when the system cannot list them).
template <typename F>
void each_thread(F f) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  DWORD pid = GetCurrentProcessId(), self = GetCurrentThreadId();
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == pid && te.th32ThreadID != self) f(te.th32ThreadID);
  CloseHandle(snap);
}

// Wine's Direct3D runs the device's commands on a thread of its own, which ends by itself once
// the device is released, and nobody waits for it. When the process exits while that thread
// still works or is on its way out, wine's own signal handling can fault as it stops the thread:
// the process dies of SIGSEGV (exit status 139) after everything the program did went well, the
// likelier the busier the machine. On Windows a driver may keep threads of its own until the
// process ends, so only wine is waited on.
bool under_wine() {
  HMODULE nt = GetModuleHandleW(L"ntdll.dll");
  return nt && GetProcAddress(nt, "wine_get_version");
}

void relaunch_failed(unsigned long err) {
  char text[200];
  std::snprintf(text, sizeof text, "Could not start a new copy of the game (error %lu).\nThis copy carries on offline.", err);
  std::printf("%s\n", text);
  platform_message(nullptr, text);
}

}  // namespace

int platform_event_command(const SDL_Event* e, int* player, int* choice) {
  if (e->type != SDL_SYSWMEVENT || !e->syswm.msg || e->syswm.msg->subsystem != SDL_SYSWM_WINDOWS) return MENU_NONE;
  const auto& w = e->syswm.msg->msg.win;
  if (w.msg != WM_COMMAND || w.lParam != 0) return MENU_NONE;
  int id = LOWORD(w.wParam);
  if (id >= kCmdControllers && id <= kCmdControllersEnd) {
    *player = (id - kCmdControllers) / 32;
    *choice = (id - kCmdControllers) % 32;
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

void* platform_attach(SDL_Window* win, int online) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
  HWND hwnd = info.info.win.window;
  if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) != (LONG_PTR)session_proc)
    sdl_proc = (WNDPROC)SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)session_proc);
  build_menu(online);
  platform_refresh_controllers(nullptr);
  if (!SetMenu(hwnd, menubar)) return nullptr;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return hwnd;
}

void platform_show_menu(void* hwnd, int show) {
  if (!hwnd || !menubar) return;
  SetMenu((HWND)hwnd, show ? menubar : nullptr);
}

void platform_refresh_controllers(void* hwnd) {
  if (!ctlmenu) return;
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

int platform_dialog(void* owner, int join, int port, int delay, const char* lasthost, platform_choice* out) {
  prepare(port, delay, lasthost);
  INT_PTR r = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(join ? IDD_MP_JOIN : IDD_MP_HOST),
                              (HWND)owner, join ? join_proc : host_proc, 0);
  if (r != IDOK) return 0;
  *out = ch;
  return 1;
}

// The texts go to the system in UTF-16, so that a path in them reads as the player named it.
void platform_message(void* owner, const char* title, const char* text) {
  MessageBoxW((HWND)owner, files_wide(text).c_str(), files_wide(title).c_str(), MB_OK | MB_ICONWARNING);
}

int platform_ask_rom(char* out, int n) {
  if (MessageBoxW(nullptr,
                  L"Veltrane needs your own game ROM.\n\nPick your Veltrane (USA) version 1.1 ROM file (.sfc or "
                  L".smc).\nIt is checked and copied into the game folder.",
                  L"Veltrane", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK)
    return 0;
  if (!out || n <= 0) return 0;
  out[0] = 0;
  std::vector<wchar_t> file((size_t)n, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = (DWORD)n;
  ofn.lpstrFilter = L"SNES ROM (*.sfc;*.smc)\0*.sfc;*.smc\0All files\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrTitle = L"Pick your Veltrane (USA) ROM";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  for (;;) {
    file[0] = 0;
    if (!GetOpenFileNameW(&ofn)) return 0;
    // In UTF-8 a name may take up to three times the room it took in the picker.
    std::string picked = files_utf8(file.data());
    if (picked.size() < (size_t)n) {
      std::memcpy(out, picked.c_str(), picked.size() + 1);
      return 1;
    }
    platform_message(nullptr, kBoxRom, "The path of that file is too long. Pick the file in a folder with a shorter path.");
  }
}

int platform_relaunch(const char* args) {
  std::vector<wchar_t> path(32768);
  DWORD len = GetModuleFileNameW(nullptr, path.data(), (DWORD)path.size());
  // A cut-off path would name some other program.
  if (len == 0 || len >= path.size()) {
    relaunch_failed(len == 0 ? GetLastError() : (unsigned long)ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wstring cmd = L"\"" + std::wstring(path.data(), len) + L"\" " + files_wide(args ? args : "");
  // A command line is not cut short: it could end inside a quoted path.
  if (cmd.size() >= 2048) {
    relaunch_failed((unsigned long)ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // The new copy's output leads where this one's did, a file or a pipe; it writes a log of its
  // own. From a console, or where the output led nowhere, it starts with no standard handles,
  // as from a launcher, and finds the console itself. It is given none of this copy's pipe to
  // the log, nor any other handle.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE out = INVALID_HANDLE_VALUE;
  std::vector<char> attrs;
  auto* list = (LPPROC_THREAD_ATTRIBUTE_LIST) nullptr;
  if (out_fd >= 0) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.resize(size);
    list = (LPPROC_THREAD_ATTRIBUTE_LIST)attrs.data();
    if (user_out == INVALID_HANDLE_VALUE || user_console || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      list = nullptr;
    } else {
      out = copy_of(user_out, true);
      if (out != INVALID_HANDLE_VALUE &&
          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &out, sizeof out, nullptr, nullptr)) {
        si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = out;
        si.lpAttributeList = list;
      }
    }
  }
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, si.lpAttributeList != nullptr,
                                si.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  if (list) DeleteProcThreadAttributeList(list);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!started) {
    relaunch_failed(err);
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

int platform_stdout_is_terminal() { return out_fd >= 0 ? user_console : _isatty(_fileno(stdout)); }

// A console attached by platform_console is the C runtime's standard output, not the system's.
int platform_output_is_read() { return has_stdout() || _isatty(_fileno(stdout)); }

void platform_logfile(const char* path, bool append) {
  std::wstring wide = files_wide(path);
  if (!append) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    CloseHandle(h);
  }
  log_file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log_file == INVALID_HANDLE_VALUE) return;
  if (!has_stdout()) attach_console();
  // Started with no standard handles, the C runtime's standard output has no descriptor at
  // all, and cannot be reopened: it is given descriptor 1.
  out_fd = _fileno(stdout) >= 0 ? _fileno(stdout) : 1;
  HANDLE user = (HANDLE)_get_osfhandle(out_fd);
  if (usable(user)) {
    user_out = copy_of(user);
    user_console = GetFileType(user) == FILE_TYPE_CHAR;
  }
  if (_fileno(stdout) < 0) stdout->_file = out_fd;
  std::fflush(stdout);
  bool led = user_out != INVALID_HANDLE_VALUE ? pump_start() : lead_stdout(copy_of(log_file));
  if (!led) return;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // What the exit prints after this (other exit handlers, the runtime's end) still reaches the log.
  std::atexit([] {
    if (pump_thread) {
      pump_end();
      lead_stdout(copy_of(log_file));
    }
  });
}

// The sound and display libraries of Windows report through the system, not standard error.
void platform_quiet_stderr(int) {}

void platform_console() {
  if (!has_stdout()) attach_console();
}

void platform_utf8_args(int* argc, char*** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  static std::vector<std::string> words;
  static std::vector<char*> ptrs;
  words.clear();
  for (int i = 0; i < n; i++) words.push_back(files_utf8(wide[i]));
  LocalFree(wide);
  ptrs.clear();
  for (std::string& w : words) ptrs.push_back(w.data());
  ptrs.push_back(nullptr);
  *argc = n;
  *argv = ptrs.data();
}

void platform_post_testcmd(void* hwnd, int player, int choice) {
  HWND w = (HWND)hwnd;
  HMENU m = GetMenu(w);
  RECT rc{};
  GetClientRect(w, &rc);
  std::printf("window: menu bar %s, client area %ldx%ld\n", m ? "attached" : "MISSING", (long)(rc.right - rc.left),
              (long)(rc.bottom - rc.top));
  if (m) dump_menu(m, 0);
  PostMessageA(w, WM_COMMAND, kCmdTest, 0);
  if (player >= 0) PostMessageA(w, WM_COMMAND, (WPARAM)(kCmdControllers + 32 * player + choice), 0);
}

int platform_selftest(int port, int delay) {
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
  SendMessageA(d, WM_COMMAND, IDOK, 0);
  std::printf("  Host pressed: mode %d (1 = host), port %d, delay %d\n", ch.mode, ch.port, ch.delay);
  if (ch.mode != MENU_HOST || ch.port != port || ch.delay != delay || !addr[0]) ok = false;
  DestroyWindow(d);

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
    if (SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETTEXTLEN, (WPARAM)i, 0) < (LRESULT)sizeof line)
      SendDlgItemMessageA(d, IDC_MP_LIST, LB_GETTEXT, (WPARAM)i, (LPARAM)line);
    std::printf("  %s\n", line);
  }
  char jaddr[64];
  GetDlgItemTextA(d, IDC_MP_ADDR, jaddr, sizeof jaddr);
  std::printf("  address field: \"%s\", port field: %u\n", jaddr, get_number(d, IDC_MP_PORT));
  if (jaddr[0]) {
    SendMessageA(d, WM_COMMAND, IDOK, 0);
    std::printf("  Join pressed: mode %d (2 = join), address %s, port %d\n", ch.mode, ch.addr, ch.port);
    if (ch.mode != MENU_JOIN || !ch.addr[0]) ok = false;
  } else {
    SendMessageA(d, WM_COMMAND, IDCANCEL, 0);
  }
  DestroyWindow(d);
  lan_listen_stop();
  return ok ? 0 : 1;
}

// A lock file that no other program may open while this copy holds it, and that the system
// removes when the copy ends, however it ends.
int platform_lock_folder(const char* folder) {
  platform_unlock_folder();
  char path[1200];
  int n = std::snprintf(path, sizeof path, "%svlt.lock", folder ? folder : "");
  if (n < 0 || n >= (int)sizeof path) return -1;
  HANDLE h = CreateFileW(files_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : -1;
  folder_lock = h;
  return 1;
}

void platform_unlock_folder() {
  if (folder_lock != INVALID_HANDLE_VALUE) CloseHandle(folder_lock);
  folder_lock = INVALID_HANDLE_VALUE;
}

void platform_on_session_end(void (*save)()) { session_save = save; }

int platform_session_ending() { return session_ended; }

void platform_on_display_lost(void (*)()) {}

void platform_render_threads_before() {
  render_before_n = 0;
  if (!under_wine()) return;
  each_thread([](DWORD id) {
    if (render_before_n < (int)(sizeof render_before / sizeof render_before[0])) render_before[render_before_n++] = id;
  });
}

void platform_render_threads_after() {
  if (!under_wine()) return;
  each_thread([](DWORD id) {
    for (int i = 0; i < render_before_n; i++)
      if (render_before[i] == id) return;
    if (render_threads_n >= kRenderThreadsMax) return;
    if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) render_threads[render_threads_n++] = h;
  });
}

int platform_render_threads_wait(unsigned ms) {
  int left = 0;
  if (render_threads_n > 0) {
    DWORD r = WaitForMultipleObjects((DWORD)render_threads_n, render_threads, TRUE, ms);
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED)
      for (int i = 0; i < render_threads_n; i++) left += WaitForSingleObject(render_threads[i], 0) != WAIT_OBJECT_0;
  }
  for (int i = 0; i < render_threads_n; i++) CloseHandle(render_threads[i]);
  render_threads_n = 0;
  return left;
}
