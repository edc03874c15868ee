#include "play/window.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "play/picture.h"

void window_recompiledTitle(char* out, size_t n, uint64_t recompiled, uint64_t interpreted) {
  double share = recompiled + interpreted ? 100.0 * (double)recompiled / (double)(recompiled + interpreted) : 0;
  if (recompiled + interpreted == 0)
    std::snprintf(out, n, "Veltrane - native");
  else if (recompiled == 0)
    std::snprintf(out, n, "Veltrane - native (no recompiled code has run so far)");
  else if (share < 0.01)
    std::snprintf(out, n, "Veltrane - native (under 0.01%% recompiled)");
  else
    std::snprintf(out, n, "Veltrane - native (%.2f%% recompiled)", share);
}


WinRect window_fit(WinRect usable, int top, int left, int bottom, int right) {
  constexpr int maxScale = kWinW / 8, minScale = 32;
  int scale = std::min({(usable.w - left - right) / 8, (usable.h - top - bottom) / 7, maxScale});
  if (scale < minScale) scale = minScale;
  WinRect r{0, 0, 8 * scale, 7 * scale};
  r.x = usable.x + std::max(0, (usable.w - (r.w + left + right)) / 2) + left;
  r.y = usable.y + std::max(0, (usable.h - (r.h + top + bottom)) / 2) + top;
  return r;
}

namespace {

// Where the window goes on a display: the largest size that fits its usable area with the
// frame; before the window exists its frame is not known yet.
WinRect windowPlace(int display, SDL_Window* win) {
  SDL_Rect u;
  if (SDL_GetDisplayUsableBounds(display, &u) != 0)
    return {(int)SDL_WINDOWPOS_CENTERED, (int)SDL_WINDOWPOS_CENTERED, kWinW, kWinH};
  WinFrame f = window_frame(win);
  return window_fit({u.x, u.y, u.w, u.h}, f.top, f.left, f.bottom, f.right);
}

}  // namespace

bool window_open(PlayWindow* w, const char* title, bool hidden) {
  Uint32 winFlags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : 0);
  WinRect place = windowPlace(0, nullptr);
  w->win = SDL_CreateWindow(title, place.x, place.y, place.w, place.h, winFlags);
  platform_render_threads_before();
  w->ren = w->win ? SDL_CreateRenderer(w->win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC) : nullptr;
  // Without a graphics driver the software renderer still shows the game.
  if (w->win && !w->ren) w->ren = SDL_CreateRenderer(w->win, -1, SDL_RENDERER_SOFTWARE);
  platform_render_threads_after();
  w->tex = w->ren ? SDL_CreateTexture(w->ren, kPlayPicture.texture, SDL_TEXTUREACCESS_STREAMING, kFrameW, kFrameH)
                  : nullptr;
  if (!w->tex) return false;
  SDL_RenderSetLogicalSize(w->ren, 512, 448);
  return true;
}

// The renderer goes first, so that its device is released rather than left to the end of the
// process, which under wine would kill the device's thread in the middle of its work.
void window_close(PlayWindow* w) {
  if (w->tex) SDL_DestroyTexture(w->tex);
  if (w->ren) SDL_DestroyRenderer(w->ren);
  if (w->win) SDL_DestroyWindow(w->win);
  SDL_Quit();
  if (int left = platform_render_threads_wait(2000))
    std::printf("renderer: %d thread(s) still running 2 s after its end\n", left);
}

WinFrame window_frame(SDL_Window* win) {
  WinFrame f{};
  if (win && SDL_GetWindowBordersSize(win, &f.top, &f.left, &f.bottom, &f.right) != 0) f = {};
  return f;
}

WinFrame window_fitToDisplay(SDL_Window* win) {
  int display = SDL_GetWindowDisplayIndex(win);
  if (display < 0) return window_frame(win);
  WinRect place = windowPlace(display, win);
  SDL_SetWindowSize(win, place.w, place.h);
  SDL_SetWindowPosition(win, place.x, place.y);
  return window_frame(win);
}

void window_watchFrame(FrameWatch* w, SDL_Window* win, uint64_t now, bool fullscreen) {
  if (!w->until) return;
  if (now > w->until) {
    w->until = 0;
    return;
  }
  // Full screen has no frame, and its size is not the window's to choose.
  if (fullscreen) return;
  WinFrame f = window_frame(win);
  if (f == w->fitted) return;
  std::printf("window frame %d/%d/%d/%d (top/left/bottom/right): fitted again\n", f.top, f.left, f.bottom, f.right);
  w->fitted = window_fitToDisplay(win);
}

bool window_needsPicture(const SDL_Event& e) {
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
