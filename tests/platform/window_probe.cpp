// Looks at the game's window from outside, as the player sees it: started beside a running
// copy of the game (scripts/build-windows.sh --check, under wine with a display), it checks
// that the window with its frame and menu bar fits the work area at the picture's shape,
// opens the Host dialog through the Multiplayer menu's command and reads the address that
// the dialog shows, then closes the dialog and the game.
//   --pick PATH  first answers the game's question for the image and its file picker with PATH
//   --keyboard   chooses the keyboard for player 1 through the Controllers menu
//   --host       presses Host in the dialog instead: the game starts its new, hosting copy,
//                whose window is then closed
//   --launch ARGS  only starts ./vlt.exe with ARGS as a launcher does, with no standard
//                handles at all, and returns its exit status
//   --cancelled-log-off  only asks the game's window whether the session may end, tells it that
//                the end was called off, and closes the game 2 s later

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_failures = 0;

void check(bool ok, const char* what, const std::string& got = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, got.empty() ? "" : ": ", got.c_str());
  if (!ok) g_failures++;
}

// The picture's shape, 8:7, at most 1024 x 896: true when a client area of `scale` steps
// with this frame lies inside the work area.
bool fits(int scale, const RECT& work, int frameW, int frameH) {
  return 8 * scale + frameW <= work.right - work.left && 7 * scale + frameH <= work.bottom - work.top;
}

void window_checks(HWND game) {
  RECT frame{}, client{}, work{};
  GetWindowRect(game, &frame);
  GetClientRect(game, &client);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  int w = client.right, h = client.bottom;
  int frameW = (frame.right - frame.left) - w, frameH = (frame.bottom - frame.top) - h;
  char text[200];
  std::snprintf(text, sizeof text, "client %dx%d, frame %ldx%ld at %ld,%ld, work area %ldx%ld at %ld,%ld", w, h,
                frame.right - frame.left, frame.bottom - frame.top, frame.left, frame.top, work.right - work.left,
                work.bottom - work.top, work.left, work.top);
  check(GetMenu(game) != nullptr, "the window has its menu bar", text);
  check(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right && frame.bottom <= work.bottom,
        "the window with its frame lies inside the work area");
  int scale = w / 8;
  check(w == 8 * scale && h == 7 * scale, "the client area has the picture's shape 8:7");
  check(scale == 128 || !fits(scale + 1, work, frameW, frameH), "no larger window of that shape would fit");
}

HWND wait_window(const wchar_t* cls, const wchar_t* title, HWND other = nullptr) {
  for (int i = 0; i < 600; i++) {
    HWND w = FindWindowW(cls, title);
    if (w && w != other && IsWindowVisible(w)) return w;
    Sleep(100);
  }
  return nullptr;
}

// The player answers OK to the question, types the image's path into the picker and opens it.
bool pick(const wchar_t* path) {
  HWND ask = wait_window(L"#32770", L"Veltrane");
  if (!ask) return false;
  PostMessageW(ask, WM_COMMAND, IDOK, 0);
  HWND picker = wait_window(nullptr, L"Pick your Veltrane (USA) ROM");
  if (!picker) return false;
  Sleep(500);
  constexpr int kFileNameBox = 0x47C;  // the picker's file name box
  if (!SetDlgItemTextW(picker, kFileNameBox, path)) return false;
  PostMessageW(picker, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(picker, IDOK));
  for (int i = 0; i < 500 && IsWindow(picker); i++) Sleep(10);
  return !IsWindow(picker);
}

std::string address_of_host_dialog(HWND game, bool host) {
  // The player has the game in front and picks Multiplayer > Host a game.
  SetForegroundWindow(game);
  Sleep(500);
  PostMessageA(game, WM_COMMAND, 2001, 0);
  HWND d = nullptr;
  for (int i = 0; i < 1000 && !(d && IsWindowVisible(d)); i++) {
    Sleep(10);
    d = FindWindowA(nullptr, "Multiplayer - Host a game");
  }
  if (!d || !IsWindowVisible(d)) return "(no dialog)";
  // What the dialog still shows once it has the keyboard and the messages of its opening are done.
  Sleep(1000);
  char a[64] = "";
  GetDlgItemTextA(d, 1003, a, sizeof a);
  PostMessageA(d, WM_COMMAND, host ? IDOK : IDCANCEL, 0);
  for (int i = 0; i < 500 && IsWindow(d); i++) Sleep(10);
  return a;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* picked = nullptr;
  bool keyboard = false, host = false;
  if (argc >= 2 && !wcscmp(argv[1], L"--launch")) {
    std::wstring cmd = L"vlt.exe";
    for (int i = 2; i < argc; i++) cmd += std::wstring(L" \"") + argv[i] + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"vlt.exe", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
    DWORD status = 2;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &status);
    return (int)status;
  }
  if (argc >= 2 && !wcscmp(argv[1], L"--cancelled-log-off")) {
    // A log-off that another program calls off: the game is asked, answers, is told that the
    // session goes on, plays a little longer and is closed.
    HWND game = nullptr;
    for (int i = 0; i < 600 && !game; i++) {
      game = FindWindowA("SDL_app", nullptr);
      if (!game) Sleep(100);
    }
    if (!game) return 1;
    Sleep(3000);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(game, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer);
    SendMessageTimeoutW(game, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer);
    Sleep(2000);
    PostMessageA(game, WM_CLOSE, 0, 0);
    for (int i = 0; i < 600 && IsWindow(game); i++) Sleep(100);
    return IsWindow(game) ? 1 : 0;
  }
  for (int i = 1; i < argc; i++) {
    if (!wcscmp(argv[i], L"--pick") && i + 1 < argc) picked = argv[++i];
    keyboard |= !wcscmp(argv[i], L"--keyboard");
    host |= !wcscmp(argv[i], L"--host");
  }
  if (picked) check(pick(picked), "the image was picked in the game's file picker");
  // The game's window, once the game has fitted it to the display and runs.
  HWND game = nullptr;
  for (int i = 0; i < 600 && !game; i++) {
    game = FindWindowA("SDL_app", nullptr);
    if (!game) Sleep(100);
  }
  if (!game) {
    check(false, "the game window opened");
    return 1;
  }
  Sleep(2000);
  window_checks(game);
  if (keyboard) {
    constexpr int kCmdPlayer1Keyboard = 2101;
    PostMessageA(game, WM_COMMAND, kCmdPlayer1Keyboard, 0);
    Sleep(1000);
  }
  std::string addr = address_of_host_dialog(game, host);
  check(!addr.empty() && addr[0] != '(', "the Host dialog opened from the menu shows the address", addr);
  if (host) {
    // The game ends and its new copy, the host, opens a window of its own.
    for (int i = 0; i < 600 && IsWindow(game); i++) Sleep(100);
    HWND again = wait_window(L"SDL_app", nullptr, game);
    check(!IsWindow(game) && again, "Host started a new copy of the game with a window of its own");
    if (again) {
      Sleep(3000);
      char title[200] = "";
      GetWindowTextA(again, title, sizeof title);
      std::printf("the new copy's window: %s\n", title);
      game = again;
    }
  }
  PostMessageA(game, WM_CLOSE, 0, 0);
  for (int i = 0; i < 600 && IsWindow(game); i++) Sleep(100);
  std::printf("%s: %d failure(s)\n", g_failures ? "window probe failed" : "window probe passed", g_failures);
  return g_failures ? 1 : 0;
}
