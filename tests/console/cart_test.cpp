// Cartridge maps, battery RAM and the cartridge's state functions.
#include <cstring>

#include "cart.h"
#include "console_fixture.h"
#include "snes_bus.h"

namespace {

// Says which array an expected byte comes from. With Open neither array is indexed: the read must
// give back the value left on the bus.
enum Kind { Rom, Ram, Open };

struct MapCase {
  int type;
  uint32_t romSize;
  uint32_t ramSize;
  uint8_t bank;
  uint16_t adr;
  Kind kind;
  uint32_t index;  // into the ROM or the RAM
};

struct CartTest : ConsoleTest {
  Cart* cart() { return snes->cart; }
  // The fill loop runs to the cart's own ramSize, not the argument, because cart_load can cut an
  // oversized request. With no RAM the pointer is null and the loop does not run.
  void load(int type, uint32_t romSize, uint32_t ramSize) {
    std::vector<uint8_t> rom = patternImage(romSize);
    cart_load(cart(), type, rom.data(), romSize, ramSize);
    for (uint32_t i = 0; i < cart()->ramSize; i++) cart()->ram[i] = static_cast<uint8_t>(0x80 ^ patternByte(i * 7 + 1));
  }
};

TEST_F(CartTest, ReadMaps) {
  // The sizes are powers of two, so masking with size - 1 gives the mirrored offset. LoROM bank
  // 6F, address 1234: 0x6F * 0x8000 + 0x1234 = 0x379234, which masked to 2 MB is 0x179234.
  const uint32_t M2 = 0x200000, M4 = 0x400000, M8 = 0x800000;
  // The RAM rows pin down the bank arithmetic. LoROM takes 0x8000 bytes per bank from 0x70, so
  // FF:7FFF is 0xF * 0x8000 + 0x7FFF = 0x7FFFF. HiROM takes 0x2000 per bank, so 03:6001 is 3 *
  // 0x2000 + 1 = 0x6001. Smaller RAM wraps round.
  const MapCase cases[] = {
    {cartLoRom, M2, 0x800, 0x00, 0x8000, Rom, 0},
    {cartLoRom, M2, 0x800, 0x80, 0x8000, Rom, 0},
    {cartLoRom, M2, 0x800, 0x00, 0xFFFF, Rom, 0x7FFF},
    {cartLoRom, M2, 0x800, 0x01, 0x8000, Rom, 0x8000},
    {cartLoRom, M2, 0x800, 0x3F, 0xFFFF, Rom, 0x1FFFFF},
    {cartLoRom, M2, 0x800, 0xBF, 0xFFFF, Rom, 0x1FFFFF},
    {cartLoRom, M2, 0x800, 0x40, 0x0000, Rom, 0},
    {cartLoRom, M2, 0x800, 0x40, 0x8000, Rom, 0},
    {cartLoRom, M2, 0x800, 0x6F, 0x1234, Rom, (0x6F * 0x8000 + 0x1234) & (M2 - 1)},
    {cartLoRom, M2, 0x800, 0xEF, 0x9234, Rom, (0x6F * 0x8000 + 0x1234) & (M2 - 1)},
    {cartLoRom, M2, 0x800, 0x70, 0x0000, Ram, 0},
    {cartLoRom, M2, 0x800, 0x70, 0x0800, Ram, 0},
    {cartLoRom, M2, 0x800, 0x7D, 0x7800, Ram, 0},
    {cartLoRom, M2, 0x800, 0xF0, 0x0000, Ram, 0},
    {cartLoRom, M2, 0x800, 0xFF, 0x0000, Ram, 0},
    {cartLoRom, M2, 0x800, 0xF0, 0x0001, Ram, 1},
    {cartLoRom, M2, 0x800, 0x70, 0x8000, Rom, 0x70 * 0x8000 & (M2 - 1)},
    {cartLoRom, M2, 0x80000, 0xFF, 0x7FFF, Ram, 0x7FFFF},
    {cartLoRom, M2, 0x80000, 0x71, 0x0000, Ram, 0x8000},
    {cartLoRom, M2, 0x800, 0x00, 0x6000, Open, 0},
    {cartLoRom, M2, 0x800, 0x80, 0x7FFF, Open, 0},
    {cartLoRom, M2, 0, 0x70, 0x1234, Rom, (0x70 * 0x8000 + 0x1234) & (M2 - 1)},
    {cartLoRom, 0x8000, 0, 0x05, 0x9234, Rom, 0x1234},
    {cartHiRom, M4, 0x2000, 0x00, 0x8000, Rom, 0x8000},
    {cartHiRom, M4, 0x2000, 0xC0, 0x0000, Rom, 0},
    {cartHiRom, M4, 0x2000, 0x40, 0x0000, Rom, 0},
    {cartHiRom, M4, 0x2000, 0x3F, 0xFFFF, Rom, 0x3FFFFF},
    {cartHiRom, M4, 0x2000, 0xFF, 0xFFFF, Rom, 0x3FFFFF},
    {cartHiRom, M4, 0x2000, 0x80, 0x8000, Rom, 0x8000},
    {cartHiRom, M4, 0x2000, 0x00, 0x6000, Ram, 0},
    {cartHiRom, M4, 0x2000, 0x20, 0x6000, Ram, 0},
    {cartHiRom, M4, 0x2000, 0xA0, 0x7FFF, Ram, 0x1FFF},
    {cartHiRom, M4, 0x8000, 0x03, 0x6001, Ram, 0x6001},
    {cartHiRom, M4, 0x2000, 0x00, 0x5FFF, Open, 0},
    {cartHiRom, M4, 0x2000, 0x80, 0x0000, Open, 0},
    {cartHiRom, M4, 0, 0x00, 0x6000, Open, 0},
    {cartHiRom, 0x10000, 0, 0xC5, 0x1234, Rom, 0x1234},
    {cartExHiRom, M8, 0, 0xC0, 0x0000, Rom, 0},
    {cartExHiRom, M8, 0, 0x40, 0x0000, Rom, 0x400000},
    {cartExHiRom, M8, 0, 0x00, 0x8000, Rom, 0x408000},
    {cartExHiRom, M8, 0, 0x80, 0x8000, Rom, 0x8000},
    {cartExHiRom, M8, 0, 0x7D, 0xFFFF, Rom, 0x7DFFFF},
    {cartExHiRom, M8, 0, 0xFF, 0xFFFF, Rom, 0x3FFFFF},
    {cartExHiRom, M8, 0x2000, 0x80, 0x6000, Ram, 0},
    {cartExHiRom, M8, 0, 0x00, 0x6000, Open, 0},
    {cartNone, 0x8000, 0, 0x00, 0x8000, Open, 0},
  };
  for (const MapCase& c : cases) {
    load(c.type, c.romSize, c.ramSize);
    // Set after the load and before the read, so that an unmapped address has a known byte to
    // return.
    snes->openBus = 0xA7;
    uint8_t want = c.kind == Rom ? cart()->rom[c.index] : c.kind == Ram ? cart()->ram[c.index] : 0xA7;
    EXPECT_EQ(cart_read(cart(), c.bank, c.adr), want)
        << cart_typeName(c.type) << " " << std::hex << int(c.bank) << ":" << c.adr << " ram " << c.ramSize;
  }
}

// CPU reads of work RAM and the ROM find their byte and their length by the region of the
// address's page, within a budget of cycles made ahead; every other address is decoded. At
// both ends of every page of each map, with and without fast ROM, a read made from a budget
// gives the byte that the decode finds, leaves it on the bus and lasts as long as the
// address's access time. Pages of an image smaller than a page are decoded, as its mirrors
// do not run on through the page.
TEST_F(CartTest, ReadsByRegionAgreeWithTheDecodeAtEveryPageEdge) {
  // The 0x8000 LoROM image repeats from bank to bank yet fills whole pages, the 0x1000 HiROM image
  // is smaller than a page, and cartNone has no ROM at all.
  const struct {
    int type;
    uint32_t romSize;
  } maps[] = {{cartLoRom, 0x200000}, {cartLoRom, 0x8000}, {cartHiRom, 0x400000},
              {cartHiRom, 0x1000},   {cartExHiRom, 0x800000}, {cartNone, 0}};
  for (const auto& m : maps) {
    load(m.type, m.romSize, 0x2000);
    for (uint32_t i = 0; i < sizeof(snes->ram); i++) snes->ram[i] = patternByte(i * 3 + 1);
    for (bool fast : {false, true}) {
      for (uint32_t page = 0; page < snesRegionPages; page++) {
        // The first and last byte of a page: a base pointer that is off, or a page that straddles
        // two areas, shows at one end or the other.
        for (uint32_t offset : {0u, (1u << snesRegionShift) - 1}) {
          uint32_t adr = (page << snesRegionShift) | offset;
          bool rom = false;
          const uint8_t* decoded = snes_quietByte(snes, adr, &rom);
          bool byRegion = snes->regions.base[page] != nullptr;
          // A page has a base exactly when the decode finds a byte there, unless that byte belongs
          // to a ROM smaller than 0x2000. This holds at both ends, so a page cannot be half
          // mapped.
          ASSERT_EQ(byRegion, decoded != nullptr && (!rom || m.romSize >= 0x2000))
              << cart_typeName(m.type) << " " << std::hex << adr;
          if (decoded == nullptr) continue;
          uint8_t bank = static_cast<uint8_t>(adr >> 16);
          bool romArea = (bank & 0x40) || (adr & 0x8000);
          // Banks with bit 6 set and the upper halves of the others take 8 cycles, or 6 from bank
          // 0x80 up with fast ROM: 80:8000 takes 6 when fast, 00:8000 stays at 8. The remaining
          // addresses take their time from the table, by their 256-byte page.
          unsigned want = romArea ? (fast && bank >= 0x80 ? 6 : 8) : snes_lowAccessTime[(adr >> 8) & 0x7F];
          snes->fastMem = fast;
          // Both reads start from the same mid-line position each time, where no refresh adds to
          // the cycles counted below.
          at(100, 600);
          uint64_t before = snes->cycles;
          snes_cpuRead(snes, 0x7E0000);  // takes a budget
          uint8_t val = snes_cpuRead(snes, adr);
          // Cycles taken from the budget have to be settled before snes->cycles and the records
          // are compared.
          snes_settle(snes);
          char where[48];
          std::snprintf(where, sizeof(where), "%s %06x%s", cart_typeName(m.type), adr, fast ? " fast" : "");
          EXPECT_EQ(val, *decoded) << where;
          EXPECT_EQ(snes->openBus, val) << where;
          // The 8 is the work RAM read that took the budget; a fast ROM read after it makes 14 in
          // all.
          EXPECT_EQ(snes->cycles - before, 8 + want) << where;
        }
      }
    }
  }
}

TEST_F(CartTest, WritesLandOnlyInTheRamWindow) {
  load(cartLoRom, 0x200000, 0x800);
  cart_write(cart(), 0x70, 0x0000, 0x5A);
  // Each of these is a multiple of 0x800 into the window, so all fall on RAM byte 0: 7D:7800 is
  // 0xD * 0x8000 + 0x7800 = 0x6F800.
  for (auto [bank, adr] : {std::pair<uint8_t, uint16_t>{0x70, 0x0800}, {0x7D, 0x7800}, {0xF0, 0x0000}, {0xFF, 0x0000}}) {
    EXPECT_EQ(cart_read(cart(), bank, adr), 0x5A);
  }
  cart_write(cart(), 0xF0, 0x0001, 0x66);
  EXPECT_EQ(cart_read(cart(), 0x70, 0x0001), 0x66);
  // Full copies of both arrays, so that a stray write shows wherever it lands, not just at the
  // address written.
  std::vector<uint8_t> rom(cart()->rom, cart()->rom + cart()->romSize);
  std::vector<uint8_t> ram(cart()->ram, cart()->ram + cart()->ramSize);
  // Bank 7E is outside the cartridge's RAM window although FE and FF, tested above through FF,
  // mirror into it: the console has its work RAM at 7E.
  for (auto [bank, adr] : {std::pair<uint8_t, uint16_t>{0x00, 0x8000}, {0x70, 0x8000}, {0x7E, 0x0000}, {0x00, 0x6000},
                           {0x6F, 0x0000}, {0x40, 0x0000}}) {
    cart_write(cart(), bank, adr, 0xEE);
  }
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), cart()->rom));
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), cart()->ram));

  load(cartHiRom, 0x400000, 0x2000);
  cart_write(cart(), 0x20, 0x6000, 0x77);
  EXPECT_EQ(cart_read(cart(), 0x00, 0x6000), 0x77);
  // Were bit 6 ignored, bank 0x3E * 0x2000 would wrap to RAM byte 0 and overwrite the 0x77 checked
  // below.
  cart_write(cart(), 0x7E, 0x6000, 0x11);  // bank with bit 6 set: ROM space
  cart_write(cart(), 0x00, 0x5FFF, 0x11);
  EXPECT_EQ(cart_read(cart(), 0x00, 0x6000), 0x77);

  load(cartLoRom, 0x8000, 0);
  uint8_t before = cart_read(cart(), 0x70, 0x1234);
  // Without RAM this address reads ROM. Writing the complement guarantees a value that differs
  // from the byte there, so a write that got through would show.
  cart_write(cart(), 0x70, 0x1234, static_cast<uint8_t>(~before));
  EXPECT_EQ(cart_read(cart(), 0x70, 0x1234), before);
}

TEST_F(CartTest, ReloadReplacesRomAndRam) {
  load(cartLoRom, 0x8000, 0x2000);
  // The second load asks for no RAM, so the first cartridge's RAM must be gone, pointer and size
  // both.
  load(cartHiRom, 0x10000, 0);
  EXPECT_EQ(cart()->ram, nullptr);
  EXPECT_EQ(cart()->ramSize, 0u);
  EXPECT_EQ(cart()->romSize, 0x10000u);
  // A RAM size no window reaches is cut to what the windows reach.
  load(cartLoRom, 0x8000, 0x100000);
  EXPECT_EQ(cart()->ramSize, cartMaxRamSize);
}

TEST_F(CartTest, BatteryRamRoundTrip) {
  // A null buffer asks for the size alone, which is 0 before a cartridge is loaded. Loading zero
  // bytes then counts as a match, while 16 bytes do not.
  EXPECT_EQ(snes_saveBattery(snes, nullptr), 0);
  EXPECT_TRUE(snes_loadBattery(snes, nullptr, 0));
  EXPECT_FALSE(snes_loadBattery(snes, nullptr, 16));
  load(cartLoRom, 0x8000, 0x800);
  EXPECT_EQ(snes_saveBattery(snes, nullptr), 0x800);
  std::vector<uint8_t> saved(0x800);
  EXPECT_EQ(snes_saveBattery(snes, saved.data()), 0x800);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), cart()->ram));
  std::vector<uint8_t> other(0x800, 0x3C);
  // One byte short, a negative size and missing data are each refused, and the comparison after
  // them checks that a refusal leaves the RAM untouched.
  EXPECT_FALSE(snes_loadBattery(snes, other.data(), 0x7FF));
  EXPECT_FALSE(snes_loadBattery(snes, other.data(), -1));
  EXPECT_FALSE(snes_loadBattery(snes, nullptr, 0x800));
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), cart()->ram));
  EXPECT_TRUE(snes_loadBattery(snes, other.data(), 0x800));
  EXPECT_EQ(cart_read(cart(), 0x70, 0x0123), 0x3C);
  // Resets keep it.
  snes_reset(snes, true);
  EXPECT_EQ(cart_read(cart(), 0x70, 0x0123), 0x3C);
}

std::vector<uint8_t> saveCart(Cart* cart, bool identity) {
  StateHandler* sh = sh_init(true, nullptr, 0);
  if (identity) {
    EXPECT_TRUE(cart_handleTypeState(cart, sh));
  } else {
    cart_handleState(cart, sh);
  }
  // The bytes are copied out before sh_free releases the handler that holds them.
  std::vector<uint8_t> out(sh->data, sh->data + sh->offset);
  sh_free(sh);
  return out;
}

TEST_F(CartTest, IdentityAndRamState) {
  load(cartHiRom, 0x10000, 0x2000);
  std::vector<uint8_t> id = saveCart(cart(), true);
  // One byte of type, then the ROM and RAM sizes as four bytes each, lowest first: 00 00 01 00 is
  // 0x10000 and 00 20 00 00 is 0x2000.
  EXPECT_EQ(id, (std::vector<uint8_t>{2, 0x00, 0x00, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00}));
  std::vector<uint8_t> ram = saveCart(cart(), false);
  // Asserted, since the comparison below runs for the image's length and would read past the
  // cart's RAM if the image were longer.
  ASSERT_EQ(ram.size(), 0x2000u);
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), cart()->ram));

  auto loadId = [&](const std::vector<uint8_t>& img) {
    StateHandler* sh = sh_init(false, img.data(), static_cast<int>(img.size()));
    bool ok = cart_handleTypeState(cart(), sh);
    // All nine bytes are consumed even on a mismatch, so the read position does not depend on the
    // result.
    EXPECT_EQ(sh->offset, 9);
    sh_free(sh);
    return ok;
  };
  EXPECT_TRUE(loadId(id));
  // One byte from each field: the type becomes 3, the ROM size 0 and the RAM size 0x2100. Each
  // must be refused without being stored in the cart.
  for (int byte : {0, 3, 6}) {
    std::vector<uint8_t> changed = id;
    changed[byte] ^= 1;
    EXPECT_FALSE(loadId(changed)) << byte;
    EXPECT_EQ(cart()->type, cartHiRom);
    EXPECT_EQ(cart()->romSize, 0x10000u);
    EXPECT_EQ(cart()->ramSize, 0x2000u);
  }
  std::vector<uint8_t> fresh(0x2000, 0x42);
  StateHandler* sh = sh_init(false, fresh.data(), 0x2000);
  cart_handleState(cart(), sh);
  sh_free(sh);
  // The last byte is checked, so a load that stopped early would show.
  EXPECT_EQ(cart()->ram[0x1FFF], 0x42);

  load(cartLoRom, 0x8000, 0);
  EXPECT_TRUE(saveCart(cart(), false).empty());
}

}  // namespace
