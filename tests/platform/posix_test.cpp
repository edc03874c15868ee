// The Linux user interface layer: starting a new copy with the relaunch command line, what
// happens when that fails, and where standard output goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "temp_folder.h"

namespace {

class MpPosix : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    // No display: a warning box cannot open and its text is printed instead.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }

  static std::string readText(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The helper's report, once it has appeared (it is written whole).
  static std::string waitFor(const std::string& p) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !std::filesystem::exists(p) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readText(p);
  }
  // Runs body in a child process whose standard output starts as the file out (or /dev/null
  // when out is empty); the child's exit code is body's result.
  static int inChild(const std::string& out, const std::function<int()>& body) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = out.empty() ? open("/dev/null", O_WRONLY) : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
      close(fd);
      int r = body();
      std::fflush(stdout);
      _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The new copy receives exactly the words of the command line: quoted paths with blanks stay
// one word, and nothing else is added.
TEST_F(MpPosix, RelaunchPassesTheWordsOfTheCommandLine) {
  struct Case {
    const char* args;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"--host 7845 --delay 2", {"--host", "7845", "--delay", "2"}},
      {"--join 10.0.0.5:7900 --rom \"/tmp/my games/Veltrane (USA).sfc\"",
       {"--join", "10.0.0.5:7900", "--rom", "/tmp/my games/Veltrane (USA).sfc"}},
      {"  --join   host  ", {"--join", "host"}},
      {"--join my_pc:7845", {"--join", "my_pc:7845"}},
      {"--join [::1]:7845", {"--join", "[::1]:7845"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string report = path("report" + std::to_string(n++));
    setenv("VLT_HELPER_OUT", report.c_str(), 1);
    ASSERT_EQ(platform_spawn_copy(VLT_HELPER_EXE, c.args), 1) << c.args;
    std::string expect;
    for (const std::string& w : c.words) expect += w + "\n";
    std::string got = waitFor(report);
    EXPECT_EQ(got.substr(0, got.rfind("stdout ")), expect) << c.args;
  }
  unsetenv("VLT_HELPER_OUT");
}

// A copy that cannot be started is reported (the warning text reaches standard output when no
// box can open) and the caller learns of it; nothing is started for an unclosed quote.
TEST_F(MpPosix, FailedRelaunchIsReported) {
  struct Case {
    const char* exe;
    const char* args;
    const char* reason;
  } cases[] = {
      {"/nonexistent/vlt", "--host 7845", "No such file or directory"},
      {VLT_HELPER_EXE, "--rom \"/tmp/unclosed", "a quote in its options is not closed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string out = path("out" + std::to_string(n));
    std::string report = path("report" + std::to_string(n++));
    setenv("VLT_HELPER_OUT", report.c_str(), 1);
    int r = inChild(out, [&] { return platform_spawn_copy(c.exe, c.args) == 0 ? 0 : 1; });
    EXPECT_EQ(r, 0) << c.exe;
    std::string text = readText(out);
    EXPECT_NE(text.find("Could not start a new copy of the game"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("This copy carries on offline."), std::string::npos) << text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(report));
  }
  unsetenv("VLT_HELPER_OUT");
}

// Without usable standard output the log file takes it, emptied first and unbuffered; a new
// copy started from there does not inherit this copy's log but finds no usable output and
// opens its own.
TEST_F(MpPosix, LogFileTakesStandardOutputWhenThereIsNone) {
  std::string log = path("vlt.log");
  { std::ofstream(log) << "old run\n"; }
  std::string report = path("report");
  setenv("VLT_HELPER_OUT", report.c_str(), 1);
  int r = inChild("", [&] {
    platform_logfile(log.c_str());
    std::printf("online: hosting on port 7845, waiting for player 2\n");
    // Unbuffered: the line is in the file before anything flushes it.
    if (readText(log) != "online: hosting on port 7845, waiting for player 2\n") return 1;
    return platform_spawn_copy(VLT_HELPER_EXE, "--host 7845") == 1 ? 0 : 2;
  });
  unsetenv("VLT_HELPER_OUT");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(waitFor(report), "--host\n7845\nstdout other\n");
}

// Output that was redirected to a file still gets every line, and so does the log file, a new
// one each session (or with append the last one's end); a new copy started from there writes
// to the same redirection and a log of its own.
TEST_F(MpPosix, RedirectedOutputAndTheLogBothGetTheLines) {
  std::string log = path("vlt.log"), out = path("redirected.txt");
  { std::ofstream(log) << "old run\n"; }
  std::string report = path("report");
  setenv("VLT_HELPER_OUT", report.c_str(), 1);
  int r = inChild(out, [&] {
    platform_logfile(log.c_str());
    std::printf("a line\n");
    // Unbuffered on both sides.
    if (readText(log) != "a line\n" || readText(out) != "a line\n") return 1;
    return platform_spawn_copy(VLT_HELPER_EXE, "--host 7845") == 1 ? 0 : 2;
  });
  unsetenv("VLT_HELPER_OUT");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(readText(out), "a line\n");
  EXPECT_EQ(readText(log), "a line\n");
  EXPECT_EQ(waitFor(report), "--host\n7845\nstdout usable\n");
  r = inChild(out, [&] {
    platform_logfile(log.c_str(), true);
    std::printf("refused\n");
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(readText(log), "a line\nrefused\n");
}

}  // namespace
