#pragma once
// A fresh, empty folder per test, removed with all it holds afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// The temporary files of writes left in a folder: none once every write has ended, whether it
// failed or not.
inline std::vector<std::string> writesLeftIn(const std::filesystem::path& folder) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".tmp") left.push_back(e.path().filename().string());
  return left;
}

class TempFolder : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    char tmpl[] = "/tmp/vlt_platform_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> writesLeft(const std::string& folder = "") const { return writesLeftIn(dir / folder); }
};
