// The log's tee on Windows, through its ends (scripts/build-windows.sh --check, under wine):
// lines printed after the log was drained, once and again, and by an exit handler that runs
// after the log's own, all reach the log, and those before the exit the output as well.
//   log_wintest LOG   the lines into LOG and standard output

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows/internal.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Registered before the log's own handler, so it runs after it.
  std::atexit([] { std::printf("printed by an earlier exit handler\n"); });
  platform_logfile(argv[1]);
  std::printf("before the drain\n");
  platform_windows::log_drain();
  std::printf("after the first drain\n");
  platform_windows::log_drain();
  std::printf("after the second drain\n");
  return 0;
}
