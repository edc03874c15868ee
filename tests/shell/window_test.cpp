// The window's size and place on the display.

#include <gtest/gtest.h>

#include "shell.h"

namespace {

TEST(Window, LargestPictureShapeThatFits) {
  struct Case {
    const char* what;
    WinRect usable;
    int top, left, bottom, right;
    WinRect want;
  } cases[] = {
      {"a large display: the picture doubled, centred", {0, 0, 1920, 1080}, 0, 0, 0, 0, {448, 92, 1024, 896}},
      {"exactly the doubled picture", {0, 0, 1024, 896}, 0, 0, 0, 0, {0, 0, 1024, 896}},
      {"a laptop screen, no frame", {0, 0, 1366, 768}, 0, 0, 0, 0, {247, 2, 872, 763}},
      // A Windows frame with a menu bar, above a task bar: the title bar stays on the screen.
      {"a laptop with frame, menu bar and task bar", {0, 0, 1366, 728}, 50, 8, 8, 8, {303, 52, 760, 665}},
      {"a usable area that does not start at 0", {100, 40, 1280, 1024}, 30, 4, 4, 4, {228, 117, 1024, 896}},
      {"a tall narrow display", {0, 0, 600, 1000}, 0, 0, 0, 0, {0, 237, 600, 525}},
      // Smaller than the console's own picture: that size, at the top left of the usable area.
      {"a tiny display", {0, 0, 200, 150}, 20, 2, 2, 2, {2, 20, 256, 224}},
  };
  for (const Case& c : cases) {
    WinRect r = shell_fitWindow(c.usable, c.top, c.left, c.bottom, c.right);
    EXPECT_EQ(r.w * 7, r.h * 8) << c.what;
    EXPECT_EQ(r.w, c.want.w) << c.what;
    EXPECT_EQ(r.h, c.want.h) << c.what;
    EXPECT_EQ(r.x, c.want.x) << c.what;
    EXPECT_EQ(r.y, c.want.y) << c.what;
    if (r.w > 256) {
      // The whole window, frame included, lies inside the usable area.
      EXPECT_GE(r.x - c.left, c.usable.x) << c.what;
      EXPECT_GE(r.y - c.top, c.usable.y) << c.what;
      EXPECT_LE(r.x + r.w + c.right, c.usable.x + c.usable.w) << c.what;
      EXPECT_LE(r.y + r.h + c.bottom, c.usable.y + c.usable.h) << c.what;
    }
  }
}

}  // namespace
