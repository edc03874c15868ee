// Saves under wine (scripts/build-windows.sh --check).
//
//   saves_wintest race FOLDER ROUNDS         two copies saving settings.ini at the same moment:
//                                            in each round this copy saves its port and the
//                                            second its delay, while another reader keeps the
//                                            file open now and then; afterwards the file holds
//                                            both choices
//   saves_wintest race FOLDER ROUNDS PID     the second copy, started by the first of that PID
//   saves_wintest full FOLDER                writes of 8 KiB, binary and text, onto a disk with
//                                            less room than that: each says why it failed

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/folder.h"
#include "app/settings.h"
#include "platform/platform.h"

namespace {

constexpr DWORD kAnswerMs = 60000;  // a copy that does not answer in this time has hung

HANDLE event(unsigned long owner, const char* name) {
  std::string full = "Local\\vlt-saves-wintest-" + std::to_string(owner) + "-" + name;
  return CreateEventA(nullptr, FALSE, FALSE, full.c_str());
}

int portOf(int round) { return 2000 + round; }
int delayOf(int round) { return 1 + round % 30; }

int second(int rounds, unsigned long first) {
  HANDLE go = event(first, "go"), done = event(first, "done");
  int failed = 0;
  for (int r = 0; r < rounds; r++) {
    if (WaitForSingleObject(go, kAnswerMs) != WAIT_OBJECT_0) return 100;
    g_cfgDelay = delayOf(r);
    if (!settings_save(kCfgDelay)) failed++;
    // A read of the file while the first copy may be replacing it, as a copy that starts does.
    settings_load();
    SetEvent(done);
  }
  return failed > 99 ? 99 : failed;
}

int race(const char* folder, int rounds) {
  char path[kPathMax];
  folder_path(path, sizeof path, "settings.ini");
  files_remove(path);
  unsigned long self = GetCurrentProcessId();
  HANDLE go = event(self, "go"), done = event(self, "done");
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" race \"" + files_wide(folder) + L"\" " + std::to_wstring(rounds) +
                     L" " + std::to_wstring(self);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("the second copy did not start (error %lu)\n", GetLastError());
    return 1;
  }
  // Another program that reads the file again and again, as a virus scanner might.
  std::atomic<bool> over{false};
  std::thread reader([&] {
    static uint8_t buf[4096];
    while (!over) {
      files_read(path, buf, sizeof buf);
      Sleep(1);
    }
  });
  int failed = 0, lost = 0;
  for (int r = 0; r < rounds; r++) {
    g_cfgPort = portOf(r);
    SetEvent(go);
    if (!settings_save(kCfgPort)) failed++;
    if (WaitForSingleObject(done, kAnswerMs) != WAIT_OBJECT_0) {
      std::printf("the second copy did not answer in round %d\n", r);
      TerminateProcess(pi.hProcess, 1);
      std::_Exit(1);
    }
    settings_load();
    if (g_cfgPort != portOf(r) || g_cfgDelay != delayOf(r)) {
      if (!lost++)
        std::printf("round %d: the file has net_port %d and net_delay %d, not %d and %d\n", r, g_cfgPort, g_cfgDelay,
                    portOf(r), delayOf(r));
    }
  }
  over = true;
  reader.join();
  DWORD code = 1;
  if (WaitForSingleObject(pi.hProcess, kAnswerMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  std::printf("%d rounds of two copies saving settings.ini at once: %d and %lu saves failed, %d rounds lost a choice\n",
              rounds, failed, code, lost);
  return failed || code || lost ? 1 : 0;
}

// Each write must fail with the words of a full disk, and leave nothing behind.
int full() {
  static char data[8192];
  std::memset(data, '\n', sizeof data);
  int bad = 0;
  for (bool text : {false, true}) {
    char path[kPathMax], why[kPathMax + 200] = "";
    folder_path(path, sizeof path, text ? "full.txt" : "full.bin");
    bool wrote = files_writeAtomic(path, data, sizeof data, text, why, sizeof why);
    std::printf("a %s write of 8 KiB onto a full disk: %s (%s)\n", text ? "text" : "binary",
                wrote ? "written" : "failed", why);
    if (wrote || std::strcmp(why, "No space left on device") != 0) bad++;
  }
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string folder = std::string(argv[2]) + "\\";
  if (!folder_setBase(folder.c_str())) return 2;
  if (!std::strcmp(argv[1], "full")) return full();
  if (std::strcmp(argv[1], "race") || argc < 4) return 2;
  int rounds = std::atoi(argv[3]);
  if (argc > 4) return second(rounds, std::strtoul(argv[4], nullptr, 10));
  return race(argv[2], rounds);
}
