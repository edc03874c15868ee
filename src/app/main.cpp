// vlt: the program's entry and the play loop.

#define SDL_MAIN_HANDLED
#include "play/play.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "app/folder.h"
#include "app/image.h"
#include "app/options.h"
#include "app/relaunch.h"
#include "app/settings.h"
#include "apu.h"
#include "cart.h"
#include "dsp.h"
#include "menus/menus.h"
#include "modes/modes.h"
#include "online/discovery.h"
#include "online/session.h"
#include "platform/platform.h"
#include "play/audio.h"
#include "play/battery.h"
#include "play/clock.h"
#include "play/controls.h"
#include "play/picture.h"
#include "play/window.h"
#include "rc_rt.h"
#include "snes.h"

// The accepted image's cartridge header, its 32 bytes at kRomHeaderAt (zero without an image):
// what a refused image's header is compared with. Written by the page generator beside the
// image's identity.
extern const uint8_t vlt_romHeader[32];

namespace {

constexpr int kAudioRate = 48000;
constexpr int kFramesPerPass = 4;
constexpr int kOldPairsPerFrame = 800;
constexpr uint32_t kOldQueueLimit = 4800;
constexpr int kMaxPull = 4096;
// The largest battery RAM a cartridge can have; a longer file belongs to nothing this console runs.
constexpr long kBatteryMax = cartMaxRamSize;

// The virtual controller buttons that press a button word's bits, in bit order.
constexpr SDL_GameControllerButton kPadOfBit[12] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_X,         SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
};

// The battery RAM file: read at start, written while the game plays and at exit, unless it
// was kept or is not this copy's to write.
struct Battery {
  char path[kPathMax];
  bool keep;                  // a file that could not be loaded nor moved aside: never overwrite it
  bool loaded;                // the file holds what the battery RAM held at start
  bool unwritable;            // the player was told at start that the file can't be written
  char notice[6 * kPathMax];  // what the player is told about the file, "" when all is well
};

// Another copy of the program plays from this folder: its save and its log are its own.
bool g_otherCopy = false;

void batteryLoad(Snes* snes, Battery* b) {
  b->keep = b->loaded = b->unwritable = false;
  b->notice[0] = 0;
  if (!folder_path(b->path, sizeof b->path, "vlt.srm")) return;
  int size = snes_saveBattery(snes, nullptr);
  // The hidden test saves nothing, a second copy leaves the file to the first, and a cartridge
  // without battery RAM writes no file: none of them touches it.
  bool saves = size > 0 && !g_hiddenTest && !g_otherCopy;
  static uint8_t buf[kBatteryMax + 1];
  // A folder of that name reads as nothing on some systems and cannot be opened on others;
  // either way it is in the way of the save, like a file of the wrong size.
  bool folder = files_stat(b->path).kind == kFileFolder;
  long n = folder ? 0 : files_read(b->path, buf, sizeof buf);
  b->loaded = !folder && n >= 0 && n == size && snes_loadBattery(snes, buf, (int)n);
  if (n >= 0 && !b->loaded) {
    const char* more = n > kBatteryMax ? " or more" : "";
    if (n > kBatteryMax) n = kBatteryMax;
    char what[200];
    if (folder)
      std::snprintf(what, sizeof what, "is a folder, not a file of this game's battery RAM (%d bytes)", size);
    else
      std::snprintf(what, sizeof what, "holds %ld%s bytes, but this game's battery RAM is %d bytes", n, more, size);
    // A file from another game or a damaged one: moved out of the way, so that this game's
    // progress is saved again from now on and the old file stays for whoever wants it back.
    char aside[kPathMax + 16];
    if (saves && folder_moveAside(b->path, aside, sizeof aside)) {
      int len = std::snprintf(b->notice, sizeof b->notice,
                              "The battery save %s %s, so it was not loaded.\nIt was moved to %s, and the game starts "
                              "with empty battery RAM and saves normally.",
                              b->path, what, aside);
      // The progress a wrong image cost may sit in one of them.
      char earlier[3 * kPathMax];
      int count = folder_listAside(b->path, size, aside, earlier, sizeof earlier);
      if (count > 0 && len > 0 && (size_t)len < sizeof b->notice)
        std::snprintf(b->notice + len, sizeof b->notice - len,
                      "\n\n%s of this game's size, moved aside before:\n%s\nTo take one back, quit the game and "
                      "rename it to vlt.srm.",
                      count == 1 ? "An earlier save" : "Earlier saves", earlier);
      std::printf("%s\n", b->notice);
      return;
    }
    b->keep = true;
    std::printf("%s %s: it is kept as it is and the game starts with cleared battery RAM\n", b->path, what);
    if (saves)
      std::snprintf(b->notice, sizeof b->notice,
                    "The battery save %s %s, and it could not be moved aside.\nIt is kept as it is, and this "
                    "session's progress will not be saved.",
                    b->path, what);
    return;
  }
  // Found out now rather than at exit, when the session's progress would be lost without warning.
  char why[kSaveWhyMax], fix[2 * kPathMax + 100];
  if (saves && !files_canWrite(b->path, why, sizeof why, fix, sizeof fix)) {
    std::snprintf(b->notice, sizeof b->notice,
                  "The battery save %s can't be written (%s).\nThis session's progress will be lost when the "
                  "game ends. To keep it, quit and %s.",
                  b->path, why, fix[0] ? fix : "move the game to a folder you can write to");
    std::printf("%s\n", b->notice);
    b->unwritable = true;
  }
}

// The battery file kept up to date during play; null when this copy does not write it.
BatterySaver* g_saver = nullptr;
const uint8_t* g_saverRam = nullptr;

// How long a session that ends waits for a battery write under way: an 8 KiB write takes
// milliseconds, and a disk that does not answer in this time must not keep the game (and the
// game folder's lock) for ever.
constexpr double kEndWriteWait = 3.0;
// The loop's thread, the one that runs the console and calls SDL; the frames it ran so far.
std::thread::id g_playThread;
uint32_t g_framesRun = 0;
// The loop's own end: -1 while it plays, then the status it ends the program with.
int g_endStatus = -1;

// The last battery write of a session that ends other than through the loop's end (which
// tells the player in a box when it fails); `how` begins the log lines.
void saveAtTheEnd(const char* how) {
  char why[kSaveWhyMax];
  if (!saver_flush(g_saver, g_saverRam, why, sizeof why, kEndWriteWait))
    std::printf("%s: can't write %s (%s)\n", how, g_saver->path, why);
  else if (g_saver->writes > 0)
    std::printf("%s: the battery RAM is saved in %s\n", how, g_saver->path);
  else  // the file holds what it held at start, and nothing was written to it (it may well be read-only)
    std::printf("%s: the battery RAM has not changed since %s was read, so the file is left as it is\n", how,
                g_saver->path);
}

void tellSaveFailure(const char* path, const char* why) {
  char text[3 * kPathMax + 600];
  // On a first run there is no file yet that could keep anything.
  std::snprintf(text, sizeof text,
                "Could not save the game's progress to %s (%s).\n%s\nSaving is tried again whenever the progress "
                "changes: free some space on the disk\nor allow writing to the file, or this session's progress will "
                "be lost when the game ends.",
                path, why,
                files_stat(path).kind == kFilePlain ? "The file keeps the progress saved before." : "No progress has been saved in it yet.");
  std::printf("%s\n", text);
  platform_message(nullptr, kBoxSaving, text);
}

// At the end of the session (on Windows, before the system may end the process).
void saveAtSessionEnd() {
  if (g_saver) saveAtTheEnd("session ending");
}

// The connection to the display is gone (Xlib's fatal I/O error): the X server ended, the
// session was logged out, a forwarded display dropped. This runs on the loop's thread, inside
// the call into the window system that met the loss, so between frames: the battery RAM is
// the last frame's, whole, and the saver is at rest. Xlib ends the process when its handler
// returns, and neither SDL nor the graphics driver can be called again (they would go back to
// the dead connection). So the battery RAM is written here, with the saver's own write (the
// write under way is waited for, a few seconds at most), and the process ends with _Exit, not
// exit: exit would run the libraries' exit handlers and the static destructors, which may use
// the display again (and come back here) or wait for threads that will never answer. _Exit
// leaves every thread and object as it is; the system closes the files, which releases the
// game folder's lock, so that the next start plays and saves. Standard output is unbuffered,
// so the log holds every line printed here.
[[noreturn]] void displayLost() {
  std::printf("the display was lost: the game ends after %u frames\n", g_framesRun);
  int status = 1;
  if (g_saver)
    saveAtTheEnd("the display was lost");
  else if (g_endStatus >= 0)
    status = g_endStatus;  // lost as the game was ending, after its own save
  std::_Exit(status);
}

// exit() called while the game plays, by a library (Xlib's handler of a protocol error does
// so): the progress since the last write is saved, and the saver, which is never destroyed,
// holds up none of what exit does next. Only on the loop's own thread are the battery RAM and
// the saver at rest (libraries are called between frames); from another thread both are left
// alone, and the file keeps the last write.
void savedAtExit() {
  if (!g_saver || std::this_thread::get_id() != g_playThread) return;
  saveAtTheEnd("ended by a library during play");
  g_saver = nullptr;
}

// False when the file should have been written and was not; the player has been told.
bool batterySave(Snes* snes, const Battery* b) {
  int size = snes_saveBattery(snes, nullptr);
  if (size <= 0 || !b->path[0]) return true;
  if (b->keep || g_otherCopy) {
    std::printf("battery RAM not saved: %s was %s\n", b->path, b->keep ? "kept" : "left to the other copy");
    return true;
  }
  if (!g_saver) return true;
  char why[kSaveWhyMax];
  bool ok = saver_flush(g_saver, g_saverRam, why, sizeof why, kEndWriteWait);
  if (ok) return true;
  char text[kPathMax + kSaveWhyMax + 200];
  std::snprintf(text, sizeof text, "can't write %s (%s): this session's battery RAM (the game's progress) is lost",
                b->path, why);
  std::printf("%s\n", text);
  // A box would hold up the log-off, or wait for a player who closed the terminal and left.
  if (!platform_session_ending()) platform_message(nullptr, kBoxSaving, text);
  return false;
}

// What the second copy in a folder is told. A guest saves nothing anyway, so it is not stopped by a box.
void tellOtherCopy(bool box) {
  char text[kPathMax + 400];
  std::snprintf(text, sizeof text,
                "Another copy of Veltrane is already playing from this game folder%s%s%s.\nThis copy plays as well, "
                "but it does not save the game's progress there\nnor write vlt.log, so that the other copy's save is "
                "kept.\nTo keep your progress, quit this copy and play in the other one.",
                g_base[0] ? " (" : "", g_base, g_base[0] ? ")" : "");
  std::printf("%s\n", text);
  if (box) platform_message(nullptr, kBoxSaving, text);
}

// A problem with the command line. The play modes' output goes to the log, so without a
// terminal a box shows it as well.
void tellAtStart(bool playing, const char* text) {
  std::printf("%s\n", text);
  if (playing && !platform_stdout_is_terminal()) platform_message(nullptr, kBoxOptions, text);
}

double counterSeconds(uint64_t ticks, uint64_t freq) { return (double)ticks / (double)freq; }

// The frame around the window's client area (title bar, borders, a menu bar) as the system
// reports it; all 0 while it reports none.
struct Frame {
  int top, left, bottom, right;
  bool operator==(const Frame&) const = default;
};

Frame windowFrame(SDL_Window* win) {
  Frame f{};
  if (win && SDL_GetWindowBordersSize(win, &f.top, &f.left, &f.bottom, &f.right) != 0) f = {};
  return f;
}

// Where the window goes on a display: the largest size that fits its usable area with the
// frame; before the window exists its frame is not known yet.
WinRect windowPlace(int display, SDL_Window* win) {
  SDL_Rect u;
  if (SDL_GetDisplayUsableBounds(display, &u) != 0)
    return {(int)SDL_WINDOWPOS_CENTERED, (int)SDL_WINDOWPOS_CENTERED, kWinW, kWinH};
  Frame f = windowFrame(win);
  return window_fit({u.x, u.y, u.w, u.h}, f.top, f.left, f.bottom, f.right);
}

// Fits the window to the display it is on, with the frame it has now; the frame it was fitted with.
Frame fitWindow(SDL_Window* win) {
  int display = SDL_GetWindowDisplayIndex(win);
  if (display < 0) return windowFrame(win);
  WinRect place = windowPlace(display, win);
  SDL_SetWindowSize(win, place.w, place.h);
  SDL_SetWindowPosition(win, place.x, place.y);
  return windowFrame(win);
}

// A window manager on X11 adds its frame once the window is mapped, and tells of it a little
// later, so the first fit counted none and the bottom of the picture would hang below the
// screen or under a panel. For the first seconds of play the frame is watched, and the window
// fitted again whenever the frame reported changes. Where the frame is known at once (Windows)
// nothing changes and nothing is done.
constexpr double kFrameWatchSecs = 3.0;
struct FrameWatch {
  Frame fitted;
  uint64_t until;  // performance counter; 0 once the watch is over
};

void watchFrame(FrameWatch* w, SDL_Window* win, uint64_t now, bool fullscreen) {
  if (!w->until) return;
  if (now > w->until) {
    w->until = 0;
    return;
  }
  // Full screen has no frame, and its size is not the window's to choose.
  if (fullscreen) return;
  Frame f = windowFrame(win);
  if (f == w->fitted) return;
  std::printf("window frame %d/%d/%d/%d (top/left/bottom/right): fitted again\n", f.top, f.left, f.bottom, f.right);
  w->fitted = fitWindow(win);
}

// Events after which the window shows nothing until the picture is presented again.
bool needsPicture(const SDL_Event& e) {
  if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) return true;
  if (e.type != SDL_WINDOWEVENT) return false;
  switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      return true;
  }
  return false;
}

void showStatus(SDL_Window* win, const Net* net) {
  char title[200];
  std::snprintf(title, sizeof title, "Veltrane - native - %s", net->status);
  SDL_SetWindowTitle(win, title);
}

// SDL's end, and that of what the renderer left running: the process may exit after this.
// The renderer goes first, so that its device is released rather than left to the end of the
// process, which under wine would kill the device's thread in the middle of its work.
void quitVideo(SDL_Window* win, SDL_Renderer* ren, SDL_Texture* tex) {
  if (tex) SDL_DestroyTexture(tex);
  if (ren) SDL_DestroyRenderer(ren);
  if (win) SDL_DestroyWindow(win);
  SDL_Quit();
  if (int left = platform_render_threads_wait(2000))
    std::printf("renderer: %d thread(s) still running 2 s after its end\n", left);
}

}  // namespace

Snes* newSnes() {
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, g_rom, kRomSize)) std::exit(1);
  snes_setPixelFormat(snes, pixelFormatRGBX);
  return snes;
}

int modePlay(bool interp, bool bot) {
  if (g_hiddenTest && g_virtualPads) onlyVirtualPads();
  // Looking for a display, SDL tries each window system in turn, and one that is not there
  // may say so on standard error ("XDG_RUNTIME_DIR is invalid or not set") before the game's
  // own line below says what it means for the player.
  platform_quiet_stderr(1);
  bool videoUp = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
  platform_quiet_stderr(0);
  if (!videoUp) {
    std::printf("SDL init failed: %s\n", SDL_GetError());
    return 1;
  }
  // SDL starts with text input on, and on Windows its input-method handling then cancels a
  // composition whenever the game window loses the keyboard: that empties the focused box of
  // a dialog opened from the menu. The game reads keys only.
  SDL_StopTextInput();
  g_playThread = std::this_thread::get_id();
  g_framesRun = 0;
  g_endStatus = -1;
  platform_on_display_lost(displayLost);
  // With no display SDL falls back to a window nobody sees, and the game would play there
  // without a word. A driver chosen on purpose is another matter.
  const char* video = SDL_GetCurrentVideoDriver();
  if (!SDL_getenv("SDL_VIDEODRIVER") && video && (!std::strcmp(video, "offscreen") || !std::strcmp(video, "dummy"))) {
    // No box either: there is no display to show one on.
    std::printf("no display was found, so the game has no window to show itself in. Start it on the desktop "
                "(over ssh: ssh -X, or set DISPLAY)\n");
    SDL_Quit();
    return 1;
  }
  // A computer without any sound output still plays, paced by the frame clock. The sound
  // library's own complaints about a missing device are kept out of the output: one line of
  // ours says it.
  platform_quiet_stderr(1);
  bool soundUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  platform_quiet_stderr(0);
  if (!soundUp) std::printf("no sound: %s\n", SDL_GetError());
  Uint32 winFlags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (g_hiddenTest ? SDL_WINDOW_HIDDEN : 0);
  WinRect place = windowPlace(0, nullptr);
  SDL_Window* win = SDL_CreateWindow(interp ? "VLT (interpreter)" : "Veltrane - native", place.x, place.y, place.w,
                                     place.h, winFlags);
  platform_render_threads_before();
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC) : nullptr;
  // Without a graphics driver the software renderer still shows the game.
  if (win && !ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  platform_render_threads_after();
  SDL_Texture* tex =
      ren ? SDL_CreateTexture(ren, kPlayPicture.texture, SDL_TEXTUREACCESS_STREAMING, kFrameW, kFrameH) : nullptr;
  if (!tex) {
    std::printf("SDL init failed: %s\n", SDL_GetError());
    quitVideo(win, ren, tex);
    return 1;
  }
  SDL_RenderSetLogicalSize(ren, 512, 448);

  SDL_AudioSpec want{}, have{};
  want.freq = kAudioRate;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  platform_quiet_stderr(1);
  SDL_AudioDeviceID audio = soundUp ? SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0) : 0;
  if (soundUp && !audio) std::printf("no sound: %s\n", SDL_GetError());
  platform_quiet_stderr(0);
  if (audio) SDL_PauseAudioDevice(audio, 0);
  int rate = audio ? have.freq : kAudioRate;

  SDL_Joystick* virtualPads[kPadSlots] = {};
  if (g_hiddenTest) {
    for (int i = 0; i < g_virtualPads && i < kPadSlots; i++) {
      int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
      if (dev >= 0) virtualPads[i] = SDL_JoystickOpen(dev);
    }
  }
  SDL_version ver;
  SDL_GetVersion(&ver);
  std::printf("SDL %d.%d.%d, %d joystick device(s) at start\n", ver.major, ver.minor, ver.patch, SDL_NumJoysticks());

  controls_init();
  Snes* snes = newSnes();
  snes_setPixelFormat(snes, kPlayPicture.console);  // before any line is drawn
  Battery battery;
  batteryLoad(snes, &battery);
  // Told before any partner is reached, so that the box keeps no partner waiting.
  if (battery.notice[0]) platform_message(nullptr, kBoxSaving, battery.notice);
  if (g_otherCopy) tellOtherCopy(!g_hiddenTest && !g_netJoin);

  static Net net;
  net = Net{};
  net.state = NET_OFF;
  net.listen_sock = net.sock = -1;
  char fail[400] = "";
  bool guest = false;
  if (g_netHost || g_netJoin) {
    if (!net_startup()) {
      std::snprintf(fail, sizeof fail, "Windows networking failed to start.\nPlaying offline.");
    } else if (g_netHost) {
      int64_t port = 0;
      if (!g_netHost[0] || !options_leadingNumber(g_netHost, &port)) port = g_cfgPort;
      if (!net_host_listen(&net, (int)port, g_netDelay))
        std::snprintf(fail, sizeof fail,
                      "Could not host: port %d is already in use (is another copy hosting?).\nPlaying offline.",
                      (int)port);
    } else {
      SDL_SetWindowTitle(win, "Veltrane - native - connecting ...");
      if (!net_join(&net, g_netJoin, snes, 10000)) {
        // When the join knows what went wrong (the host said why, or the state stopped), the box
        // says so; otherwise it names the likely causes.
        if (net.status[0])
          std::snprintf(fail, sizeof fail, "Could not join the game at %.200s: %s.\nPlaying offline.", g_netJoin,
                        net.status);
        else
          std::snprintf(fail, sizeof fail,
                        "Could not join the game at %.200s.\nNo answer from the host, or it runs a different ROM.\n"
                        "Playing offline.",
                        g_netJoin);
      } else if (!g_hiddenTest) {
        settings_rememberHost(g_netJoin);
        settings_save(kCfgLastHost);
      }
      guest = net.state == NET_PLAYING;
    }
  }

  // A guest plays on the host's battery RAM, which is not this player's to save. The saver is
  // never destroyed, so that no way of ending the process (exit() from a library, the end of
  // main) can destroy what its thread may still be waiting on or writing from.
  static BatterySaver& saver = *new BatterySaver();
  [[maybe_unused]] static const int atExit = std::atexit(savedAtExit);
  int batterySize = snes_saveBattery(snes, nullptr);
  if (!guest && !g_hiddenTest && !g_otherCopy && !battery.keep && batterySize > 0 && battery.path[0]) {
    saver_start(&saver, battery.path, snes->cart->ram, (size_t)batterySize, battery.loaded);
    g_saver = &saver;
    g_saverRam = snes->cart->ram;
    // A write that fails at the start has been told already.
    saver.failTold = battery.unwritable;
  }
  platform_on_session_end(saveAtSessionEnd);

  void* hwnd = menu_attach(win, net.state != NET_OFF);
  // Now that the frame (with the menu bar) is known, the window is fitted to it.
  FrameWatch frameWatch{fitWindow(win), 0};
  if (fail[0]) {
    std::printf("online: %s\n", fail);
    if (hwnd && !g_hiddenTest) platform_message(hwnd, fail);
  }

  Resampler rs;
  rs_init(&rs, snes, rate);
  rs.console = g_consoleFilter;
  const double target = rate * 0.05;

  uint64_t freq = SDL_GetPerformanceFrequency();
  uint64_t last = SDL_GetPerformanceCounter();
  const uint64_t start = last;
  // A hidden window gets no frame.
  if (!g_hiddenTest) frameWatch.until = start + (uint64_t)(kFrameWatchSecs * (double)freq);
  CpuExecHook hook = interp ? hookTrace : hookRecomp;
  uint32_t frame = 0;
  // With sound the queue paces the frames and the clock only holds them to the console's rate;
  // it starts with all it may owe, so that the queue fills at once.
  const bool audioPaced = audio && !g_audioOld;
  FrameClock clock{};
  if (audioPaced) clock = {kClockMaxOwed, kAudioClockPeriod};
  const double clockReset = clock.acc;
  uint32_t underruns = 0, drops = 0;
  UnderrunLog underrunLog{};
  uint32_t presents = 0, passes = 0;
  bool redraw = true;
  static int16_t samples[kMaxPull * 2];
  static int minQueued = 1 << 30;
  static uint64_t sent = 0, t0 = 0, sent0 = 0;
  static uint32_t vfs = 0;
  bool running = true, fullscreen = false, relaunch = false, testPosted = false;
  char relaunchArgs[200] = "";
  uint32_t waitShown = 0;  // seconds of a wait for the partner in the title

  while (running) {
    int menuCmd = MENU_NONE;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (needsPicture(e)) redraw = true;
      if (e.type == SDL_QUIT) {
        running = false;
      } else if (e.type == SDL_KEYDOWN) {
        SDL_Keycode key = e.key.keysym.sym;
        if (key == SDLK_ESCAPE) {
          running = false;
        } else if (key == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
          fullscreen = !fullscreen;
          if (fullscreen) {
            SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
            menu_show(hwnd, 0);
          } else {
            menu_show(hwnd, 1);
            SDL_SetWindowFullscreen(win, 0);
          }
        } else if (key == SDLK_F1) {
          if (net.state != NET_PLAYING) snes_reset(snes, false);
        } else if (key == SDLK_F2) {
          rs.console = !rs.console;
          std::printf("console DAC filter %s\n", rs.console ? "on" : "off");
        }
      } else if (e.type == SDL_SYSWMEVENT) {
        int pl = 0, choice = 0;
        int cmd = menu_event_command(&e, &pl, &choice);
        if (cmd == MENU_TESTCMD) {
          std::printf("window: menu command reached the game loop\n");
        } else if (cmd == MENU_CONTROLLER) {
          InputKind kind = choice == 0 ? SRC_AUTO : choice == 1 ? SRC_KEYBOARD : SRC_PAD;
          controls_choose(pl & 1, kind, choice >= 2 ? choice - 2 : 0);
          menu_refresh_controllers(hwnd);
          if (!g_hiddenTest) settings_save(pl & 1 ? kCfgPlayer2 : kCfgPlayer1);
        } else if (cmd == MENU_HOST || cmd == MENU_JOIN || cmd == MENU_LEAVE) {
          menuCmd = cmd;
        }
      } else {
        controls_event(&e);
      }
    }
    if (controls_takeChanged()) menu_refresh_controllers(hwnd);
    watchFrame(&frameWatch, win, SDL_GetPerformanceCounter(), fullscreen);
    // Told once each time it changes, in the log and for a while in the title: a box at every
    // start, while the controller stays unplugged, would be in the way.
    for (int p = 0; p < 2; p++) {
      const char* news = controls_absenceNews(p);
      if (!news[0]) continue;
      std::printf("%s\n", news);
      if (!interp) {
        char title[240];
        std::snprintf(title, sizeof title, "Veltrane - native - %s", news);
        SDL_SetWindowTitle(win, title);
      }
    }
    if (platform_session_ending()) {
      std::printf("session ending: the game ends\n");
      running = false;
    }

    if (menuCmd == MENU_LEAVE) {
      relaunch = true;
      relaunchArgs[0] = 0;
      break;
    }
    if (menuCmd == MENU_HOST || menuCmd == MENU_JOIN) {
      // The game waits while the dialog is open, for as long as the player leaves it there.
      char why[kSaveWhyMax];
      if (g_saver && !saver_flush(g_saver, g_saverRam, why, sizeof why) && !g_saver->failTold) {
        g_saver->failTold = true;
        tellSaveFailure(g_saver->path, why);
      }
      menu_choice mc{};
      if (menu_dialog(hwnd, menuCmd == MENU_JOIN, g_cfgPort, g_cfgDelay, g_lastHost, &mc) &&
          settings_takeChoice(&mc, relaunchArgs, sizeof relaunchArgs)) {
        relaunch = true;
        break;
      }
      // The time spent in the dialog is not caught up (with sound, the queue it emptied fills at once).
      last = SDL_GetPerformanceCounter();
      clock.acc = clockReset;
      redraw = true;
    }

    if (g_hiddenTest) {
      if (hwnd && !testPosted && frame > 59) {
        menu_post_testcmd(hwnd, g_virtualPads ? 1 : -1, 2);
        testPosted = true;
      }
      if (frame >= g_hiddenTest) {
        if (hwnd && g_virtualPads) menu_post_testcmd(hwnd, -1, 0);
        break;
      }
    }

    passes++;
    uint64_t now = SDL_GetPerformanceCounter();
    clock_advance(&clock, counterSeconds(now - last, freq));
    last = now;

    int ran = 0;
    bool waitPartner = false;
    while (ran < kFramesPerPass) {
      uint32_t queued = audio ? SDL_GetQueuedAudioSize(audio) / 4 : 0;
      if (audioPaced && queued >= target) break;
      if (!clock_take(&clock)) break;
      // In the hidden test the first virtual controller plays the bot's script, so that
      // input runs the whole way from a controller into the game.
      if (g_hiddenTest && virtualPads[0] && !bot) {
        uint16_t w = botButtons(frame);
        for (int i = 0; i < 12; i++) SDL_JoystickSetVirtualButton(virtualPads[0], kPadOfBit[i], w >> i & 1);
        SDL_GameControllerUpdate();
      }
      uint16_t local = bot ? botButtons(frame) : net.state == NET_PLAYING ? controls_everything() : controls_player(0);
      uint16_t p1 = local, p2 = controls_player(1);
      if (net.is_host && net.state == NET_HOST_WAITING) net_host_poll(&net, snes);
      if (net.state == NET_PLAYING && !net_next_frame(&net, local, &p1, &p2)) {
        clock_giveBack(&clock);  // the frame is tried again later
        waitPartner = true;
        // No frame runs to show a wait for the partner in the title: it is shown here.
        if (!interp && net.wait_secs != waitShown) {
          waitShown = net.wait_secs;
          showStatus(win, &net);
        }
        break;
      }
      if (waitShown) {
        waitShown = 0;
        if (!interp) showStatus(win, &net);
      }
      // The side that runs ahead of its partner slows a little and the one behind speeds up,
      // so that both have the same time for a late word: the frame clock, or the sound that
      // paces the frames, stretches or shrinks.
      double slow = net.state == NET_PLAYING ? net.slow : 0;
      clock.acc -= kFramePeriod * slow;
      ran++;
      if (audio && frame > 120 && queued == 0) {
        underruns++;
        if (uint32_t n = underrun_note(&underrunLog, counterSeconds(SDL_GetPerformanceCounter() - start, freq))) {
          if (n == 1)
            std::printf("audio underrun at frame %u (video frame %u)\n", frame, snes->frames);
          else
            std::printf("audio underrun at frame %u (video frame %u), and %u more since the last report\n", frame,
                        snes->frames, n - 1);
        }
      }
      applyButtons(snes, 1, p1);
      applyButtons(snes, 2, p2);
      uint32_t vf0 = snes->frames;
      runFrame(snes, hook);
      net_after_frame(&net, snes);
      clock_videoFrames(&clock, snes->frames - vf0);
      frame++;
      g_framesRun = frame;

      if (audio) {
        if (g_audioOld) {
          snes_setSamples(snes, samples, kOldPairsPerFrame);
          if (queued <= kOldQueueLimit)
            SDL_QueueAudio(audio, samples, kOldPairsPerFrame * 4);
          else
            drops++;
        } else {
          int n = rs_pull(&rs, snes, 1.0 / (1.0 + slow), samples, kMaxPull);
          SDL_QueueAudio(audio, samples, n * 4);
          sent += n;
          if (frame > 120 && (int)queued < minQueued) minQueued = (int)queued;
          if (frame % 600 == 0) {
            uint64_t c = SDL_GetPerformanceCounter();
            double secs = t0 ? counterSeconds(c - t0, freq) : 0;
            double fps = secs > 0 ? (snes->frames - vfs) / secs : 0;
            double sps = secs > 0 ? (sent - sent0) / secs : 0;
            std::printf("audio queue: lowest %d (%.1f ms), target %.0f | %.3f video fps, %.1f samples/s\n",
                        minQueued, minQueued * 1000.0 / rate, target, fps, sps);
            minQueued = 1 << 30;
            t0 = c;
            sent0 = sent;
            vfs = snes->frames;
          }
        }
      }

      void* pixels;
      int pitch;
      if (SDL_LockTexture(tex, nullptr, &pixels, &pitch) == 0) {
        picture_set(snes, (uint8_t*)pixels, pitch);
        SDL_UnlockTexture(tex);
      }

      if (!interp) {
        char title[200];
        if (frame % 30 == 0 && net.state != NET_OFF) {
          showStatus(win, &net);
        } else if (frame % 300 == 0) {
          window_recompiledTitle(title, sizeof title, rc_icount, g_missRom + g_missRam);
          SDL_SetWindowTitle(win, title);
        }
      }
    }

    if (g_saver) {
      SaveFailure f = saver_pass(g_saver, g_saverRam, counterSeconds(SDL_GetPerformanceCounter() - start, freq));
      if (f.tell) {
        tellSaveFailure(g_saver->path, f.why);
        // The time the box was open is not caught up.
        last = SDL_GetPerformanceCounter();
        clock.acc = clockReset;
        redraw = true;
      }
    }

    // The same picture again only when the window lost it; without a display refresh to wait
    // on, every pass would present.
    if (ran > 0 || redraw) {
      SDL_RenderClear(ren);
      SDL_Rect src{0, 16, 512, 448};
      SDL_RenderCopy(ren, tex, &src, nullptr);
      SDL_RenderPresent(ren);
      presents++;
      redraw = false;
    }
    // Asleep until the next frame is due: the clock's, and with sound the queue's below its target.
    if (ran < kFramesPerPass) {
      double wait = 0.001;
      if (!waitPartner) {
        wait = clock_wait(&clock, counterSeconds(SDL_GetPerformanceCounter() - last, freq));
        uint32_t queued = audio ? SDL_GetQueuedAudioSize(audio) / 4 : 0;
        if (audioPaced && queued >= target) wait = std::max(wait, (queued - target + 1) / rate);
      }
      if (wait > 0) SDL_Delay((Uint32)std::ceil(std::min(wait, kFramePeriod) * 1000));
    }
  }

  if (net.state != NET_OFF)
    std::printf("online: %s, %u lockstep frames, %u desyncs, final RAM hash %08x\n", net.status, net.frame,
                net.desyncs, ramHash(snes));
  net_close(&net);
  bool saved = guest || g_hiddenTest || batterySave(snes, &battery);
  saver_stop(&saver);
  g_saver = nullptr;
  g_endStatus = saved ? 0 : 1;
  std::printf("audio (%s): %u underruns, %u dropped blocks in %u frames\n", g_audioOld ? "old" : "new", underruns,
              drops, frame);
  std::printf("video: %u frames, %u presents in %u passes, %.1f s\n", frame, presents, passes,
              counterSeconds(SDL_GetPerformanceCounter() - start, freq));
  // Coverage is for developers, who make its folder; a player's copy has none and hears nothing of it.
  char covDir[kPathMax];
  if (!g_hiddenTest && g_covNew && folder_path(covDir, sizeof covDir, "coverage") &&
      files_stat(covDir).kind == kFileFolder) {
    char name[64], path[kPathMax];
    std::snprintf(name, sizeof name, "coverage/play_%u.txt", (unsigned)std::time(nullptr));
    if (folder_path(path, sizeof path, name)) covWrite(path);
  }
  snes_free(snes);
  controls_closeAll();
  quitVideo(win, ren, tex);
  // The new copy plays from this folder: the lock is its own. When it cannot start, the user
  // has been told, and this copy plays on offline.
  if (relaunch) {
    platform_unlock_folder();
    if (!relaunch_start(relaunchArgs, platform_relaunch)) {
      g_otherCopy = platform_lock_folder(g_base) == 0;
      return modePlay(interp, bot);
    }
  }
  return saved ? 0 : 1;
}

int main(int argc, char** argv) {
  platform_utf8_args(&argc, &argv);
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
  if (playing) {
    // A second copy in the same folder must not empty the first one's log, nor later replace its save.
    g_otherCopy = baseOk && platform_lock_folder(g_base) == 0;
    // The log file goes into the program's folder; with a folder too long for it, into the working folder.
    char log[kPathMax];
    if (!baseOk || !folder_path(log, sizeof log, "vlt.log")) std::snprintf(log, sizeof log, "vlt.log");
    // A refused command line plays nothing: its line is added to the last session's log, which stays.
    if (!g_otherCopy) platform_logfile(log, !optionsOk);
  } else {
    platform_console();
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!baseOk) {
    std::printf("the program's folder has too long a path (over %zu characters); move the game to a shorter one\n",
                kBaseMax - 1);
    return 1;
  }
  if (!optionsOk) {
    tellAtStart(playing, opt.error);
    return kUsageExit;
  }
  if (opt.ignored[0]) {
    // A mistyped option would otherwise change what the game does without a word.
    char text[sizeof opt.ignored + 80];
    std::snprintf(text, sizeof text, "unknown options, ignored: %s", opt.ignored);
    tellAtStart(playing, text);
  }

  g_romId = {vlt_romKnown, vlt_romSize, vlt_romCrcRegister, vlt_romCrc32, vlt_romKnown ? vlt_romHeader : nullptr};
  settings_load();
  options_afterSettings(mode);

  if (!std::strcmp(mode, "find-hosts")) return modeFindHosts(opt.frames);
  if (!std::strcmp(mode, "mp-selftest")) return menu_selftest(g_cfgPort, g_cfgDelay);
  if (!std::strcmp(mode, "import")) return image_import(opt.importPath) ? 0 : 1;

  if (!image_find(opt.romPath, playing)) return 1;
  net_rom_crc = g_romId.crc32;
  g_cov = (uint8_t*)std::calloc(0x1000000, 1);

  if (g_mpStart && !g_netHost && !g_netJoin && !std::strcmp(mode, "play")) {
    menu_choice mc{};
    char args[200];
    if (menu_dialog(nullptr, g_mpStart == 2, g_cfgPort, g_cfgDelay, g_lastHost, &mc) &&
        settings_takeChoice(&mc, args, sizeof args)) {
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
