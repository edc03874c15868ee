// The network self-test of the real program: a host and a guest on one PC (in a network
// namespace of this test's own) play the bot in lockstep on the synthetic game.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "net/netns.h"
#include "test_files.h"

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
    if (!fs::exists(VLT_GAME_IMAGE)) TEST_SKIP_WITHOUT_DATA("synthetic game image missing");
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
      // Play runs in a window nobody sees, without sound.
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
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

// Seconds of processor time a process has used so far.
double cpu_seconds(pid_t pid) {
  std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t at = st.rfind(')');
  if (at == std::string::npos) return -1;
  std::istringstream in(st.substr(at + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The share of one processor a process uses over `seconds`.
double cpu_share(pid_t pid, double seconds) {
  double c0 = cpu_seconds(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (cpu_seconds(pid) - c0) / wall;
}

TEST_F(NetTestMode, WaitsRestOnTheSocketInsteadOfSpinning) {
  // A host whose guest never comes runs its game at the game's pace, not flat out.
  pid_t host = start({"--nettest", "host", "7910", "1000000"}, "host.txt");
  ASSERT_TRUE(wait_for("host.txt", "waiting for player 2", 20000)) << slurp(dir / "host.txt");
  EXPECT_LT(cpu_share(host, 2.0), 0.6) << "the waiting host spins";
  // A guest whose host stands still waits on the socket.
  pid_t guest = start({"--nettest", "join", "127.0.0.1:7910", "1000000"}, "join.txt");
  ASSERT_TRUE(wait_for("join.txt", "connected, playing as player 2", 20000)) << slurp(dir / "join.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(host, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(cpu_share(guest, 1.5), 0.1) << "the guest spins while it waits for the host's words";
  kill(host, SIGCONT);
  kill(guest, SIGKILL);
  kill(host, SIGKILL);
  finish(guest);
  finish(host);
}

// ---- over a link with a delay ----

// Two copies of the program in play mode, the host at 10.77.0.1 and the guest at 10.77.0.2,
// on either end of a link made by vlt_linksim with `link` as its options. Its report, and
// what each copy printed.
struct LinkRun {
  std::string report, host, guest;
};
LinkRun play_over_link(const fs::path& dir, const std::vector<std::string>& link) {
  for (const char* side : {"A", "B"}) {
    fs::create_directories(dir / side);
    fs::copy_file(dir / "vlt", dir / side / "vlt");
    fs::copy_file(VLT_GAME_IMAGE, dir / side / "Veltrane (USA) (Rev 1).sfc");
  }
  std::string a = "cd '" + (dir / "A").string() + "' && exec ./vlt --bot --host 7950 --delay 3 > out.txt 2>&1";
  std::string b = "sleep 1; cd '" + (dir / "B").string() + "' && exec ./vlt --bot --join 10.77.0.1:7950 > out.txt 2>&1";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen((dir / "link.txt").c_str(), "w", stdout);
    if (!f) _exit(127);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> args{VLT_LINKSIM_EXE};
    args.insert(args.end(), link.begin(), link.end());
    for (const std::string& c : {a, b}) {
      args.insert(args.end(), {"--", "sh", "-c", c});
    }
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back((char*)s.c_str());
    argv.push_back(nullptr);
    execv(VLT_LINKSIM_EXE, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {slurp(dir / "link.txt"), slurp(dir / "A" / "out.txt"), slurp(dir / "B" / "out.txt")};
}

// A number that follows `key` in the line of the report that begins with `line`.
double report_value(const std::string& report, const std::string& line, const std::string& key) {
  size_t at = report.find(line);
  if (at == std::string::npos) return -1e9;
  size_t k = report.find(key, at);
  size_t end = report.find('\n', at);
  if (k == std::string::npos || k > end) return -1e9;
  return std::atof(report.c_str() + k + key.size());
}

// How smoothly the words come (frames over 25 ms late, and how near both sides keep to the
// middle of the input delay) is the time each frame takes, which a busy machine moves:
// scripts/bench-net.sh measures it on the release build. What the load cannot move stays here.
TEST_F(NetTestMode, JitteryLinkPlaysWithOneSegmentPerWord) {
  // 60 ms round trip with 10 ms of jitter each way, input delay 3: measured from 10 s on.
  LinkRun r = play_over_link(dir, {"--delay", "30", "--jitter", "10", "--seconds", "20", "--warmup", "10"});
  ASSERT_NE(r.report.find("linksim: side A leads"), std::string::npos) << r.report << r.host << r.guest;
  double frames = report_value(r.report, "linksim: side A leads", "(median of ");
  EXPECT_GT(frames, 60) << "a second of lockstep at the least\n" << r.report;
  for (const char* side : {"linksim: side A: ", "linksim: side B: "}) {
    SCOPED_TRACE(side);
    // Neither split into more segments nor held back to go out with the next ones.
    double segments = report_value(r.report, side, side);
    EXPECT_LT(segments, frames * 1.2) << "each word leaves in one segment\n" << r.report;
    EXPECT_GT(segments, frames * 0.8) << "each word leaves at once\n" << r.report;
  }
  EXPECT_EQ(r.host.find("connection lost"), std::string::npos) << r.host;
  EXPECT_EQ(r.guest.find("connection lost"), std::string::npos) << r.guest;
}

TEST_F(NetTestMode, LinkThatComesBackWithinTheAllowanceResumesTheGameAtOnce) {
  // Both sides hear each other again within a couple of seconds of the link's return, not at
  // a resend backed off for half a minute; 37 s is the longest outage the allowance takes.
  for (int outage : {20, 36}) {
    SCOPED_TRACE(outage);
    fs::remove_all(dir / "A");
    fs::remove_all(dir / "B");
    LinkRun r = play_over_link(dir, {"--delay", "30", "--cut", "4", std::to_string(outage), "--seconds",
                                     std::to_string(outage + 10), "--warmup", "2"});
    for (const std::string* out : {&r.host, &r.guest}) {
      EXPECT_EQ(out->find("connection lost"), std::string::npos) << *out << r.report;
      EXPECT_NE(out->find("online: waiting for the partner's input (1 s)"), std::string::npos) << *out;
      size_t at = out->find("online: the partner's input is back after ");
      ASSERT_NE(at, std::string::npos) << *out << r.report;
      double back = std::atof(out->c_str() + at + std::strlen("online: the partner's input is back after "));
      EXPECT_LT(back, outage + 3.0) << *out;
    }
  }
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

// Datagrams to the discovery port that leave through one interface, as the interface itself sees them.
struct Capture {
  int fd = -1;
  explicit Capture(const char* ifname) {
    // Only a tap on all protocols sees what is sent.
    fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = (int)if_nametoindex(ifname);
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Capture() {
    if (fd >= 0) close(fd);
  }
  int announcements() {
    int n = 0;
    uint8_t p[2048];
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    for (ssize_t r; (r = recvfrom(fd, p, sizeof p, MSG_DONTWAIT, (sockaddr*)&from, &len)) >= 0; len = sizeof from) {
      // (A broadcast also comes back in as a copy for this PC's own sockets.)
      if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || r < 20) continue;
      size_t ihl = (p[0] & 15u) * 4;
      if (r >= (ssize_t)ihl + 4 && p[9] == IPPROTO_UDP && (p[ihl + 2] << 8 | p[ihl + 3]) == 7847) n++;
    }
    return n;
  }
};

int udp_socket(uint32_t ip, int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in a = netns::address(ip, port);
  if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

TEST_F(NetTestMode, LoopbackHostAnnouncesOnThisPcOnly) {
  // A second interface with an address, a broadcast address and the default route, so that
  // both kinds of broadcast would leave through it.
  if (std::system("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.1/24 broadcast 10.9.0.255 dev v0"
                  " && ip link set v1 up && ip link set v0 up && ip route add default dev v0") != 0)
    GTEST_SKIP() << "cannot add a second interface in the namespace";
  // The later tests of this process see only the loopback interface again.
  struct Remove {
    ~Remove() { std::system("ip link del v0"); }
  } remove;
  Capture out("v0");
  ASSERT_GE(out.fd, 0);
  int heard = udp_socket(INADDR_LOOPBACK, 7847);
  ASSERT_GE(heard, 0);
  // The capture sees what goes out there.
  int probe = udp_socket(INADDR_ANY, 0);
  sockaddr_in bc = netns::address(0x0A0900FFu, 7847);
  ASSERT_EQ(sendto(probe, "probe", 5, 0, (sockaddr*)&bc, sizeof bc), 5);
  close(probe);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(out.announcements(), 1);

  pid_t host = start({"--interp", "--host", "7909", "--loopback"}, "host.txt");
  ASSERT_TRUE(wait_for("host.txt", "waiting for player 2", 20000)) << slurp(dir / "host.txt");
  int local = 0;
  for (int t = 0; t < 1600; t += 20) {
    uint8_t d[64];
    ssize_t r;
    while ((r = recv(heard, d, sizeof d, MSG_DONTWAIT)) >= 0)
      if (r == 40 && std::memcmp(d, "VLT ", 4) == 0 && (d[4] | d[5] << 8) == 7909) local++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(host, SIGTERM);
  finish(host);
  EXPECT_GE(local, 2) << "announced to 127.0.0.1 twice a second";
  EXPECT_EQ(out.announcements(), 0) << "nothing leaves through the second interface";
  close(heard);
}

}  // namespace
