#pragma once
// The play window: its place on the display and its title.

#include <cstddef>
#include <cstdint>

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
