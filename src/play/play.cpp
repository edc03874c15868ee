// The play loop: a session of play in the window, from the making of the window to its end,
// as a list of steps (open, then passes of events, frames, the battery file, the picture and
// the wait, then the end), and the console it plays.

#include "play/play.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/folder.h"
#include "app/image.h"
#include "app/options.h"
#include "app/relaunch.h"
#include "app/settings.h"
#include "input/controls.h"
#include "menus/menus.h"
#include "online/session.h"
#include "platform/platform.h"
#include "play/audio.h"
#include "play/battery.h"
#include "play/clock.h"
#include "play/picture.h"
#include "play/run.h"
#include "play/settings_writer.h"
#include "play/window.h"
#include "rc_rt.h"
#include "snes.h"

bool g_otherCopy = false;

namespace {

constexpr int kFramesPerPass = 4;
constexpr int kOldPairsPerFrame = 800;
constexpr uint32_t kOldQueueLimit = 4800;
constexpr int kMaxPull = 4096;

// The virtual controller buttons that press a button word's bits, in bit order.
constexpr SDL_GameControllerButton kPadOfBit[12] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_X,         SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
};

// One session of play: what the steps of the loop share.
struct PlaySession {
  bool interp, bot;  // the interpreter only; the bot drives player 1

  // The window, and the menus the system gives it (null without them).
  PlayWindow window;
  void* hwnd;
  FrameWatch frameWatch;
  bool fullscreen;
  bool redraw;  // the window lost its picture: it is presented again

  // Sound: the device (0 without one), its rate, the queue it is kept at, and whether the
  // queue paces the frames.
  SDL_AudioDeviceID audio;
  int rate;
  double target;
  bool audioPaced;
  Resampler rs;

  SDL_Joystick* virtualPads[kPadSlots];  // the hidden test's
  Snes* snes;
  CpuExecHook hook;
  Battery battery;
  bool guest;  // plays online on the host's game
  Net net;

  // The clock: the performance counter's rate, its count at the start and at the last pass.
  uint64_t freq, start, last;
  FrameClock clock;
  double clockReset;  // what the clock owes at the start, and again after a wait in a box
  uint32_t frame;     // console frames run

  // The pass.
  bool running, testPosted;
  int menuCmd;        // the menu's online command of this pass
  int ran;            // frames this pass ran
  bool waitPartner;   // this pass waits for the online partner's input
  uint32_t waitShown; // seconds of a wait for the partner in the title

  // The end: a new copy plays the online game chosen, with these arguments.
  bool relaunch;
  char relaunchArgs[200];

  // Statistics.
  uint32_t underruns, drops, presents, passes;
  UnderrunLog underrunLog;
};

// What the audio queue's line every 600 frames reports, over the program's run, and the
// samples of a frame on their way to the device.
struct QueueReport {
  int minQueued = 1 << 30;
  uint64_t sent = 0, t0 = 0, sent0 = 0;
  uint32_t vfs = 0;
};
QueueReport g_queueReport;
int16_t g_samples[kMaxPull * 2];

// The frames run so far, for a loss of the display.
uint32_t g_framesRun = 0;
// The loop's own end: -1 while it plays, then the status it ends the program with.
int g_endStatus = -1;

double counterSeconds(uint64_t ticks, uint64_t freq) { return (double)ticks / (double)freq; }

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
  settingsWriter_flush(true);
  int status = 1;
  if (g_saver)
    battery_saveAtTheEnd("the display was lost");
  else if (g_endStatus >= 0)
    status = g_endStatus;  // lost as the game was ending, after its own save
  std::_Exit(status);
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

void showStatus(SDL_Window* win, const Net* net) {
  char title[200];
  std::snprintf(title, sizeof title, "Veltrane - native - %s", net->status);
  SDL_SetWindowTitle(win, title);
}

// The time spent in a box or a dialog is not caught up (with sound, the queue it emptied fills at once).
void play_resumeAfterWait(PlaySession* s) {
  s->last = SDL_GetPerformanceCounter();
  s->clock.acc = s->clockReset;
  s->redraw = true;
}

// ---- the start ----

// SDL, the window and the sound device; false (said, and SDL ended) when play cannot start.
bool play_openVideo(PlaySession* s) {
  if (g_hiddenTest && g_virtualPads) onlyVirtualPads();
  // Looking for a display, SDL tries each window system in turn, and one that is not there
  // may say so on standard error ("XDG_RUNTIME_DIR is invalid or not set") before the game's
  // own line below says what it means for the player.
  platform_quiet_stderr(1);
  bool videoUp = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
  platform_quiet_stderr(0);
  if (!videoUp) {
    std::printf("SDL init failed: %s\n", SDL_GetError());
    return false;
  }
  // SDL starts with text input on, and on Windows its input-method handling then cancels a
  // composition whenever the game window loses the keyboard: that empties the focused box of
  // a dialog opened from the menu. The game reads keys only.
  SDL_StopTextInput();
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
    return false;
  }
  bool soundUp = audio_start();
  if (!window_open(&s->window, s->interp ? "VLT (interpreter)" : "Veltrane - native", g_hiddenTest)) {
    std::printf("SDL init failed: %s\n", SDL_GetError());
    window_close(&s->window);
    return false;
  }
  s->audio = audio_open(soundUp, &s->rate);

  if (g_hiddenTest) {
    for (int i = 0; i < g_virtualPads && i < kPadSlots; i++) {
      int dev = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
      if (dev >= 0) s->virtualPads[i] = SDL_JoystickOpen(dev);
    }
  }
  SDL_version ver;
  SDL_GetVersion(&ver);
  std::printf("SDL %d.%d.%d, %d joystick device(s) at start\n", ver.major, ver.minor, ver.patch, SDL_NumJoysticks());
  return true;
}

// Hosts or joins the game asked for on the command line; what went wrong, for the player, in fail.
void play_goOnline(PlaySession* s, char* fail, size_t failN) {
  Net& net = s->net;
  if (!g_netHost && !g_netJoin) return;
  if (!net_startup()) {
    std::snprintf(fail, failN, "Windows networking failed to start.\nPlaying offline.");
  } else if (g_netHost) {
    int64_t port = 0;
    if (!g_netHost[0] || !options_leadingNumber(g_netHost, &port)) port = g_cfgPort;
    if (!net_host_listen(&net, (int)port, g_netDelay))
      std::snprintf(fail, failN,
                    "Could not host: port %d is already in use (is another copy hosting?).\nPlaying offline.",
                    (int)port);
  } else {
    SDL_SetWindowTitle(s->window.win, "Veltrane - native - connecting ...");
    if (!net_join(&net, g_netJoin, s->snes, 10000)) {
      // When the join knows what went wrong (the host said why, or the state stopped), the box
      // says so; otherwise it names the likely causes.
      if (net.status[0])
        std::snprintf(fail, failN, "Could not join the game at %.200s: %s.\nPlaying offline.", g_netJoin,
                      net.status);
      else
        std::snprintf(fail, failN,
                      "Could not join the game at %.200s.\nNo answer from the host, or it runs a different ROM.\n"
                      "Playing offline.",
                      g_netJoin);
    } else if (!g_hiddenTest) {
      settings_rememberHost(g_netJoin);
      settingsWriter_save(kCfgLastHost);
    }
    s->guest = net.state == NET_PLAYING;
  }
}

// The console, its battery file, online play, the menus, and the clock.
void play_openGame(PlaySession* s) {
  controls_init();
  s->snes = newSnes();
  snes_setPixelFormat(s->snes, kPlayPicture.console);  // before any line is drawn
  battery_load(s->snes, &s->battery, g_otherCopy);
  // Told before any partner is reached, so that the box keeps no partner waiting.
  if (s->battery.notice[0]) platform_message(nullptr, kBoxSaving, s->battery.notice);
  if (g_otherCopy) tellOtherCopy(!g_hiddenTest && !g_netJoin);

  s->net.state = NET_OFF;
  s->net.listen_sock = s->net.sock = -1;
  char fail[400] = "";
  settingsWriter_start();
  play_goOnline(s, fail, sizeof fail);

  // A guest plays on the host's battery RAM, which is not this player's to save.
  battery_startSaving(s->snes, &s->battery, s->guest || g_otherCopy);
  platform_on_session_end(battery_saveAtSessionEnd);

  s->hwnd = menu_attach(s->window.win, s->net.state != NET_OFF);
  // Now that the frame (with the menu bar) is known, the window is fitted to it.
  s->frameWatch = {window_fitToDisplay(s->window.win), 0};
  if (fail[0]) {
    std::printf("online: %s\n", fail);
    if (s->hwnd && !g_hiddenTest) platform_message(s->hwnd, fail);
  }

  rs_init(&s->rs, s->snes, s->rate);
  s->rs.console = g_consoleFilter;
  s->target = s->rate * 0.05;

  s->freq = SDL_GetPerformanceFrequency();
  s->last = SDL_GetPerformanceCounter();
  s->start = s->last;
  // A hidden window gets no frame.
  if (!g_hiddenTest) s->frameWatch.until = s->start + (uint64_t)(kFrameWatchSecs * (double)s->freq);
  s->hook = s->interp ? hookTrace : hookRecomp;
  // With sound the queue paces the frames and the clock only holds them to the console's rate;
  // it starts with all it may owe, so that the queue fills at once.
  s->audioPaced = s->audio && !g_audioOld;
  s->clock = FrameClock{};
  if (s->audioPaced) s->clock = {kClockMaxOwed, kAudioClockPeriod};
  s->clockReset = s->clock.acc;
  s->redraw = true;
  s->running = true;
}

// A new session; false when play could not start.
bool play_open(PlaySession* s, bool interp, bool bot) {
  *s = PlaySession{};
  s->interp = interp;
  s->bot = bot;
  if (!play_openVideo(s)) return false;
  play_openGame(s);
  return true;
}

// ---- a pass of the loop ----

// The window's events, the keys, the menu's commands and the session's end.
void play_pollEvents(PlaySession* s) {
  SDL_Window* win = s->window.win;
  s->menuCmd = MENU_NONE;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (window_needsPicture(e)) s->redraw = true;
    if (e.type == SDL_QUIT) {
      s->running = false;
    } else if (e.type == SDL_KEYDOWN) {
      SDL_Keycode key = e.key.keysym.sym;
      if (key == SDLK_ESCAPE) {
        s->running = false;
      } else if (key == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
        s->fullscreen = !s->fullscreen;
        if (s->fullscreen) {
          SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
          menu_show(s->hwnd, 0);
        } else {
          menu_show(s->hwnd, 1);
          SDL_SetWindowFullscreen(win, 0);
        }
      } else if (key == SDLK_F1) {
        if (s->net.state != NET_PLAYING) snes_reset(s->snes, false);
      } else if (key == SDLK_F2) {
        s->rs.console = !s->rs.console;
        std::printf("console DAC filter %s\n", s->rs.console ? "on" : "off");
      }
    } else if (e.type == SDL_SYSWMEVENT) {
      int pl = 0, choice = 0;
      int cmd = menu_event_command(&e, &pl, &choice);
      if (cmd == MENU_TESTCMD) {
        std::printf("window: menu command reached the game loop\n");
      } else if (cmd == MENU_CONTROLLER) {
        InputKind kind = choice == 0 ? SRC_AUTO : choice == 1 ? SRC_KEYBOARD : SRC_PAD;
        controls_choose(pl & 1, kind, choice >= 2 ? choice - 2 : 0);
        menu_refresh_controllers(s->hwnd);
        if (!g_hiddenTest) settingsWriter_save(pl & 1 ? kCfgPlayer2 : kCfgPlayer1);
      } else if (cmd == MENU_HOST || cmd == MENU_JOIN || cmd == MENU_LEAVE) {
        s->menuCmd = cmd;
      }
    } else {
      controls_event(&e);
    }
  }
  if (controls_takeChanged()) menu_refresh_controllers(s->hwnd);
  window_watchFrame(&s->frameWatch, win, SDL_GetPerformanceCounter(), s->fullscreen);
  // Told once each time it changes, in the log and for a while in the title: a box at every
  // start, while the controller stays unplugged, would be in the way.
  for (int p = 0; p < 2; p++) {
    const char* news = controls_absenceNews(p);
    if (!news[0]) continue;
    std::printf("%s\n", news);
    if (!s->interp) {
      char title[240];
      std::snprintf(title, sizeof title, "Veltrane - native - %s", news);
      SDL_SetWindowTitle(win, title);
    }
  }
  if (platform_session_ending()) {
    std::printf("session ending: the game ends\n");
    s->running = false;
  }
}

// The menu's online command: false when the session ends for a new copy to play the game
// chosen (or none, after leaving one).
bool play_menuCommand(PlaySession* s) {
  if (s->menuCmd == MENU_LEAVE) {
    s->relaunch = true;
    s->relaunchArgs[0] = 0;
    return false;
  }
  if (s->menuCmd == MENU_HOST || s->menuCmd == MENU_JOIN) {
    // The game waits while the dialog is open, for as long as the player leaves it there.
    char why[kSaveWhyMax];
    if (g_saver && !saver_flush(g_saver, g_saverRam, why, sizeof why, kSaveWaitMax) && !g_saver->failTold) {
      g_saver->failTold = true;
      battery_tellSaveFailure(g_saver->path, why);
    }
    // The dialog's choice is saved on this thread: the writer has ended its write by then.
    settingsWriter_flush(false);
    menu_choice mc{};
    if (menu_dialog(s->hwnd, s->menuCmd == MENU_JOIN, g_cfgPort, g_cfgDelay, g_lastHost, &mc) &&
        menu_takeChoice(&mc, s->relaunchArgs, sizeof s->relaunchArgs)) {
      s->relaunch = true;
      return false;
    }
    play_resumeAfterWait(s);
  }
  return true;
}

// Events and the menu's commands; false when the loop ends at once.
bool play_handleEvents(PlaySession* s) {
  play_pollEvents(s);
  return play_menuCommand(s);
}

// The hidden test's menu command after a second, and its end; true when it is over.
bool play_hiddenTestOver(PlaySession* s) {
  if (!g_hiddenTest) return false;
  if (s->hwnd && !s->testPosted && s->frame > 59) {
    menu_post_testcmd(s->hwnd, g_virtualPads ? 1 : -1, 2);
    s->testPosted = true;
  }
  if (s->frame >= g_hiddenTest) {
    if (s->hwnd && g_virtualPads) menu_post_testcmd(s->hwnd, -1, 0);
    return true;
  }
  return false;
}

// The players' button words of the next frame; false when the online partner's word for it
// is not in yet (the frame is tried again later).
bool play_takeInput(PlaySession* s, uint16_t* p1, uint16_t* p2) {
  Net& net = s->net;
  // In the hidden test the first virtual controller plays the bot's script, so that
  // input runs the whole way from a controller into the game.
  if (g_hiddenTest && s->virtualPads[0] && !s->bot) {
    uint16_t w = botButtons(s->frame);
    for (int i = 0; i < 12; i++) SDL_JoystickSetVirtualButton(s->virtualPads[0], kPadOfBit[i], w >> i & 1);
    SDL_GameControllerUpdate();
  }
  uint16_t local = s->bot ? botButtons(s->frame) : net.state == NET_PLAYING ? controls_everything() : controls_player(0);
  *p1 = local;
  *p2 = controls_player(1);
  if (net.is_host && net.state == NET_HOST_WAITING) net_host_poll(&net, s->snes);
  if (net.state == NET_PLAYING && !net_next_frame(&net, local, p1, p2)) {
    clock_giveBack(&s->clock);  // the frame is tried again later
    s->waitPartner = true;
    // No frame runs to show a wait for the partner in the title: it is shown here.
    if (!s->interp && net.wait_secs != s->waitShown) {
      s->waitShown = net.wait_secs;
      showStatus(s->window.win, &net);
    }
    return false;
  }
  if (s->waitShown) {
    s->waitShown = 0;
    if (!s->interp) showStatus(s->window.win, &net);
  }
  return true;
}

// A frame's sound into the device's queue, which held `queued` pairs before the frame.
void play_queueSound(PlaySession* s, uint32_t queued, double slow) {
  QueueReport& q = g_queueReport;
  Snes* snes = s->snes;
  if (g_audioOld) {
    snes_setSamples(snes, g_samples, kOldPairsPerFrame);
    if (queued <= kOldQueueLimit)
      SDL_QueueAudio(s->audio, g_samples, kOldPairsPerFrame * 4);
    else
      s->drops++;
    return;
  }
  int n = rs_pull(&s->rs, snes, 1.0 / (1.0 + slow), g_samples, kMaxPull);
  SDL_QueueAudio(s->audio, g_samples, n * 4);
  q.sent += n;
  if (s->frame > 120 && (int)queued < q.minQueued) q.minQueued = (int)queued;
  if (s->frame % 600 == 0) {
    uint64_t c = SDL_GetPerformanceCounter();
    double secs = q.t0 ? counterSeconds(c - q.t0, s->freq) : 0;
    double fps = secs > 0 ? (snes->frames - q.vfs) / secs : 0;
    double sps = secs > 0 ? (q.sent - q.sent0) / secs : 0;
    std::printf("audio queue: lowest %d (%.1f ms), target %.0f | %.3f video fps, %.1f samples/s\n", q.minQueued,
                q.minQueued * 1000.0 / s->rate, s->target, fps, sps);
    q.minQueued = 1 << 30;
    q.t0 = c;
    q.sent0 = q.sent;
    q.vfs = snes->frames;
  }
}

// One console frame with the players' words, its sound, its picture into the texture and the title.
void play_runFrame(PlaySession* s, uint32_t queued, uint16_t p1, uint16_t p2, double slow) {
  Snes* snes = s->snes;
  if (s->audio && s->frame > 120 && queued == 0) {
    s->underruns++;
    if (uint32_t n = underrun_note(&s->underrunLog, counterSeconds(SDL_GetPerformanceCounter() - s->start, s->freq))) {
      if (n == 1)
        std::printf("audio underrun at frame %u (video frame %u)\n", s->frame, snes->frames);
      else
        std::printf("audio underrun at frame %u (video frame %u), and %u more since the last report\n", s->frame,
                    snes->frames, n - 1);
    }
  }
  applyButtons(snes, 1, p1);
  applyButtons(snes, 2, p2);
  uint32_t vf0 = snes->frames;
  runFrame(snes, s->hook);
  net_after_frame(&s->net, snes);
  clock_videoFrames(&s->clock, snes->frames - vf0);
  s->frame++;
  g_framesRun = s->frame;

  if (s->audio) play_queueSound(s, queued, slow);

  void* pixels;
  int pitch;
  if (SDL_LockTexture(s->window.tex, nullptr, &pixels, &pitch) == 0) {
    picture_set(snes, (uint8_t*)pixels, pitch);
    SDL_UnlockTexture(s->window.tex);
  }

  if (!s->interp) {
    char title[200];
    if (s->frame % 30 == 0 && s->net.state != NET_OFF) {
      showStatus(s->window.win, &s->net);
    } else if (s->frame % 300 == 0) {
      window_recompiledTitle(title, sizeof title, rc_icount, g_missRom + g_missRam);
      SDL_SetWindowTitle(s->window.win, title);
    }
  }
}

// The frames due since the last pass, up to kFramesPerPass: as many as the clock allows and,
// with sound, the queue wants; online, as far as the partner's input is in.
void play_runFrames(PlaySession* s) {
  s->passes++;
  uint64_t now = SDL_GetPerformanceCounter();
  clock_advance(&s->clock, counterSeconds(now - s->last, s->freq));
  s->last = now;

  s->ran = 0;
  s->waitPartner = false;
  while (s->ran < kFramesPerPass) {
    // A pass that catches up on a busy machine runs several frames: the hidden test still
    // plays the number of frames it was given.
    if (g_hiddenTest && s->frame >= g_hiddenTest) break;
    uint32_t queued = s->audio ? SDL_GetQueuedAudioSize(s->audio) / 4 : 0;
    if (s->audioPaced && queued >= s->target) break;
    if (!clock_take(&s->clock)) break;
    uint16_t p1, p2;
    if (!play_takeInput(s, &p1, &p2)) break;
    // The side that runs ahead of its partner slows a little and the one behind speeds up,
    // so that both have the same time for a late word: the frame clock, or the sound that
    // paces the frames, stretches or shrinks.
    double slow = s->net.state == NET_PLAYING ? s->net.slow : 0;
    s->clock.acc -= kFramePeriod * slow;
    s->ran++;
    play_runFrame(s, queued, p1, p2, slow);
  }
}

// The battery file's pass: a write that is due, and a failure told; and settings.ini's.
void play_keepBattery(PlaySession* s) {
  double now = counterSeconds(SDL_GetPerformanceCounter() - s->start, s->freq);
  settingsWriter_pass(now);
  if (!g_saver) return;
  SaveFailure f = saver_pass(g_saver, g_saverRam, now);
  if (f.tell) {
    battery_tellSaveFailure(g_saver->path, f.why);
    // The time the box was open is not caught up.
    play_resumeAfterWait(s);
  }
}

// The same picture again only when the window lost it; without a display refresh to wait
// on, every pass would present.
void play_present(PlaySession* s) {
  if (s->ran == 0 && !s->redraw) return;
  SDL_RenderClear(s->window.ren);
  SDL_Rect src{0, 16, 512, 448};
  SDL_RenderCopy(s->window.ren, s->window.tex, &src, nullptr);
  SDL_RenderPresent(s->window.ren);
  s->presents++;
  s->redraw = false;
}

// Asleep until the next frame is due: the clock's, and with sound the queue's below its target.
void play_wait(PlaySession* s) {
  if (s->ran >= kFramesPerPass) return;
  double wait = 0.001;
  if (!s->waitPartner) {
    wait = clock_wait(&s->clock, counterSeconds(SDL_GetPerformanceCounter() - s->last, s->freq));
    uint32_t queued = s->audio ? SDL_GetQueuedAudioSize(s->audio) / 4 : 0;
    if (s->audioPaced && queued >= s->target) wait = std::max(wait, (queued - s->target + 1) / s->rate);
  }
  if (wait > 0) SDL_Delay((Uint32)std::ceil(std::min(wait, kFramePeriod) * 1000));
}

// ---- the end ----

void play_leaveOnline(PlaySession* s) {
  Net& net = s->net;
  if (net.state != NET_OFF)
    std::printf("online: %s, %u lockstep frames, %u desyncs, final RAM hash %08x\n", net.status, net.frame,
                net.desyncs, ramHash(s->snes));
  net_close(&net);
}

// The last battery write; false when it should have been made and was not.
bool play_saveAtEnd(PlaySession* s) {
  settingsWriter_flush(true);
  bool saved = s->guest || g_hiddenTest || battery_saveAtEnd(s->snes, &s->battery, g_otherCopy);
  battery_stopSaving();
  g_endStatus = saved ? 0 : 1;
  return saved;
}

// The session's figures, and a developer's coverage file.
void play_report(PlaySession* s) {
  std::printf("audio (%s): %u underruns, %u dropped blocks in %u frames\n", g_audioOld ? "old" : "new", s->underruns,
              s->drops, s->frame);
  std::printf("video: %u frames, %u presents in %u passes, %.1f s\n", s->frame, s->presents, s->passes,
              counterSeconds(SDL_GetPerformanceCounter() - s->start, s->freq));
  // Coverage is for developers, who make its folder; a player's copy has none and hears nothing of it.
  char covDir[kPathMax];
  if (!g_hiddenTest && g_covNew && folder_path(covDir, sizeof covDir, "coverage") &&
      files_stat(covDir).kind == kFileFolder) {
    covWriteNew("play");
  }
}

void play_close(PlaySession* s) {
  snes_free(s->snes);
  controls_closeAll();
  window_close(&s->window);
}

// The new copy plays from this folder: the lock is its own. False when it cannot start: the
// user has been told, and this copy plays on offline.
bool play_startNewCopy(PlaySession* s) {
  platform_unlock_folder();
  if (relaunch_start(s->relaunchArgs, platform_relaunch)) return true;
  g_otherCopy = platform_lock_folder(g_base) == 0;
  return false;
}

}  // namespace

Snes* newSnes() {
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, g_rom, kRomSize)) std::exit(1);
  snes_setPixelFormat(snes, pixelFormatRGBX);
  return snes;
}

int modePlay(bool interp, bool bot) {
  // Static: the online session is too large for the stack.
  static PlaySession s;
  for (;;) {
    if (!play_open(&s, interp, bot)) return 1;
    while (s.running) {
      if (!play_handleEvents(&s) || play_hiddenTestOver(&s)) break;
      play_runFrames(&s);
      play_keepBattery(&s);
      play_present(&s);
      play_wait(&s);
    }
    play_leaveOnline(&s);
    bool saved = play_saveAtEnd(&s);
    play_report(&s);
    play_close(&s);
    if (!s.relaunch || play_startNewCopy(&s)) return saved ? 0 : 1;
  }
}
