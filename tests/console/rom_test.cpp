// Header detection and loading of crafted images, and the public test ROMs.
#include <dirent.h>
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cart.h"
#include "console_fixture.h"
#include "cpu.h"
#include "rom_header.h"
#include "test_files.h"

namespace {

using Loader = ConsoleTest;

// One row of the CraftedImages table. The fields up to spec tell build() what image to make, and
// the rest are what the console must hold and print after loading it.
struct LoadCase {
  const char* what;
  size_t size;        // of the bare image
  bool copier;        // a 512-byte copier header in front
  uint32_t location;  // of the header in the bare image, 0 for none
  // Used only when location is not 0, since build() writes no header otherwise.
  HeaderSpec spec;
  int type;
  // Size after padding, so it can exceed the image: 0xA000 bytes load as 0x10000, and 0x410000 as
  // 0x800000.
  uint32_t romSize;
  uint32_t ramSize;
  bool pal;
  const char* lastLine;
};

// Fills the header fields the tests vary. Everything else keeps the HeaderSpec defaults, among
// them the checksum flag that one test turns off by hand.
HeaderSpec spec(uint8_t map, uint8_t chips = 0, uint8_t ramCode = 0, uint8_t region = 1, uint8_t romCode = 8) {
  HeaderSpec h;
  h.map = map;
  h.chips = chips;
  h.ramCode = ramCode;
  h.region = region;
  h.romCode = romCode;
  return h;
}

std::vector<uint8_t> build(const LoadCase& c) {
  std::vector<uint8_t> img(c.size);
  // The header goes in before the copier bytes, so location counts from the bare image. With a
  // copier header, 0x7FC0 ends up at file offset 0x81C0.
  if (c.location != 0) putHeader(img, c.location, c.spec);
  // The filler is not zero, so a loader that kept these 512 bytes would fail the comparison with
  // the mostly zero image.
  if (c.copier) img.insert(img.begin(), 512, 0xCC);
  return img;
}

TEST_F(Loader, CraftedImages) {
  // The bank count is romSize over the bank size: 0x10000 gives two 32K banks, 0x800000 gives 128
  // 64K banks. RAM is 0x400 shifted left by the RAM code, so code 3 gives 0x2000, while code 11
  // would give 0x200000 and is cut to 0x80000. With chips at 0 the RAM code is ignored.
  const LoadCase cases[] = {
    {"zeros", 0x8000, false, 0, {}, cartLoRom, 0x8000, 0, false, "32K banks: 1, ramsize: 0"},
    {"lorom", 0x10000, false, 0x7FC0, spec(0x20), cartLoRom, 0x10000, 0, false, "32K banks: 2, ramsize: 0"},
    {"lorom copier", 0x8000, true, 0x7FC0, spec(0x20), cartLoRom, 0x8000, 0, false, "32K banks: 1, ramsize: 0"},
    {"hirom", 0x10000, false, 0xFFC0, spec(0x21), cartHiRom, 0x10000, 0, false, "64K banks: 1, ramsize: 0"},
    {"hirom copier", 0x20000, true, 0xFFC0, spec(0x31), cartHiRom, 0x20000, 0, false, "64K banks: 2, ramsize: 0"},
    {"exhirom", 0x410000, false, 0x40FFC0, spec(0x25), cartExHiRom, 0x800000, 0, false,
     "64K banks: 128, ramsize: 0"},
    {"exhirom copier", 0x410000, true, 0x40FFC0, spec(0x35), cartExHiRom, 0x800000, 0, false,
     "64K banks: 128, ramsize: 0"},
    {"region 2", 0x8000, false, 0x7FC0, spec(0x20, 0, 0, 2), cartLoRom, 0x8000, 0, true, "32K banks: 1, ramsize: 0"},
    {"region 17", 0x8000, false, 0x7FC0, spec(0x20, 0, 0, 17), cartLoRom, 0x8000, 0, true, "32K banks: 1, ramsize: 0"},
    {"region 13", 0x8000, false, 0x7FC0, spec(0x20, 0, 0, 13), cartLoRom, 0x8000, 0, false, "32K banks: 1, ramsize: 0"},
    {"ram 1K", 0x8000, false, 0x7FC0, spec(0x20, 2, 0), cartLoRom, 0x8000, 0x400, false, "32K banks: 1, ramsize: 1024"},
    {"ram 8K", 0x8000, false, 0x7FC0, spec(0x20, 2, 3), cartLoRom, 0x8000, 0x2000, false, "32K banks: 1, ramsize: 8192"},
    {"chips 0 means no ram", 0x8000, false, 0x7FC0, spec(0x20, 0, 3), cartLoRom, 0x8000, 0, false,
     "32K banks: 1, ramsize: 0"},
    // Size codes past what any window reaches (or what 32 bits hold) are cut to 512 KiB.
    {"ram code 11", 0x8000, false, 0x7FC0, spec(0x20, 2, 11), cartLoRom, 0x8000, 0x80000, false,
     "32K banks: 1, ramsize: 524288"},
    {"ram code 21", 0x10000, false, 0xFFC0, spec(0x21, 2, 21, 1, 21), cartHiRom, 0x10000, 0x80000, false,
     "64K banks: 1, ramsize: 524288"},
    {"ram code 255", 0x8000, false, 0x7FC0, spec(0x20, 2, 255, 1, 255), cartLoRom, 0x8000, 0x80000, false,
     "32K banks: 1, ramsize: 524288"},
    {"40 KiB", 0xA000, false, 0x7FC0, spec(0x20), cartLoRom, 0x10000, 0, false, "32K banks: 2, ramsize: 0"},
    {"3 MiB hirom", 0x300000, false, 0xFFC0, spec(0x21), cartHiRom, 0x400000, 0, false, "64K banks: 64, ramsize: 0"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share the fixture's console, so each one starts from a reset.
    snes_reset(snes, true);
    std::vector<uint8_t> img = build(c);
    bool ok = false;
    std::string out = loadCaptured(snes, img, &ok);
    // The checks below read through cart->rom, so a failed load has to end the test here.
    ASSERT_TRUE(ok);
    EXPECT_EQ(snes->cart->type, c.type);
    EXPECT_EQ(snes->cart->romSize, c.romSize);
    EXPECT_EQ(snes->cart->ramSize, c.ramSize);
    // The RAM pointer must be null exactly when the cartridge has no RAM.
    EXPECT_EQ(snes->cart->ram != nullptr, c.ramSize != 0);
    EXPECT_EQ(snes->palTiming, c.pal);
    std::string first = std::string("Loaded ") + cart_typeName(c.type) + " rom (" + (c.pal ? "PAL" : "NTSC") + ")\n";
    // Without a header the title bytes are zero, and the loader prints each of them as a dot.
    std::string name = c.location != 0 ? "\"VELTRANE TEST        \"\n" : "\".....................\"\n";
    EXPECT_EQ(out, first + name + c.lastLine + "\n");
    // The image starts the ROM, copier header dropped.
    size_t bare = c.copier ? 512 : 0;
    // Compares only the image's own length. What fills the padding after it is checked in
    // MirroringPadsToAPowerOfTwo.
    EXPECT_TRUE(std::equal(img.begin() + bare, img.end(), snes->cart->rom));
  }
}

// 0x7FFF is one byte short of 32 KiB, the smallest size that the CraftedImages rows load.
TEST_F(Loader, TooSmallImageChangesNothing) {
  std::vector<uint8_t> img(0x7FFF);
  // Starts as true so that the false expected below has to come from the load.
  bool ok = true;
  EXPECT_EQ(loadCaptured(snes, img, &ok), "Failed to load rom: rom to small (32767 bytes)\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(snes->cart->type, cartNone);
  EXPECT_EQ(snes->cart->rom, nullptr);
  // A negative length with no data must be refused before anything is read.
  EXPECT_FALSE(snes_loadRom(snes, nullptr, -5));
}

TEST_F(Loader, CopierHeaderGivesTheSameConsoleAsTheBareImage) {
  std::vector<uint8_t> bare = patternImage(0x20000);
  // RAM code 1 means 2048 bytes, so comparing the two outputs also compares a RAM size other than
  // zero.
  putHeader(bare, 0x7FC0, spec(0x20, 2, 1));
  std::vector<uint8_t> copier = bare;
  copier.insert(copier.begin(), 512, 0x00);
  bool ok = false;
  std::string a = loadCaptured(snes, bare, &ok);
  // Copied out before the second load puts another ROM in the same cartridge.
  std::vector<uint8_t> romA(snes->cart->rom, snes->cart->rom + snes->cart->romSize);
  std::string b = loadCaptured(snes, copier, &ok);
  EXPECT_EQ(a, b);
  EXPECT_EQ(snes->cart->type, cartLoRom);
  // Must stop on a mismatch, because the comparison below reads romA.size() bytes from cart->rom.
  ASSERT_EQ(snes->cart->romSize, romA.size());
  EXPECT_TRUE(std::equal(romA.begin(), romA.end(), snes->cart->rom));
}

// Equal scores go to a header whose map-mode byte names the map of its own place, and
// otherwise, or when several do, to the later slot.
TEST_F(Loader, EqualScoresPreferTheHeaderNamingItsPlaceThenTheHigherSlot) {
  // In "lorom mirrored" both headers say 0x20, which fits only the place at 0x7FC0, so the earlier
  // slot wins. In "each its own" both fit, and in "neither its own" none does, so the one at
  // 0xFFC0 wins.
  const struct {
    const char* what;
    size_t size;
    bool copier;
    std::vector<std::pair<uint32_t, uint8_t>> headers;  // location in the bare image, map byte
    int type;
    bool dropped;  // the copier header
  } cases[] = {
      // A 32 KiB LoROM program repeated: its header shows at the HiROM place too.
      {"lorom mirrored", 0x10000, false, {{0x7FC0, 0x20}, {0xFFC0, 0x20}}, cartLoRom, false},
      {"lorom mirrored, fast", 0x200000, false, {{0x7FC0, 0x30}, {0xFFC0, 0x30}}, cartLoRom, false},
      {"lorom mirrored, copier", 0x200000, true, {{0x7FC0, 0x20}, {0xFFC0, 0x20}}, cartLoRom, true},
      {"lorom mirrored thrice", 0x800000, false, {{0x7FC0, 0x20}, {0xFFC0, 0x20}, {0x40FFC0, 0x20}}, cartLoRom,
       false},
      {"hirom at both", 0x10000, false, {{0x7FC0, 0x21}, {0xFFC0, 0x21}}, cartHiRom, false},
      {"each its own", 0x10000, false, {{0x7FC0, 0x20}, {0xFFC0, 0x21}}, cartHiRom, false},
      {"neither its own", 0x10000, false, {{0x7FC0, 0x21}, {0xFFC0, 0x20}}, cartHiRom, false},
      {"neither, other map modes", 0x10000, false, {{0x7FC0, 0x23}, {0xFFC0, 0x23}}, cartHiRom, false},
      {"exhirom at both", 0x410000, false, {{0xFFC0, 0x25}, {0x40FFC0, 0x25}}, cartExHiRom, false},
      {"hirom mirrored to the exhirom place", 0x410000, false, {{0xFFC0, 0x21}, {0x40FFC0, 0x21}}, cartHiRom,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img(c.size);
    for (const auto& [at, map] : c.headers) putHeader(img, at, spec(map));
    if (c.copier) img.insert(img.begin(), 512, 0xCC);
    // The choice is checked directly first, then through a full load, which must arrive at the
    // same type.
    CartChoice choice = snes_chooseHeader(img.data(), static_cast<int>(img.size()));
    EXPECT_EQ(choice.header.cartType, c.type);
    EXPECT_EQ(choice.copierHeader, c.dropped);
    bool ok = false;
    loadCaptured(snes, img, &ok);
    EXPECT_EQ(snes->cart->type, c.type);
  }
  // A worse candidate loses whatever its map mode.
  std::vector<uint8_t> img(0x10000);
  putHeader(img, 0x7FC0, spec(0x21));
  HeaderSpec worse = spec(0x21);
  // On a tie this header would win, as 0x21 names the HiROM place where it sits. The bad checksum
  // lowers its score, so the LoROM place is chosen although its map byte does not fit.
  worse.goodChecksum = false;
  putHeader(img, 0xFFC0, worse);
  EXPECT_EQ(snes_chooseHeader(img.data(), static_cast<int>(img.size())).header.cartType, cartLoRom);
}

// The game's image holds one header, at the LoROM place.
TEST_F(Loader, GameShapedImageIsLoRom) {
  std::vector<uint8_t> img = test_readFile(VLT_ASM_DIR "/game.sfc");
  ASSERT_EQ(img.size(), 0x200000u);
  CartChoice choice = snes_chooseHeader(img.data(), static_cast<int>(img.size()));
  // Slot 0 is the LoROM place at 0x7FC0.
  EXPECT_EQ(choice.slot, 0);
  EXPECT_EQ(choice.header.cartType, cartLoRom);
  EXPECT_GT(choice.header.score, 0);
  bool ok = false;
  std::string out = loadCaptured(snes, img, &ok);
  EXPECT_EQ(snes->cart->type, cartLoRom) << out;
  // Searching backwards from position 0 makes this a prefix test, so the lines after the first are
  // not checked.
  EXPECT_EQ(out.rfind("Loaded LoROM rom (NTSC)\n", 0), 0u) << out;
}

TEST_F(Loader, MirroringPadsToAPowerOfTwo) {
  const struct {
    size_t size;
    // A block runs up to the next block's offset, or to the padded size if it is the last.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // padded offset, taken from
    uint32_t padded;
  } cases[] = {
    {0xA000, {{0xA000, 0x8000}, {0xC000, 0x8000}}, 0x10000},
    {0x300000, {{0x300000, 0x200000}}, 0x400000},
    {0x280000, {{0x280000, 0x200000}, {0x300000, 0x200000}}, 0x400000},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img = patternImage(c.size);
    // Clears the 64 header bytes first, so any that putHeader leaves alone are zero and not
    // pattern data.
    std::fill(img.begin() + 0x7FC0, img.begin() + 0x8000, 0);
    putHeader(img, 0x7FC0, spec(0x20));
    bool ok = false;
    loadCaptured(snes, img, &ok);
    ASSERT_EQ(snes->cart->romSize, c.padded);
    const uint8_t* rom = snes->cart->rom;
    EXPECT_TRUE(std::equal(img.begin(), img.end(), rom));
    for (size_t i = 0; i < c.blocks.size(); i++) {
      uint32_t to = c.blocks[i].first, from = c.blocks[i].second;
      // For 0xA000 the first block ends at 0xC000 and compares 0x2000 bytes; the second ends at
      // 0x10000 and compares 0x4000.
      uint32_t end = i + 1 < c.blocks.size() ? c.blocks[i + 1].first : c.padded;
      EXPECT_EQ(std::memcmp(rom + to, rom + from, end - to), 0) << std::hex << c.size << " block at " << to;
    }
  }
}

TEST_F(Loader, NameBytesOutsidePrintableShowAsDots) {
  std::vector<uint8_t> img(0x8000);
  HeaderSpec h = spec(0x20);
  // 0x01 and 0x1F lie below the space and 0x7F and 0xFF above the tilde, so four dots are expected
  // between AB and Z. Spaces fill the rest of the title.
  h.name = std::string("AB\x01\x1F\x7F\xFFZ", 7);
  putHeader(img, 0x7FC0, h);
  bool ok = false;
  std::string out = loadCaptured(snes, img, &ok);
  EXPECT_NE(out.find("\"AB....Z              \"\n"), std::string::npos) << out;
}

// ---- the public test ROMs ----

std::vector<std::string> testRoms() {
  std::vector<std::string> out;
  std::string dir = std::string(VLT_SHARED_DIR) + "/testroms";
  DIR* d = opendir(dir.c_str());
  // A missing directory gives an empty list, which the caller turns into a skip.
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The suffix test is case sensitive and also drops the "." and ".." entries.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".sfc") out.push_back(dir + "/" + n);
  }
  closedir(d);
  // readdir promises no order, so sorting keeps runs comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Loader, PublicTestRomsLoadWithTheirMapAndRun) {
  std::vector<std::string> roms = testRoms();
  // Without this the loop below would pass having tested nothing.
  if (roms.empty()) TEST_SKIP_WITHOUT_DATA("no public test ROMs beside the project (../shared/testroms)");
  for (const std::string& path : roms) {
    SCOPED_TRACE(path);
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Each ROM runs on a new console, so nothing carries over from the one before.
    Snes* s = snes_init();
    bool ok = false;
    std::string out = loadCaptured(s, img, &ok);
    ASSERT_TRUE(ok);
    std::string name = path.substr(path.rfind('/') + 1);
    bool hirom = name.rfind("BANKHiROM", 0) == 0;
    EXPECT_EQ(s->cart->type, hirom ? cartHiRom : cartLoRom) << out;
    EXPECT_FALSE(s->palTiming);
    for (int i = 0; i < 60; i++) snes_runFrame(s);
    // Their headers do not say FastROM; the FastROM programs switch it on through $420D.
    if (name.rfind("BANK", 0) == 0 && name.find("ROM") != std::string::npos) {
      // Checked after the 60 frames, since the program itself has to make the switch while
      // running.
      EXPECT_EQ(s->fastMem, name.find("FastROM") != std::string::npos);
    }
    // A DMA longer than a frame (clearing VRAM) can carry one call across a whole frame.
    EXPECT_GE(s->frames, 59u);
    // snes_runFrame is expected to return inside vertical blank.
    EXPECT_TRUE(s->inVblank);
    snes_free(s);
  }
}

// The message is what FailsUnderCi looks for in the failure it catches.
void endForWantOfData() { TEST_SKIP_WITHOUT_DATA("no data at /nowhere"); }

// CI provides the shared data, so there a test that would skip for want of it fails, saying
// what was missing; elsewhere it skips.
TEST(DataSkip, FailsUnderCi) {
  const char* was = std::getenv("CI");
  // Copied at once, because the setenv calls below may invalidate the pointer from getenv.
  // Afterwards that pointer only tells whether CI was set.
  std::string saved = was ? was : "";
  setenv("CI", "true", 1);
  EXPECT_FATAL_FAILURE(endForWantOfData(), "no data at /nowhere");
  // The value "false" must count the same as the variable being unset.
  setenv("CI", "false", 1);
  EXPECT_FALSE(test_underCi());
  unsetenv("CI");
  EXPECT_FALSE(test_underCi());
  // If CI was not set at the start, the unsetenv above has already restored that state.
  if (was) setenv("CI", saved.c_str(), 1);
}

}  // namespace
