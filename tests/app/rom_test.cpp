// The ROM check (size, copier header, CRC), the import and the search of the two default places.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/folder.h"
#include "app/image.h"
#include "app/options.h"
#include "app/relaunch.h"
#include "game_folder.h"
#include "platform/file_steps.h"
#include "play/picture.h"
#include "snes.h"

namespace {

std::vector<uint8_t> image() {
  std::vector<uint8_t> img(kRomSize);
  uint32_t x = 0x1234567;
  for (uint8_t& b : img) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return img;
}

class Rom : public GameFolder {
 protected:
  std::vector<uint8_t> img = image();
  void SetUp() override {
    GameFolder::SetUp();
    uint32_t reg = image_crcRegister(img.data(), img.size());
    g_romId = {true, (uint32_t)kRomSize, reg, ~reg, nullptr};
  }
  void TearDown() override {
    g_romId = {};
    GameFolder::TearDown();
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& data) {
    writeText(name, std::string(data.begin(), data.end()));
    return path(name);
  }
  bool load(const std::string& file, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    bool ok = image_load(file.c_str());
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return ok;
  }
};

TEST(RomCrc, StandardCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(~image_crcRegister((const uint8_t*)text, 9), 0xCBF43926u);
}

TEST_F(Rom, SizesAndHeader) {
  std::vector<uint8_t> header(kCopierHeader, 0xAA);
  struct {
    std::vector<uint8_t> data;
    bool accepted;
  } cases[] = {
      {std::vector<uint8_t>(img.begin(), img.end() - 1), false},  // 2,097,151
      {img, true},                                                 // 2,097,152
      {[&] { auto v = img; v.push_back(0); return v; }(), false},  // 2,097,153
      {[&] { auto v = header; v.insert(v.end(), img.begin(), img.end()); return v; }(), true},  // 2,097,664
      {[&] { auto v = header; v.insert(v.end(), img.begin(), img.end()); v.push_back(0); return v; }(), false},
  };
  for (auto& c : cases) {
    std::string out;
    std::string file = write("case.sfc", c.data);
    bool ok = load(file, &out);
    EXPECT_EQ(ok, c.accepted) << c.data.size();
    if (c.accepted) {
      EXPECT_EQ(std::memcmp(g_rom, img.data(), kRomSize), 0) << c.data.size();
    } else {
      // The file's size and the ROM's, so that a cut download is recognisable.
      EXPECT_EQ(out, file + " is not the Veltrane (USA) version 1.1 ROM: the file holds " +
                         std::to_string(c.data.size()) + " bytes, the ROM is 2097152 bytes (2097664 with a copier header)\n");
    }
  }
  // A folder reads as nothing on Linux; it is called a folder, not a file of 0 bytes.
  std::filesystem::create_directory(path("folder.sfc"));
  std::string out;
  EXPECT_FALSE(load(path("folder.sfc"), &out));
  EXPECT_EQ(out, path("folder.sfc") + " is a folder, not a ROM image file\n");
}

TEST_F(Rom, WrongCrcMissingFileAndBuildWithoutImage) {
  auto other = img;
  other[0x7FC0] ^= 1;
  std::string out;
  std::string file = write("other.sfc", other);
  EXPECT_FALSE(load(file, &out));
  char crcs[80];
  std::snprintf(crcs, sizeof crcs, " (its CRC-32 is %08X, the ROM's is %08X)",
                ~image_crcRegister(other.data(), other.size()), g_romId.crc32);
  EXPECT_EQ(out, file + " is not the Veltrane (USA) version 1.1 ROM: it holds no cartridge header, so it is no game's "
                        "image (another kind of file, or a badly damaged copy)" + crcs + "\n");

  EXPECT_FALSE(load(path("absent.sfc"), &out));
  EXPECT_EQ(out, "can't open ROM: " + path("absent.sfc") + " (No such file or directory)\n");

  RomIdentity accepted = g_romId;
  g_romId = {};
  EXPECT_FALSE(load(write("good.sfc", img), &out));
  EXPECT_NE(out.find("built without the game's ROM image"), std::string::npos) << out;
  g_romId = accepted;
  g_romId.size = kRomSize + kCopierHeader;  // the build was given something else
  EXPECT_FALSE(load(path("good.sfc"), &out));
  EXPECT_NE(out.find("not a 2 MiB cartridge image"), std::string::npos) << out;
}

// A 2 MiB image that is not the game's is refused with what differs, compared with the header
// of the image the build accepts: another game, another release or version, a changed copy.
TEST_F(Rom, RefusalSaysWhatDiffers) {
  auto withHeader = [](std::vector<uint8_t> v, const char* title, uint8_t region, uint8_t version, bool mend) {
    uint8_t* h = v.data() + kRomHeaderAt;
    std::memset(h, ' ', 21);
    std::memcpy(h, title, std::strlen(title));
    h[0x15] = 0x20;
    h[0x19] = region;
    h[0x1B] = version;
    h[0x1C] = h[0x1D] = h[0x1E] = h[0x1F] = 0;
    uint16_t sum = 0;
    if (mend)
      for (uint8_t b : v) sum = (uint16_t)(sum + b);
    // The checksum and its complement add as many bytes as four of 0xFF and 0x00 would.
    sum = (uint16_t)(sum + 0x1FE);
    h[0x1E] = (uint8_t)sum;
    h[0x1F] = (uint8_t)(sum >> 8);
    h[0x1C] = (uint8_t)~sum;
    h[0x1D] = (uint8_t)(~sum >> 8);
    return v;
  };
  std::vector<uint8_t> game = withHeader(img, "VELTRANE", 1, 1, true);
  uint32_t reg = image_crcRegister(game.data(), game.size());
  g_romId = {true, (uint32_t)kRomSize, reg, ~reg, game.data() + kRomHeaderAt};
  auto patched = game;
  patched[0x12345] ^= 0x40;
  auto mended = withHeader(patched, "VELTRANE", 1, 1, true);
  auto hirom = img;
  std::memcpy(hirom.data() + kHiRomHeaderAt, withHeader(img, "OTHER GAME", 1, 0, true).data() + kRomHeaderAt, 32);
  // A test program's header: a title and a map mode, but no checksum that adds up.
  auto test = img;
  std::memcpy(test.data() + kRomHeaderAt, "65816 CPU TEST ADC   \x20\x00\x01\x00\x00\x00\x00\x43\x43\x43\x53", 32);
  const struct {
    std::vector<uint8_t> data;
    const char* why;
  } cases[] = {
      {img, "it holds no cartridge header, so it is no game's image (another kind of file, or a badly damaged copy)"},
      {withHeader(img, "ANOTHER GAME", 1, 0, true), "its header names another game, \"ANOTHER GAME\""},
      {hirom, "its header names another game, \"OTHER GAME\", and the checksum it states does not match its bytes"},
      {test, "its header names another game, \"65816 CPU TEST ADC\", and the checksum it states does not match its bytes"},
      {withHeader(img, "VELTRANE", 0, 1, true), "it is the Japanese release of the game (region code 0), not the USA one"},
      {withHeader(img, "VELTRANE", 2, 1, true), "it is a European release of the game (region code 2), not the USA one"},
      {withHeader(img, "VELTRANE", 1, 0, true), "it is version 1.0 of the game, not version 1.1 (Rev 1)"},
      {patched, "its bytes do not add up to the checksum its header states: the copy is damaged, or was changed (patched)"},
      {mended, "its header names this game and version, but its bytes differ: the copy was changed (patched)"},
  };
  for (const auto& c : cases) {
    std::string file = write("other.sfc", c.data), out;
    EXPECT_FALSE(load(file, &out));
    char crcs[80];
    std::snprintf(crcs, sizeof crcs, " (its CRC-32 is %08X, the ROM's is %08X)",
                  ~image_crcRegister(c.data.data(), c.data.size()), ~reg);
    EXPECT_EQ(out, file + " is not the Veltrane (USA) version 1.1 ROM: " + c.why + crcs + "\n");
  }
  EXPECT_TRUE(load(write("game.sfc", game)));
}

TEST_F(Rom, ImportWritesTheBareImageUnderTheCanonicalName) {
  std::vector<uint8_t> headered(kCopierHeader, 0);
  headered.insert(headered.end(), img.begin(), img.end());
  std::string src = write("picked.smc", headered);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(image_import(src.c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ROM copied to " + path(kRomName) + "\n");
  std::string copy = readText(kRomName);
  ASSERT_EQ(copy.size(), (size_t)kRomSize);
  EXPECT_EQ(std::memcmp(copy.data(), img.data(), kRomSize), 0);
  EXPECT_TRUE(writesLeft().empty());

  // A rejected file writes nothing over the good copy.
  auto bad = img;
  bad[5] ^= 0xFF;
  std::string badFile = write("bad.sfc", bad);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_import(badFile.c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readText(kRomName), copy);
}

TEST_F(Rom, FailedImportWriteKeepsTheOldFileAndSaysSo) {
  std::string src = write("picked.sfc", img);
  writeText(kRomName, "old contents");
  // The temporary file can't be created: its name is taken by a folder.
  FileSteps folderInTheWay("create", EISDIR);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_import(src.c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "can't write " + path(kRomName) + " (Is a directory)\n");
  EXPECT_EQ(readText(kRomName), "old contents");
}

TEST_F(Rom, SearchProgramFolderThenParent) {
  std::filesystem::create_directory(dir / "game");
  ASSERT_TRUE(folder_setBase((dir.string() + "/game/").c_str()));
  write(kRomName, img);  // in the parent of the program folder
  testing::internal::CaptureStdout();
  EXPECT_TRUE(image_find("", false));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");  // no file in the program folder is nothing to tell when the parent holds one
  EXPECT_FALSE(std::filesystem::exists(dir / "game" / kRomName));  // nothing is copied

  // A path given on the command line is the only place tried.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find(path("absent.sfc").c_str(), false));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "can't open ROM: " + path("absent.sfc") + " (No such file or directory)\n");
  // The hidden play test never shows the picker.
  g_hiddenTest = 10;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find(path("absent.sfc").c_str(), true));
  testing::internal::GetCapturedStdout();
}

// Where no picker can ask (Linux), a play mode that found no image says why and how to start
// it, once: on a terminal in the output only, without one in the warning box too, which
// without a display cannot open and adds nothing to the output.
TEST_F(Rom, NoImageInAPlayModeTellsTheUser) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find("", true));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "no ROM image was found: the game looks for \"Veltrane (USA) (Rev 1).sfc\" in its folder " + path("") +
                     " and in the folder above it\nVeltrane needs your own game ROM. Start it with --rom PATH, or copy "
                     "your ROM into the game folder with --import PATH.\n");

  // A refused --rom is not answered with a hint to use --rom as if none was given.
  std::vector<uint8_t> half(img.begin(), img.begin() + kRomSize / 2);
  std::string cut = write("cut.sfc", half);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find(cut.c_str(), true));
  out = testing::internal::GetCapturedStdout();
  std::string line = cut + " is not the Veltrane (USA) version 1.1 ROM: the file holds 1048576 bytes, the ROM is 2097152 "
                           "bytes (2097664 with a copier header)\n";
  EXPECT_EQ(out, line + "Veltrane needs your own game ROM. The file given with --rom is not it: give --rom the path of "
                        "your own Veltrane (USA) version 1.1 ROM file instead.\n");

  // A tool mode's caller reads its output: no box, no hint.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find(cut.c_str(), false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);

  // Searched before the output leads anywhere, the search says nothing until image_find.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_search(cut.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(image_find(cut.c_str(), false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
  std::string good = write(kRomName, img);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(image_search(""));
  EXPECT_TRUE(image_find("", true));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The import mode with nobody reading its output: the box, once, whose text the output has.
  testing::internal::CaptureStdout();
  EXPECT_EQ(image_importMode(cut.c_str(), true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
}

TEST_F(Rom, OverLongBaseIsRefused) {
  std::string longBase(kBaseMax, 'b');
  EXPECT_FALSE(folder_setBase(longBase.c_str()));
  longBase.pop_back();
  EXPECT_TRUE(folder_setBase(longBase.c_str()));
  char out[kPathMax];
  EXPECT_TRUE(folder_path(out, sizeof out, kRomName));
  EXPECT_FALSE(folder_path(out, 16, kRomName));
  EXPECT_STREQ(out, "");
}

TEST_F(Rom, AtomicWriteKeepsOldFileOnFailure) {
  writeText("vlt.srm", "old");
  ASSERT_TRUE(files_writeAtomic(path("vlt.srm").c_str(), "new!", 4));
  EXPECT_EQ(readText("vlt.srm"), "new!");
  {
    FileSteps fullDisk("write", ENOSPC);
    EXPECT_FALSE(files_writeAtomic(path("vlt.srm").c_str(), "lost", 4));
  }
  EXPECT_EQ(readText("vlt.srm"), "new!");
  EXPECT_FALSE(files_writeAtomic(path("missing/vlt.srm").c_str(), "x", 1));
}

// A battery file moved aside takes the first free name and never replaces an earlier copy.
TEST_F(Rom, MoveAsideTakesTheFirstFreeName) {
  const struct {
    std::vector<std::string> taken;
    const char* expect;
  } cases[] = {
      {{}, "vlt.srm.bak"},
      {{"vlt.srm.bak"}, "vlt.srm.bak2"},
      {{"vlt.srm.bak", "vlt.srm.bak2", "vlt.srm.bak4"}, "vlt.srm.bak3"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    for (const std::string& t : c.taken) writeText(t, "earlier " + t);
    writeText("vlt.srm", "foreign");
    char out[kPathMax + 16];
    ASSERT_TRUE(folder_moveAside(path("vlt.srm").c_str(), out, sizeof out)) << c.expect;
    EXPECT_EQ(std::string(out), path(c.expect));
    EXPECT_EQ(readText(c.expect), "foreign");
    EXPECT_FALSE(std::filesystem::exists(dir / "vlt.srm"));
    for (const std::string& t : c.taken) EXPECT_EQ(readText(t), "earlier " + t);
  }
  // A dangling link holds its name as well.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink(dir / "nowhere", dir / "vlt.srm.bak");
  writeText("vlt.srm", "foreign");
  char out[kPathMax + 16];
  ASSERT_TRUE(folder_moveAside(path("vlt.srm").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), path("vlt.srm.bak2"));
  // Nothing to move: false, and the name is emptied.
  EXPECT_FALSE(folder_moveAside(path("missing.srm").c_str(), out, sizeof out));
  EXPECT_STREQ(out, "");
}

// The copies moved aside that hold a given size, in the order they were made, but the one just made.
TEST_F(Rom, ListAsideNamesTheCopiesOfTheGamesSize) {
  writeText("vlt.srm.bak", std::string(8, 'a'));
  writeText("vlt.srm.bak2", std::string(4, 'b'));
  writeText("vlt.srm.bak4", std::string(8, 'c'));  // after a gap
  writeText("vlt.srm.bak5", std::string(8, 'd'));
  writeText("vlt.srm.bakup", std::string(8, 'e'));  // no name this program gives
  std::filesystem::create_directory(dir / "vlt.srm.bak6");
  char out[kPathMax * 3];
  std::string skip = path("vlt.srm.bak5");
  EXPECT_EQ(folder_listAside(path("vlt.srm").c_str(), 8, skip.c_str(), out, sizeof out), 2);
  EXPECT_EQ(std::string(out), path("vlt.srm.bak") + "\n" + path("vlt.srm.bak4"));
  EXPECT_EQ(folder_listAside(path("vlt.srm").c_str(), 16, "", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Names that do not fit are left out whole.
  char small[kPathMax];
  size_t one = path("vlt.srm.bak").size();
  EXPECT_EQ(folder_listAside(path("vlt.srm").c_str(), 8, "", small, one + 3), 1);
  EXPECT_EQ(std::string(small), path("vlt.srm.bak"));
}

int g_started = 0;
int startFails(const char*) { return g_started++, 0; }
int startWorks(const char*) { return g_started++, 1; }

// A new copy that cannot start leaves this one offline, whatever it was doing before.
TEST(Relaunch, FailureCarriesOnOffline) {
  for (auto start : {startFails, startWorks}) {
    options_resetGlobals();
    g_netHost = "7845";
    g_netJoin = "peer.lan:7845";
    g_started = 0;
    bool ok = relaunch_start("", start);
    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(ok, start == startWorks);
    EXPECT_EQ(g_netHost == nullptr, !ok);
    EXPECT_EQ(g_netJoin == nullptr, !ok);
  }
  // Options too long for a command line: nothing starts, and play goes on offline.
  std::string longPath(kPathMax + 256, 'p');
  g_romArg = longPath.c_str();
  g_netHost = "7845";
  g_started = 0;
  unsetenv("DISPLAY");  // the notice is printed where no box can open
  testing::internal::CaptureStdout();
  EXPECT_FALSE(relaunch_start("--join a.lan:7845", startWorks));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_started, 0);
  EXPECT_EQ(g_netHost, nullptr);
  EXPECT_NE(out.find("This copy carries on offline."), std::string::npos) << out;
  options_resetGlobals();
}

// Texture rows padded beyond the frame's width get the frame's rows, the padding untouched.
TEST(Picture, PaddedTextureRows) {
  Snes* snes = snes_init();
  constexpr int row = kFrameW * 4;
  std::vector<uint8_t> plain(kFrameH * row), padded(kFrameH * (row + 64), 0xAA);
  std::vector<uint8_t> again(kFrameH * row, 0xAA);
  snes_setPixels(snes, plain.data());
  picture_set(snes, padded.data(), row + 64);
  picture_set(snes, again.data(), row);
  EXPECT_EQ(again, plain);
  for (int y = 0; y < kFrameH; y++) {
    const uint8_t* r = padded.data() + y * (row + 64);
    ASSERT_TRUE(std::equal(r, r + row, plain.data() + y * row)) << "row " << y;
    ASSERT_TRUE(std::all_of(r + row, r + row + 64, [](uint8_t b) { return b == 0xAA; })) << "row " << y;
  }
  snes_free(snes);
}

}  // namespace
