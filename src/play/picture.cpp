#include "play/picture.h"

#include <cstring>

#include <SDL_pixels.h>

#include "snes.h"


const PictureFormat kPlayPicture = {SDL_PIXELFORMAT_RGB888, pixelFormatXRGB};

void picture_set(Snes* snes, uint8_t* dst, int pitch) {
  constexpr int rowBytes = kFrameW * 4;
  if (pitch == rowBytes) {
    snes_setPixels(snes, dst);
    return;
  }
  // A texture whose rows are padded: the frame is made whole, then copied row by row.
  static uint8_t frame[kFrameH * rowBytes];
  snes_setPixels(snes, frame);
  for (int y = 0; y < kFrameH; y++) std::memcpy(dst + (size_t)y * pitch, frame + y * rowBytes, rowBytes);
}
