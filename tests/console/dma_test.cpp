// General DMA and HDMA: data paths, invalid bus pairs, cost in master cycles, line counters.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "apu.h"
#include "console_fixture.h"
#include "dma.h"
#include "input.h"
#include "ppu.h"

namespace {

struct DmaTest : ConsoleTest {
  // Channel registers through the bus, as a program would set them.
  void channel(int ch, uint8_t control, uint8_t bAdr, uint32_t aAdr, uint16_t size, uint8_t indBank = 0) {
    uint32_t base = 0x4300 + ch * 0x10;
    snes_write(snes, base + 0, control);
    snes_write(snes, base + 1, bAdr);
    snes_write(snes, base + 2, aAdr & 0xFF);
    snes_write(snes, base + 3, (aAdr >> 8) & 0xFF);
    snes_write(snes, base + 4, (aAdr >> 16) & 0xFF);
    snes_write(snes, base + 5, size & 0xFF);
    snes_write(snes, base + 6, size >> 8);
    snes_write(snes, base + 7, indBank);
  }
  // $420B, then the bus cycle that arms the transfer; the next CPU cycle runs it.
  void startDma(uint8_t channels) {
    snes_write(snes, 0x00420B, channels);
    snes_cpuIdle(snes, false);
  }
  uint8_t* ports() { return snes->apu->inPorts; }
  DmaChannel& ch(int n) { return snes->dma->channel[n]; }
};

TEST_F(DmaTest, RegistersReadBackAndResetToFF) {
  for (uint16_t r = 0; r < 0x10; r++) {
    if (r >= 0xC && r <= 0xE) continue;
    EXPECT_EQ(snes_rread(snes, 0x4350 + r), 0xFF) << r;
  }
  snes_write(snes, 0x004370, 0x2B);
  EXPECT_EQ(snes_rread(snes, 0x004370), 0x2B);
  EXPECT_TRUE(ch(7).unusedBit);
  EXPECT_TRUE(ch(7).fixed);
  EXPECT_EQ(ch(7).mode, 3);
  snes_write(snes, 0x00437F, 0x12);
  EXPECT_EQ(snes_rread(snes, 0x00437B), 0x12);
  snes->openBus = 0x3C;
  EXPECT_EQ(snes_rread(snes, 0x00437D), 0x3C);
}

TEST_F(DmaTest, ModesSpreadBytesOverTheirBAddresses) {
  for (int i = 0; i < 8; i++) snes->ram[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
  const struct {
    uint8_t mode;
    uint8_t expect[4];  // $2140-$2143 after 8 bytes
  } cases[] = {
    {0, {0xA7, 0, 0, 0}}, {1, {0xA6, 0xA7, 0, 0}}, {3, {0xA5, 0xA7, 0, 0}},
    {4, {0xA4, 0xA5, 0xA6, 0xA7}}, {5, {0xA6, 0xA7, 0, 0}}, {7, {0xA5, 0xA7, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; i++) ports()[i] = 0;
    channel(0, c.mode, 0x40, 0x7E1000, 8);
    startDma(0x01);
    snes_cpuIdle(snes, false);
    for (int i = 0; i < 4; i++) EXPECT_EQ(ports()[i], c.expect[i]) << "mode " << int(c.mode) << " port " << i;
    EXPECT_EQ(ch(0).aAdr, 0x1008);
    EXPECT_EQ(ch(0).size, 0);
    EXPECT_FALSE(ch(0).dmaActive);
  }
}

TEST_F(DmaTest, FixedAndDecrementingAddresses) {
  snes->ram[0x0001] = 0x11;
  snes->ram[0x0000] = 0x22;
  snes->ram[0xFFFF] = 0x33;
  snes->ram[0x10000] = 0x44;  // bank $7F: must not be reached
  channel(0, 0x10, 0x40, 0x7E0001, 3);
  startDma(0x01);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ports()[0], 0x33);
  EXPECT_EQ(ch(0).aAdr, 0xFFFE);
  EXPECT_EQ(ch(0).aBank, 0x7E);
  channel(0, 0x08, 0x40, 0x7E0001, 3);
  startDma(0x01);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ports()[0], 0x11);
  EXPECT_EQ(ch(0).aAdr, 0x0001);
}

// A DMA into the sprite table's, palette's and VRAM's ports leaves the picture unit as the
// same bytes written to the port one by one: from any start within a pair, across the end
// of the low sprite table and out of the high one, the palette's address wrapping, each
// VRAM increment setting and remap, odd lengths, fixed and decrementing sources.
TEST_F(DmaTest, BlocksIntoThePictureUnitsPortsAsByteByByte) {
  const struct {
    const char* name;
    uint8_t control, bAdr;
    uint16_t size;
    std::vector<std::pair<uint8_t, uint8_t>> setup;  // port writes before the DMA
  } cases[] = {
    {"whole sprite table", 0x00, 0x04, 544, {{0x02, 0}, {0x03, 0}}},
    {"into the high table, odd", 0x00, 0x04, 9, {{0x02, 0xFE}, {0x03, 0}}},
    {"out of the high table", 0x00, 0x04, 41, {{0x02, 0xF0}, {0x03, 1}}},
    {"sprite pair half written", 0x00, 0x04, 7, {{0x02, 0x10}, {0x03, 0}, {0x04, 0x5A}}},
    {"sprite table from the top down", 0x10, 0x04, 11, {{0x02, 0x20}, {0x03, 0}}},
    {"sprite table, mode 2", 0x02, 0x04, 6, {{0x02, 0x30}, {0x03, 0}}},
    {"palette wrapping", 0x00, 0x22, 9, {{0x21, 0xFE}}},
    {"palette pair half written", 0x00, 0x22, 6, {{0x21, 0x40}, {0x22, 0x77}}},
    {"palette from one byte", 0x08, 0x22, 5, {{0x21, 0x07}}},
    {"VRAM low, step on low", 0x00, 0x18, 5, {{0x15, 0x00}, {0x16, 0xFE}, {0x17, 0x7F}}},
    {"VRAM high, step on high by 32", 0x00, 0x19, 6, {{0x15, 0x81}, {0x16, 0x10}, {0x17, 0x00}}},
    {"VRAM high, no step", 0x00, 0x19, 4, {{0x15, 0x00}, {0x16, 0x20}, {0x17, 0x00}}},
    {"VRAM low, remap 1", 0x00, 0x18, 17, {{0x15, 0x04}, {0x16, 0x00}, {0x17, 0x10}}},
    {"VRAM high, remap 3 by 128", 0x00, 0x19, 13, {{0x15, 0x8F}, {0x16, 0xF0}, {0x17, 0x3F}}},
    // Mode 1, low byte then high: whole words where the address steps on the high byte.
    {"VRAM pairs, odd, across the top", 0x01, 0x18, 41, {{0x15, 0x80}, {0x16, 0xF0}, {0x17, 0x7F}}},
    {"VRAM pairs by 32 from the top down", 0x11, 0x18, 20, {{0x15, 0x81}, {0x16, 0x00}, {0x17, 0x14}}},
    {"VRAM pairs from one byte, step by 128", 0x09, 0x18, 12, {{0x15, 0x83}, {0x16, 0x34}, {0x17, 0x12}}},
    {"VRAM pairs, step on low", 0x01, 0x18, 10, {{0x15, 0x00}, {0x16, 0x00}, {0x17, 0x20}}},
    {"VRAM pairs, remap 2", 0x01, 0x18, 18, {{0x15, 0x88}, {0x16, 0x40}, {0x17, 0x00}}},
  };
  for (const auto& c : cases) {
    snes_free(snes);  // each case from a console just reset, the reference's twin
    snes = snes_init();
    snes_reset(snes, true);
    for (int i = 0; i < 0x300; i++) snes->ram[0x1000 + i] = static_cast<uint8_t>(i * 7 + 3);
    Snes* ref = snes_init();
    snes_reset(ref, true);
    for (Snes* s : {snes, ref}) {
      for (auto [port, val] : c.setup) snes_write(s, 0x2100u + port, val);
    }
    std::copy(snes->ram, snes->ram + 0x20000, ref->ram);
    channel(0, c.control, c.bAdr, 0x7E1100, c.size);
    startDma(0x01);
    snes_cpuIdle(snes, false);
    int step = (c.control & 0x08) ? 0 : (c.control & 0x10) ? -1 : 1;
    // Mode 1 sends its units' bytes to two ports in turn, the other modes here to one.
    const int ports = (c.control & 7) == 1 ? 2 : 1;
    for (int i = 0; i < c.size; i++) snes_write(ref, 0x2100u + c.bAdr + i % ports, ref->ram[0x1100 + step * i]);
    const Ppu* a = snes->ppu;
    const Ppu* b = ref->ppu;
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(std::equal(a->oam, a->oam + 256, b->oam));
    EXPECT_TRUE(std::equal(a->highOam, a->highOam + 32, b->highOam));
    EXPECT_TRUE(std::equal(a->cgram, a->cgram + 256, b->cgram));
    EXPECT_TRUE(std::equal(a->vram, a->vram + 0x8000, b->vram));
    EXPECT_EQ(std::tie(a->oamAdr, a->oamInHigh, a->oamSecondWrite, a->oamBuffer),
              std::tie(b->oamAdr, b->oamInHigh, b->oamSecondWrite, b->oamBuffer));
    EXPECT_EQ(std::tie(a->cgramPointer, a->cgramSecondWrite, a->cgramBuffer),
              std::tie(b->cgramPointer, b->cgramSecondWrite, b->cgramBuffer));
    EXPECT_EQ(a->vramPointer, b->vramPointer);
    EXPECT_EQ(a->line.spritesStale, b->line.spritesStale);
    EXPECT_EQ(snes->openBus, ref->ram[0x1100 + step * (c.size - 1)]);
    EXPECT_EQ(ch(0).aAdr, static_cast<uint16_t>(0x1100 + step * c.size));
    snes_free(ref);
  }
}

TEST_F(DmaTest, SizeZeroMoves65536Bytes) {
  channel(0, 0x00, 0x40, 0x7E0000, 0);
  startDma(0x01);
  uint64_t before = snes->cycles;
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ch(0).size, 0);
  EXPECT_FALSE(ch(0).dmaActive);
  EXPECT_EQ(ch(0).aAdr, 0x0000);
  EXPECT_GT(snes->cycles - before, 65536u * 8);
}

TEST_F(DmaTest, WorkRamPortPairs) {
  // Work RAM to $2180: the source is read, nothing is written.
  for (int i = 0; i < 4; i++) snes->ram[0x10 + i] = static_cast<uint8_t>(1 + i);
  snes->ramAdr = 0x100;
  channel(0, 0x00, 0x80, 0x7E0010, 4);
  startDma(0x01);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(snes->ram[0x100], 0);
  EXPECT_EQ(snes->ramAdr, 0x100u);
  EXPECT_EQ(snes->openBus, 4);  // the last source byte crossed the bus
  // $2180 to work RAM: the open-bus value is written, the port does not move.
  channel(0, 0x80, 0x80, 0x000200, 3);
  startDma(0x01);
  snes->openBus = 0x6B;
  snes_cpuIdle(snes, false);
  EXPECT_EQ(snes->ram[0x200], 0x6B);
  EXPECT_EQ(snes->ram[0x202], 0x6B);
  EXPECT_EQ(snes->ramAdr, 0x100u);
}

// A DMA reads each byte where its address lies, also where a run of them passes the edge
// of work RAM or of the ROM's half of a bank: bytes from work RAM never reach the port,
// those from elsewhere do, and unmapped addresses give the open-bus value.
TEST_F(DmaTest, BytesAcrossTheEdgesOfWorkRamAndTheRom) {
  std::vector<uint8_t> img = patternImage(0x10000);
  putHeader(img, 0x7FC0, HeaderSpec{});
  bool ok = false;
  loadCaptured(snes, img, &ok);
  ASSERT_TRUE(ok);
  const uint8_t last = 0x5C, top = 0xE3;  // work RAM $1FFF and $7F:0001
  const struct {
    uint8_t control;
    uint32_t aAdr;
    uint16_t size;
    std::vector<uint8_t> port;  // what reaches $2180
    uint16_t endAdr;
    uint8_t openBus;
  } cases[] = {
    {0x00, 0x001FFE, 4, {last, last}, 0x2002, last},  // the mirror's end, then unmapped
    {0x00, 0x00FFFE, 4, {img[0x7FFE], img[0x7FFF]}, 0x0002, 0xD1},  // ROM, then work RAM
    {0x10, 0x808001, 4, {img[1], img[0], img[0], img[0]}, 0x7FFD, img[0]},
    {0x00, 0x7FFFFE, 4, {}, 0x0002, top},  // work RAM's last bank wraps within itself
    {0x08, 0x008000, 3, {img[0], img[0], img[0]}, 0x8000, img[0]},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 8; i++) snes->ram[0x8000 + i] = 0;
    snes->ram[0x1FFF] = last;
    snes->ram[0x0001] = 0xD1;
    snes->ram[0x10001] = top;
    snes->ramAdr = 0x8000;
    channel(0, c.control, 0x80, c.aAdr, c.size);
    startDma(0x01);
    snes_cpuIdle(snes, false);
    std::string where = "from " + std::to_string(c.aAdr);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(snes->ram[0x8000 + i], i < c.port.size() ? c.port[i] : 0) << where << " byte " << i;
    EXPECT_EQ(snes->ramAdr, 0x8000 + c.port.size()) << where;
    EXPECT_EQ(ch(0).aAdr, c.endAdr) << where;
    EXPECT_EQ(snes->openBus, c.openBus) << where;
  }
}

TEST_F(DmaTest, WorkRamPortToAndFromCartridgeRam) {
  std::vector<uint8_t> img(0x8000);
  HeaderSpec h;
  h.chips = 0x02;
  h.ramCode = 0x03;
  putHeader(img, 0x7FC0, h);
  bool ok = false;
  loadCaptured(snes, img, &ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < 4; i++) snes->ram[0x200 + i] = static_cast<uint8_t>(0x51 + i);
  snes->ramAdr = 0x200;
  channel(1, 0x80, 0x80, 0x700000, 4);
  startDma(0x02);
  snes_cpuIdle(snes, false);
  for (int i = 0; i < 4; i++) EXPECT_EQ(snes_rread(snes, 0x700000 + i), 0x51 + i);
  EXPECT_EQ(snes->ramAdr, 0x204u);
  snes->ramAdr = 0x300;
  channel(1, 0x00, 0x80, 0x700000, 4);
  startDma(0x02);
  snes_cpuIdle(snes, false);
  for (int i = 0; i < 4; i++) EXPECT_EQ(snes->ram[0x300 + i], 0x51 + i);
}

TEST_F(DmaTest, InvalidAAddressesSeeNoBusAccess) {
  // Reading the B bus through the A bus is impossible: $2140 gets the open-bus value.
  ports()[0] = 0;
  channel(0, 0x00, 0x40, 0x002141, 1);
  startDma(0x01);
  snes->openBus = 0x5E;
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ports()[0], 0x5E);
  // B to A into DMA registers: the writes are dropped, channel 1 keeps its size.
  channel(0, 0x80, 0x40, 0x004315, 2);
  startDma(0x01);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ch(1).size, 0xFFFF);
}

TEST_F(DmaTest, TheCycleAfterTheStartCanStillCancelIt) {
  channel(0, 0x00, 0x40, 0x7E0000, 4);
  snes_write(snes, 0x00420B, 0x01);
  snes_cpuWrite(snes, 0x00420B, 0x00);  // the next bus cycle
  snes_cpuIdle(snes, false);
  snes_cpuIdle(snes, false);
  EXPECT_EQ(ch(0).size, 4);
  snes_write(snes, 0x00420B, 0x01);
  snes_cpuIdle(snes, false);
  snes_cpuWrite(snes, 0x00420B, 0x00);  // the DMA runs at the start of this cycle
  EXPECT_EQ(ch(0).size, 0);
}

TEST_F(DmaTest, CostOfAGeneralDma) {
  const struct {
    uint8_t channels;
    uint16_t bytes;  // per channel
    uint64_t startMod8;
    int hPos;
    uint32_t readAdr;
    uint64_t cycles;  // of the CPU read that runs the DMA, its own cycles included
  } cases[] = {
    // alignment 8 + 8 + 8 per channel + 8 per byte, closing alignment, own access
    {0x01, 16, 0, 600, 0x000000, 8 + 8 + 8 + 128 + 8 + 8},
    // opening 6; 8 + 16 + 64 = 88; elapsed 94, closing to a multiple of 6: 2; access 6
    {0x05, 4, 2, 100, 0x002000, 6 + 88 + 2 + 6},
    // crosses the refresh: 40 more, then the same closing
    {0x01, 16, 0, 500, 0x000000, 8 + 8 + 8 + 128 + 40 + 8 + 8},
  };
  for (const auto& c : cases) {
    for (int n = 0; n < 8; n++) {
      if (c.channels & (1 << n)) channel(n, 0x00, 0x40, 0x7E0000, c.bytes);
    }
    startDma(c.channels);
    at(10, c.hPos);
    snes->cycles = 8000 + c.startMod8;
    EXPECT_EQ(cyclesOfRead(c.readAdr), c.cycles) << "channels " << int(c.channels);
    for (int n = 0; n < 8; n++) EXPECT_FALSE(ch(n).dmaActive);
  }
}

// A transfer from work RAM to the picture unit looks at nothing the clock changes between
// its events, one from the B bus into work RAM is made byte by byte: the same length from
// the same position crosses the picture line, the refresh, the HDMA request and the line's
// end, and must leave the clock alike. The HDMA channel between the bytes sets the colour
// address: the first 81 bytes come before it (the 81st is the one whose cycles reach 1104).
TEST_F(DmaTest, ClockAfterADmaIsTheSameWhateverItsBytesLookAt) {
  struct Clock {
    uint64_t cycles;
    int h, v;
    double debt;
    int joypad;
    bool operator==(const Clock&) const = default;
  };
  auto run = [&](uint8_t control, uint8_t bAdr) {
    snes_reset(snes, true);
    for (int i = 0; i < 200; i++) snes->ram[0x4000 + i] = static_cast<uint8_t>(i);
    snes->ram[0x2000] = 0x7F;  // an HDMA table: one long entry of colour address $80
    snes->ram[0x2001] = 0x80;
    channel(1, 0x00, 0x21, 0x7E2000, 0);
    snes_write(snes, 0x00420C, 0x02);
    ch(1).tableAdr = 0x2001;
    ch(1).repCount = 0x7F;
    ch(1).doTransfer = true;
    channel(0, control, bAdr, 0x7E4000, 200);
    startDma(0x01);
    at(10, 400);
    snes->cycles = 8000;
    snes->autoJoyTimer = 3000;
    snes_cpuIdle(snes, false);
    EXPECT_FALSE(ch(0).dmaActive);
    return Clock{snes->cycles, snes->hPos, snes->vPos, snes->apuCatchupCycles, snes->autoJoyTimer};
  };
  Clock fromB = run(0x80, 0x80);
  Clock toPicture = run(0x00, 0x22);
  EXPECT_EQ(toPicture.v, 11);
  EXPECT_TRUE(toPicture == fromB) << "cycles " << toPicture.cycles << " and " << fromB.cycles << ", position "
                                  << toPicture.v << "," << toPicture.h << " and " << fromB.v << "," << fromB.h;
  const uint16_t* cgram = snes->ppu->cgram;
  EXPECT_EQ(cgram[0], 0x0100);
  EXPECT_EQ(cgram[39], 0x4F4E);
  EXPECT_EQ(cgram[40], 0);  // byte 80 waits for its high byte, which goes elsewhere
  EXPECT_EQ(cgram[128], 0x5251);
  EXPECT_EQ(cgram[186], 0xC6C5);
}

// In vertical blank a transfer to the picture unit runs across its lines at once, up to the
// next event: each length from each position, with a timer IRQ on a line it crosses or the
// frame's end inside it, must leave the clock as the same transfer from the B bus into work
// RAM, which goes byte by byte, and VRAM as its bytes say (mode 1: low, high, low, ...).
TEST_F(DmaTest, DmaAcrossTheLinesOfVerticalBlankAsByteByByte) {
  struct Clock {
    uint64_t cycles;
    int h, v;
    uint32_t frames;
    double debt;
    int joypad;
    bool inIrq, irqCondition;
    bool operator==(const Clock&) const = default;
  };
  const struct {
    int v, h;
    unsigned bytes;  // 0: 65536
    uint8_t timer;   // $4200 bits 4-5
    uint16_t hTimer, vTimer;
  } cases[] = {
    {226, 300, 1, 0, 0, 0},        {226, 530, 7, 0, 0, 0},         {225, 100, 2048, 0, 0, 0},
    {230, 1350, 3001, 0, 0, 0},    {239, 900, 2048, 0, 0, 0},      {250, 20, 0x8000, 0, 0, 0},
    {226, 400, 6000, 0x20, 0, 233}, {226, 400, 6000, 0x10, 200, 0}, {228, 700, 5000, 0x30, 30, 231},
    {226, 400, 6000, 0x20, 0, 226}, {258, 100, 0, 0, 0, 0},
  };
  auto run = [&](const auto& c, uint8_t control, uint8_t bAdr) {
    snes_reset(snes, true);
    for (int i = 0; i < 0x10000; i++) snes->ram[0x10000 + i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    snes_write(snes, 0x002115, 0x80);
    snes_write(snes, 0x002116, 0x00);
    snes_write(snes, 0x002117, 0x00);
    snes_write(snes, 0x004207, c.hTimer & 0xFF);
    snes_write(snes, 0x004208, c.hTimer >> 8);
    snes_write(snes, 0x004209, c.vTimer & 0xFF);
    snes_write(snes, 0x00420A, c.vTimer >> 8);
    snes_write(snes, 0x004200, c.timer);
    channel(0, control, bAdr, control & 0x80 ? 0x7E0000 : 0x7F0000, static_cast<uint16_t>(c.bytes));
    startDma(0x01);
    at(c.v, c.h);
    snes->inVblank = true;
    snes->cycles = 8000;
    snes->autoJoyTimer = 3000;
    snes_cpuIdle(snes, false);
    EXPECT_FALSE(ch(0).dmaActive);
    return Clock{snes->cycles, snes->hPos,    snes->vPos,  snes->frames, snes->apuCatchupCycles, snes->autoJoyTimer,
                 snes->inIrq,  snes->irqCondition};
  };
  for (const auto& c : cases) {
    Clock fromB = run(c, 0x81, 0x39);
    Clock toVram = run(c, 0x01, 0x18);
    EXPECT_TRUE(toVram == fromB) << "from line " << c.v << "," << c.h << ", " << c.bytes << " bytes: cycles "
                                 << toVram.cycles << " and " << fromB.cycles << ", position " << toVram.v << ","
                                 << toVram.h << " and " << fromB.v << "," << fromB.h << ", IRQ " << toVram.inIrq
                                 << " and " << fromB.inIrq;
    unsigned n = c.bytes == 0 ? 0x10000 : c.bytes;
    for (unsigned i : {0u, n / 2 - n / 2 % 2, (n - 1) & ~1u}) {
      uint16_t low = snes->ram[0x10000 + (i & 0xFFFF)];
      uint16_t high = i + 1 < n ? snes->ram[0x10000 + ((i + 1) & 0xFFFF)] : 0;
      EXPECT_EQ(snes->ppu->vram[(i / 2) & 0x7FFF], low | high << 8) << c.bytes << " bytes, byte " << i;
    }
  }
}

// A register's write may look at the line it comes on: the mosaic register keeps it as the
// mosaic's start line. Bytes to it across the lines of vertical blank see each line.
TEST_F(DmaTest, RegisterBytesAcrossVerticalBlankSeeTheirLines) {
  channel(0, 0x00, 0x06, 0x7E4000, 2000);
  startDma(0x01);
  at(226, 100);
  snes->inVblank = true;
  snes_cpuIdle(snes, false);
  EXPECT_FALSE(ch(0).dmaActive);
  EXPECT_EQ(snes->vPos, 238);
  EXPECT_GT(snes->hPos, 100);  // the last byte came on this line, well inside it
  EXPECT_EQ(snes->ppu->mosaicStartLine, 238);
}

// The same for HDMA: eight channels of four bytes each, served from the line's HDMA
// position, run past the line's end, so that the mosaic register, written last, sees the
// next line.
TEST_F(DmaTest, ClockAfterAnHdmaLineIsTheSameWhateverItsBytesLookAt) {
  auto run = [&](uint8_t control, uint8_t bAdr, uint8_t lastBAdr) {
    snes_reset(snes, true);
    for (int i = 0; i < 0x100; i++) snes->ram[0x2000 + i] = static_cast<uint8_t>(i | 0x03);
    for (int n = 0; n < 8; n++) {
      channel(n, control, n == 7 ? lastBAdr : bAdr, 0x7E2000, 0);
      ch(n).tableAdr = static_cast<uint16_t>(0x2000 + 0x10 * n);
      ch(n).repCount = static_cast<uint8_t>(n < 4 ? 0x83 : 0x01);  // the last four load a new count
      ch(n).doTransfer = true;
    }
    snes_write(snes, 0x00420C, 0xFF);
    snes->dma->hdmaRunRequested = true;
    at(10, 1104);
    snes->cycles = 8002;
    snes->autoJoyTimer = 3000;
    snes_cpuIdle(snes, false);
    return std::make_tuple(snes->cycles, snes->vPos, snes->hPos, snes->apuCatchupCycles, snes->autoJoyTimer);
  };
  auto fromB = run(0x84, 0x80, 0x80);
  auto toPicture = run(0x04, 0x0D, 0x03);  // $2103-$2106
  EXPECT_EQ(std::get<1>(toPicture), 11);
  EXPECT_EQ(toPicture, fromB);
  EXPECT_EQ(int{snes->ppu->mosaicStartLine}, 11);
  EXPECT_EQ(ch(7).repCount, 0x77);
  EXPECT_EQ(ch(7).tableAdr, 0x2075);
}

// Runs one frame by CPU idle cycles and returns $2140 as HDMA left it on each line,
// clearing it after each line so that a line without a transfer reads 0.
std::vector<int> portPerLine(DmaTest* t, int lines, int port = 0) {
  Snes* snes = t->snes;
  std::vector<int> out(lines, -1);
  EXPECT_TRUE(t->idleUntil([&] { return snes->vPos == 0 && snes->hPos < 16; }));
  while (snes->vPos < lines) {
    uint16_t line = snes->vPos;
    snes_cpuIdle(snes, false);
    if (snes->vPos != line) {
      out[line] = t->ports()[port];
      t->ports()[port] = 0;
    }
  }
  return out;
}

TEST_F(DmaTest, HdmaLineCountsAndRepeat) {
  const uint8_t table[] = {0x05, 0x11, 0x83, 0x22, 0x33, 0x44, 0x01, 0x55, 0x00};
  for (size_t i = 0; i < sizeof(table); i++) snes->ram[0x2000 + i] = table[i];
  channel(0, 0x00, 0x40, 0x7E2000, 0);
  snes_write(snes, 0x00420C, 0x01);
  for (int frame = 0; frame < 2; frame++) {
    std::vector<int> got = portPerLine(this, 12);
    std::vector<int> want = {0x11, 0, 0, 0, 0, 0x22, 0x33, 0x44, 0x55, 0, 0, 0};
    EXPECT_EQ(got, want) << "frame " << frame;
    EXPECT_TRUE(ch(0).terminated);
    EXPECT_EQ(ch(0).tableAdr, 0x2009);
  }
}

TEST_F(DmaTest, HdmaRepeatFlagWithoutCountCovers128Lines) {
  const uint8_t table[] = {0x80, 0x66, 0x00};
  for (size_t i = 0; i < sizeof(table); i++) snes->ram[0x2000 + i] = table[i];
  channel(0, 0x00, 0x40, 0x7E2000, 0);
  snes_write(snes, 0x00420C, 0x01);
  std::vector<int> got = portPerLine(this, 130);
  EXPECT_EQ(got[0], 0x66);
  for (int line = 1; line < 130; line++) EXPECT_EQ(got[line], 0) << line;
  EXPECT_TRUE(ch(0).terminated);
}

TEST_F(DmaTest, IndirectHdmaAndTheLastChannelsShortEnd) {
  const uint8_t table[] = {0x02, 0x00, 0x30, 0x81, 0x10, 0x30, 0x00, 0x12, 0x34};
  for (size_t i = 0; i < sizeof(table); i++) snes->ram[0x2000 + i] = table[i];
  snes->ram[0x3000] = 0xAA;
  snes->ram[0x3010] = 0xBB;
  channel(0, 0x40, 0x40, 0x7E2000, 0, 0x7E);
  channel(1, 0x40, 0x41, 0x7E2000, 0, 0x7E);
  snes_write(snes, 0x00420C, 0x03);
  std::vector<int> got = portPerLine(this, 5);
  EXPECT_EQ(got, (std::vector<int>{0xAA, 0, 0xBB, 0, 0}));
  // Channel 1 is the last active one: its terminating entry reads only the high byte.
  EXPECT_TRUE(ch(0).terminated);
  EXPECT_TRUE(ch(1).terminated);
  EXPECT_EQ(ch(0).tableAdr, 0x2009);
  EXPECT_EQ(ch(0).size, 0x3412);
  EXPECT_EQ(ch(1).tableAdr, 0x2008);
  EXPECT_EQ(ch(1).size, 0x1200);
  EXPECT_EQ(ports()[1], 0xBB);
}

TEST_F(DmaTest, HdmaModeOneWritesTwoPortsPerLine) {
  const uint8_t table[] = {0x82, 0x01, 0x02, 0x03, 0x04, 0x00};
  for (size_t i = 0; i < sizeof(table); i++) snes->ram[0x2000 + i] = table[i];
  channel(0, 0x01, 0x40, 0x7E2000, 0);
  snes_write(snes, 0x00420C, 0x01);
  ASSERT_TRUE(idleUntil([&] { return snes->vPos == 1; }));
  EXPECT_EQ(ports()[0], 0x01);
  EXPECT_EQ(ports()[1], 0x02);
  ASSERT_TRUE(idleUntil([&] { return snes->vPos == 2; }));
  EXPECT_EQ(ports()[0], 0x03);
  EXPECT_EQ(ports()[1], 0x04);
}

TEST_F(DmaTest, CostOfHdmaInitAndLine) {
  const struct {
    bool init;
    bool indirect;
    uint8_t repCount;
    bool terminated;
    uint64_t cycles;  // of the CPU idle cycle (6) that serves the request
  } cases[] = {
    // line, continuing entry: 8 align + 8 + 8 byte + 8 step = 32, closing to 36, idle 6
    {false, false, 3, false, 42},
    {false, false, 1, false, 42},  // reload of a direct entry reads nothing more
    {false, true, 1, false, 60},   // reload of an indirect entry: two address reads
    {false, false, 3, true, 24},   // only the overhead when every channel has ended
    // init with one direct channel: 8 align + 8 + 8 = 24, closing to 30, idle 6
    {true, false, 0, false, 36},
    {true, true, 0, false, 48},  // two address reads: 40, closing to 42
  };
  for (const auto& c : cases) {
    snes_reset(snes, true);
    snes->ram[0x2000] = 0x02;
    snes->ram[0x2001] = 0x05;
    snes->ram[0x2002] = 0x06;
    snes->ram[0x2003] = 0x00;
    DmaChannel& c0 = ch(0);
    channel(0, c.indirect ? 0x40 : 0x00, 0x40, 0x7E2000, 0x3000, 0x7E);
    snes_write(snes, 0x00420C, 0x01);
    if (c.init) {
      snes->dma->hdmaInitRequested = true;
      at(0, 16);
    } else {
      c0.doTransfer = true;
      c0.terminated = c.terminated;
      c0.repCount = c.repCount;
      c0.tableAdr = 0x2001;
      snes->dma->hdmaRunRequested = true;
      at(10, 1104);
    }
    snes->cycles = 8000;
    uint64_t before = snes->cycles;
    snes_cpuIdle(snes, false);
    EXPECT_EQ(snes->cycles - before, c.cycles) << "init " << c.init << " indirect " << c.indirect << " rep "
                                               << int(c.repCount) << " terminated " << c.terminated;
  }
}

TEST_F(DmaTest, HdmaRunsBetweenTheBytesOfALongDma) {
  // Ten lines of one transfer, then a repeated entry whose first byte falls on line 10.
  const uint8_t table[] = {0x0A, 0x00, 0x85, 0x77, 0x77, 0x77, 0x77, 0x77, 0x00};
  for (size_t i = 0; i < sizeof(table); i++) snes->ram[0x2000 + i] = table[i];
  for (int i = 0; i < 200; i++) snes->ram[0x4000 + i] = static_cast<uint8_t>(i);
  channel(0, 0x00, 0x40, 0x7E2000, 50);
  channel(1, 0x00, 0x41, 0x7E4000, 200);
  snes_write(snes, 0x00420C, 0x01);
  ASSERT_TRUE(idleUntil([&] { return snes->vPos == 10 && snes->hPos >= 1000; }));
  ports()[0] = 0;
  startDma(0x03);
  snes_cpuIdle(snes, false);
  // Channel 0 began its DMA, lost it to its HDMA at position 1104, and HDMA wrote its byte.
  EXPECT_FALSE(ch(0).dmaActive);
  EXPECT_GT(ch(0).size, 0);
  EXPECT_LT(ch(0).size, 50);
  EXPECT_EQ(ports()[0], 0x77);
  EXPECT_EQ(ch(1).size, 0);
  EXPECT_EQ(ports()[1], 199);
  EXPECT_FALSE(snes->dma->hdmaRunRequested);
}

}  // namespace

namespace {

template <typename T>
std::vector<uint8_t> saveBlock(void (*fn)(T*, StateHandler*), T* component) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  fn(component, sh);
  std::vector<uint8_t> out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

TEST_F(DmaTest, StateBlocksOfDmaAndJoypadPorts) {
  snes->dma->dmaState = 2;
  snes->dma->hdmaRunRequested = true;
  DmaChannel& c2 = ch(2);
  c2.unusedBit = false;  // bool 6 of the channel
  c2.mode = 5;
  c2.aAdr = 0x1234;
  c2.tableAdr = 0xBEEF;
  std::vector<uint8_t> img = saveBlock(dma_handleState, snes->dma);
  ASSERT_EQ(img.size(), 171u);
  EXPECT_EQ(img[0], 0);
  EXPECT_EQ(img[1], 1);
  EXPECT_EQ(img[2], 2);
  const int base = 3 + 21 * 2;
  EXPECT_EQ(img[base + 6], 0);
  EXPECT_EQ(img[base + 9], 0xFF);   // bAdr after reset
  EXPECT_EQ(img[base + 14], 5);     // mode
  EXPECT_EQ(img[base + 15], 0x34);  // aAdr
  EXPECT_EQ(img[base + 16], 0x12);
  EXPECT_EQ(img[base + 19], 0xEF);  // tableAdr
  EXPECT_EQ(img[base + 20], 0xBE);
  // Loading it into a fresh controller gives the same bytes back.
  Dma* other = dma_init(snes);
  dma_reset(other);
  StateHandler* sh = sh_init(false, img.data(), static_cast<int>(img.size()));
  dma_handleState(other, sh);
  sh_free(sh);
  EXPECT_EQ(saveBlock(dma_handleState, other), img);
  // A foreign image with a transfer mode beyond the tables loads as that mode's low bits.
  img[base + 14] = 0xFD;
  sh = sh_init(false, img.data(), static_cast<int>(img.size()));
  dma_handleState(other, sh);
  sh_free(sh);
  EXPECT_EQ(other->channel[2].mode, 5);
  dma_free(other);

  snes->input2->currentState = 0x0A05;
  input_latch(snes->input2, true);
  EXPECT_EQ(saveBlock(input_handleState, snes->input2), (std::vector<uint8_t>{1, 1, 0x05, 0x0A, 0x05, 0x0A}));
}

// A line's HDMA waits in channel 0 (its byte $5A for $2140) without the frame-start set-up,
// with the channel's HDMA left as `enable`. The audio debt is where quiet cycles count it
// at once, as on a running console.
void armHdmaLine(DmaTest* t, bool enable) {
  Snes* snes = t->snes;
  snes_reset(snes, true);
  snes->apuCatchupCycles = 100;
  snes_runCycles(snes, 2);
  snes->ram[0x2001] = 0x5A;
  t->channel(0, 0x00, 0x40, 0x7E2000, 0);
  DmaChannel& c0 = t->ch(0);
  c0.doTransfer = true;
  c0.repCount = 3;
  c0.tableAdr = 0x2001;
  snes_write(snes, 0x00420C, enable ? 0x01 : 0x00);
}

// The console as far as HDMA and the clock leave it.
std::tuple<uint64_t, int, int, double, int, int, int, std::vector<uint8_t>> hdmaOutcome(DmaTest* t) {
  Snes* snes = t->snes;
  snes_settle(snes);
  return {snes->cycles,   snes->vPos,          snes->hPos, snes->apuCatchupCycles, snes->autoJoyTimer,
          snes->openBus, t->ports()[0], saveBlock(dma_handleState, snes->dma)};
}

// The write to $420C that enables HDMA in the bus cycle reaching the HDMA request gets that
// line's HDMA; one that ends at the request or starts past it does not change whose line
// it is. With the timer IRQ on, the bus cycle takes the handlers' other quiet path.
TEST_F(DmaTest, EnablingHdmaInTheCycleThatReachesTheRequest) {
  for (bool timer : {false, true}) {
    for (int h : {1090, 1098, 1100, 1102, 1104, 1106}) {
      armHdmaLine(this, false);
      if (timer) {
        snes_write(snes, 0x004207, 20);  // H = 80, long past
        snes_write(snes, 0x004208, 0);
        snes_write(snes, 0x004200, 0x10);
      }
      at(10, h - 16);
      for (int i = 0; i < 2; i++) snes_cpuRead(snes, 0x7E0000);  // from a budget, to h
      snes_cpuWrite(snes, 0x00420C, 0x01);
      for (int i = 0; i < 8; i++) snes_cpuIdle(snes, false);
      snes_settle(snes);
      bool thisLine = h <= 1104;
      EXPECT_EQ(ports()[0], thisLine ? 0x5A : 0) << "timer " << timer << " at " << h;
      EXPECT_EQ(ch(0).repCount, thisLine ? 2 : 3) << "timer " << timer << " at " << h;
      EXPECT_FALSE(snes->dma->hdmaRunRequested);
    }
  }
}

// With no HDMA enabled, CPU cycles that pass the HDMA request without stopping there leave
// the console as the clock's own steps do, which set the request and leave it to the next
// bus cycle: here the write that enables HDMA, which is then seen on the next line.
TEST_F(DmaTest, CyclesPastTheRequestWithoutHdmaAsTheClocksSteps) {
  for (int start : {500, 1000, 1096, 1102}) {
    auto run = [&](bool clockSteps) {
      armHdmaLine(this, false);
      at(10, start);
      snes->cycles = 8000;
      snes->autoJoyTimer = 500;
      for (int i = 0; i < 6; i++) {
        uint32_t adr = 0x7E0100 + i;
        if (clockSteps) {
          snes_runCycles(snes, 8);
          snes_write(snes, adr, static_cast<uint8_t>(i + 1));
        } else {
          snes_cpuWrite(snes, adr, static_cast<uint8_t>(i + 1));
        }
        if (clockSteps) {
          snes_runCycles(snes, 6);
        } else {
          snes_cpuIdle(snes, false);
        }
      }
      snes_cpuWrite(snes, 0x00420C, 0x01);
      auto atWrite = hdmaOutcome(this);
      uint16_t line = snes->vPos;
      while (snes->vPos == line || snes->hPos < 1120) snes_cpuIdle(snes, false);
      return std::make_pair(atWrite, hdmaOutcome(this));
    };
    auto quiet = run(false);
    auto steps = run(true);
    EXPECT_EQ(quiet, steps) << "from " << start;
    EXPECT_EQ(std::get<6>(quiet.first), 0) << "from " << start;
    EXPECT_EQ(std::get<6>(quiet.second), 0x5A) << "from " << start;
    EXPECT_EQ(std::get<1>(quiet.second), 11) << "from " << start;
  }
}

// HDMA enabled by a loaded image, not by a write, still stops quiet cycles at the request.
TEST_F(DmaTest, HdmaEnabledByALoadedImageRunsOnItsLine) {
  armHdmaLine(this, true);
  std::vector<uint8_t> img = saveBlock(dma_handleState, snes->dma);
  snes_write(snes, 0x00420C, 0x00);
  StateHandler* sh = sh_init(false, img.data(), static_cast<int>(img.size()));
  dma_handleState(snes->dma, sh);
  sh_free(sh);
  at(10, 1000);
  for (int i = 0; i < 20; i++) snes_cpuRead(snes, 0x7E0000);
  snes_settle(snes);
  EXPECT_EQ(ports()[0], 0x5A);
  EXPECT_EQ(ch(0).repCount, 2);
}

}  // namespace
