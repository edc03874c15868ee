#pragma once
// The play window: its making and its end, its place on the display, its frame watched while
// the window manager adds it, and its title.

#include <cstddef>
#include <cstdint>

#include <SDL.h>

constexpr int kWinW = 1024, kWinH = 896;  // the picture doubled; its shape is 8:7
struct WinRect {
  int x, y, w, h;
};
// The client area of the largest window of the picture's shape, at most kWinW x kWinH and
// never smaller than the console's own 256 x 224, whose frame (the borders around the client
// area, a menu bar included) fits in the usable area of the display, centred in it. A window
// too large even so keeps its title bar inside the usable area.
WinRect window_fit(WinRect usable, int top, int left, int bottom, int right);

// The window's title in offline play: the share of the instructions run so far that the
// recompiled pages ran. Where they ran none (their code fits little of this image, and the
// interpreter runs it all), the title says so in words rather than as 0.00 %.
void window_recompiledTitle(char* out, size_t n, uint64_t recompiled, uint64_t interpreted);

// The window, its renderer and the streaming texture the console's frame goes into.
struct PlayWindow {
  SDL_Window* win;
  SDL_Renderer* ren;
  SDL_Texture* tex;
};
// Makes the window with the title, in the largest size that fits the display (hidden: the
// hidden test's window nobody sees), its renderer (accelerated, else the software one) and its
// texture, which the renderer draws scaled to the window. False when any of them could not be
// made; SDL_GetError says why.
bool window_open(PlayWindow* w, const char* title, bool hidden);
// SDL's end, and that of what the renderer left running: the process may exit after this.
void window_close(PlayWindow* w);

// The frame around the window's client area (title bar, borders, a menu bar) as the system
// reports it; all 0 while it reports none.
struct WinFrame {
  int top, left, bottom, right;
  bool operator==(const WinFrame&) const = default;
};
WinFrame window_frame(SDL_Window* win);
// Fits the window to the display it is on, with the frame it has now; the frame it was fitted with.
WinFrame window_fitToDisplay(SDL_Window* win);

// A window manager on X11 adds its frame once the window is mapped, and tells of it a little
// later, so the first fit counted none and the bottom of the picture would hang below the
// screen or under a panel. For the first seconds of play the frame is watched, and the window
// fitted again whenever the frame reported changes. Where the frame is known at once (Windows)
// nothing changes and nothing is done.
constexpr double kFrameWatchSecs = 3.0;
struct FrameWatch {
  WinFrame fitted;
  uint64_t until;  // performance counter; 0 once the watch is over
};
void window_watchFrame(FrameWatch* w, SDL_Window* win, uint64_t now, bool fullscreen);

// Events after which the window shows nothing until the picture is presented again.
bool window_needsPicture(const SDL_Event& e);
