// The window's size and place on the display.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "play/picture.h"
#include "play/window.h"
#include "snes.h"
#include "test_files.h"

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
    WinRect r = window_fit(c.usable, c.top, c.left, c.bottom, c.right);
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
    window_recompiledTitle(title, sizeof title, c.recompiled, c.interpreted);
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
      // A display narrower than the box's margins leaves no width at all: the text stays as it is.
      {"can't write\nthe save", 0, "can't write\nthe save"},
      {"can't write the save", -40, "can't write the save"},
  };
  for (const auto& c : cases) {
    std::string got = platform_wrapText(c.text, c.max, width, nullptr);
    EXPECT_EQ(got, c.wrapped) << c.text;
    if (c.max < 1) continue;
    std::istringstream lines(got);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(width(line, nullptr), c.max) << c.text << ": " << line;
  }
}

// ---- the picture in the play window ----

namespace {

// The play window's texture shows the picture the screenshots hold (SDL's RGBX 8888 filled in
// the console's RGBX order), through SDL's own renderer, on the game image's changing frames;
// and the renderer takes the texture's format as it is.
TEST(PlayPicture, SameAsTheScreenshotOrder) {
  std::vector<uint8_t> img = test_readFile(VLT_ASM_DIR "/game.sfc");
  if (img.empty()) TEST_SKIP_WITHOUT_DATA("no game image at " VLT_ASM_DIR "/game.sfc");
  struct View {
    Snes* snes;
    SDL_Surface* out;
    SDL_Renderer* ren;
    SDL_Texture* tex;
  } views[2];
  const PictureFormat shot = {SDL_PIXELFORMAT_RGBX8888, pixelFormatRGBX};
  for (int v = 0; v < 2; v++) {
    const PictureFormat& f = v ? kPlayPicture : shot;
    View& w = views[v];
    w.snes = snes_init();
    ASSERT_TRUE(snes_loadRom(w.snes, img.data(), (int)img.size()));
    snes_setPixelFormat(w.snes, f.console);
    w.out = SDL_CreateRGBSurfaceWithFormat(0, 1024, 896, 32, SDL_PIXELFORMAT_ARGB8888);
    w.ren = SDL_CreateSoftwareRenderer(w.out);
    ASSERT_NE(w.ren, nullptr) << SDL_GetError();
    w.tex = SDL_CreateTexture(w.ren, f.texture, SDL_TEXTUREACCESS_STREAMING, kFrameW, kFrameH);
    ASSERT_NE(w.tex, nullptr) << SDL_GetError();
  }
  SDL_RendererInfo info;
  ASSERT_EQ(SDL_GetRendererInfo(views[1].ren, &info), 0);
  EXPECT_NE(std::find(info.texture_formats, info.texture_formats + info.num_texture_formats, kPlayPicture.texture),
            info.texture_formats + info.num_texture_formats);
  int shown = 0;
  for (int frame = 1; frame <= 120; frame++) {
    for (View& w : views) {
      snes_runFrame(w.snes);
      if (frame % 20) continue;
      void* pixels;
      int pitch;
      ASSERT_EQ(SDL_LockTexture(w.tex, nullptr, &pixels, &pitch), 0);
      picture_set(w.snes, (uint8_t*)pixels, pitch);
      SDL_UnlockTexture(w.tex);
      SDL_Rect src{0, 16, 512, 448};
      SDL_RenderCopy(w.ren, w.tex, &src, nullptr);
      SDL_RenderPresent(w.ren);
    }
    if (frame % 20) continue;
    const SDL_Surface* a = views[0].out;
    const SDL_Surface* b = views[1].out;
    ASSERT_EQ(std::memcmp(a->pixels, b->pixels, (size_t)a->pitch * a->h), 0) << "frame " << frame;
    const uint32_t* p = (const uint32_t*)a->pixels;
    shown += std::count_if(p, p + a->w * a->h, [](uint32_t c) { return (c & 0xFFFFFF) != 0; }) > 0;
  }
  EXPECT_EQ(shown, 6);  // every picture compared shows something
  for (View& w : views) {
    SDL_DestroyTexture(w.tex);
    SDL_DestroyRenderer(w.ren);
    SDL_FreeSurface(w.out);
    snes_free(w.snes);
  }
}

}  // namespace
