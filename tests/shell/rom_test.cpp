// The ROM check (size, copier header, CRC), the import and the search of the two default places.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell.h"
#include "shell_fixture.h"

namespace {

// A linear congruential generator with a fixed seed gives the same bytes on every call, so the
// tests need no real ROM. Bits 16 to 23 are taken because the lowest bits of such a generator
// repeat after very short periods.
std::vector<uint8_t> image() {
  std::vector<uint8_t> img(kRomSize);
  uint32_t x = 0x1234567;
  for (uint8_t& b : img) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return img;
}

// Makes the generated image the accepted ROM for the length of one test. g_romId is global, so
// TearDown clears it and no later test inherits this identity.
class Rom : public ShellFolder {
 protected:
  std::vector<uint8_t> img = image();
  void SetUp() override {
    ShellFolder::SetUp();
    // The identity takes both the raw CRC register and its complement, which is the finished
    // CRC-32.
    uint32_t reg = shell_crcRegister(img.data(), img.size());
    g_romId = {true, (uint32_t)kRomSize, reg, ~reg};
  }
  void TearDown() override {
    g_romId = {};
    ShellFolder::TearDown();
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& data) {
    writeText(name, std::string(data.begin(), data.end()));
    return path(name);
  }
  // Runs loadRom with standard output captured, so that its message can be compared. The capture
  // is ended whatever loadRom returns, and the text is dropped when out is null.
  bool load(const std::string& file, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    bool ok = loadRom(file.c_str());
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return ok;
  }
};

// 0xCBF43926 is the published CRC-32 check value for these nine digits. shell_crcRegister stops
// before the final inversion, hence the complement here.
TEST(RomCrc, StandardCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(~shell_crcRegister((const uint8_t*)text, 9), 0xCBF43926u);
}

// Only the bare size and that size plus the 512-byte copier header pass; one byte more or less is
// refused in the cases tried.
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
      // Compared with the bare image, so a header left in front of the data would fail here.
      EXPECT_EQ(std::memcmp(g_rom, img.data(), kRomSize), 0) << c.data.size();
    } else {
      EXPECT_EQ(out, file + " is not the Veltrane (USA) version 1.1 ROM\n");
    }
  }
}

TEST_F(Rom, WrongCrcMissingFileAndBuildWithoutImage) {
  auto other = img;
  // One flipped bit leaves the size right, so only the CRC can refuse this file.
  other[0x7FC0] ^= 1;
  std::string out;
  std::string file = write("other.sfc", other);
  EXPECT_FALSE(load(file, &out));
  EXPECT_EQ(out, file + " is not the Veltrane (USA) version 1.1 ROM\n");

  EXPECT_FALSE(load(path("absent.sfc"), &out));
  EXPECT_EQ(out, "can't open ROM: " + path("absent.sfc") + "\n");

  RomIdentity accepted = g_romId;
  g_romId = {};
  EXPECT_FALSE(load(write("good.sfc", img), &out));
  EXPECT_NE(out.find("built without the game's ROM image"), std::string::npos) << out;
  g_romId = accepted;
  // The file is still the good one; here the identity's own size, 512 bytes too large, causes the
  // refusal and its different message.
  g_romId.size = kRomSize + kCopierHeader;  // the build was given something else
  EXPECT_FALSE(load(path("good.sfc"), &out));
  EXPECT_NE(out.find("not a 2 MiB cartridge image"), std::string::npos) << out;
}

TEST_F(Rom, ImportWritesTheBareImageUnderTheCanonicalName) {
  std::vector<uint8_t> headered(kCopierHeader, 0);
  headered.insert(headered.end(), img.begin(), img.end());
  std::string src = write("picked.smc", headered);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(importRom(src.c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ROM copied to " + path(kRomName) + "\n");
  std::string copy = readText(kRomName);
  // The picked file carried a header; the copy must be exactly kRomSize bytes without it.
  ASSERT_EQ(copy.size(), (size_t)kRomSize);
  EXPECT_EQ(std::memcmp(copy.data(), img.data(), kRomSize), 0);
  EXPECT_FALSE(std::filesystem::exists(path(std::string(kRomName) + ".tmp")));

  // A rejected file writes nothing over the good copy.
  auto bad = img;
  // The size stays valid, so the refusal comes from the contents, and the earlier import must
  // survive it.
  bad[5] ^= 0xFF;
  std::string badFile = write("bad.sfc", bad);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(importRom(badFile.c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readText(kRomName), copy);
}

TEST_F(Rom, FailedImportWriteKeepsTheOldFileAndSaysSo) {
  std::string src = write("picked.sfc", img);
  writeText(kRomName, "old contents");
  // The temporary file can't be created: its name is taken by a folder.
  std::filesystem::create_directory(path(std::string(kRomName) + ".tmp"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(importRom(src.c_str()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "can't write " + path(kRomName) + "\n");
  // The import fails before the existing file is touched, so its old contents are still there.
  EXPECT_EQ(readText(kRomName), "old contents");
}

TEST_F(Rom, SearchProgramFolderThenParent) {
  std::filesystem::create_directory(dir / "game");
  ASSERT_TRUE(shell_setBase((dir.string() + "/game/").c_str()));
  write(kRomName, img);  // in the parent of the program folder
  testing::internal::CaptureStdout();
  // The search succeeds, yet the message for the program folder, tried first, is still printed
  // before the parent's copy is found.
  EXPECT_TRUE(shell_findRom("", false));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "can't open ROM: " + path("game/") + kRomName + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "game" / kRomName));  // nothing is copied

  // A path given on the command line is the only place tried.
  testing::internal::CaptureStdout();
  // The ROM still lies in the parent folder, so a fall-back to the default places would make this
  // call succeed.
  EXPECT_FALSE(shell_findRom(path("absent.sfc").c_str(), false));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "can't open ROM: " + path("absent.sfc") + "\n");
  // The hidden play test never shows the picker.
  g_hiddenTest = 10;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(shell_findRom(path("absent.sfc").c_str(), true));
  testing::internal::GetCapturedStdout();
}

TEST_F(Rom, OverLongBaseIsRefused) {
  std::string longBase(kBaseMax, 'b');
  EXPECT_FALSE(shell_setBase(longBase.c_str()));
  // One character shorter is accepted, which makes kBaseMax - 1 the longest base allowed.
  longBase.pop_back();
  EXPECT_TRUE(shell_setBase(longBase.c_str()));
  char out[kPathMax];
  EXPECT_TRUE(shell_path(out, sizeof out, kRomName));
  // A buffer that is too small gets an empty string, not a cut-off path that could name some other
  // file.
  EXPECT_FALSE(shell_path(out, 16, kRomName));
  EXPECT_STREQ(out, "");
}

TEST_F(Rom, AtomicWriteKeepsOldFileOnFailure) {
  writeText("vlt.srm", "old");
  ASSERT_TRUE(shell_writeFileAtomic(path("vlt.srm").c_str(), "new!", 4));
  EXPECT_EQ(readText("vlt.srm"), "new!");
  // A folder under the temporary name blocks the write, so the second save fails while the first
  // one's "new!" stays readable.
  std::filesystem::create_directory(path("vlt.srm.tmp"));
  EXPECT_FALSE(shell_writeFileAtomic(path("vlt.srm").c_str(), "lost", 4));
  EXPECT_EQ(readText("vlt.srm"), "new!");
  // The parent folder does not exist, and the call reports failure instead of creating it.
  EXPECT_FALSE(shell_writeFileAtomic(path("missing/vlt.srm").c_str(), "x", 1));
}

}  // namespace
