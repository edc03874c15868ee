#pragma once
// The console's frame as the play window shows it.

#include <cstdint>

struct Snes;

constexpr int kFrameW = 512, kFrameH = 480;  // the console's frame, 4 bytes a pixel
// The console's frame into locked texture memory whose rows lie pitch bytes apart.
void picture_set(Snes* snes, uint8_t* dst, int pitch);
// The play window's texture format (an SDL pixel format) and the console pixel format that
// fills it: blue, green, red and an unused byte, an order every renderer takes as it is. In
// another, each unlock of the texture would convert the whole frame, which costs more than
// running the frame.
struct PictureFormat {
  uint32_t texture;
  int console;
};
extern const PictureFormat kPlayPicture;
