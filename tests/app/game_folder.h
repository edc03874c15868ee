/*
 * Resets the option globals around each test and points the game at its temporary folder, whose
 * files tests read and write as raw bytes.
 */
#pragma once
// A fresh game folder per test: g_base points at an empty temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/folder.h"
#include "app/options.h"
#include "platform/platform.h"
#include "platform/temp_folder.h"

class GameFolder : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    resetKeepingBase();
  }
  void TearDown() override {
    TempFolder::TearDown();
    options_resetGlobals();
  }
  // Called again within a test, it imitates a restart: globals are reset, files stay. A failed
  // ASSERT_TRUE leaves only this function, not its caller.
  void resetKeepingBase() {
    options_resetGlobals();
    ASSERT_TRUE(folder_setBase((dir.string() + "/").c_str()));
  }
  std::string readText(const std::string& name) const {
    // Binary mode keeps CR LF intact; a file that cannot be opened reads as "".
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
