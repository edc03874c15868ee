// The file layer by UTF-8 path: what it tells of a name, listing, moving and removing, in a
// folder named in several scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

using Files = TempFolder;

TEST_F(Files, NamesInAnyScriptAreLookedAtListedMovedAndRemoved) {
  const std::string folder = path("José Ωμέγα 日本語");
  std::filesystem::create_directory(folder);
  const std::string a = folder + "/Bild ü.sfc", b = folder + "/vlt.srm";
  ASSERT_TRUE(files_writeAtomic(a.c_str(), "12345", 5));
  ASSERT_TRUE(files_writeAtomic(b.c_str(), "old", 3));
  std::filesystem::create_symlink(folder + "/nowhere", folder + "/link");

  struct Case {
    std::string path;
    bool self;
    FileKind kind;
    uint64_t size;
  } cases[] = {
      {a, false, kFilePlain, 5},          {folder, false, kFileFolder, 0},
      {folder + "/none", false, kFileMissing, 0}, {folder + "/link", false, kFileMissing, 0},
      {folder + "/link", true, kFileOther, 0},  // a link that leads nowhere still holds its name
  };
  for (const Case& c : cases) {
    FileInfo f = files_stat(c.path.c_str(), c.self);
    EXPECT_EQ(f.kind, c.kind) << c.path << (c.self ? " itself" : "");
    EXPECT_EQ(f.size, c.size) << c.path;
  }

  std::vector<std::string> names;
  ASSERT_TRUE(files_list(folder.c_str(), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bild ü.sfc", "link", "vlt.srm"}));
  EXPECT_FALSE(files_list((folder + "/none").c_str(), &names));

  // A move takes the place of the file there.
  ASSERT_TRUE(files_move(a.c_str(), b.c_str()));
  EXPECT_EQ(files_stat(a.c_str()).kind, kFileMissing);
  uint8_t buf[16];
  EXPECT_EQ(files_read(b.c_str(), buf, sizeof buf), 5);
  std::string why;
  EXPECT_FALSE(files_move(a.c_str(), b.c_str(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(files_remove(b.c_str()));
  EXPECT_FALSE(files_remove(b.c_str()));
  EXPECT_EQ(files_read(b.c_str(), buf, sizeof buf), -1);
}

}  // namespace
