// The battery file while the game plays: when a write happens, what a failing one does, a
// save file that is a link, and the lock that keeps a second copy off the first one's files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.h"
#include "platform/file_steps.h"
#include "platform/platform.h"
#include "play/battery.h"

namespace fs = std::filesystem;

namespace {

TEST(SaveRule, WritesOnceSettledOrAfterTheLongestDelay) {
  const struct {
    std::vector<double> changes;  // seconds
    double at;
    bool due;
  } cases[] = {
      {{}, 10.0, false},
      {{0.0}, 0.99, false},
      {{0.0}, 1.0, true},
      // Still changing: the settling time counts from the latest change...
      {{0.0, 0.6}, 1.2, false},
      {{0.0, 0.6}, 1.6, true},
      // ... but a game that never stops writing is saved within the longest delay of its first change.
      {{0.0, 0.5, 1.0, 1.5, 1.9}, 1.99, false},
      {{0.0, 0.5, 1.0, 1.5, 1.9}, 2.0, true},
  };
  for (const auto& c : cases) {
    SaveRule r{};
    for (double t : c.changes) saveRule_changed(&r, t);
    EXPECT_EQ(saveRule_due(&r, c.at), c.due) << c.changes.size() << " changes, at " << c.at;
  }
  // Once taken, the next write waits for the next change and counts from it.
  SaveRule r{};
  saveRule_changed(&r, 0);
  saveRule_taken(&r);
  EXPECT_FALSE(saveRule_due(&r, 50));
  saveRule_changed(&r, 50);
  EXPECT_FALSE(saveRule_due(&r, 50.9));
  EXPECT_TRUE(saveRule_due(&r, 51));
}

// A stand-in for the disk: records each write, fails while told to.
struct FakeDisk {
  std::vector<std::vector<uint8_t>> writes;
  int failErr = 0;
};
FakeDisk* g_disk;
bool fakeWrite(const char*, const uint8_t* data, size_t n, char* why, size_t whyN) {
  g_disk->writes.emplace_back(data, data + n);
  if (!g_disk->failErr) return true;
  std::snprintf(why, whyN, "%s", std::strerror(g_disk->failErr));
  return false;
}

class Saver : public GameFolder {
 protected:
  FakeDisk disk;
  BatterySaver s;
  uint8_t ram[64] = {};

  void SetUp() override {
    GameFolder::SetUp();
    g_disk = &disk;
  }
  void TearDown() override {
    saver_stop(&s);
    GameFolder::TearDown();
  }
  // One pass of the play loop at `now`, waiting for the write it starts to end.
  SaveFailure pass(double now) {
    SaveFailure f = saver_pass(&s, ram, now);
    std::unique_lock<std::mutex> lk(s.lock);
    s.idle.wait(lk, [&] { return !s.busy || s.resultReady; });
    return f;
  }
  // The game writes its battery RAM at `now`, then the loop passes.
  SaveFailure play(double now, uint8_t v) {
    ram[0] = v;
    return pass(now);
  }
};

TEST_F(Saver, WritesChangesAsTheRuleSaysAndNothingElse) {
  saver_start(&s, "vlt.srm", ram, sizeof ram, true, fakeWrite);
  for (double t = 0; t < 5; t += 0.25) pass(t);
  EXPECT_TRUE(disk.writes.empty()) << "nothing changed";
  // The game writes 16 times a second for 5 s: a write each 2 s, the last once it settles.
  uint8_t v = 0;
  for (double t = 5; t < 10; t += 1.0 / 16) play(t, ++v);
  for (double t = 10; t < 12; t += 1.0 / 16) pass(t);
  ASSERT_EQ(disk.writes.size(), 3u);
  EXPECT_EQ(disk.writes.back()[0], v);
  // A write that writes what the battery RAM held already is no change.
  play(13, v);
  pass(15);
  EXPECT_EQ(disk.writes.size(), 3u);
  // The file holds it all: the end writes nothing more.
  char why[200];
  EXPECT_TRUE(saver_flush(&s, ram, why, sizeof why));
  EXPECT_EQ(disk.writes.size(), 3u);
  EXPECT_EQ(s.writes, 3u);
  // A change not yet due is written by the end.
  ram[1] = 7;
  EXPECT_TRUE(saver_flush(&s, ram, why, sizeof why));
  EXPECT_EQ(s.writes, 4u);
  ASSERT_EQ(disk.writes.size(), 4u);
  EXPECT_EQ(disk.writes.back()[1], 7);
}

TEST_F(Saver, FileNotReadAtStartIsWrittenAtTheEndAsBefore) {
  saver_start(&s, "vlt.srm", ram, sizeof ram, false, fakeWrite);
  pass(5);
  char why[200];
  EXPECT_TRUE(saver_flush(&s, ram, why, sizeof why));
  EXPECT_EQ(disk.writes.size(), 1u);
}

TEST_F(Saver, FailureIsToldOnceAndTriedAgainAtTheNextChange) {
  saver_start(&s, "vlt.srm", ram, sizeof ram, true, fakeWrite);
  disk.failErr = ENOSPC;
  play(0, 1);
  SaveFailure f = pass(1);
  ASSERT_EQ(disk.writes.size(), 1u);
  f = pass(1.1);  // the end of the write is collected at the next pass
  EXPECT_TRUE(f.tell);
  EXPECT_STREQ(f.why, std::strerror(ENOSPC));
  // No change, no new try; a change is tried again, and its failure is not told again.
  for (double t = 2; t < 6; t += 0.5) EXPECT_FALSE(pass(t).tell);
  EXPECT_EQ(disk.writes.size(), 1u);
  play(6, 2);
  for (double t = 6; t < 9; t += 0.5) EXPECT_FALSE(pass(t).tell);
  EXPECT_EQ(disk.writes.size(), 2u);
  // Once saving works again, a later failure is news again.
  disk.failErr = 0;
  play(9, 3);
  for (double t = 9; t < 12; t += 0.5) EXPECT_FALSE(pass(t).tell);
  EXPECT_EQ(disk.writes.size(), 3u);
  disk.failErr = EACCES;
  play(12, 4);
  bool told = false;
  for (double t = 12; t < 15; t += 0.5) told |= pass(t).tell;
  EXPECT_TRUE(told);
  // The end tries once more what the file does not hold, and says why it failed.
  char why[200];
  EXPECT_FALSE(saver_flush(&s, ram, why, sizeof why));
  EXPECT_STREQ(why, std::strerror(EACCES));
  EXPECT_EQ(disk.writes.size(), 5u);
}

// A disk that does not answer until the test lets it: each write (named by the first byte it
// writes) is logged as it starts and as it ends.
struct SlowDisk {
  std::mutex lock;
  std::condition_variable changed;
  bool answers = false;
  std::vector<std::string> log;
};
SlowDisk g_slow;
bool slowWrite(const char*, const uint8_t* data, size_t, char*, size_t) {
  std::unique_lock<std::mutex> lk(g_slow.lock);
  g_slow.log.push_back("start " + std::to_string(data[0]));
  g_slow.changed.notify_all();
  g_slow.changed.wait(lk, [] { return g_slow.answers; });
  g_slow.log.push_back("end " + std::to_string(data[0]));
  return true;
}
std::vector<std::string> slowLog() {
  std::lock_guard<std::mutex> lk(g_slow.lock);
  return g_slow.log;
}
void awaitSlowLog(size_t n) {
  std::unique_lock<std::mutex> lk(g_slow.lock);
  ASSERT_TRUE(g_slow.changed.wait_for(lk, std::chrono::seconds(60), [n] { return g_slow.log.size() >= n; }))
      << g_slow.log.size() << " of " << n << " log lines";
}
void slowDiskAnswers(bool answers) {
  std::lock_guard<std::mutex> lk(g_slow.lock);
  g_slow.answers = answers;
  if (!answers) g_slow.log.clear();
  g_slow.changed.notify_all();
}
// Savers whose writers may outlive a test are never destroyed, as the game's are not; each
// test ends with the disk answering and the writers ended.
std::vector<BatterySaver*>& g_lastingSavers = *new std::vector<BatterySaver*>();
BatterySaver* lastingSaver() { return g_lastingSavers.emplace_back(new BatterySaver()); }
void awaitWriterEnd(BatterySaver* s) {
  for (int i = 0; i < 60000 && saver_writerRuns(s); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(saver_writerRuns(s));
}

// A disk that never answers holds neither the play loop nor the end: the loop's pass hands the
// write over and goes on, the end gives up after its time, whether the write under way or the
// end's own write hangs, and nothing is written beside the write under way.
TEST(SaverEnd, DiskThatNeverAnswersHoldsNeitherPlayNorTheEnd) {
  for (bool hangsInPlay : {true, false}) {
    slowDiskAnswers(false);
    BatterySaver* s = lastingSaver();
    uint8_t ram[8] = {};
    saver_start(s, "vlt.srm", ram, sizeof ram, true, slowWrite);
    ram[0] = 1;
    saver_pass(s, ram, 0);
    if (hangsInPlay) {
      saver_pass(s, ram, 5);  // due: the write starts and hangs
      awaitSlowLog(1);
      ram[0] = 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    char why[200];
    EXPECT_FALSE(saver_flush(s, ram, why, sizeof why, 0.2)) << hangsInPlay;
    EXPECT_STREQ(why, "the write under way did not end within 0.2 s");
    // The write may still end: the end says which saves the file can hold, and whether the
    // progress after the write under way was left out.
    EXPECT_EQ(s->leftWriting, hangsInPlay ? 2 : 1);
    EXPECT_EQ(battery_leftWriting(s),
              std::string(hangsInPlay ? "a" : "the last") +
                  " save to vlt.srm was still being written when the game ended (the disk had not finished it after "
                  "0.2 s): the file holds either that save or the save before" +
                  (hangsInPlay ? ", and the progress since that save was not written" : ""));
    saver_stop(s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.2);
    EXPECT_LT(secs, 5.0);
    awaitSlowLog(1);
    EXPECT_EQ(slowLog(), std::vector<std::string>{"start 1"}) << "a second write beside the one under way";
    slowDiskAnswers(true);
    awaitWriterEnd(s);
  }
}

// The end's write did not end, and the new copy the session was to hand over to did not start:
// the session that plays on saves with a new saver, whose writes wait for the old write to end
// and then follow it, so that one file never has two writes at once and the older save never
// ends after the newer one.
TEST(SaverEnd, NextSessionWritesAfterTheWriteLeftRunning) {
  slowDiskAnswers(false);
  BatterySaver* first = lastingSaver();
  uint8_t ram[8] = {};
  saver_start(first, "vlt.srm", ram, sizeof ram, true, slowWrite);
  ram[0] = 1;
  char why[200];
  EXPECT_FALSE(saver_flush(first, ram, why, sizeof why, 0.1));
  saver_stop(first);
  ASSERT_TRUE(saver_writerRuns(first));

  BatterySaver* next = lastingSaver();
  next->before = first;
  saver_start(next, "vlt.srm", ram, sizeof ram, true, slowWrite);
  ram[0] = 2;
  saver_pass(next, ram, 0);
  saver_pass(next, ram, 5);  // due: handed to the writer, which waits
  EXPECT_FALSE(saver_flush(next, ram, why, sizeof why, 0.3));
  EXPECT_EQ(slowLog(), std::vector<std::string>{"start 1"});
  slowDiskAnswers(true);
  awaitSlowLog(4);
  EXPECT_EQ(slowLog(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
  // The write the session's end gave up on is collected as any other: the file holds the RAM.
  EXPECT_TRUE(saver_flush(next, ram, why, sizeof why, 10)) << why;
  EXPECT_EQ(slowLog().size(), 4u);
  saver_stop(next);
  EXPECT_FALSE(saver_writerRuns(first));
  EXPECT_FALSE(saver_writerRuns(next));
}

// The real file: a failed write leaves the old save as it was, the next change writes it.
TEST_F(Saver, OldFileStaysWhenAWriteFails) {
  std::string srm = path("vlt.srm");
  writeText("vlt.srm", std::string(sizeof ram, 'o'));
  std::memset(ram, 'o', sizeof ram);
  saver_start(&s, srm.c_str(), ram, sizeof ram, true);
  {
    FileSteps fullDisk("write", ENOSPC);
    play(0, 'n');
    pass(1);
    SaveFailure f = pass(1.1);
    EXPECT_TRUE(f.tell);
    EXPECT_STREQ(f.why, std::strerror(ENOSPC));
    EXPECT_EQ(readText("vlt.srm"), std::string(sizeof ram, 'o'));
    EXPECT_TRUE(writesLeft().empty());
  }
  play(2, 'N');
  pass(3);
  EXPECT_EQ(readText("vlt.srm"), "N" + std::string(sizeof ram - 1, 'o'));
}

using Links = GameFolder;

// A save file that is a link: its target gets the contents, the link stays a link.
TEST_F(Links, WriteGoesThroughTheLinkToItsTarget) {
  fs::create_directory(dir / "synced");
  writeText("synced/save.srm", "old");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it leads
    const char* target;
  } cases[] = {
      {"relative link", {{"vlt.srm", "synced/save.srm"}}, "synced/save.srm"},
      {"absolute link", {{"vlt.srm", (dir / "synced/save.srm").string()}}, "synced/save.srm"},
      {"link to a link", {{"vlt.srm", "synced/hop"}, {"synced/hop", "save.srm"}}, "synced/save.srm"},
      {"link to no file yet", {{"vlt.srm", "synced/new.srm"}}, "synced/new.srm"},
  };
  for (const auto& c : cases) {
    for (const auto& l : c.links) {
      fs::remove(dir / l.first);
      fs::create_symlink(l.second, dir / l.first);
    }
    ASSERT_TRUE(files_writeAtomic(path("vlt.srm").c_str(), c.what, std::strlen(c.what))) << c.what;
    EXPECT_EQ(readText(c.target), c.what);
    for (const auto& l : c.links) EXPECT_TRUE(fs::is_symlink(dir / l.first)) << c.what;
    EXPECT_TRUE(writesLeft().empty()) << c.what;
    EXPECT_TRUE(writesLeft("synced").empty()) << c.what;
  }
}

// A write that cannot be made says what stands in the way: the link and where it leads, the
// read-only file, the full disk behind a link; the check at start says the same and what the
// player can do. Nothing is replaced.
TEST_F(Links, RefusedWriteNamesWhatStandsInTheWay) {
  const std::string srm = path("vlt.srm");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it leads
    const char* readOnly;                                     // a file made read-only, or null
    bool fullDisk;                                            // the write finds the disk full
    std::string why, fix;                                     // fix: "" where the folder is what to change
  } cases[] = {
      {"dangling link", {{"vlt.srm", "missing/save.srm"}}, nullptr, false,
       std::string(std::strerror(ENOENT)) + ": it is a link to " + path("missing/save.srm") +
           ", whose folder does not exist",
       "mend or remove the link " + srm},
      {"links in a circle", {{"vlt.srm", "loop"}, {"loop", "vlt.srm"}}, nullptr, false,
       std::string(std::strerror(ELOOP)) + ": it is a link, and its links lead round in a circle",
       "mend or remove the link " + srm},
      {"read-only file", {}, "vlt.srm", false, std::string(std::strerror(EACCES)) + ": the file is read-only",
       "allow writing to " + srm},
      {"link to a read-only file", {{"vlt.srm", "save.srm"}}, "save.srm", false,
       std::string(std::strerror(EACCES)) + ": it is a link to " + path("save.srm") + ", which is read-only",
       "allow writing to " + path("save.srm")},
      {"full disk behind a link", {{"vlt.srm", "save.srm"}}, nullptr, true,
       std::string(std::strerror(ENOSPC)) + ": it is a link to " + path("save.srm") +
           ", and the disk that holds that is full",
       ""},
  };
  for (const auto& c : cases) {
    for (const char* f : {"vlt.srm", "loop", "save.srm"}) fs::remove(dir / f);
    for (const auto& l : c.links) fs::create_symlink(l.second, dir / l.first);
    if (c.readOnly) {
      writeText(c.readOnly, "kept");
      fs::permissions(dir / c.readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    char why[kSaveWhyMax], fix[2 * kPathMax];
    {
      FileSteps disk(c.fullDisk ? "write" : nullptr, ENOSPC);
      EXPECT_FALSE(files_writeAtomic(srm.c_str(), "new", 3, false, why, sizeof why)) << c.what;
    }
    EXPECT_EQ(why, c.why) << c.what;
    // On a full disk an empty file may still be made: only the write finds out.
    if (!c.fullDisk) {
      EXPECT_FALSE(files_canWrite(srm.c_str(), why, sizeof why, fix, sizeof fix)) << c.what;
      EXPECT_EQ(why, c.why) << c.what;
      EXPECT_EQ(fix, c.fix) << c.what;
    }
    if (c.readOnly) {
      EXPECT_EQ(readText(c.readOnly), "kept") << c.what;
    }
    for (const auto& l : c.links) EXPECT_TRUE(fs::is_symlink(dir / l.first)) << c.what;
  }
}

// A write that fails at any of its steps keeps the old file, says why in the system's words
// and leaves no temporary file; the new contents are on the disk before they take the old
// file's place, and that rename is made durable in turn.
TEST_F(Links, FailedStepKeepsTheOldFileAndSaysWhy) {
  const std::string srm = path("vlt.srm");
  writeText("vlt.srm", "old");
  const struct {
    const char* step;
    int err;
  } cases[] = {{"create", EISDIR}, {"write", ENOSPC}, {"sync", EIO}, {"rename", EACCES}};
  for (const auto& c : cases) {
    char why[200];
    FileSteps disk(c.step, c.err);
    EXPECT_FALSE(files_writeAtomic(srm.c_str(), "new", 3, false, why, sizeof why)) << c.step;
    EXPECT_STREQ(why, std::strerror(c.err)) << c.step;
    EXPECT_EQ(readText("vlt.srm"), "old") << c.step;
    EXPECT_TRUE(writesLeft().empty()) << c.step;
  }
  FileSteps disk;
  ASSERT_TRUE(files_writeAtomic(srm.c_str(), "new", 3));
  std::vector<std::string> steps = disk.taken();
  ASSERT_EQ(steps.size(), 5u);
  const std::string tmp = steps[0].substr(std::strlen("create "));
  EXPECT_EQ(tmp.rfind(srm + ".", 0), 0u) << tmp << ": named after the file it replaces";
  EXPECT_EQ(steps, (std::vector<std::string>{"create " + tmp, "write " + tmp, "sync " + tmp, "rename " + srm,
                                             "sync folder " + srm}));
}

// A rewrite keeps the file's permissions; a new file gets the usual ones.
TEST_F(Links, RewriteKeepsTheFilesMode) {
  const std::string srm = path("vlt.srm");
  ASSERT_TRUE(files_writeAtomic(srm.c_str(), "a", 1));
  fs::perms fresh = fs::status(srm).permissions();
  for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0664), fresh}) {
    fs::permissions(srm, mode);
    ASSERT_TRUE(files_writeAtomic(srm.c_str(), "b", 1)) << (int)mode;
    EXPECT_EQ(fs::status(srm).permissions(), mode);
  }
}

// ---- the folder lock ----

// Runs fn in a child process; its exit status.
template <class F>
int inChild(F fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

using FolderLock = GameFolder;

TEST_F(FolderLock, SecondCopyInTheSameFolderIsTold) {
  std::string here = dir.string() + "/";
  fs::create_directory(dir / "other");
  std::string other = (dir / "other").string() + "/";
  ASSERT_EQ(platform_lock_folder(here.c_str()), 1);
  EXPECT_EQ(inChild([&] { return platform_lock_folder(here.c_str()) + 10; }), 10) << "same folder";
  EXPECT_EQ(inChild([&] { return platform_lock_folder(other.c_str()) + 10; }), 11) << "another folder";
  // A copy that hands over to a new copy lets go first.
  platform_unlock_folder();
  EXPECT_EQ(inChild([&] { return platform_lock_folder(here.c_str()) + 10; }), 11);
  EXPECT_EQ(platform_lock_folder((dir / "nowhere/").string().c_str()), -1);
  EXPECT_TRUE(fs::is_empty(dir / "other")) << "the lock leaves no file behind";
}

TEST_F(FolderLock, KilledCopyLeavesNoStaleLock) {
  std::string here = dir.string() + "/";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    char c = platform_lock_folder(here.c_str()) == 1 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(platform_lock_folder(here.c_str()), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(platform_lock_folder(here.c_str()), 1);
  platform_unlock_folder();
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
