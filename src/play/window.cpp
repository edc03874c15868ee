#include "play/window.h"

#include <algorithm>
#include <cstdio>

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
