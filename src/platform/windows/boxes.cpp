// Message boxes and the ROM picker on Windows, their texts handed to the system in UTF-16.

#include <windows.h>
#include <commdlg.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

// The texts go to the system in UTF-16, so that a path in them reads as the player named it.
bool platform_box(void* owner, const char* title, const char* text) {
  return MessageBoxW((HWND)owner, files_wide(text).c_str(), files_wide(title).c_str(), MB_OK | MB_ICONWARNING) != 0;
}

void platform_message(void* owner, const char* title, const char* text) {
  if (!platform_box(owner, title, text)) std::printf("%s: %s\n", title, text);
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
