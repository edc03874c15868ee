/*
 * Drives the state handler in both directions: saving tests append values and inspect the raw
 * bytes, loading tests start from a short image and check what the variables receive. Each test
 * owns one handler at a time, from sh_init to sh_free, and its offset shows how far writing or
 * reading has got.
 */
#include <gtest/gtest.h>

#include <vector>

#include "statehandler.h"

namespace {

// Copies only the bytes up to offset, since the allocation behind data can be larger.
std::vector<uint8_t> bytesOf(StateHandler* sh) { return {sh->data, sh->data + sh->offset}; }

TEST(StateHandler, EncodesLittleEndianByType) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  bool t = true;
  uint16_t w = 0x1234;
  int16_t s = -2;
  uint32_t i = 2;
  double d = 1.0;
  sh_handleBools(sh, {&t});
  sh_handleWords(sh, {&w});
  sh_handleWordsS(sh, {&s});
  sh_handleInts(sh, {&i});
  sh_handleDoubles(sh, {&d});
  // The double 1.0 is 0x3FF0000000000000, so its low-order zeros come first and F0 3F last; 1 + 2
  // + 2 + 4 + 8 gives 17 bytes.
  std::vector<uint8_t> want = {1, 0x34, 0x12, 0xFE, 0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(bytesOf(sh), want);
  sh_free(sh);
}

TEST(StateHandler, GrowsByDoublingAndKeepsContents) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  for (int n = 0; n < 1024; n++) sh_writeByte(sh, static_cast<uint8_t>(n));
  EXPECT_EQ(sh->allocSize, 1024);
  // 1024 bytes fill the buffer exactly; only byte 1025 makes it grow.
  sh_writeByte(sh, 0xAA);
  EXPECT_EQ(sh->allocSize, 2048);
  for (int n = 0; n < 1024; n++) ASSERT_EQ(sh->data[n], static_cast<uint8_t>(n));
  EXPECT_EQ(sh->data[1024], 0xAA);
  sh_free(sh);
}

TEST(StateHandler, LoadsBoolsAsNonZeroAndStopsAtTheEnd) {
  const uint8_t img[] = {0x00, 0x01, 0xFF, 0x7F};
  StateHandler* sh = sh_init(false, img, 4);
  bool a = true, b = false, c = false;
  uint16_t w = 0xFFFF, after = 0xFFFF;
  bool late = true;
  sh_handleBools(sh, {&a, &b, &c});
  sh_handleWords(sh, {&w, &after});
  sh_handleBools(sh, {&late});
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  EXPECT_EQ(w, 0x7F);  // the cut word keeps its low byte
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(late);
  EXPECT_EQ(sh->offset, 4);
  sh_free(sh);
}

TEST(StateHandler, EmptyImageAndEmptyListLoadNothing) {
  StateHandler* sh = sh_init(false, nullptr, 0);
  uint32_t v = 5;
  sh_handleInts(sh, {&v});
  EXPECT_EQ(v, 0u);
  sh_handleInts(sh, {nullptr, &v});
  EXPECT_EQ(sh->offset, 0);
  sh_free(sh);
}

TEST(StateHandler, PlaceIntOverwritesOrAppends) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  for (int n = 0; n < 16; n++) sh_writeByte(sh, 0x11);
  sh_placeInt(sh, 8, 0xAABBCCDD);
  EXPECT_EQ(sh->offset, 16);
  EXPECT_EQ(sh->data[7], 0x11);
  EXPECT_EQ(sh->data[8], 0xDD);
  EXPECT_EQ(sh->data[11], 0xAA);
  EXPECT_EQ(sh->data[12], 0x11);
  sh_free(sh);

  sh = sh_init(true, nullptr, 0);
  for (int n = 0; n < 5; n++) sh_writeByte(sh, 0x22);
  // Bytes 5 to 7 are filled with zeros, and the offset moves to 8 + 4 = 12.
  sh_placeInt(sh, 8, 1);
  EXPECT_EQ(sh->offset, 12);
  std::vector<uint8_t> want = {0x22, 0x22, 0x22, 0x22, 0x22, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(bytesOf(sh), want);
  sh_free(sh);
}

TEST(StateHandler, LoadCopiesTheCallersImage) {
  std::vector<uint8_t> img = {9, 8};
  StateHandler* sh = sh_init(false, img.data(), 2);
  // Changed after sh_init, so reading 9 below proves the handler kept its own copy.
  img[0] = 0;
  uint8_t a = 0;
  sh_handleBytes(sh, {&a});
  EXPECT_EQ(a, 9);
  sh_free(sh);
}

}  // namespace
