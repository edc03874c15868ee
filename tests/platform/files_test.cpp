// The file layer by UTF-8 path: what it tells of a name, listing, moving and removing, in a
// folder named in several scripts.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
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

// Two writers of one file at nearly the same moment (two copies saving settings.ini): each
// write fills a temporary file of its own, so none fails for the other's, and whoever reads the
// file, during the writes or after them, finds one writer's whole text.
TEST_F(Files, TwoWritersOfOneFileNeverMixOrFail) {
  const std::string file = path("settings.ini");
  const std::string texts[2] = {std::string(4001, 'a'), std::string(101, 'b')};
  ASSERT_TRUE(files_writeAtomic(file.c_str(), texts[1].data(), texts[1].size()));
  constexpr int kRounds = 2000;
  std::atomic<int> ready{0}, failed{0}, torn{0};
  std::atomic<bool> done{false};
  std::string firstWhy;
  auto writer = [&](int w) {
    for (int round = 0; round < kRounds; round++) {
      // Both start each round together, so that their writes overlap.
      ready++;
      while (ready < 2 * (round + 1)) std::this_thread::yield();
      char why[200] = "";
      if (!files_writeAtomic(file.c_str(), texts[w].data(), texts[w].size(), true, why, sizeof why) && !failed++)
        firstWhy = why;
    }
  };
  std::thread reader([&] {
    static uint8_t buf[8192];
    while (!done) {
      long n = files_read(file.c_str(), buf, sizeof buf);
      std::string got((const char*)buf, n < 0 ? 0 : (size_t)n);
      if (got != texts[0] && got != texts[1]) torn++;
    }
  });
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0) << firstWhy;
  EXPECT_EQ(torn, 0) << "reads that found neither writer's whole text";
  uint8_t buf[8192];
  long n = files_read(file.c_str(), buf, sizeof buf);
  std::string last((const char*)buf, n < 0 ? 0 : (size_t)n);
  EXPECT_TRUE(last == texts[0] || last == texts[1]) << n << " bytes";
  EXPECT_TRUE(writesLeft().empty());
}

// The probe of whether a file can be written is a write's own temporary file too: it never
// takes one that a write is filling, and leaves nothing behind.
TEST_F(Files, ProbeBesideAWriteTakesANameOfItsOwn) {
  const std::string file = path("vlt.srm");
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::thread writer([&] {
    while (!done)
      if (!files_writeAtomic(file.c_str(), "0123456789", 10)) failed++;
  });
  char why[200];
  for (int i = 0; i < 500; i++) EXPECT_TRUE(files_canWrite(file.c_str(), why, sizeof why)) << why;
  done = true;
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(writesLeft().empty());
}

// A killed write leaves its temporary file; the next write of the same file that succeeds
// removes those of processes that no longer run, and nothing else: not a write that another
// copy (a process that runs) may still be filling, nor another file's, nor other names.
TEST_F(Files, WriteRemovesWhatKilledWritesOfTheFileLeft) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // a process number that no longer runs
  const std::string dead = std::to_string(child), runs = std::to_string(getppid());
  const struct {
    std::string name;
    bool stays;
  } cases[] = {
      {"vlt.srm." + dead + "-0.tmp", false},  {"vlt.srm." + dead + "-17.tmp", false},
      {"vlt.srm." + runs + "-3.tmp", true},   {"settings.ini." + dead + "-0.tmp", true},
      {"vlt.srm.bak", true},                  {"vlt.srm." + dead + "-0.tmp.bak", true},
      {"vlt.srm.x" + dead + "-0.tmp", true},  {"my vlt.srm." + dead + "-0.tmp", true},
  };
  for (const auto& c : cases) ASSERT_TRUE(files_writeAtomic(path(c.name).c_str(), "left", 4)) << c.name;
  // (Those writes were this process's and left nothing; the names above are now plain files.)
  ASSERT_TRUE(files_writeAtomic(path("vlt.srm").c_str(), "save", 4));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(path(c.name)), c.stays) << c.name;
}

}  // namespace
