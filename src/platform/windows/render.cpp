// The renderer's threads on Windows, which wine's process must not exit before they have ended.

#include <windows.h>
#include <tlhelp32.h>

#include "platform/platform.h"

namespace {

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

}  // namespace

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

