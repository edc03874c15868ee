// The window's size and place on the display.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

// The title says the recompiled share where it tells something, and in words where the pages
// ran none of the image's code.
TEST(Window, RecompiledShareInTheTitle) {
  const struct {
    uint64_t recompiled, interpreted;
    const char* title;
  } cases[] = {
      {0, 0, "Veltrane - native"},
      {0, 5000, "Veltrane - native (no recompiled code has run so far)"},
      {1, 100000, "Veltrane - native (under 0.01% recompiled)"},
      {9997, 3, "Veltrane - native (99.97% recompiled)"},
      {5, 0, "Veltrane - native (100.00% recompiled)"},
  };
  for (const auto& c : cases) {
    char title[200];
    shell_recompiledTitle(title, sizeof title, c.recompiled, c.interpreted);
    EXPECT_STREQ(title, c.title) << c.recompiled << " " << c.interpreted;
  }
}

// A box's text is wrapped to the width it may take: at blanks, a long path after a folder
// separator, a word without one between two characters (never inside a UTF-8 character);
// the text's own line ends stay, and nothing is lost.
TEST(Window, BoxTextWraps) {
  // 10 pixels a character, 2 for a UTF-8 continuation byte's.
  auto width = [](const std::string& s, void*) {
    int w = 0;
    for (unsigned char c : s) w += (c & 0xC0) == 0x80 ? 2 : 10;
    return w;
  };
  const struct {
    std::string text;
    int max;
    std::string wrapped;
  } cases[] = {
      {"short line", 200, "short line"},
      {"can't write the battery save here", 120, "can't write\nthe battery\nsave here"},
      {"first line\n\nthird line is longer", 120, "first line\n\nthird line\nis longer"},
      {"save /home/player/games/vlt.srm now", 150, "save\n/home/player/\ngames/vlt.srm\nnow"},
      {"C:\\Users\\Jos\xc3\xa9\\Spiele\\vlt.srm", 100, "C:\\Users\\\nJos\xc3\xa9\\\nSpiele\\\nvlt.srm"},
      {"abcdefghijkl", 50, "abcde\nfghij\nkl"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 15, "\xc3\xa9\n\xc3\xa9\n\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string got = shell_wrapText(c.text, c.max, width, nullptr);
    EXPECT_EQ(got, c.wrapped) << c.text;
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(width(line, nullptr), c.max) << c.text << ": " << line;
  }
}
