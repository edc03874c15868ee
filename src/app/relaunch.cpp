#include "app/relaunch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/options.h"
#include "platform/platform.h"

bool relaunch_start(const char* args, int (*start)(const char* cmd)) {
  // The options of a choice, and the ROM's path, which may be as long as any path.
  std::string cmd(kPathMax + 256, '\0');
  if (relaunch_args(args, cmd.data(), cmd.size())) {
    if (start(cmd.c_str())) return true;
  } else {
    platform_message(nullptr, "Could not start a new copy of the game (its options are too long).\n"
                        "This copy carries on offline.");
  }
  // What the new copy was to do does not carry over into this one.
  g_netHost = g_netJoin = nullptr;
  return false;
}

bool relaunch_args(const char* args, char* out, size_t n) {
  int len;
  const char* rom = g_romArg;
  if (rom && std::strpbrk(rom, "\"\r\n")) {
    std::printf("the ROM path can't be passed on to the new copy: it holds a quote or a line break\n");
    rom = nullptr;
  }
  if (rom)
    len = std::snprintf(out, n, "%s%s--rom \"%s\"", args, args[0] ? " " : "", rom);
  else
    len = std::snprintf(out, n, "%s", args);
  if (len < 0 || (size_t)len >= n) {
    std::printf("the command line for the new copy is too long\n");
    if (n) out[0] = 0;
    return false;
  }
  return true;
}
