// vlt: the program's entry: the command line, the log, settings.ini and the image, then the
// mode asked for.

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/folder.h"
#include "app/image.h"
#include "app/options.h"
#include "app/settings.h"
#include "menus/menus.h"
#include "modes/modes.h"
#include "online/session.h"
#include "platform/platform.h"
#include "play/play.h"
#include "play/run.h"
#include "rc_rt.h"

// The accepted image's cartridge header, its 32 bytes at kRomHeaderAt (zero without an image):
// what a refused image's header is compared with. Written by the page generator beside the
// image's identity.
extern const uint8_t vlt_romHeader[32];

namespace {

// A problem with the command line. The play modes' output goes to the log, so without a
// terminal a box shows it as well.
void tellAtStart(bool playing, const char* text, const char* title = kBoxOptions) {
  std::printf("%s\n", text);
  if (playing && !platform_stdout_is_terminal()) platform_box(nullptr, title, text);
}

}  // namespace

int main(int argc, char** argv) {
  platform_utf8_args(&argc, &argv);
  platform_survive_closed_output();
  SDL_SetMainReady();
  char* base = SDL_GetBasePath();
  bool baseOk = folder_setBase(base);
  SDL_free(base);

  static StartOptions opt;
  bool optionsOk = options_parse(argc, argv, &opt);
  const char* mode = opt.mode;
  bool playing = options_isWindowed(mode);

  // Asked for from a terminal, into a file or a pipe, or from a launcher: nothing is started,
  // and the last session's log stays. Only a launcher's start, whose output nobody reads,
  // shows the list in a box (which waits for its OK).
  if (opt.help) {
    platform_console();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (platform_output_is_read())
      std::printf("%s", options_usage(true).c_str());
    else
      platform_message(nullptr, kBoxOptions, options_usage(false).c_str());
    return 0;
  }
  g_romId = {vlt_romKnown, vlt_romSize, vlt_romCrcRegister, vlt_romCrc32, vlt_romKnown ? vlt_romHeader : nullptr};
  // An import from a launcher has nobody to read its output either: it goes to the log as well.
  bool importing = !std::strcmp(mode, "import");
  if (!playing) platform_console();
  bool unread = importing && !platform_output_is_read();
  if (playing || unread) {
    // A second copy in the same folder must not empty the first one's log, nor later replace its save.
    g_otherCopy = baseOk && platform_lock_folder(g_base) == 0;
    // The log file goes into the program's folder; with a folder too long for it, into the working folder.
    char log[kPathMax];
    if (!baseOk || !folder_path(log, sizeof log, "vlt.log")) std::snprintf(log, sizeof log, "vlt.log");
    // What plays nothing (a refused command line or image, an import) adds its lines to the last
    // session's log, which stays. The image is looked for first, without a word yet.
    bool image = playing && optionsOk && baseOk && image_search(opt.romPath);
    if (!g_otherCopy) platform_logfile(log, !image);
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!baseOk) {
    // The log of this start is in the working folder, where a player started from a file
    // manager never looks: the box says it as well.
    char text[200];
    std::snprintf(text, sizeof text,
                  "The game's folder has too long a path (over %zu bytes), so the game can't keep its files "
                  "there.\nMove the game to a folder with a shorter path.",
                  kBaseMax - 1);
    tellAtStart(playing, text, kBoxFolder);
    return 1;
  }
  // The words of the command line that these name are shown escaped where they hold bytes
  // that would drive the terminal.
  if (!optionsOk) {
    tellAtStart(playing, settings_shown(opt.error).c_str());
    return kUsageExit;
  }
  if (opt.ignored[0]) {
    // A mistyped option would otherwise change what the game does without a word.
    std::string text = "unknown options, ignored: " + settings_shown(opt.ignored);
    tellAtStart(playing, text.c_str());
  }

  settings_load();
  options_afterSettings(mode);

  if (!std::strcmp(mode, "find-hosts")) return modeFindHosts(opt.frames);
  if (!std::strcmp(mode, "mp-selftest")) return menu_selftest(g_cfgPort, g_cfgDelay);
  if (importing) return image_importMode(opt.importPath, unread);

  if (!image_find(opt.romPath, playing)) return 1;
  net_rom_crc = g_romId.crc32;
  g_cov = (uint8_t*)std::calloc(0x1000000, 1);

  if (g_mpStart && !g_netHost && !g_netJoin && !std::strcmp(mode, "play")) {
    menu_choice mc{};
    char args[200];
    if (menu_dialog(nullptr, g_mpStart == 2, g_cfgPort, g_cfgDelay, g_lastHost, &mc) &&
        menu_takeChoice(&mc, args, sizeof args)) {
      static char hostPort[96];
      if (mc.mode == MENU_HOST) {
        std::snprintf(hostPort, sizeof hostPort, "%d", mc.port);
        g_netHost = hostPort;
        g_netDelay = mc.delay;
      } else {
        static char joinAddr[200];
        std::snprintf(joinAddr, sizeof joinAddr, "%s", args + std::strlen("--join "));
        g_netJoin = joinAddr;
      }
    }
  }

  if (!std::strcmp(mode, "nettest")) return modeNetTest(g_netJoin, g_netHost, opt.frames);
  if (!std::strcmp(mode, "trace")) return modeTrace(opt.frames);
  if (!std::strcmp(mode, "verify")) return modeVerify(opt.frames);
  if (!std::strcmp(mode, "bench")) return modeBench(opt.frames);
  if (!std::strcmp(mode, "sprites")) return modeSprites(opt.frames);
  if (!std::strcmp(mode, "wav")) return modeWav(opt.frames);
  if (!std::strcmp(mode, "test-controls")) return modeTestControls();
  return modePlay(!std::strcmp(mode, "interp"), !std::strcmp(mode, "bot"));
}
