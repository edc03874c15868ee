// The hardware tables typed into our source: properties that any typing error breaks, and,
// where the shared hardware data is present, an entry-by-entry comparison with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp_tables.h"
#include "test_files.h"

namespace {

TEST(AudioTables, GaussianWeightsOfOneFractionSumToUnity) {
  for (int i = 0; i < 256; i++) {
    int sum = dsp_gaussValues[255 - i] + dsp_gaussValues[511 - i] + dsp_gaussValues[256 + i] + dsp_gaussValues[i];
    EXPECT_GE(sum, 0x7FF) << "fraction " << i;
    EXPECT_LE(sum, 0x801) << "fraction " << i;
  }
  for (int i = 1; i < 512; i++) EXPECT_GE(dsp_gaussValues[i], dsp_gaussValues[i - 1]) << "entry " << i;
  EXPECT_EQ(dsp_gaussValues[0], 0);
  EXPECT_EQ(dsp_gaussValues[511], 1305);
}

TEST(AudioTables, RatePeriodsDivideTheCounterPeriod) {
  EXPECT_EQ(dsp_rateValues[0], 0);
  EXPECT_EQ(dsp_rateValues[31], 1);
  for (int r = 1; r < 32; r++) {
    ASSERT_NE(dsp_rateValues[r], 0) << "rate " << r;
    EXPECT_EQ(30720 % dsp_rateValues[r], 0) << "rate " << r;
    if (r > 1) {
      EXPECT_LT(dsp_rateValues[r], dsp_rateValues[r - 1]) << "rate " << r;
    }
    int off = dsp_rateOffsets[r];
    EXPECT_TRUE(off == 0 || off == 536 || off == 1040) << "rate " << r;
  }
  // Periods come in families of three (e.g. 2048/1536/1280 is 8, 6, 5 times 256) whose
  // offsets are 0, 1040 and 536 from the family's first member.
  EXPECT_EQ(dsp_rateOffsets[2], 1040);
  EXPECT_EQ(dsp_rateOffsets[3], 536);
  EXPECT_EQ(dsp_rateOffsets[4], 0);
  EXPECT_EQ(dsp_rateOffsets[29], 1040);
}

TEST(AudioTables, BootRomEndsInItsResetVector) {
  EXPECT_EQ(apu_bootRom[62], 0xC0);
  EXPECT_EQ(apu_bootRom[63], 0xFF);
  // MOV X,#$EF; MOV SP,X: the first instructions at $FFC0.
  EXPECT_EQ(apu_bootRom[0], 0xCD);
  EXPECT_EQ(apu_bootRom[1], 0xEF);
  EXPECT_EQ(apu_bootRom[2], 0xBD);
}

// Numbers of a hardware data file, comment lines (#) and section labels ([..]) left out.
std::vector<int> readNumbers(const std::string& path, const char* section, int base) {
  std::ifstream in(path);
  std::vector<int> out;
  std::string line;
  bool inSection = section == nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inSection = section && line.find(section) != std::string::npos;
      continue;
    }
    if (!inSection) continue;
    std::istringstream ss(line);
    std::string tok;
    while (ss >> tok) out.push_back(std::stoi(tok, nullptr, base));
  }
  return out;
}

TEST(AudioTables, MatchTheSharedHardwareData) {
  std::string dir = std::string(VLT_SHARED_DIR) + "/hwdata";
  if (!std::filesystem::exists(dir)) TEST_SKIP_WITHOUT_DATA("no shared hardware data at " << dir);
  std::vector<int> gauss = readNumbers(dir + "/dsp_gauss.txt", nullptr, 10);
  ASSERT_EQ(gauss.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_EQ(dsp_gaussValues[i], gauss[i]) << "gauss " << i;
  std::vector<int> periods = readNumbers(dir + "/dsp_rates.txt", "periods", 10);
  std::vector<int> offsets = readNumbers(dir + "/dsp_rates.txt", "offsets", 10);
  ASSERT_EQ(periods.size(), 32u);
  ASSERT_EQ(offsets.size(), 32u);
  for (int r = 0; r < 32; r++) {
    EXPECT_EQ(dsp_rateValues[r], periods[r]) << "period " << r;
    EXPECT_EQ(dsp_rateOffsets[r], offsets[r]) << "offset " << r;
  }
  std::vector<int> ipl = readNumbers(dir + "/spc_ipl.txt", nullptr, 16);
  ASSERT_EQ(ipl.size(), 64u);
  for (int i = 0; i < 64; i++) EXPECT_EQ(apu_bootRom[i], ipl[i]) << "boot ROM byte " << i;
}

}  // namespace
