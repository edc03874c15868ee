#pragma once
// A fresh game folder per test: g_base points at an empty temporary folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/folder.h"
#include "app/options.h"
#include "platform/platform.h"

class GameFolder : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    char tmpl[] = "/tmp/vlt_app_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    resetKeepingBase();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    options_resetGlobals();
  }
  void resetKeepingBase() {
    options_resetGlobals();
    ASSERT_TRUE(folder_setBase((dir.string() + "/").c_str()));
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string readText(const std::string& name) const {
    std::ifstream f(dir / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream f(dir / name, std::ios::binary);
    f << text;
  }
};
