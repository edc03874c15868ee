// The network self-test of the real program: a host and a guest on one PC (in a network
// namespace of this test's own) play the bot in lockstep on the synthetic game.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "net/netns.h"

namespace fs = std::filesystem;

namespace {

const bool g_ns = netns::enter();

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// "nettest %s: %u lockstep frames, %u desyncs, final RAM hash %08x" in a program's output.
struct Summary {
  bool found = false;
  unsigned frames = 0, desyncs = 0, hash = 0;
};
Summary summary(const std::string& out, const std::string& role) {
  Summary s;
  size_t at = out.find("nettest " + role + ": ");
  if (at == std::string::npos) return s;
  std::string fmt = "nettest " + role + ": %u lockstep frames, %u desyncs, final RAM hash %8x";
  s.found = std::sscanf(out.c_str() + at, fmt.c_str(), &s.frames, &s.desyncs, &s.hash) == 3;
  return s;
}

class NetTestMode : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    REQUIRE_NETNS(g_ns);
    if (!fs::exists(VLT_GAME_IMAGE)) GTEST_SKIP() << "synthetic game image missing";
    char tmpl[] = "/tmp/vlt_net_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::copy_file(VLT_DEV_EXE, dir / "vlt");
    fs::copy_file(VLT_GAME_IMAGE, dir / "Veltrane (USA) (Rev 1).sfc");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Starts the program in the game folder with its output in a file; the process id.
  pid_t start(const std::vector<std::string>& args, const char* out) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      FILE* f = std::freopen(out, "w", stdout);
      if (!f) _exit(127);
      dup2(fileno(stdout), 2);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> argv{(char*)"./vlt"};
      for (const auto& a : args) argv.push_back((char*)a.c_str());
      argv.push_back(nullptr);
      execv("./vlt", argv.data());
      _exit(127);
    }
    return pid;
  }
  int finish(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  bool wait_for(const char* file, const std::string& text, int ms) {
    for (int t = 0; t < ms; t += 50) {
      if (slurp(dir / file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(NetTestMode, HostAndGuestEndWithTheSameFramesAndRam) {
  pid_t host = start({"--nettest", "host", "7905", "400"}, "host.txt");
  ASSERT_TRUE(wait_for("host.txt", "waiting for player 2", 20000)) << slurp(dir / "host.txt");
  pid_t guest = start({"--nettest", "join", "127.0.0.1:7905", "400"}, "join.txt");
  EXPECT_EQ(finish(guest), 0);
  EXPECT_EQ(finish(host), 0);
  std::string h = slurp(dir / "host.txt"), g = slurp(dir / "join.txt");
  Summary a = summary(h, "host"), b = summary(g, "join");
  ASSERT_TRUE(a.found) << h;
  ASSERT_TRUE(b.found) << g;
  EXPECT_EQ(a.frames, 400u);
  EXPECT_EQ(b.frames, 400u);
  EXPECT_EQ(a.desyncs, 0u);
  EXPECT_EQ(b.desyncs, 0u);
  EXPECT_EQ(a.hash, b.hash) << "both consoles end in the same state";
  EXPECT_NE(g.find("online: connected, playing as player 2"), std::string::npos);
}

TEST_F(NetTestMode, KilledGuestSendsTheHostBackToWaiting) {
  pid_t host = start({"--nettest", "host", "7906", "1000000"}, "host.txt");
  ASSERT_TRUE(wait_for("host.txt", "waiting for player 2", 20000));
  pid_t guest = start({"--nettest", "join", "127.0.0.1:7906", "1000000"}, "join.txt");
  ASSERT_TRUE(wait_for("join.txt", "connected, playing as player 2", 20000)) << slurp(dir / "join.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(guest, SIGKILL);
  finish(guest);
  // The host loses its partner, waits again, and (in this mode) reports and ends: its run was
  // cut short, which fails the test however well the frames played agreed.
  EXPECT_EQ(finish(host), 1);
  std::string h = slurp(dir / "host.txt");
  // (The system resets a killed program's connection, or ends it: either is a loss.)
  EXPECT_NE(h.find("online: connection lost ("), std::string::npos) << h;
  EXPECT_NE(h.find(") - continuing single-player"), std::string::npos) << h;
  EXPECT_NE(h.find("nettest host: "), std::string::npos);
}

TEST_F(NetTestMode, GuestWithoutAHostFails) {
  pid_t guest = start({"--nettest", "join", "127.0.0.1:7907", "100"}, "join.txt");
  EXPECT_EQ(finish(guest), 1);
  EXPECT_NE(slurp(dir / "join.txt").find("online: no answer from 127.0.0.1:7907"), std::string::npos);
}

TEST_F(NetTestMode, FindHostsListsAnnouncedGames) {
  // A host waits (and announces) while find-hosts listens for two seconds.
  pid_t host = start({"--nettest", "host", "7908", "100"}, "host.txt");
  ASSERT_TRUE(wait_for("host.txt", "waiting for player 2", 20000));
  pid_t find = start({"--find-hosts", "2"}, "find.txt");
  EXPECT_EQ(finish(find), 0);
  std::string f = slurp(dir / "find.txt");
  EXPECT_NE(f.find("this PC: 127.0.0.1"), std::string::npos) << f;
  EXPECT_NE(f.find(" at 127.0.0.1:7908, 1 of 2 players"), std::string::npos) << f;
  kill(host, SIGKILL);
  finish(host);
}

}  // namespace
