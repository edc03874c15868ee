// Registers, ports, latches and the state block of the picture unit.

#include <vector>

#include "ppu_fixture.h"

TEST_F(PpuTest, ResetStateAndStatusRegisters) {
  EXPECT_TRUE(ppu->forcedBlank);
  EXPECT_EQ(ppu->brightness, 0);
  EXPECT_EQ(ppu->vramIncrement, 1);
  EXPECT_EQ(ppu->mosaicSize, 1);
  // The field bit follows the frame start, which the first step of the clock makes: the
  // first frame reads 0.
  EXPECT_EQ(r(0x3F), 0x83);
  snes->palTiming = true;
  EXPECT_EQ(r(0x3F), 0x93);
  ppu_handleFrameStart(ppu);
  EXPECT_EQ(r(0x3F), 0x13);
  ppu->timeOver = true;
  EXPECT_EQ(r(0x3E), 0x81);
}

TEST_F(PpuTest, ResetKeepsOutputFormatAndClearsPicture) {
  ppu_setPixelOutputFormat(ppu, ppu_pixelOutputFormatXBGR);
  ppu->pixelBuffer[1234] = 7;
  ppu->vram[5] = 9;
  ppu_reset(ppu);
  EXPECT_EQ(ppu->pixelOutputFormat, ppu_pixelOutputFormatXBGR);
  EXPECT_EQ(ppu->pixelBuffer[1234], 0);
  EXPECT_EQ(ppu->vram[5], 0);
  EXPECT_EQ(ppu->snes, snes);
}

TEST_F(PpuTest, VramWriteStepsOnTheChosenByte) {
  w(0x15, 0x80);  // step after the high byte
  setVramAddress(0x1000);
  w(0x18, 0x12);
  EXPECT_EQ(ppu->vramPointer, 0x1000);
  w(0x19, 0x34);
  EXPECT_EQ(ppu->vram[0x1000], 0x3412);
  EXPECT_EQ(ppu->vramPointer, 0x1001);
  w(0x15, 0x01);  // step 32 after the low byte
  w(0x18, 0x56);
  EXPECT_EQ(ppu->vramPointer, 0x1021);
  w(0x19, 0x78);
  EXPECT_EQ(ppu->vramPointer, 0x1021);
  EXPECT_EQ(ppu->vram[0x1021], 0x7800);
  EXPECT_EQ(ppu->vram[0x1001], 0x0056);
  // The port wraps into the 32K words.
  setVramAddress(0xFFFF);
  w(0x18, 0xAA);
  EXPECT_EQ(ppu->vram[0x7FFF] & 0xFF, 0xAA);
}

TEST_F(PpuTest, VramReadReturnsThePrefetchedWord) {
  ppu->vram[0x200] = 0xBBAA;
  ppu->vram[0x201] = 0xDDCC;
  w(0x15, 0x00);  // step after the low byte
  setVramAddress(0x0200);
  ppu->vram[0x200] = 0x1111;  // changed after the address write: the latch keeps the old word
  EXPECT_EQ(r(0x39), 0xAA);
  EXPECT_EQ(ppu->vramPointer, 0x201);
  EXPECT_EQ(r(0x3A), 0x11);  // refilled from the pointer before it stepped
  EXPECT_EQ(r(0x39), 0x11);
  EXPECT_EQ(r(0x3A), 0xDD);
  EXPECT_EQ(ppu->ppu1openBus, 0xDD);
  // Stepping on the high byte.
  w(0x15, 0x80);
  setVramAddress(0x0201);
  EXPECT_EQ(r(0x39), 0xCC);
  EXPECT_EQ(ppu->vramPointer, 0x201);
  EXPECT_EQ(r(0x3A), 0xDD);
  EXPECT_EQ(ppu->vramPointer, 0x202);
}

TEST_F(PpuTest, VramRemapModes) {
  struct Case {
    uint8_t mode;
    uint16_t pointer, word;
  } cases[] = {
      {0, 0x0123, 0x0123}, {1, 0x0123, 0x0119}, {1, 0x00FF, 0x00FF}, {1, 0x0020, 0x0001},
      {2, 0x0123, 0x011C}, {2, 0x0040, 0x0001}, {3, 0x0123, 0x011A}, {3, 0x0080, 0x0001},
      {3, 0xFFFF, 0x7FFF}, {1, 0x8001, 0x0008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " pointer " << std::hex << c.pointer);
    ppu_reset(ppu);
    w(0x15, static_cast<uint8_t>(0x80 | (c.mode << 2)));
    setVramAddress(c.pointer);
    EXPECT_EQ(ppu_getVramRemap(ppu), c.word);
    w(0x18, 0x5A);
    w(0x19, 0xA5);
    EXPECT_EQ(ppu->vram[c.word], 0xA55A);
    EXPECT_EQ(ppu->vramPointer, static_cast<uint16_t>(c.pointer + 1));  // the pointer itself is not remapped
  }
}

TEST_F(PpuTest, Mode7MultiplyAndLatch) {
  w(0x1B, 0xFF);
  w(0x1B, 0x07);
  EXPECT_EQ(ppu->m7matrix[0], 0x07FF);
  w(0x1C, 0x80);
  EXPECT_EQ(r(0x34), 0x80);
  EXPECT_EQ(r(0x35), 0x00);
  EXPECT_EQ(r(0x36), 0xFC);
  // Centre and scroll registers keep 13 bits; the latch is shared with the scroll ports.
  w(0x1F, 0xFF);
  w(0x1F, 0xFF);
  EXPECT_EQ(ppu->m7matrix[4], 0x1FFF);
  w(0x0D, 0x34);
  w(0x0D, 0x12);
  EXPECT_EQ(ppu->m7matrix[6], 0x1234);
}

TEST_F(PpuTest, ScrollLatches) {
  w(0x0F, 0x05);
  w(0x0F, 0x01);
  EXPECT_EQ(ppu->bgLayer[1].hScroll, 0x105);
  w(0x10, 0x02);
  EXPECT_EQ(ppu->bgLayer[1].vScroll, 0x201);
  w(0x11, 0x03);
  w(0x12, 0xF0);
  w(0x11, 0x01);
  EXPECT_EQ(ppu->bgLayer[2].hScroll, 0x1F3);
  w(0x14, 0xFF);
  EXPECT_EQ(ppu->bgLayer[3].vScroll, 0x301);
}

TEST_F(PpuTest, FixedColourAndSettingBits) {
  w(0x32, 0xE0 | 17);
  EXPECT_EQ(ppu->fixedColorR, 17);
  EXPECT_EQ(ppu->fixedColorG, 17);
  EXPECT_EQ(ppu->fixedColorB, 17);
  w(0x32, 0x20 | 5);
  EXPECT_EQ(ppu->fixedColorR, 5);
  EXPECT_EQ(ppu->fixedColorG, 17);
  w(0x01, 0x1B);  // size 0, table 1 at $6000, gap 4 * $1000
  EXPECT_EQ(ppu->objTileAdr1, 0x6000);
  EXPECT_EQ(ppu->objTileAdr2, 0xA000);
  w(0x01, 0xFF);
  EXPECT_EQ(ppu->objSize, 7);
  EXPECT_EQ(ppu->objTileAdr2, 0x2000);  // wraps at 16 bits
  w(0x25, 0xA6);  // OBJ: window 1 enabled and window 2 inverted; colour window: both enabled
  EXPECT_TRUE(ppu->windowLayer[4].window1enabled);
  EXPECT_TRUE(ppu->windowLayer[4].window2inversed);
  EXPECT_FALSE(ppu->windowLayer[4].window1inversed);
  EXPECT_TRUE(ppu->windowLayer[5].window1enabled && ppu->windowLayer[5].window2enabled);
  w(0x2A, 0xE4);
  EXPECT_EQ(ppu->windowLayer[0].maskLogic, 0);
  EXPECT_EQ(ppu->windowLayer[1].maskLogic, 1);
  EXPECT_EQ(ppu->windowLayer[2].maskLogic, 2);
  EXPECT_EQ(ppu->windowLayer[3].maskLogic, 3);
  snes->vPos = 0x134;
  w(0x06, 0x35);
  EXPECT_EQ(ppu->mosaicSize, 4);
  EXPECT_EQ(ppu->mosaicStartLine, 0x34);
  EXPECT_TRUE(ppu->bgLayer[0].mosaicEnabled && ppu->bgLayer[2].mosaicEnabled);
  EXPECT_FALSE(ppu->bgLayer[1].mosaicEnabled);
}

TEST_F(PpuTest, OamWritesFillLowThenHighTable) {
  for (int i = 0; i < 512; i++) w(0x04, static_cast<uint8_t>(i));
  EXPECT_TRUE(ppu->oamInHigh);
  EXPECT_EQ(ppu->oam[0], 0x0100);
  EXPECT_EQ(ppu->oam[255], 0xFFFE);
  for (int i = 0; i < 32; i++) w(0x04, static_cast<uint8_t>(0xC0 + i));
  EXPECT_EQ(ppu->highOam[0], 0xC0);
  EXPECT_EQ(ppu->highOam[31], 0xDF);
  // The high table repeats through its address range instead of returning to OAM.
  w(0x04, 0x11);
  w(0x04, 0x22);
  EXPECT_EQ(ppu->highOam[0], 0x11);
  EXPECT_EQ(ppu->highOam[1], 0x22);
  EXPECT_TRUE(ppu->oamInHigh);
  EXPECT_EQ(ppu->oam[0], 0x0100);
}

TEST_F(PpuTest, OamAddressRulesAndReads) {
  ppu->oam[0x10] = 0xBEEF;
  w(0x02, 0x10);
  EXPECT_EQ(r(0x38), 0xEF);
  EXPECT_EQ(r(0x38), 0xBE);
  EXPECT_EQ(ppu->oamAdr, 0x11);
  // The first byte of a write waits; the word lands with the second.
  w(0x02, 0x20);
  w(0x04, 0x34);
  EXPECT_EQ(ppu->oam[0x20], 0);
  w(0x04, 0x12);
  EXPECT_EQ(ppu->oam[0x20], 0x1234);
  // $2103 selects the high table and reloads the written address.
  ppu->highOam[6] = 0x77;
  w(0x02, 0x03);
  w(0x03, 0x81);
  EXPECT_TRUE(ppu->objPriority);
  EXPECT_EQ(r(0x38), 0x77);
  EXPECT_EQ(ppu->ppu1openBus, 0x77);
  // Vertical blank reloads the address, except in forced blank.
  w(0x04, 0x00);
  w(0x04, 0x00);
  ppu->forcedBlank = true;
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAdr, 0x04);
  ppu->forcedBlank = false;
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->oamAdr, 0x03);
  EXPECT_TRUE(ppu->oamInHigh);
  EXPECT_FALSE(ppu->oamSecondWrite);
}

TEST_F(PpuTest, CgramPortAndOpenBusBit) {
  w(0x21, 0xFF);
  w(0x22, 0x34);
  w(0x22, 0xF2);  // bit 15 is stored as written
  EXPECT_EQ(ppu->cgram[0xFF], 0xF234);
  EXPECT_EQ(ppu->cgramPointer, 0);
  w(0x21, 0xFF);
  EXPECT_EQ(r(0x3B), 0x34);
  ppu->ppu2openBus = 0x80;
  EXPECT_EQ(r(0x3B), 0xF2);  // bit 7 from the open bus, the rest from the colour
  ppu->ppu2openBus = 0x00;
  w(0x21, 0xFF);
  r(0x3B);
  EXPECT_EQ(r(0x3B), 0x72);
}

TEST_F(PpuTest, CounterLatchAndReadSequence) {
  snes->hPos = 1000;
  snes->vPos = 0x1F2;
  snes->openBus = 0x5C;
  EXPECT_EQ(r(0x37), 0x5C);
  EXPECT_EQ(ppu->hCount, 250);
  EXPECT_TRUE(ppu->countersLatched);
  EXPECT_EQ(r(0x3D), 0xF2);
  EXPECT_EQ(r(0x3D), 0xF3);  // bit 8, with bits 1-7 from the previous byte read
  EXPECT_EQ(r(0x3C), 0xFA);
  ppu->ppu2openBus = 0x01;
  EXPECT_EQ(r(0x3C), 0x00);
  EXPECT_EQ(r(0x3F) & 0x40, 0x40);
  EXPECT_FALSE(ppu->countersLatched);
  EXPECT_EQ(r(0x3C), 250);  // $213F restarted the byte sequence
}

TEST_F(PpuTest, OpenBusOfReadGroups) {
  snes->openBus = 0x42;
  ppu->ppu1openBus = 0x99;
  struct Case {
    uint8_t adr, expected;
  } cases[] = {{0x00, 0x42}, {0x04, 0x99}, {0x07, 0x42}, {0x0A, 0x99}, {0x16, 0x99}, {0x17, 0x42},
               {0x1A, 0x99}, {0x26, 0x99}, {0x27, 0x42}, {0x2A, 0x99}, {0x33, 0x42}};
  for (const Case& c : cases) EXPECT_EQ(r(c.adr), c.expected) << std::hex << int(c.adr);
}

TEST_F(PpuTest, FrameHooks) {
  ppu->overscan = true;
  EXPECT_TRUE(ppu_checkOverscan(ppu));
  EXPECT_TRUE(ppu->frameOverscan);
  ppu->interlace = true;
  ppu_handleVblank(ppu);
  EXPECT_TRUE(ppu->frameInterlace);
  ppu->rangeOver = ppu->timeOver = true;
  ppu->mosaicStartLine = 40;
  ppu_handleFrameStart(ppu);
  EXPECT_TRUE(ppu->evenFrame);
  EXPECT_FALSE(ppu->rangeOver || ppu->timeOver);
  EXPECT_EQ(ppu->mosaicStartLine, 1);
}

TEST_F(PpuTest, StateBlockLayoutAndRoundTrip) {
  for (int i = 0; i < 0x8000; i++) ppu->vram[i] = static_cast<uint16_t>(i * 7);
  ppu->cgram[3] = 0x1234;
  ppu->m7startY = -5;
  ppu->windowLayer[5].window1inversed = true;
  ppu->objPriorityBuffer[255] = 3;
  StateHandler* sh = sh_init(true, nullptr, 0);
  ppu_handleState(ppu, sh);
  ASSERT_EQ(sh->offset, 67300);
  std::vector<uint8_t> image(sh->data, sh->data + sh->offset);
  sh_free(sh);
  // Offsets within the block: the mode-7 starts, the colour window's flags, VRAM, CGRAM.
  EXPECT_EQ(image[94], 0xFB);
  EXPECT_EQ(image[166 + 5 * 5 + 1], 1);
  EXPECT_EQ(image[196 + 2], 7);
  EXPECT_EQ(image[65732 + 6], 0x34);
  EXPECT_EQ(image[67299], 3);

  Ppu* other = ppu_init(snes);
  ppu_reset(other);
  sh = sh_init(false, image.data(), static_cast<int>(image.size()));
  ppu_handleState(other, sh);
  sh_free(sh);
  sh = sh_init(true, nullptr, 0);
  ppu_handleState(other, sh);
  EXPECT_EQ(std::vector<uint8_t>(sh->data, sh->data + sh->offset), image);
  sh_free(sh);
  ppu_free(other);
}
