// Message framing, the handshake of both sides with untrusted partners, and lockstep between
// two sessions in one process, on real consoles running the synthetic game.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apu.h"
#include "dsp.h"
#include "net/netns.h"
#include "online/discovery_internal.h"
#include "online/door.h"
#include "online/netlog.h"
#include "online/session.h"
#include "online/session_internal.h"
#include "online/socket.h"
#include "online/wire.h"
#include "snes.h"
#include "statehandler.h"
#include "test_files.h"

namespace {

const bool g_ns = netns::enter();

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

uint32_t sock_deadline_for_test(int ms) { return sock_ticks() + (uint32_t)ms; }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> 8 * i));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

Bytes msg(int type, const Bytes& payload, int64_t len = -1) {
  Bytes b{(uint8_t)type};
  put32(b, len < 0 ? (uint32_t)payload.size() : (uint32_t)len);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes hello(const char* magic = "VLTNET01", uint32_t crc = 0x1234ABCD) {
  Bytes p(magic, magic + 8);
  put32(p, crc);
  return p;
}

Bytes input(uint32_t frame, uint16_t word) {
  Bytes p;
  put32(p, frame);
  p.push_back((uint8_t)word);
  p.push_back((uint8_t)(word >> 8));
  return msg(3, p);
}

int tcp_listener(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int tcp_connect(int port, int rcvbuf = 0) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A connected pair of TCP sockets: [0] ours, [1] the partner's.
struct Pair {
  int fd[2] = {-1, -1};
  explicit Pair(int port) {
    int l = tcp_listener(port);
    fd[1] = tcp_connect(port);
    fd[0] = accept(l, nullptr, nullptr);
    close(l);
  }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

void send_bytes(int fd, const Bytes& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size()); }

// Reads until the partner closes or ms pass; what arrived.
Bytes read_all(int fd, int ms) {
  Bytes got;
  auto t0 = Clock::now();
  uint8_t buf[65536];
  while (since(t0) * 1000 < ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

bool closed_by_peer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  uint8_t b;
  // An end or a reset: either way the host hung up.
  return recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
}

// A partner on fd plays its first second on the host, from frame `from`.
void play_a_second(Net* host, int fd, uint32_t from) {
  uint16_t a, b;
  for (uint32_t f = from; f < from + NET_PROGRESS_FRAMES; f++) {
    send_bytes(fd, input(f, 0));
    for (int i = 0; i < 500 && !net_next_frame(host, 0, &a, &b); i++)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  net_next_frame(host, 0, &a, &b);
}

// A TCP connection to the host from one of the loopback net's addresses.
int tcp_connect_from(uint32_t ip, int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in me = netns::address(ip, 0), to = netns::address(INADDR_LOOPBACK, port);
  if (bind(s, (sockaddr*)&me, sizeof me) != 0 || connect(s, (sockaddr*)&to, sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Joins as the program does: net_join, then the first attempt at frame 0, whose word tells
// the host that this side has loaded the state and plays. That frame runs at once.
bool join_and_start(Net* n, const std::string& address, Snes* snes, int timeout_ms = 2000, uint16_t word = 0) {
  if (!net_join(n, address.c_str(), snes, timeout_ms)) return false;
  uint16_t a, b;
  return net_next_frame(n, word, &a, &b);
}

Snes* console() {
  static Bytes rom = test_readFile(std::string(VLT_ASM_DIR) + "/game.sfc");
  if (rom.empty()) return nullptr;
  Snes* s = snes_init();
  snes_loadRom(s, rom.data(), (int)rom.size());
  return s;
}

// Small TCP buffers in this namespace while it lives, so that a partner who does not read
// soon blocks the sender.
struct SmallBuffers {
  std::string wmem = current("/proc/sys/net/ipv4/tcp_wmem"), rmem = current("/proc/sys/net/ipv4/tcp_rmem");
  bool on = netns::write_file("/proc/sys/net/ipv4/tcp_wmem", "4096 8192 8192") &&
            netns::write_file("/proc/sys/net/ipv4/tcp_rmem", "4096 8192 8192");
  ~SmallBuffers() {
    netns::write_file("/proc/sys/net/ipv4/tcp_wmem", wmem.c_str());
    netns::write_file("/proc/sys/net/ipv4/tcp_rmem", rmem.c_str());
  }
  static std::string current(const char* path) {
    char buf[128] = "";
    if (FILE* f = std::fopen(path, "r")) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
      std::fclose(f);
    }
    return std::string(buf);
  }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS(g_ns);
    net_startup();
    net_loopback_only = true;
    net_rom_crc = 0x1234ABCD;
  }
};

// Lockstep's clock, moved on by the test: tens of seconds of deadlines pass in an instant.
std::atomic<uint32_t> g_now{0};
struct VirtualClock {
  VirtualClock() {
    g_now = 5000;
    net_set_clock([] { return g_now.load(); });
  }
  ~VirtualClock() { net_set_clock(nullptr); }
};

// ---- framing ----

TEST(NetHash, RamHashIsFnv1aOfWorkRam) {
  auto snes = std::make_unique<Snes>();
  EXPECT_EQ(ramHash(snes.get()), 0x3B849DC5u);
  for (int i = 0; i < 0x20000; i++) snes->ram[i] = (uint8_t)(i * 7);
  EXPECT_EQ(ramHash(snes.get()), 0xB0129DC5u);
}

TEST_F(NetTest, ReceiveAndSendGiveUpAtTheirDeadlines) {
  Pair p(7802);
  set_mode(p.fd[0], true, 0);  // as every connection of a session is
  // Silence: the receive ends at the deadline.
  uint8_t b[5];
  auto t0 = Clock::now();
  EXPECT_FALSE(recv_all(p.fd[0], b, 5, sock_deadline_for_test(300)));
  double took = since(t0);
  EXPECT_GE(took, 0.29);
  EXPECT_LT(took, 2.0);
  // A partner that never reads: the send fills the buffers, then stops at its deadline.
  Bytes lots(64 << 20, 1);
  t0 = Clock::now();
  EXPECT_FALSE(send_all(p.fd[0], lots.data(), (int)lots.size(), 300));
  EXPECT_LT(since(t0), 2.0);
  // Frames of a message are written in order: header, then payload.
  Pair q(7803);
  set_mode(q.fd[0], true, 0);
  Bytes pay{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(send_msg(q.fd[0], 3, pay.data(), 6, 500));
  Bytes got = read_all(q.fd[1], 200);
  EXPECT_EQ(got, msg(3, pay));
}

// ---- the host's handshake ----

struct HostCase {
  const char* what;
  Bytes wire;
  bool accepted;
  const char* line;  // printed reason
};

TEST_F(NetTest, HostChecksTheHelloBeforeAnythingElse) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  Bytes hi = hello();
  Bytes hi_long = hello();
  hi_long.push_back(0);
  const HostCase cases[] = {
      {"bad magic", msg(1, hello("VLTNET02")), false, "not this game"},
      {"another type", msg(2, hi), false, "not this game"},
      {"one byte too long", msg(1, hi_long), false, "not this game"},
      {"a huge length", msg(1, {}, 0x7FFFFFFF), false, "not this game"},
      {"another ROM", msg(1, hello("VLTNET01", 0xDEADBEEF)), false, "different ROM"},
      {"the right hello", msg(1, hi), true, nullptr},
  };
  VirtualClock clock;
  static Net host;
  ASSERT_TRUE(net_host_listen(&host, 7810, 4));
  EXPECT_EQ(host.state, NET_HOST_WAITING);
  EXPECT_NE(std::string(host.status).find("waiting for player 2"), std::string::npos);
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_now += NET_LOG_EVERY_MS;  // each line has its kind's allowance
    int fd = tcp_connect(7810);
    ASSERT_GE(fd, 0);
    send_bytes(fd, c.wire);
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    bool ok = false;
    // The host plays once the guest has the whole state image and has sent its first word.
    Bytes got;
    uint8_t buf[65536];
    bool answered = false;
    for (int i = 0; i < 1000 && !ok && host.state == NET_HOST_WAITING; i++) {
      ok = net_host_poll(&host, snes);
      for (ssize_t r; (r = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.insert(got.end(), buf, buf + r);
      if (!answered && got.size() == 6u + (size_t)snes_stateSize(snes)) {
        send_bytes(fd, input(4, 0));
        answered = true;
      }
      if (since(t0) > 0.5) break;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LT(since(t0), 1.0) << "the hello is judged as soon as its header is in";
    EXPECT_EQ(ok, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(host.state, NET_HOST_WAITING);
      EXPECT_NE(out.find(std::string("online: rejected a connection from 127.0.0.1 (") + c.line + ")"),
                std::string::npos)
          << out;
      EXPECT_TRUE(closed_by_peer(fd, 1000));
    } else {
      EXPECT_EQ(host.state, NET_PLAYING);
      ASSERT_GE(got.size(), 6u);
      EXPECT_EQ(got[0], 2);
      EXPECT_EQ(get32(&got[1]), 1u + (uint32_t)snes_stateSize(snes));
      EXPECT_EQ(got.size(), 5u + 1u + (size_t)snes_stateSize(snes));
      EXPECT_EQ(got[5], 4) << "the host's delay";
      EXPECT_EQ(0, std::memcmp(&got[6], "WSTF", 4));
    }
    close(fd);
  }
  net_close(&host);
  EXPECT_EQ(host.state, NET_OFF);
  snes_free(snes);
}

// Polls the host until it plays, has no caller left or `seconds` pass; with the longest
// single poll.
struct PollResult {
  bool playing;
  double took, slowest;
  std::string out;
};
PollResult poll_host(Net* host, Snes* snes, double seconds) {
  PollResult r{false, 0, 0, {}};
  testing::internal::CaptureStdout();
  auto t0 = Clock::now();
  while (since(t0) < seconds) {
    auto t = Clock::now();
    r.playing = net_host_poll(host, snes);
    r.slowest = std::max(r.slowest, since(t));
    if (r.playing || (host->ncallers == 0 && !host->tx)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.took = since(t0);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST_F(NetTest, HostGivesASilentOrTricklingCallerFiveSecondsInAll) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  static Net host;
  ASSERT_TRUE(net_host_listen(&host, 7811, 2));
  int fd = tcp_connect(7811);
  // One byte of the header now, one more every second: each receive would be in time, the
  // handshake as a whole is not.
  std::thread trickle([fd] {
    Bytes h = msg(1, hello());
    for (uint8_t b : h) {
      if (send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(900));
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) return;  // closed by the host
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PollResult r = poll_host(&host, snes, 10.0);
  trickle.join();
  EXPECT_FALSE(r.playing);
  EXPECT_GE(r.took, 4.8);
  EXPECT_LT(r.took, 7.0) << "a caller that keeps sending must not get a fresh time-out per byte";
  EXPECT_LT(r.slowest, 0.2) << "the host's loop waited for the caller";
  EXPECT_NE(r.out.find("rejected a connection from 127.0.0.1 (not this game)"), std::string::npos);
  EXPECT_EQ(host.state, NET_HOST_WAITING);
  close(fd);
  net_close(&host);
  snes_free(snes);
}

TEST_F(NetTest, SilentCallersNeitherStopTheHostNorKeepAnHonestGuestOut) {
  Snes* snes = console();
  Snes* guest_snes = console();
  ASSERT_NE(snes, nullptr);
  static Net host, guest;
  // The host's announcements, as this machine hears them.
  int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7847);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(u, (sockaddr*)&a, sizeof a), 0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7814, 2));
  std::vector<int> silent;
  std::atomic<bool> all_in{false};
  std::thread callers([&] {
    for (int i = 0; i < 20; i++) {
      int fd = tcp_connect(7814);
      if (fd >= 0) silent.push_back(fd);
    }
    all_in = true;
  });
  // The host's loop at 60 frames a second until every silent caller is gone.
  auto t0 = Clock::now();
  uint32_t frames = 0;
  double slowest = 0, last_heard = 0, widest_gap = 0;
  auto all_closed = [&] {
    for (int fd : silent) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return false;
    }
    return true;
  };
  while (!(all_in && host.ncallers == 0 && all_closed()) && since(t0) < 40) {
    auto t = Clock::now();
    EXPECT_FALSE(net_host_poll(&host, snes));
    slowest = std::max(slowest, since(t));
    uint8_t d[64];
    while (recv(u, d, sizeof d, MSG_DONTWAIT) > 0) {
      widest_gap = std::max(widest_gap, since(t0) - last_heard);
      last_heard = since(t0);
    }
    frames++;
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667) * frames);
  }
  double waited = since(t0);
  callers.join();
  EXPECT_LT(slowest, 0.2) << "a silent caller held the host's loop";
  EXPECT_GE(frames, (uint32_t)(waited * 60 * 0.9));
  EXPECT_LT(widest_gap, 1.0) << "announcements stopped while callers waited";
  EXPECT_GT(waited, NET_HELLO_MS / 1000.0) << "the queued callers had their time";
  // Now an honest guest gets in at once.
  bool joined = false;
  auto tj = Clock::now();
  std::thread g([&] { joined = join_and_start(&guest, "127.0.0.1:7814", guest_snes); });
  while (!net_host_poll(&host, snes) && since(tj) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double in = since(tj);
  g.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(joined);
  EXPECT_EQ(host.state, NET_PLAYING);
  EXPECT_LT(in, 2.0);
  for (int fd : silent) close(fd);
  close(u);
  net_close(&guest);
  net_close(&host);
  snes_free(guest_snes);
  snes_free(snes);
}

// Idle connections from the guest's own address (players behind one NAT share it): each one
// that the host closes is opened again at once, and none ever says hello.
struct IdleCallers {
  std::atomic<bool> stop{false};
  std::atomic<int> reopened{0};
  std::thread t;
  IdleCallers(int port, int count) {
    t = std::thread([this, port, count] {
      auto open = [port] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a = netns::address(INADDR_LOOPBACK, port);
        connect(s, (sockaddr*)&a, sizeof a);
        return s;
      };
      std::vector<pollfd> fds;
      for (int i = 0; i < count; i++) fds.push_back({open(), POLLIN, 0});
      while (!stop) {
        poll(fds.data(), fds.size(), 5);
        for (pollfd& p : fds) {
          if (!p.revents) continue;
          close(p.fd);
          p = {open(), POLLIN, 0};
          reopened++;
        }
      }
      for (pollfd& p : fds) close(p.fd);
    });
  }
  ~IdleCallers() {
    stop = true;
    t.join();
  }
};

TEST_F(NetTest, IdleConnectionsFromTheGuestsOwnAddressDoNotKeepItOut) {
  Snes* snes = console();
  Snes* guest_snes = console();
  ASSERT_NE(snes, nullptr);
  for (int idle : {NET_MAX_CALLERS, NET_MAX_CALLERS + 8}) {
    SCOPED_TRACE(idle);
    static Net host, guest;
    int port = 7870 + idle - NET_MAX_CALLERS;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(net_host_listen(&host, port, 2));
    IdleCallers flood(port, idle);
    // The host's loop, about 60 polls a second; first the idle callers take the queue.
    auto host_until = [&](double seconds, const std::function<bool()>& done) {
      for (auto t0 = Clock::now(); !done() && since(t0) < seconds;) {
        net_host_poll(&host, snes);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    };
    host_until(10.0, [] { return host.ncallers == NET_MAX_CALLERS; });
    host_until(1.0, [] { return false; });
    int queued = host.ncallers;
    bool joined = false;
    auto tj = Clock::now();
    std::thread g([&] { joined = join_and_start(&guest, "127.0.0.1:" + std::to_string(port), guest_snes); });
    host_until(10.0, [] { return host.state == NET_PLAYING; });
    double in = since(tj);
    g.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(queued, NET_MAX_CALLERS) << "the idle callers never filled the queue";
    EXPECT_TRUE(joined) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_LT(in, 2.0);
    EXPECT_GT(flood.reopened, 0) << "the host never made room";
    net_close(&guest);
    net_close(&host);
  }
  snes_free(guest_snes);
  snes_free(snes);
}

// The first message a caller reads from the host, until the host closes or ms pass: its type
// and its first payload byte (-1 for none).
struct Reply {
  int type = -1, code = -1;
};
Reply reply(int fd, int ms) {
  Bytes got = read_all(fd, ms);
  Reply r;
  if (got.size() >= 5) r.type = got[0];
  if (got.size() >= 6) r.code = got[5];
  return r;
}

TEST_F(NetTest, CallersThatLoseTheSeatOrComeDuringPlayAreToldWhy) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  static Net host;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7890, 2));
  // Two callers with the right hello at once: the first takes the seat.
  int first = tcp_connect(7890), second = tcp_connect(7890);
  send_bytes(first, msg(1, hello()));
  send_bytes(second, msg(1, hello()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The winner reads its state as it comes, as a guest does, and answers with its first word.
  Bytes won;
  uint8_t buf[65536];
  for (int i = 0; i < 3000 && !net_host_poll(&host, snes); i++) {
    for (ssize_t r; (r = recv(first, buf, sizeof buf, MSG_DONTWAIT)) > 0;) won.insert(won.end(), buf, buf + r);
    if (won.size() == 6u + (size_t)snes_stateSize(snes)) send_bytes(first, input(2, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  NetState state = host.state;
  // One more while the game runs. Both wait while the winner has not yet played, and hear
  // why once it has.
  int late = tcp_connect(7890);
  send_bytes(late, msg(1, hello()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint16_t a, b;
  net_next_frame(&host, 0, &a, &b);
  EXPECT_FALSE(closed_by_peer(second, 0));
  EXPECT_FALSE(closed_by_peer(late, 0));
  play_a_second(&host, first, 3);
  for (int i = 0; i < 100; i++) {
    net_next_frame(&host, 0, &a, &b);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(state, NET_PLAYING);
  ASSERT_FALSE(won.empty());
  EXPECT_EQ(won[0], MSG_STATE);
  Reply r = reply(second, 500);
  EXPECT_EQ(r.type, MSG_REFUSE);
  EXPECT_EQ(r.code, NET_REFUSE_SEAT_TAKEN);
  r = reply(late, 500);
  EXPECT_EQ(r.type, MSG_REFUSE);
  EXPECT_EQ(r.code, NET_REFUSE_PLAYING);
  EXPECT_TRUE(closed_by_peer(second, 100) && closed_by_peer(late, 100));
  EXPECT_NE(out.find("online: rejected a connection from 127.0.0.1 (another player took the seat)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("online: rejected a connection from 127.0.0.1 (already playing)"), std::string::npos) << out;
  EXPECT_EQ(host.state, NET_PLAYING) << "a caller turned away ended the game";
  for (int fd : {first, second, late}) close(fd);
  net_close(&host);
  snes_free(snes);
}

TEST_F(NetTest, CallersBeyondAQueueOfHellosAreToldTheHostIsBusy) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  // The state image for a caller that never reads stays on its way, and the hellos after it
  // wait for the seat.
  SmallBuffers small;
  if (!small.on) GTEST_SKIP() << "cannot make the namespace's TCP buffers small";
  static Net host;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7891, 2));
  auto poll_for = [&](double seconds) {
    for (auto t0 = Clock::now(); since(t0) < seconds;) {
      net_host_poll(&host, snes);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  int reader = tcp_connect(7891, 2048);
  send_bytes(reader, msg(1, hello()));
  poll_for(0.2);
  bool sending = host.tx != nullptr;
  // One address holds a few places with a hello at most...
  std::vector<int> waiting;
  for (int i = 0; i <= NET_CALLERS_PER_ADDRESS; i++) {
    waiting.push_back(tcp_connect_from(0x7F000100, 7891));
    send_bytes(waiting.back(), msg(1, hello()));
  }
  poll_for(0.1);
  Reply own = reply(waiting.back(), 500);
  waiting.pop_back();
  // ...and the queue has room for many addresses, one place each.
  for (uint32_t i = 0; (int)waiting.size() < NET_MAX_CALLERS; i++) {
    waiting.push_back(tcp_connect_from(0x7F000200 + i, 7891));
    send_bytes(waiting.back(), msg(1, hello()));
    poll_for(0.005);
  }
  poll_for(0.3);  // longer than a caller without a hello would be kept for a newcomer
  int queued = host.ncallers;
  // Newcomers take the places of the address that was just turned away; then one from another
  // network takes the place of one of the crowd's, and one from the crowd's own network is
  // turned away.
  std::vector<int> newcomers;
  for (uint32_t ip : {0x7F000400u, 0x7F000401u, 0x7F000300u}) {
    newcomers.push_back(tcp_connect_from(ip, 7891));
    send_bytes(newcomers.back(), msg(1, hello()));
    poll_for(0.1);
  }
  int crowd = tcp_connect_from(0x7F0002F0, 7891);
  send_bytes(crowd, msg(1, hello()));
  poll_for(0.3);
  bool extra_waits = false, turned_waits = false;
  for (int i = 0; i < host.ncallers; i++) {
    extra_waits |= host.callers[i].ip == 0x7F000300;
    turned_waits |= host.callers[i].ip == 0x7F000100;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(turned_waits);
  EXPECT_NE(out.find("online: rejected a connection from 127.0.1.0 (its place went to a caller turned away less often)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(sending);
  EXPECT_EQ(own.type, MSG_REFUSE);
  EXPECT_EQ(own.code, NET_REFUSE_BUSY);
  EXPECT_NE(out.find("online: rejected a connection from 127.0.1.0 (its address already has callers waiting)"),
            std::string::npos)
      << out;
  EXPECT_EQ(queued, NET_MAX_CALLERS);
  EXPECT_EQ(host.ncallers, NET_MAX_CALLERS) << "a caller with its hello in gave way";
  EXPECT_TRUE(extra_waits);
  EXPECT_NE(out.find("(its place went to a caller from a network with fewer callers waiting)"), std::string::npos)
      << out;
  Reply r = reply(crowd, 500);
  EXPECT_EQ(r.type, MSG_REFUSE);
  EXPECT_EQ(r.code, NET_REFUSE_BUSY);
  EXPECT_NE(out.find("online: rejected a connection from 127.0.2.240 (too many callers waiting)"), std::string::npos)
      << out;
  for (int fd : waiting) close(fd);
  for (int fd : newcomers) close(fd);
  close(crowd);
  close(reader);
  net_close(&host);
  snes_free(snes);
}

TEST_F(NetTest, FramesTheHostRunsWhileTheStateTravelsAreTakenBack) {
  // Small buffers make the image go out over many polls, with the host's frames between.
  SmallBuffers small;
  Snes* host_snes = console();
  Snes* guest_snes = console();
  ASSERT_NE(host_snes, nullptr);
  static Net host, guest;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7815, 2));
  bool joined = false;
  std::thread g([&] { joined = join_and_start(&guest, "127.0.0.1:7815", guest_snes); });
  int ran_while_sending = 0;
  for (auto t0 = Clock::now(); !net_host_poll(&host, host_snes) && since(t0) < 10;) {
    if (host.tx) ran_while_sending++;
    snes_runFrame(host_snes);
    host_snes->ram[0x1FF0]++;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g.join();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(joined);
  ASSERT_EQ(host.state, NET_PLAYING);
  if (small.on) {
    EXPECT_GT(ran_while_sending, 0);
  }
  Bytes a(snes_saveState(host_snes, nullptr)), b(snes_saveState(guest_snes, nullptr));
  snes_saveState(host_snes, a.data());
  snes_saveState(guest_snes, b.data());
  EXPECT_TRUE(a == b) << "lockstep began with two different consoles";
  net_close(&guest);
  net_close(&host);
  snes_free(guest_snes);
  snes_free(host_snes);
}

TEST_F(NetTest, BindFailureIsReportedAndLeavesTheSessionOff) {
  int holder = tcp_listener(7812);
  ASSERT_GE(holder, 0);
  static Net n;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(net_host_listen(&n, 7812, 2));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n.state, NET_OFF);
  EXPECT_NE(out.find("online: cannot listen on port 7812 (error "), std::string::npos) << out;
  close(holder);
  net_close(&n);
}

// The address the host shows in its title and its last line is one it listens on: a
// loopback-only host's is 127.0.0.1, though the PC has an adapter of its own.
TEST_F(NetTest, HostShowsTheAddressItListensOn) {
  lan_set_ifaces([](Iface* out, int max) {
    if (max < 1) return 0;
    out[0] = Iface{0xC0000202u, 0xFFFFFF00u, 0};  // 192.0.2.2/24
    return 1;
  });
  const struct {
    bool loopback;
    const char* status;
  } cases[] = {
      {true, "hosting at 127.0.0.1:7813 - waiting for player 2"},
      {false, "hosting at 192.0.2.2:7813 - waiting for player 2"},
  };
  for (const auto& c : cases) {
    net_loopback_only = c.loopback;
    static Net n;
    testing::internal::CaptureStdout();
    bool hosting = net_host_listen(&n, 7813, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hosting);
    EXPECT_STREQ(n.status, c.status);
    net_close(&n);
  }
  lan_set_ifaces(nullptr);
}

// ---- the guest's handshake ----

struct GuestCase {
  const char* what;
  int type;
  int delay;
  int extra;  // bytes added to the image's length
  bool ok;
  const char* line;
};

// A fake host on the default port: takes the guest's hello and answers with one message of
// `type` holding the delay and `image`. The guest's console, whether it joined and what it said.
struct Joined {
  bool ok;
  std::string out;
  Bytes hello;
  std::string status;
  std::string play;  // what the guest said while it tried its first frames, when `after` came
};

// len, when given, is the length the header announces, whatever follows.
// `after` follows the message at once.
Joined join_fake_host(Snes* snes, int type, int delay, const Bytes& image, int64_t len = -1, const Bytes& after = {}) {
  Joined j{false, "", {}, "", ""};
  int l = tcp_listener(7845);
  EXPECT_GE(l, 0);
  if (l < 0) return j;
  std::thread fake([&] {
    int fd = accept(l, nullptr, nullptr);
    Bytes h(17);
    recv(fd, h.data(), h.size(), MSG_WAITALL);
    j.hello = h;
    Bytes p{(uint8_t)delay};
    p.insert(p.end(), image.begin(), image.end());
    Bytes m = msg(type, p, len);
    m.insert(m.end(), after.begin(), after.end());
    send(fd, m.data(), m.size(), MSG_NOSIGNAL);
    read_all(fd, 200);
    close(fd);
  });
  static Net n;
  testing::internal::CaptureStdout();
  j.ok = net_join(&n, "127.0.0.1", snes, 2000);
  j.out = testing::internal::GetCapturedStdout();
  j.status = n.status;
  if (j.ok && !after.empty()) {
    testing::internal::CaptureStdout();
    uint16_t a, b;
    for (int i = 0; i < 200 && n.state == NET_PLAYING; i++) {
      net_next_frame(&n, 0, &a, &b);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    j.play = testing::internal::GetCapturedStdout();
  }
  fake.join();
  close(l);
  EXPECT_EQ(n.state, !j.ok ? NET_OFF : after.empty() ? NET_PLAYING : NET_LOST);
  if (j.ok) {
    EXPECT_EQ(n.delay, delay);
  }
  net_close(&n);
  return j;
}

Bytes save(Snes* snes) {
  Bytes img(snes_saveState(snes, nullptr));
  snes_saveState(snes, img.data());
  return img;
}

TEST_F(NetTest, GuestAcceptsOnlyAnImageOfItsOwnSizeAndADelayInRange) {
  Snes* host_snes = console();
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  for (int i = 0; i < 3; i++) snes_runFrame(host_snes);
  const Bytes img = save(host_snes);
  const GuestCase cases[] = {
      {"another type", 4, 3, 0, false, "the host did not send the game"},
      {"delay 0", 2, 0, 0, false, "could not load the host's game state"},
      {"delay 31", 2, 31, 0, false, "could not load the host's game state"},
      {"one byte more", 2, 3, 1, false, "could not load the host's game state"},
      {"one byte less", 2, 3, -1, false, "could not load the host's game state"},
      {"the host's game, delay 30", 2, 30, 0, true, "connected, playing as player 2 (input delay 30 frames)"},
  };
  for (const GuestCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes sent = img;
    sent.resize(sent.size() + c.extra);
    Joined j = join_fake_host(snes, c.type, c.delay, sent);
    EXPECT_EQ(j.ok, c.ok);
    EXPECT_NE(j.out.find(c.line), std::string::npos) << j.out;
    EXPECT_EQ(j.hello, msg(1, hello()));
    if (c.ok) {
      EXPECT_EQ(std::memcmp(snes->ram, host_snes->ram, sizeof snes->ram), 0);
    }
  }
  snes_free(snes);
  snes_free(host_snes);
}

TEST_F(NetTest, GuestSaysWhyTheHostTurnedItAway) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  const Bytes img = save(snes);
  const struct {
    const char* what;
    int type, code;
    Bytes image;
    int64_t len;
    const char* line;
  } cases[] = {
      {"queue full", MSG_REFUSE, NET_REFUSE_BUSY, {}, -1, "the host has too many callers waiting; try again in a moment"},
      {"seat taken", MSG_REFUSE, NET_REFUSE_SEAT_TAKEN, {}, -1, "another player took the host's seat first"},
      {"already playing", MSG_REFUSE, NET_REFUSE_PLAYING, {}, -1, "the host is already playing with someone"},
      {"a reason of a later version", MSG_REFUSE, 77, {}, -1, "the host turned the connection away"},
      {"half the image, then the end", MSG_STATE, 3, Bytes(img.begin(), img.begin() + (long)img.size() / 2),
       1 + (int64_t)img.size(), "the game state stopped part-way (is the connection too slow?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Joined j = join_fake_host(snes, c.type, c.code, c.image, c.len);
    EXPECT_FALSE(j.ok);
    EXPECT_NE(j.out.find(std::string("online: ") + c.line + "\n"), std::string::npos) << j.out;
    EXPECT_EQ(j.status, c.line) << "the reason for the warning box";
  }
  snes_free(snes);
}

// A host whose loop stands still (a menu or a dialog open on it) has its system take the
// connection and the hello, and answers nothing: the guest says so, and blames no ROM.
TEST_F(NetTest, GuestOfAHostThatDoesNotAnswerSaysSo) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  int l = tcp_listener(7845);
  ASSERT_GE(l, 0);
  static Net n;
  testing::internal::CaptureStdout();
  auto t0 = Clock::now();
  EXPECT_FALSE(net_join(&n, "127.0.0.1", snes, 2000));
  double took = since(t0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(took, NET_STATE_MS / 1000.0 - 0.1);
  EXPECT_LT(took, NET_STATE_MS / 1000.0 + 2.0);
  const std::string why =
      "the host did not answer within 20 s (a menu or dialog may be open on it, or another player is joining)";
  EXPECT_NE(out.find("online: " + why + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("same ROM"), std::string::npos) << out;
  EXPECT_EQ(n.status, why);
  close(l);
  snes_free(snes);
}

TEST_F(NetTest, GuestHearsWhyTheHostTurnedItAwayInPlay) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  const struct {
    uint8_t code;
    uint32_t at;  // the frame whose word it follows
    const char* why;
  } cases[] = {
      {NET_REFUSE_LATE, 2, "the host gave up waiting for this side to start"},
      {NET_REFUSE_PLAYING, 200, "the host is already playing with someone"},
      {NET_REFUSE_BUSY, 200, "the host has too many callers waiting; try again in a moment"},
      {99, 200, "the host turned the connection away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes after;
    for (uint32_t f = 2; f < c.at; f++) {
      Bytes w = input(f, 0);
      after.insert(after.end(), w.begin(), w.end());
    }
    Bytes no = msg(MSG_REFUSE, {c.code});
    after.insert(after.end(), no.begin(), no.end());
    Joined j = join_fake_host(snes, MSG_STATE, 2, save(snes), -1, after);
    EXPECT_TRUE(j.ok) << j.out;
    EXPECT_NE(j.play.find(std::string("online: connection lost (") + c.why + ")"), std::string::npos) << j.play;
  }
  snes_free(snes);
}

// A voice's pitch counter never passes $7FFF on a running console; a host's image with one
// past it would have the guest's sound read outside its tables. It is refused and the
// guest's console stays exactly as it was.
TEST_F(NetTest, GuestRefusesAPitchCounterNoVoiceReaches) {
  Snes* host_snes = console();
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  for (int i = 0; i < 20; i++) snes_runFrame(host_snes);
  for (int i = 0; i < 7; i++) snes_runFrame(snes);
  const Bytes img = save(host_snes);
  // Where the image keeps the last voice's counter, from the state functions' own layout.
  StateLayout layout;
  snes_stateLayout(host_snes, &layout);
  const void* counter = &host_snes->apu->dsp->channel[7].pitchCounter;
  int at = -1;
  for (int i = 0; i < layout.count; i++) {
    if (layout.fields[i].field == counter) at = layout.fields[i].offset;
  }
  sh_freeLayout(&layout);
  ASSERT_GE(at, 0);
  const struct {
    uint16_t value;
    bool ok;
  } cases[] = {{0x8000, false}, {0xFFFF, false}, {0x7FFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes sent = img;
    sent[at] = (uint8_t)c.value;
    sent[at + 1] = (uint8_t)(c.value >> 8);
    const Bytes before = save(snes);
    Joined j = join_fake_host(snes, 2, 3, sent);
    EXPECT_EQ(j.ok, c.ok) << j.out;
    if (c.ok) {
      EXPECT_EQ(snes->apu->dsp->channel[7].pitchCounter, c.value);
      for (int f = 0; f < 2; f++) snes_runFrame(snes);
    } else {
      EXPECT_NE(j.out.find("could not load the host's game state"), std::string::npos) << j.out;
      EXPECT_TRUE(save(snes) == before) << "the refused image changed the console";
    }
  }
  snes_free(snes);
  snes_free(host_snes);
}

TEST_F(NetTest, GuestReportsUnknownNamesAndSilentHosts) {
  Snes* snes = console();
  static Net n;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(net_join(&n, "127.0.0.1:7899", snes, 1000));  // nobody listens
  EXPECT_FALSE(net_join(&n, "no-such-host.invalid:7845", snes, 1000));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("online: no answer from 127.0.0.1:7899"), std::string::npos) << out;
  EXPECT_NE(out.find("online: cannot find no-such-host.invalid"), std::string::npos) << out;
  EXPECT_EQ(n.state, NET_OFF);
  // A port past 65535 would wrap to another one (70000 to 4464), where somebody may listen.
  int wrapped = tcp_listener(4464);
  ASSERT_GE(wrapped, 0);
  for (const char* port : {"70000", "0", "4294971760"}) {
    SCOPED_TRACE(port);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(net_join(&n, (std::string("127.0.0.1:") + port).c_str(), snes, 1000));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("online: ") + port + " is not a port number (1-65535)"), std::string::npos) << out;
    EXPECT_EQ(n.state, NET_OFF);
  }
  pollfd p{wrapped, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0) << "a caller reached the wrapped port";
  close(wrapped);
  snes_free(snes);
}

// ---- lockstep ----

struct Session {
  Snes* snes = nullptr;
  Net* net = nullptr;
};

// A host and a guest in lockstep with each other, the guest's console loaded from the host's.
// The button word each side holds at its first attempt at a frame.
uint16_t word(bool host, uint32_t f) { return (uint16_t)((host ? 0x100 : 0x200) | (f & 0xFF)); }

struct Match {
  Session host, guest;
  int port;
  Match(int port_, int delay) : port(port_) {
    host.snes = console();
    guest.snes = console();
    host.net = new Net{};
    guest.net = new Net{};
    snes_runFrame(host.snes);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(net_host_listen(host.net, port, delay));
    join();
    testing::internal::GetCapturedStdout();
  }
  // The guest runs its frame 0 as it joins, with the word it holds then.
  void join() {
    bool joined = false;
    std::thread g([&] {
      joined = join_and_start(guest.net, "127.0.0.1:" + std::to_string(port), guest.snes, 2000, word(false, 0));
      net_after_frame(guest.net, guest.snes);
    });
    for (int i = 0; i < 2000 && !net_host_poll(host.net, host.snes); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g.join();
    EXPECT_TRUE(joined);
  }
  ~Match() {
    net_close(host.net);
    net_close(guest.net);
    snes_free(host.snes);
    snes_free(guest.snes);
    delete host.net;
    delete guest.net;
  }
};

TEST_F(NetTest, LockstepDeliversTheSameWordsOnBothSides) {
  for (int delay : {1, 3}) {
    SCOPED_TRACE(delay);
    Match m(7820 + delay, delay);
    ASSERT_EQ(m.host.net->state, NET_PLAYING);
    ASSERT_EQ(m.guest.net->state, NET_PLAYING);
    EXPECT_EQ(m.guest.net->delay, delay);
    uint16_t hp1, hp2, gp1, gp2;
    // The first `delay` frames run at once with no buttons, without the partner.
    for (int f = 0; f < delay; f++) {
      ASSERT_TRUE(net_next_frame(m.host.net, word(true, f), &hp1, &hp2));
      EXPECT_EQ(hp1 | hp2, 0);
    }
    // The guest's first word, which it sent at its first attempt at frame 0 as it joined and
    // which started the host's lockstep, is in.
    ASSERT_TRUE(net_next_frame(m.host.net, word(true, delay), &hp1, &hp2));
    EXPECT_EQ(hp1, word(true, 0));
    EXPECT_EQ(hp2, word(false, 0));
    // The next one waits for the partner, and repeated attempts send nothing more.
    EXPECT_FALSE(net_next_frame(m.host.net, word(true, delay + 1), &hp1, &hp2));
    EXPECT_FALSE(net_next_frame(m.host.net, 0xFFF, &hp1, &hp2));
    EXPECT_EQ(m.host.net->sent_upto, (uint32_t)(2 * delay + 2));
    for (int f = 1; f < delay; f++) {
      ASSERT_TRUE(net_next_frame(m.guest.net, word(false, f), &gp1, &gp2));
      EXPECT_EQ(gp1 | gp2, 0);
    }
    // Both run to frame 300, the host attempting each frame first.
    for (uint32_t f = delay; f < 300; f++) {
      bool h = m.host.net->frame > f, g = false;
      for (int tries = 0; tries < 2000 && !(h && g); tries++) {
        if (!h) h = net_next_frame(m.host.net, word(true, f), &hp1, &hp2);
        if (!g) g = net_next_frame(m.guest.net, word(false, f), &gp1, &gp2);
        if (!(h && g)) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(h && g) << "frame " << f;
      // Port 1 carries the host, port 2 the guest, each word sampled `delay` frames before.
      uint32_t sampled = f - delay;
      if (f == (uint32_t)delay) hp1 = word(true, 0), hp2 = word(false, 0);  // the host ran it above
      EXPECT_EQ(hp1, word(true, sampled));
      EXPECT_EQ(hp2, word(false, sampled));
      EXPECT_EQ(gp1, hp1);
      EXPECT_EQ(gp2, hp2);
    }
    EXPECT_EQ(m.host.net->frame, 300u);
    EXPECT_EQ(m.guest.net->frame, 300u);
  }
}

// Steps both sides through frames [from, to), calling net_after_frame; `before` may change a
// console just before its hash is taken.
// The guest asks for frames until it no longer plays (its partner gone), or a while has passed.
void guest_plays_until_it_is_left(Match& m) {
  uint16_t a, b;
  for (int i = 0; i < 200 && m.guest.net->state == NET_PLAYING; i++) {
    net_next_frame(m.guest.net, 0, &a, &b);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void run_frames(Match& m, uint32_t from, uint32_t to, const std::function<void(uint32_t)>& before = {}) {
  uint16_t a, b;
  for (uint32_t f = from; f < to; f++) {
    bool h = m.host.net->frame > f, g = m.guest.net->frame > f;  // the guest ran frame 0 as it joined
    for (int tries = 0; tries < 2000 && !(h && g); tries++) {
      if (!h && (h = net_next_frame(m.host.net, 0, &a, &b))) net_after_frame(m.host.net, m.host.snes);
      if (!g && (g = net_next_frame(m.guest.net, 0, &a, &b))) {
        if (before) before(f);
        net_after_frame(m.guest.net, m.guest.snes);
      }
      if (!(h && g)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(h && g) << "frame " << f;
  }
}

TEST_F(NetTest, HashesEvery120FramesFindADesyncAndPlayGoesOn) {
  Match m(7830, 2);
  testing::internal::CaptureStdout();
  run_frames(m, 0, 240);
  EXPECT_EQ(m.host.net->desyncs, 0u);
  EXPECT_EQ(m.guest.net->hash_frame, 120u);
  // The guest's RAM differs just before frame 240's hash.
  run_frames(m, 240, 260, [&](uint32_t f) {
    if (f == 240) m.guest.snes->ram[0x1234] ^= 0xFF;
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.host.net->desyncs, 1u);
  EXPECT_EQ(m.guest.net->desyncs, 1u);
  EXPECT_EQ(m.host.net->hash_frame, 240u);
  EXPECT_STREQ(m.guest.net->status, "online - DESYNC at frame 240");
  EXPECT_NE(out.find("online: DESYNC at frame 240 (game RAM differs between the two PCs)"), std::string::npos);
  EXPECT_EQ(m.host.net->state, NET_PLAYING);
  EXPECT_EQ(m.host.net->frame, 260u);
}

// Partners who play and leave, one after another: with a farewell, or killed (its system
// resets the connection on the words it had not read). The host says what it knows, in the
// log and in the title alike, and logs every game: none of them is a stranger's.
TEST_F(NetTest, GuestThatLeavesLetsTheHostWaitAndAcceptAgain) {
  Match m(7831, 2);
  const struct {
    bool killed;
    const char* why;
  } leaves[] = {
      {false, "partner left"},
      {true, "the partner closed the connection"},
      {false, "partner left"},
      {true, "the partner closed the connection"},
  };
  std::string all;
  for (const auto& l : leaves) {
    SCOPED_TRACE(l.why);
    run_frames(m, 0, 70);  // a partner who has played
    testing::internal::CaptureStdout();
    uint16_t a, b;
    if (l.killed) {
      for (int i = 0; i < 20; i++) net_next_frame(m.host.net, 0, &a, &b);  // words it will not read
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sock_close(m.guest.net->sock);
      m.guest.net->sock = NET_NO_SOCKET;
      m.guest.net->state = NET_OFF;
    } else {
      net_close(m.guest.net);
    }
    for (int i = 0; i < 200 && m.host.net->state == NET_PLAYING; i++) {
      net_next_frame(m.host.net, 0, &a, &b);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.host.net->state, NET_HOST_WAITING);
    EXPECT_NE(out.find(std::string("online: connection lost (") + l.why + ") - continuing single-player\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::string(m.host.net->status).rfind(std::string(l.why) + " - hosting at ", 0), 0u)
        << m.host.net->status;
    // A new partner starts again from frame 0 with the host's current state.
    testing::internal::CaptureStdout();
    m.join();
    all += testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.host.net->state, NET_PLAYING);
    EXPECT_EQ(m.host.net->frame, 0u);
  }
  size_t connected = 0;
  for (size_t at = 0; (at = all.find("online: connected, playing as player 1", at)) != std::string::npos; at++)
    connected++;
  EXPECT_EQ(connected, 4u) << all;
  run_frames(m, 0, 5);
}

TEST_F(NetTest, HostThatGoesAwayLeavesTheGuestPlayingAlone) {
  Match m(7832, 1);
  run_frames(m, 0, 5);
  testing::internal::CaptureStdout();
  // Gone without a farewell: the connection just ends.
  shutdown((int)m.host.net->sock, SHUT_WR);
  guest_plays_until_it_is_left(m);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.guest.net->state, NET_LOST);
  EXPECT_STREQ(m.guest.net->status, "partner disconnected");
  // The guest's own save file does not get this game's progress, and the guest is told so.
  EXPECT_NE(out.find("connection lost (the host closed the connection) - continuing single-player; this game's progress "
                     "is not saved to your own vlt.srm\n"),
            std::string::npos)
      << out;
  uint16_t a, b;
  EXPECT_FALSE(net_next_frame(m.guest.net, 0, &a, &b));
  net_after_frame(m.guest.net, m.guest.snes);  // nothing to do once lost
}

// A host in lockstep with a hand-driven partner socket.
struct RawGuest {
  Snes* snes = console();
  Net* host = new Net{};
  int fd = -1;
  explicit RawGuest(int port, int delay, int rcvbuf = 0) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(net_host_listen(host, port, delay));
    fd = tcp_connect(port, rcvbuf);
    // Each message leaves at once, as the program's do.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    send_bytes(fd, msg(1, hello()));
    // The host plays once the whole image is in and the partner's first word follows it,
    // for frame `delay`.
    size_t got = 0, want = 5 + 1 + (size_t)snes_stateSize(snes);
    uint8_t buf[65536];
    for (int i = 0; i < 3000 && !net_host_poll(host, snes); i++) {
      ssize_t r = got < want ? recv(fd, buf, std::min(sizeof buf, want - got), MSG_DONTWAIT) : 0;
      if (r > 0) got += (size_t)r;
      if (r > 0 && got == want) send_bytes(fd, input((uint32_t)delay, 0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testing::internal::GetCapturedStdout();
  }
  // The partner plays `frames` more frames, each word sent as the host waits for it.
  uint32_t next = 0;
  void play(uint32_t frames) {
    if (!next) next = (uint32_t)host->delay + 1;
    uint16_t a, b;
    for (uint32_t i = 0; i < frames; i++) {
      send_bytes(fd, input(next++, 0));
      for (int k = 0; k < 1000 && host->state == NET_PLAYING && !net_next_frame(host, 0, &a, &b); k++)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  ~RawGuest() {
    close(fd);
    net_close(host);
    delete host;
    snes_free(snes);
  }
};

TEST_F(NetTest, AnythingButTheThreeLockstepMessagesEndsTheSession) {
  struct Case {
    const char* what;
    Bytes wire;
    const char* why;
    int frames;  // frames the host could run before the end
  };
  Bytes hash8(8, 0), hash9(9, 0);
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"an unknown type", msg(9, {1, 2}), "protocol error", 0},
      {"a second state", msg(2, {3}), "protocol error", 0},
      {"an input of 7 bytes", msg(3, {2, 0, 0, 0, 1, 0, 0}), "protocol error", 0},
      {"a hash of 9 bytes", msg(4, hash9), "protocol error", 0},
      {"a length of 4 GiB", msg(3, {}, 0xFFFFFFFF), "protocol error", 0},
      {"an input for a later frame", input(4, 1), "protocol error", 0},
      {"an input for a past frame", input(2, 1), "protocol error", 0},
      {"bye, then more", cat(cat(input(3, 1), msg(5, {})), input(4, 1)), "partner left", 0},
      {"a well-formed hash keeps playing", msg(4, hash8), nullptr, 3},
  };
  int port = 7840;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawGuest g(port++, 2);
    ASSERT_EQ(g.host->state, NET_PLAYING);
    send_bytes(g.fd, c.wire);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    testing::internal::CaptureStdout();
    uint16_t a, b;
    int ran = 0;
    for (int i = 0; i < 10; i++) ran += net_next_frame(g.host, 0, &a, &b);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ran, c.frames);
    if (c.why) {
      EXPECT_EQ(g.host->state, NET_HOST_WAITING);
      EXPECT_NE(out.find(std::string("connection lost (") + c.why + ")"), std::string::npos) << out;
    } else {
      EXPECT_EQ(g.host->state, NET_PLAYING);
    }
  }
}

TEST_F(NetTest, PartnerThatSendsButNeverReadsIsDroppedWithinTheSendDeadline) {
  // A small window on the partner's side and a small send buffer on ours fill up soon.
  RawGuest g(7851, 1, 2048);
  int sndbuf = 4096;
  setsockopt((int)g.host->sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  uint16_t a, b;
  double slowest = 0;
  std::string out;
  testing::internal::CaptureStdout();
  for (uint32_t f = 2; f < 20000 && g.host->state == NET_PLAYING; f++) {
    Bytes in = input(f, 0);
    if (send(g.fd, in.data(), in.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)in.size()) break;
    // The host runs frame f - 1 once the word is in, and sends its own word for frame f.
    for (auto start = Clock::now(); g.host->state == NET_PLAYING && since(start) < 3.0;) {
      auto t0 = Clock::now();
      bool ran = net_next_frame(g.host, 0x123, &a, &b);
      slowest = std::max(slowest, since(t0));
      if (ran) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.host->state, NET_HOST_WAITING);
  EXPECT_NE(out.find("connection lost (send failed)"), std::string::npos) << out;
  EXPECT_LT(slowest, NET_LOCKSTEP_SEND_MS / 1000.0 + 1.0) << "one frame may wait for the send, no longer";
}

TEST_F(NetTest, TheSideAheadSlowsDownUntilBothMeetInTheMiddle) {
  Match m(7867, 5);
  ASSERT_EQ(m.host.net->state, NET_PLAYING);
  // Both sides paced at 60 frames a second, each catching up after a wait, the host's clock
  // started 40 ms before the guest's (on this link the words take no time at all).
  const double T = 1e6 / 60.0988;
  Net* net[2] = {m.host.net, m.guest.net};
  // (The guest ran its frame 0 as it joined.)
  double sched[2] = {0, 40000 + T}, next[2] = {0, 40000 + T};  // microseconds from t0
  uint32_t ran[2] = {0, 1};
  auto lead = [&] { return ((sched[1] - ran[1] * T) - (sched[0] - ran[0] * T)) / 1000; };
  double slowest = 0, fastest = 0;
  // Played until both have changed speed and then kept within 8 ms of each other for two
  // seconds: a busy machine wakes the sides late and so slows the meeting, not its outcome.
  // A minute without it fails.
  double metAt = -1;
  auto t0 = Clock::now();
  while (since(t0) < 60) {
    if (slowest > 0 && fastest < 0 && std::fabs(lead()) < 8.0) {
      if (metAt < 0) metAt = since(t0);
      if (since(t0) - metAt >= 2) break;
    } else {
      metAt = -1;
    }
    int k = next[0] <= next[1] ? 0 : 1;
    std::this_thread::sleep_until(t0 + std::chrono::microseconds((int64_t)next[k]));
    uint16_t a, b;
    double now = since(t0) * 1e6;
    if (net_next_frame(net[k], 0, &a, &b)) {
      ran[k]++;
      sched[k] += T * (1 + net[k]->slow);
      next[k] = std::max(sched[k], now);
      slowest = std::max(slowest, net[k]->slow);
      fastest = std::min(fastest, net[k]->slow);
    } else {
      next[k] = now + 1000;
    }
  }
  EXPECT_GT(slowest, 0) << "the host slowed down";
  EXPECT_LT(fastest, 0) << "the guest sped up";
  EXPECT_LE(slowest, NET_MAX_SLOW);
  EXPECT_GE(fastest, -NET_MAX_SLOW);
  EXPECT_LT(std::fabs(lead()), 8.0) << "the host still leads by " << lead() << " ms";
}

// ---- a partner that does not play ----

// Tries frames on one side every 100 ms of the clock for `seconds`, or until it stops
// playing; `each(ms)` runs before every try. The clock's milliseconds that passed.
uint32_t attempt_frames(Net* n, double seconds, const std::function<void(uint32_t)>& each = {}) {
  uint16_t a, b;
  uint32_t t = 0;
  for (; n->state == NET_PLAYING && t < seconds * 1000; t += 100, g_now += 100) {
    if (each) each(t);
    net_next_frame(n, 0, &a, &b);
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // what was sent is in
  }
  return t;
}

// A caller from an address of its own on the loopback net, driven by the test between the
// host's polls: what it reads of the state image, and whether it answers with its first word.
struct Knocker {
  enum Kind {
    READS_NOTHING,  // says hello, then nothing
    BLIND,          // says hello and its first word at once, then reads nothing
    BLIND_BAD,      // the same, then a message lockstep has not
    NO_WORD,        // takes the whole image in, never plays
    TRICKLE,        // takes the image in, 12 KB a second
    HONEST,         // takes it in and sends its first word, as a guest does
  };
  Kind kind;
  int delay;
  int fd = -1;
  Bytes got;
  bool worded = false;
  uint32_t next_read = 0;
  Knocker(uint32_t ip, int port, Kind k, int d) : kind(k), delay(d) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    if (kind != NO_WORD && kind != HONEST) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in me = netns::address(ip, 0), to = netns::address(INADDR_LOOPBACK, port);
    EXPECT_EQ(bind(fd, (sockaddr*)&me, sizeof me), 0);
    EXPECT_EQ(connect(fd, (sockaddr*)&to, sizeof to), 0);
    send_bytes(fd, msg(1, hello()));
    if (kind == BLIND || kind == BLIND_BAD) send_bytes(fd, input((uint32_t)delay, 0));
    if (kind == BLIND_BAD) send_bytes(fd, msg(9, {}));
  }
  ~Knocker() { close(fd); }
  static size_t image() {
    static const size_t n = [] {
      Snes* s = console();
      size_t v = 6 + (size_t)snes_stateSize(s);
      snes_free(s);
      return v;
    }();
    return n;
  }
  // One step at the clock's tick t.
  void step(uint32_t t) {
    if (kind == READS_NOTHING || kind == BLIND || kind == BLIND_BAD) return;
    size_t limit = kind == TRICKLE ? 12288 : 1 << 20;
    if (kind == TRICKLE && t < next_read) return;
    next_read = t + 1000;
    uint8_t buf[65536];
    for (ssize_t r; limit > 0 && (r = recv(fd, buf, std::min(sizeof buf, limit), MSG_DONTWAIT)) > 0;) {
      got.insert(got.end(), buf, buf + r);
      limit -= (size_t)r;
    }
    if (kind == HONEST && !worded && got.size() >= image()) {
      send_bytes(fd, input((uint32_t)delay, 0));
      worded = true;
    }
  }
};

// The host's loop on the test clock: every 100 ms of it, each knocker steps and the host
// polls, until done() or `seconds` of the clock pass. The clock's milliseconds that passed.
uint32_t host_loop(Net* host, Snes* snes, double seconds, const std::vector<Knocker*>& ks,
                   const std::function<bool()>& done) {
  uint32_t t0 = g_now;
  while (!done() && g_now - t0 < seconds * 1000) {
    g_now += 100;
    for (Knocker* k : ks) k->step(g_now);
    net_host_poll(host, snes);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return g_now - t0;
}

// A and A2 share a network; B is on another.
constexpr uint32_t kAddrA = 0x7F000002, kAddrA2 = 0x7F000004, kAddrB = 0x7F000103;

// The host holds a mark against the address.
bool marked(const Net* host, uint32_t ip) {
  for (const NetStrike& k : host->strikes)
    if (k.tick && k.ip == ip) return true;
  return false;
}

TEST_F(NetTest, PartnerThatDoesNotPlayLosesTheSeatWhateverItSends) {
  struct Case {
    const char* what;
    int every_ms;  // 0: half an input word, then nothing
    bool hash;
  };
  const Case cases[] = {
      {"half an input word, then silence", 0, false},
      {"one whole hash message every 10 s", 10000, true},
      {"one input word every 20 s", 20000, false},
  };
  int port = 7860;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    RawGuest g(port, 2);
    ASSERT_EQ(g.host->state, NET_PLAYING);
    // It has played a second, so it counts as a partner.
    g.play(NET_PROGRESS_FRAMES);
    ASSERT_TRUE(g.host->played);
    uint32_t next = g.next;
    if (!c.every_ms) {
      Bytes half = input(next, 1);
      half.resize(4);
      send_bytes(g.fd, half);
    }
    testing::internal::CaptureStdout();
    uint32_t took = attempt_frames(g.host, 60, [&](uint32_t t) {
      if (!c.every_ms || t % c.every_ms) return;
      Bytes h(8, 0);
      send_bytes(g.fd, c.hash ? msg(4, h) : input(next++, 1));
    });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.host->state, NET_HOST_WAITING);
    EXPECT_GE(took, (uint32_t)NET_PROGRESS_MS - 1000);
    EXPECT_LE(took, 45000u);
    EXPECT_NE(out.find("online: connection lost (partner stopped answering) - continuing single-player"),
              std::string::npos)
        << out;
    // A dead partner, however much it played: its address is marked, and the host plays
    // alone for a while before the next guest takes the seat.
    EXPECT_TRUE(marked(g.host, INADDR_LOOPBACK));
    if (c.every_ms == 0) {
      Knocker k(kAddrB, port, Knocker::HONEST, 2);
      testing::internal::CaptureStdout();
      uint32_t in = host_loop(g.host, g.snes, 15, {&k}, [&] { return g.host->state == NET_PLAYING; });
      testing::internal::GetCapturedStdout();
      EXPECT_GE(in, (uint32_t)NET_CALM_MAX_MS - 1000);
      EXPECT_LE(in, (uint32_t)NET_CALM_MAX_MS + 1000);
      EXPECT_EQ(g.host->state, NET_PLAYING);
    }
    port++;
  }
}

TEST_F(NetTest, SilentHostEndsTheGuestsSessionWithinTheDeadline) {
  VirtualClock clock;
  Match m(7864, 2);
  run_frames(m, 0, 10);
  // The host's PC sleeps: nothing more comes, and nothing closes.
  testing::internal::CaptureStdout();
  uint32_t took = attempt_frames(m.guest.net, 60);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.guest.net->state, NET_LOST);
  EXPECT_STREQ(m.guest.net->status, "partner disconnected");
  EXPECT_GE(took, (uint32_t)NET_PROGRESS_MS - 1000);
  EXPECT_LE(took, 45000u);
  EXPECT_NE(out.find("connection lost (partner stopped answering)"), std::string::npos) << out;
}

TEST_F(NetTest, PartnerThatStandsStillForThirtyFiveSecondsPlaysOnAndTheWaitIsShown) {
  VirtualClock clock;
  Match m(7865, 2);
  run_frames(m, 0, 10);
  // The host's loop stands still (a menu held open, or the link is out) while the guest
  // keeps trying; after a second the guest's status says what it waits for.
  testing::internal::CaptureStdout();
  // (The first two frames still have the host's words.)
  attempt_frames(m.guest.net, 3.25);
  EXPECT_STREQ(m.guest.net->status, "waiting for the partner (3 s)");
  EXPECT_GE(attempt_frames(m.guest.net, 32), 32000u);
  EXPECT_STREQ(m.guest.net->status, "waiting for the partner (35 s)");
  run_frames(m, 10, 70);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.host.net->state, NET_PLAYING);
  EXPECT_EQ(m.guest.net->state, NET_PLAYING);
  EXPECT_EQ(m.host.net->frame, 70u);
  EXPECT_GE(m.guest.net->frame, 70u);  // it ran its words ahead meanwhile
  EXPECT_EQ(out.find("connection lost"), std::string::npos) << out;
  EXPECT_STREQ(m.guest.net->status, "online guest - player 2") << "the wait is over";
  EXPECT_NE(out.find("online: waiting for the partner's input (1 s)\n"), std::string::npos) << out;
  // The player's own game: every line of the wait is logged, none held back.
  for (int secs : {5, 10, 15, 20, 25, 30, 35})
    EXPECT_NE(out.find("online: waiting for the partner's input (" + std::to_string(secs) + " s)\n"), std::string::npos)
        << out;
  EXPECT_NE(out.find("online: the partner's input is back after 35."), std::string::npos) << out;
  EXPECT_EQ(out.find("(2 s)"), std::string::npos) << "the log is told now and then, not every second";
}

// ---- the start of a caller who has the seat ----

TEST_F(NetTest, ACallerWhoDoesNotStartLosesTheSeatAtTheStartDeadline) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  const struct {
    Knocker::Kind kind;
    uint32_t lo, hi;  // when it loses the seat, in ms of the clock
    const char* why;
  } cases[] = {
      {Knocker::READS_NOTHING, NET_START_STALL_MS, NET_START_STALL_MS + 600,
       "did not take in the game state in time: too slow a link, or not playing"},
      {Knocker::NO_WORD, NET_START_ANSWER_MS, NET_START_ANSWER_MS + 600,
       "took the game state but sent no input word in time"},
      {Knocker::TRICKLE, NET_START_MAX_MS, NET_START_MAX_MS + 200,
       "did not take in the game state in time: too slow a link, or not playing"},
      // A first word sent before the image is in starts nothing.
      {Knocker::BLIND, NET_START_STALL_MS, NET_START_STALL_MS + 600,
       "did not take in the game state in time: too slow a link, or not playing"},
      {Knocker::BLIND_BAD, 0, 300, "sent something else than its first input word"},
  };
  int port = 7900;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VirtualClock clock;
    static Net host;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(net_host_listen(&host, port, 2));
    Knocker k(kAddrA, port++, c.kind, 2);
    uint32_t took = host_loop(&host, snes, 30, {&k}, [] { return host.tx == nullptr && g_now > 5100; });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.state, NET_HOST_WAITING) << "a caller that did not start began lockstep";
    EXPECT_GE(took, c.lo);
    EXPECT_LE(took, c.hi);
    EXPECT_NE(out.find(std::string("online: rejected a connection from 127.0.0.2 (") + c.why + ")"), std::string::npos)
        << out;
    EXPECT_EQ(host.tx, nullptr);
    if (c.kind == Knocker::NO_WORD) {
      // It had the whole image, so it reads after it why the host gave up.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      k.step(g_now);
      ASSERT_EQ(k.got.size(), k.image() + 6);
      EXPECT_EQ(k.got[k.image()], MSG_REFUSE);
      EXPECT_EQ(k.got[k.image() + 5], NET_REFUSE_LATE);
    }
    net_close(&host);
  }
  snes_free(snes);
}

TEST_F(NetTest, AnAddressThatDidNotPlayLetsOthersGoFirst) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  VirtualClock clock;
  static Net host;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7905, 2));
  auto seated = [] { return host.tx != nullptr; };
  auto free_seat = [] { return host.tx == nullptr; };
  // A caller who never plays takes the free seat at once, and loses it.
  auto hostile = std::make_unique<Knocker>(kAddrA, 7905, Knocker::READS_NOTHING, 2);
  host_loop(&host, snes, 1, {hostile.get()}, seated);
  ASSERT_TRUE(seated());
  host_loop(&host, snes, 10, {hostile.get()}, free_seat);

  // It calls again at once, from another address of its network: nobody else waits, yet it
  // is not seated straight away...
  hostile = std::make_unique<Knocker>(kAddrA2, 7905, Knocker::READS_NOTHING, 2);
  host_loop(&host, snes, 2, {hostile.get()}, seated);
  EXPECT_FALSE(seated());
  // ...and an honest caller who comes meanwhile goes first, and plays.
  Knocker honest(kAddrB, 7905, Knocker::HONEST, 2);
  host_loop(&host, snes, 10, {hostile.get(), &honest}, [] { return host.state == NET_PLAYING; });
  EXPECT_EQ(host.state, NET_PLAYING);
  EXPECT_EQ(host.peer_ip, kAddrB);
  // The waiting caller is told once the new partner has shown that it plays.
  play_a_second(&host, honest.fd, 3);
  Reply r = reply(hostile->fd, 500);
  EXPECT_EQ(r.type, MSG_REFUSE) << "the waiting caller hears that the seat is taken";
  EXPECT_EQ(r.code, NET_REFUSE_SEAT_TAKEN);
  // The honest caller leaves; a second player behind the marked address, alone, is seated
  // after a short wait, and the first second of its play lifts the mark.
  net_close(&host);
  ASSERT_TRUE(net_host_listen(&host, 7906, 2));
  hostile = std::make_unique<Knocker>(kAddrA, 7906, Knocker::READS_NOTHING, 2);
  host_loop(&host, snes, 1, {hostile.get()}, seated);
  host_loop(&host, snes, 10, {hostile.get()}, free_seat);
  Knocker neighbour(kAddrA, 7906, Knocker::HONEST, 2);
  uint32_t waited = host_loop(&host, snes, 10, {&neighbour}, [] { return host.state == NET_PLAYING; });
  EXPECT_EQ(host.state, NET_PLAYING);
  EXPECT_GE(waited, (uint32_t)NET_RESEAT_WAIT_MS);
  EXPECT_LE(waited, (uint32_t)NET_RESEAT_WAIT_MS + 500);
  play_a_second(&host, neighbour.fd, 3);
  EXPECT_TRUE(host.played);
  EXPECT_FALSE(marked(&host, kAddrA)) << "the mark stayed";
  testing::internal::GetCapturedStdout();
  net_close(&host);
  snes_free(snes);
}

TEST_F(NetTest, APartnerThatStandsStillWhileAnotherWaitsGivesUpTheSeatAndTheHostsGame) {
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  VirtualClock clock;
  static Net host;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7909, 2));
  // It takes the image in, sends its first word and nothing more.
  Knocker still(kAddrA, 7909, Knocker::HONEST, 2);
  host_loop(&host, snes, 2, {&still}, [] { return host.tx != nullptr; });
  snes->ram[0x1FF0] = 7;  // the host plays on alone while the image travels
  host_loop(&host, snes, 5, {&still}, [] { return host.state == NET_PLAYING; });
  ASSERT_EQ(host.state, NET_PLAYING);
  EXPECT_EQ(snes->ram[0x1FF0], 0) << "lockstep begins from the image";
  Knocker honest(kAddrB, 7909, Knocker::HONEST, 2);
  uint32_t held = attempt_frames(&host, 30, [&](uint32_t) { net_host_poll(&host, snes); });
  EXPECT_EQ(host.state, NET_HOST_WAITING);
  // (Counted from the first frame that lacked its word, after the first words of the delay.)
  EXPECT_GE(held, (uint32_t)NET_CONTESTED_MS);
  EXPECT_LE(held, (uint32_t)NET_CONTESTED_MS + 500);
  net_host_poll(&host, snes);
  EXPECT_EQ(snes->ram[0x1FF0], 7) << "the host's own game came back";
  // The one who waited has the seat once the host has played alone as long.
  uint32_t calm = host_loop(&host, snes, 10, {&honest}, [] { return host.state == NET_PLAYING; });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(host.peer_ip, kAddrB);
  EXPECT_GE(calm, (uint32_t)NET_CONTESTED_MS - 200);
  EXPECT_LE(calm, (uint32_t)NET_CONTESTED_MS + 1000);
  EXPECT_NE(out.find("online: connection lost (kept the game waiting while another player waited)"), std::string::npos)
      << out;
  net_close(&host);
  snes_free(snes);
}

TEST_F(NetTest, APartnerWhoSendsAWordAndStopsHoldsTheGameForAStartOnly) {
  VirtualClock clock;
  RawGuest g(7907, 2);
  ASSERT_EQ(g.host->state, NET_PLAYING);
  testing::internal::CaptureStdout();
  uint32_t took = attempt_frames(g.host, 30);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.host->state, NET_HOST_WAITING);
  EXPECT_GE(took, (uint32_t)NET_FIRST_PLAY_MS);
  EXPECT_LE(took, (uint32_t)NET_FIRST_PLAY_MS + 200);
  EXPECT_NE(out.find("connection lost (partner never started playing)"), std::string::npos) << out;
  EXPECT_TRUE(marked(g.host, INADDR_LOOPBACK));
}

// A stranger knocks all along, a new connection every half second, while the partner's game
// stands still (or trickles); only a partner who has not yet played long enough in step gives
// the seat up for it, once it has kept the host waiting a quarter of its play (2 s at least).
TEST_F(NetTest, OnlyAPartnerWhoHasNotEarnedTheSeatGivesItUpToAStrangersKnock) {
  const uint32_t earned = (uint32_t)(NET_SETTLED_MS * 60.0988 / 1000) + 10;
  const struct {
    const char* what;
    uint32_t played;
    double still;
    bool trickle, kept;
  } cases[] = {
      {"earned, 3 s still", earned, 3, false, true},
      {"earned, 36 s still", earned, 36, false, true},
      {"5 s played, 1.5 s still", 300, 1.5, false, true},
      {"5 s played, 3 s still", 300, 3, false, false},
      {"12 s played, 2.6 s still", 721, 2.6, false, true},
      {"12 s played, 4 s still", 721, 4, false, false},
      {"5 s played, then a second of words every 1.9 s", 300, 12, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    RawGuest g(7912, 2);
    ASSERT_EQ(g.host->state, NET_PLAYING);
    g.play(c.played);
    testing::internal::CaptureStdout();
    std::unique_ptr<Knocker> stranger;
    attempt_frames(g.host, c.still, [&](uint32_t t) {
      if (t % 500 == 0) stranger = std::make_unique<Knocker>(kAddrB, 7912, Knocker::READS_NOTHING, 2);
      if (c.trickle && t % 1900 < 100) g.play(60);
    });
    if (g.host->state == NET_PLAYING) g.play(60);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.host->state == NET_PLAYING, c.kept) << out;
    if (!c.kept) {
      EXPECT_NE(out.find("connection lost (kept the game waiting while another player waited)"), std::string::npos)
          << out;
    }
  }
}

// The door's rules on the partner, on facts alone: a second of looks at a time, each 100 ms
// apart, with the frame lacking the partner's word or not, its words at a player's pace or
// not, and the link dark (this side's words unacknowledged) or not; then the verdict with a
// caller waiting, and without.
TEST(NetDoor, ThePartnersSeatIsAFunctionOfItsPlayAndItsWaits) {
  enum Look { RUNS, LATE, STILL, DARK };  // the frame runs; it waits on a late link; on nobody; on a dark link
  const uint32_t s = 1000;
  const struct {
    const char* what;
    uint32_t played_ms, in_play_ms;
    std::vector<std::pair<Look, uint32_t>> looks;  // what each second looked like, seconds of it
    NetSeatVerdict with_rival, alone;
  } cases[] = {
      {"a late link, 10 minutes", 4 * s, 4 * s, {{LATE, 600}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
      {"still 1.5 s after 5 s of play", 5 * s, 5 * s, {{STILL, 1}, {RUNS, 0}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
      {"still 2 s after 5 s of play", 5 * s, 5 * s, {{STILL, 2}}, NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"still 2.9 s after 12 s of play", 12 * s, 12 * s, {{STILL, 2}, {RUNS, 0}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
      {"still 3 s after 12 s of play", 12 * s, 12 * s, {{STILL, 3}}, NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"dark 5.5 s after 3 s of play", 3 * s, 3 * s, {{DARK, 5}, {RUNS, 0}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
      {"dark 7 s after 5 s of play", 5 * s, 5 * s, {{DARK, 7}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
      {"dark 8 s after 5 s of play", 5 * s, 5 * s, {{DARK, 8}}, NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"dark 3 s in its first 2 s", 1500, 2 * s, {{DARK, 3}}, NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"dark 6 s, then still 2 s", 5 * s, 5 * s, {{DARK, 6}, {STILL, 2}}, NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"a trickle, a burst every 2 s", 5 * s, 5 * s, {{STILL, 1}, {RUNS, 1}, {STILL, 1}, {RUNS, 1}, {STILL, 1}},
       NET_SEAT_YIELD, NET_SEAT_KEEP},
      {"earned, still 36 s", 21 * s, 30 * s, {{STILL, 36}}, NET_SEAT_KEEP, NET_SEAT_KEEP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetWait w{};
    for (const auto& [look, secs] : c.looks)
      for (uint32_t t = 0; t < (secs ? secs * 10 : 5); t++)
        door_count_wait(&w, 100, look != RUNS, look == LATE || look == RUNS, look == DARK);
    NetSeatFacts f{true, c.played_ms, c.in_play_ms, 0, w.still_ms, w.dark_ms, true};
    EXPECT_EQ(door_seat_verdict(f), c.with_rival) << w.still_ms << " still, " << w.dark_ms << " dark";
    f.rival = false;
    EXPECT_EQ(door_seat_verdict(f), c.alone);
  }
  // Without a caller waiting, only the partner's own progress counts.
  const struct {
    bool played;
    uint32_t stopped_ms;
    NetSeatVerdict v;
  } progress[] = {
      {false, NET_FIRST_PLAY_MS - 100, NET_SEAT_KEEP},   {false, NET_FIRST_PLAY_MS, NET_SEAT_NEVER_PLAYED},
      {true, NET_FIRST_PLAY_MS, NET_SEAT_KEEP},          {true, NET_PROGRESS_MS - 100, NET_SEAT_KEEP},
      {true, NET_PROGRESS_MS, NET_SEAT_STOPPED},
  };
  for (const auto& p : progress)
    EXPECT_EQ(door_seat_verdict(NetSeatFacts{p.played, 0, p.stopped_ms, p.stopped_ms, 0, 0, false}), p.v)
        << p.played << " " << p.stopped_ms;
  // Each verdict that ends a game is told to the partner, in words of its own.
  for (NetSeatVerdict v : {NET_SEAT_YIELD, NET_SEAT_NEVER_PLAYED, NET_SEAT_STOPPED}) {
    EXPECT_NE(door_verdict_code(v), 0);
    EXPECT_EQ(std::string(net_refusal_text(door_verdict_code(v))).rfind("the host ended the game: ", 0), 0u);
  }
}

// What becomes of a caller in the queue: it waits, or it is told why it goes.
TEST(NetDoor, ACallersFateIsAFunctionOfItsHelloItsWaitAndTheSeat) {
  const uint32_t late = NET_QUEUE_MS;
  const struct {
    const char* what;
    NetCallerFacts f;
    bool stays;
    uint8_t refuse;
    const char* why;
  } cases[] = {
      {"its hello may still come", {0, 0, false, 0, false, false}, true, 0, nullptr},
      {"a wrong hello", {-1, 0, false, 0, false, false}, false, 0, nullptr},
      {"its hello is in", {1, 0, false, 1000, false, false}, true, 0, nullptr},
      {"a third place for its address", {1, 0, true, 0, false, false}, false, NET_REFUSE_BUSY,
       "its address already has callers waiting"},
      {"waited as long as a guest does", {1, 0, false, late, false, false}, false, NET_REFUSE_BUSY,
       "waited too long for the seat"},
      {"came while the host plays", {1, NET_REFUSE_PLAYING, false, 0, false, false}, false, NET_REFUSE_PLAYING,
       "already playing"},
      {"came while the host plays, the seat in doubt", {1, NET_REFUSE_PLAYING, false, 0, true, false}, true,
       NET_REFUSE_PLAYING, nullptr},
      {"the seat taken, in doubt, waited too long", {1, NET_REFUSE_SEAT_TAKEN, false, late, true, false}, false,
       NET_REFUSE_BUSY, "waited too long for the seat"},
      {"the seat taken", {1, NET_REFUSE_SEAT_TAKEN, false, 0, false, false}, false, NET_REFUSE_SEAT_TAKEN,
       "another player took the seat"},
      {"marked while its hello comes", {0, NET_REFUSE_PLAYING, false, 0, false, false}, true, NET_REFUSE_PLAYING, nullptr},
      {"came during play, just after another was told", {1, NET_REFUSE_PLAYING, false, 0, false, true}, true,
       NET_REFUSE_PLAYING, nullptr},
      {"a third place for its address, just after another was told", {1, 0, true, 0, false, true}, true,
       NET_REFUSE_BUSY, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetCallerFate fate = door_caller_fate(c.f);
    EXPECT_EQ(fate.stays, c.stays);
    EXPECT_EQ(fate.refuse, c.refuse);
    EXPECT_STREQ(fate.why, c.why);
  }
}

TEST(NetDoor, ACallerGoesBackOnlyForItsOwnAddressesMarkOrLessForItsNetworks) {
  VirtualClock clock;
  NetStrike strikes[3] = {{0x0A000105, 1000, 0}, {0x0A000106, 1000, 0}, {0x0A000207, 1000u - (uint32_t)NET_RESEAT_MS, 0}};
  const struct {
    uint32_t ip;
    int rank;
  } cases[] = {
      {0x0A000105, 2},  // its own address failed
      {0x0A000199, 1},  // a neighbour failed
      {0x0A000301, 0},  // another network
      {0x0A000207, 0},  // its own mark has lapsed
  };
  for (const auto& c : cases) EXPECT_EQ(door_rank(strikes, 3, c.ip, 5000), c.rank) << std::hex << c.ip;
  // Callers of any network whose hellos came in about when that of a caller who then failed did
  // came with it, while its mark lasts.
  NetStrike wave[2] = {{0x0A000105, 4000, 2000}, {0x0A000207, 1000u - (uint32_t)NET_RESEAT_MS, 3000}};
  const struct {
    uint32_t ip, hello_at;
    bool cohort;
  } waves[] = {
      {0x0B000001, 2000 + NET_COHORT_MS - 1, true},  {0x0B000001, 2000 - NET_COHORT_MS + 1, true},
      {0x0B000001, 2000 + NET_COHORT_MS, false},     {0x0A000105, 2000, false},  // the one who failed
      {0x0B000001, 3000 + NET_COHORT_MS + 100, false},                          // a lapsed mark's wave
  };
  for (const auto& w : waves)
    EXPECT_EQ(door_cohort(wave, 2, w.ip, w.hello_at, 5000), w.cohort) << std::hex << w.ip << std::dec << " " << w.hello_at;
}

// Who goes first to the seat, and who may take whose place in a full queue, on facts alone.
TEST(NetDoor, TheLineGoesByRankThenTurnsThenWaitTheLatestFirstInAMarkedNetwork) {
  const struct {
    const char* what;
    NetQueueFacts a, b;
    bool before, displaces;  // a goes before b; a newcomer a takes b's place
  } cases[] = {
      {"no mark goes before a neighbour's", {0, 5, 900, false}, {1, 0, 100, false}, true, true},
      {"a neighbour's mark before one's own", {1, 3, 900, false}, {2, 0, 100, false}, true, true},
      {"turned away less often", {0, 0, 900, false}, {0, 4, 100, false}, true, true},
      {"the longer wait, no mark", {0, 1, 100, false}, {0, 1, 900, false}, true, false},
      {"the shorter wait, no mark", {0, 1, 900, false}, {0, 1, 100, false}, false, false},
      {"the latest first in a marked network", {1, 0, 900, false}, {1, 0, 100, false}, true, false},
      {"...and its marked neighbour of old waits", {1, 0, 100, false}, {1, 0, 900, false}, false, false},
      {"the later of own marks still goes last", {2, 0, 900, false}, {2, 0, 100, false}, false, false},
      {"the clock wrapped", {0, 0, 0xFFFFFF00u, false}, {0, 0, 50, false}, true, false},
      {"one that did not come with a caller who failed", {0, 0, 900, false}, {0, 0, 100, true}, true, false},
      {"...but turns count first", {0, 0, 100, true}, {0, 1, 900, false}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(door_goes_before(c.a, c.b), c.before);
    EXPECT_EQ(door_may_displace(c.a, c.b), c.displaces);
  }
  // Only the turns of the address itself count, and only lately; a crowd of addresses turned
  // away again and again, more of them than the table has places, does not wash out the count
  // of an address it has room for.
  NetTurned table[NET_TURNED_ADDRESSES] = {};
  door_count_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 1000);
  door_count_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 4000);
  door_count_turned(table, NET_TURNED_ADDRESSES, 0x0A000106, 4000);
  EXPECT_EQ(door_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 5000), 2);
  EXPECT_EQ(door_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 4000 + NET_TURNED_MS), 0);
  EXPECT_EQ(door_turned(table, NET_TURNED_ADDRESSES, 0x0A000107, 5000), 0);
  door_count_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 4000 + NET_TURNED_MS);
  EXPECT_EQ(door_turned(table, NET_TURNED_ADDRESSES, 0x0A000105, 5000 + NET_TURNED_MS), 1);
  NetTurned crowd[NET_TURNED_ADDRESSES] = {};
  door_count_turned(crowd, NET_TURNED_ADDRESSES, 0x0A000002, 100);
  for (uint32_t t = 0; t < 20; t++)
    for (uint32_t i = 0; i < 250; i++) door_count_turned(crowd, NET_TURNED_ADDRESSES, 0x0A4E000A + (i << 8), 200 + t);
  EXPECT_EQ(door_turned(crowd, NET_TURNED_ADDRESSES, 0x0A000002, 300), 1);
  EXPECT_EQ(door_turned(crowd, NET_TURNED_ADDRESSES, 0x0A4E070A, 300), 20);
}

// Who is taken in, where a newcomer goes and whose place it takes, and who is seated, on the
// facts of the queue alone. Each queue is built of a few kinds of callers; the rest of its
// places, when it is full, hold callers from networks of their own whose hellos are in.
TEST(NetDoor, TheQueueTakesInPlacesAndSeatsByTheFactsOfItsCallers) {
  const uint32_t grace = NET_HELLO_GRACE_MS, now = 100000;
  auto in = [&](uint32_t ip, int turned = 0, uint32_t hello_at = 50000, int rank = 0) {
    return NetKnock{ip, 1, now - hello_at, 0, NetQueueFacts{rank, turned, hello_at, false}};
  };
  auto silent = [](uint32_t ip, uint32_t age) { return NetKnock{ip, 0, age, 0, NetQueueFacts{}}; };
  const NetKnock guest = in(0x0A000002, 0, now), guest_silent = silent(0x0A000002, 0);
  enum Event { ROOM, NEWCOMER, APART, PICK };
  const struct {
    const char* what;
    std::vector<NetKnock> queue;
    bool full, playing;
    int trials;
    Event event;
    NetKnock newcomer;
    // ROOM: 1 room, 0 none; NEWCOMER and APART: where, and the place taken (-1 none, -2 by lot
    // among the crowd's); PICK: the caller seated, -1 nobody.
    int where, evict;
    uint8_t evict_code;
    const char* why;  // the evicted caller's words, or the newcomer's when refused
  } cases[] = {
      {"room while places are free", {}, false, false, 0, ROOM, {}, 1, -1, 0, nullptr},
      {"a full queue of hellos hears newcomers out apart", {}, true, false, 0, ROOM, {}, 1, -1, 0, nullptr},
      {"...while there is room apart", {}, true, false, NET_MAX_TRIALS, ROOM, {}, 0, -1, 0, nullptr},
      {"during play, a queue of hellos is told first", {}, true, true, 0, ROOM, {}, 0, -1, 0, nullptr},
      {"a silent caller within its grace keeps the backlog waiting", {silent(0x0A010101, grace - 1)}, true, false, 0,
       ROOM, {}, 0, -1, 0, nullptr},
      {"a silent caller past its grace makes room", {silent(0x0A010101, grace)}, true, false, 0, ROOM, {}, 1, -1, 0,
       nullptr},
      {"during play any silent caller makes room", {silent(0x0A010101, 0)}, true, true, 0, ROOM, {}, 1, -1, 0,
       nullptr},
      {"a newcomer with a place free", {}, false, false, 0, NEWCOMER, guest_silent, NET_ADMIT_QUEUE, -1, 0, nullptr},
      {"a wrong hello", {}, false, false, 0, NEWCOMER, {0x0A000002, -1, 0, 0, {}}, NET_ADMIT_REJECT, -1, 0, nullptr},
      {"a newcomer takes a silent caller's place, which hears the host is busy",
       {in(0x0A010101), silent(0x0A010201, grace), silent(0x0A010301, grace)}, true, false, 0, NEWCOMER,
       guest_silent, NET_ADMIT_QUEUE, 1, NET_REFUSE_BUSY, "no hello yet, its place went to a newer caller"},
      {"during play the silent caller hears the host plays, within its grace",
       {in(0x0A010101), silent(0x0A010201, 0)}, true, true, 0, NEWCOMER, guest_silent, NET_ADMIT_QUEUE, 1,
       NET_REFUSE_PLAYING, "no hello yet, its place went to a newer caller"},
      {"a silent newcomer to a queue of hellos is heard out apart", {}, true, false, 0, NEWCOMER, guest_silent,
       NET_ADMIT_APART, -1, 0, nullptr},
      {"...for its grace", {}, true, false, 0, APART, silent(0x0A000002, grace - 1), NET_ADMIT_APART, -1, 0, nullptr},
      {"...then it is turned away", {}, true, false, 0, APART, silent(0x0A000002, grace), NET_ADMIT_REFUSE, -1, 0,
       "no hello yet, and every place held a caller whose hello was in"},
      {"a hello takes the place of one turned away more often", {in(0x0A010101, 3)}, true, false, 0, APART, guest,
       NET_ADMIT_QUEUE, 0, NET_REFUSE_BUSY, "its place went to a caller turned away less often"},
      {"...or of one from a marked address", {in(0x0A010101, 0, 50000, 2)}, true, false, 0, NEWCOMER, guest,
       NET_ADMIT_QUEUE, 0, NET_REFUSE_BUSY, "its place went to a caller from an address that had not failed to play"},
      {"...or of a crowd's, by lot", {in(0x0A010101), in(0x0A010102), in(0x0A010103)}, true, false, 0, APART, guest,
       NET_ADMIT_QUEUE, -2, NET_REFUSE_BUSY, "its place went to a caller from a network with fewer callers waiting"},
      {"a queue of a network each is no crowd, and keeps its places", {}, true, false, 0, APART, guest,
       NET_ADMIT_REFUSE, -1, 0, "too many callers waiting"},
      {"the longest wait is seated", {in(0x0A010101, 0, 60000), in(0x0A010201, 0, 40000)}, false, false, 0, PICK, {},
       1, -1, 0, nullptr},
      {"...of those turned away least", {in(0x0A010101, 0, 60000), in(0x0A010201, 1, 40000)}, false, false, 0, PICK,
       {}, 0, -1, 0, nullptr},
      {"...of those marked to hear the seat is taken, nobody", {{0x0A010101, 1, 0, NET_REFUSE_SEAT_TAKEN, {}}},
       false, false, 0, PICK, {}, -1, -1, 0, nullptr},
      {"a marked network's caller waits its time first", {in(0x0A010101, 0, now - NET_RESEAT_WAIT_MS + 1, 1)}, false,
       false, 0, PICK, {}, -1, -1, 0, nullptr},
      {"...then it is seated", {in(0x0A010101, 0, now - NET_RESEAT_WAIT_MS, 1)}, false, false, 0, PICK, {}, 0, -1, 0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NetKnock> q = c.queue;
    for (uint32_t i = 0; c.full && q.size() < (size_t)NET_MAX_CALLERS; i++) q.push_back(in(0x0B000001 + (i << 8)));
    NetDoorFacts f{c.playing, false, c.trials, now, 7, (int)q.size(), q.data()};
    if (c.event == ROOM) {
      EXPECT_EQ(door_room(f), c.where == 1);
      continue;
    }
    if (c.event == PICK) {
      EXPECT_EQ(door_pick(f), c.where);
      continue;
    }
    NetAdmit a = door_admit(f, c.newcomer, c.event == APART);
    EXPECT_EQ(a.where, c.where);
    if (c.evict == -2) {
      EXPECT_TRUE(a.evict >= 0 && a.evict < 3) << a.evict;
    } else {
      EXPECT_EQ(a.evict, c.evict);
    }
    if (a.evict >= 0) {
      EXPECT_EQ(a.evict_code, c.evict_code);
    }
    EXPECT_STREQ(a.evict >= 0 ? a.evict_why : a.why, c.why);
  }
  // While the host plays alone after a partner who did not play, nobody is seated.
  NetKnock one = in(0x0A010101);
  EXPECT_EQ(door_pick(NetDoorFacts{false, true, 0, now, 7, 1, &one}), -1);
}

// The host gives the seat away from a guest that stands still while another waits: the guest
// reads that the host ended the game, and why, when it looks again.
TEST_F(NetTest, AGuestThatLosesTheSeatIsToldWhy) {
  VirtualClock clock;
  Match m(7914, 2);
  run_frames(m, 0, 5 * 60);
  testing::internal::CaptureStdout();
  std::unique_ptr<Knocker> stranger;
  attempt_frames(m.host.net, 10, [&](uint32_t t) {
    if (t % 500 == 0) stranger = std::make_unique<Knocker>(kAddrB, 7914, Knocker::READS_NOTHING, 2);
  });
  guest_plays_until_it_is_left(m);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.host.net->state, NET_HOST_WAITING);
  EXPECT_NE(out.find("online: connection lost (kept the game waiting while another player waited)"), std::string::npos)
      << out;
  EXPECT_EQ(std::string(m.host.net->status).rfind("partner kept the game waiting - hosting at ", 0), 0u)
      << m.host.net->status;
  EXPECT_EQ(m.guest.net->state, NET_LOST);
  EXPECT_NE(out.find("online: connection lost (the host ended the game: this side's input stopped coming while "
                     "another player waited) - continuing single-player"),
            std::string::npos)
      << out;
}

// A crowd that calls again as soon as it is refused must not fill the link during play: the
// host tells ten callers a second that it plays, and the rest wait.
TEST_F(NetTest, DuringPlayTheHostTellsTenCallersASecondAtMost) {
  VirtualClock clock;
  RawGuest g(7913, 2);
  ASSERT_EQ(g.host->state, NET_PLAYING);
  g.play(70);
  std::vector<int> crowd;
  for (uint32_t i = 0; i < 30; i++) {
    crowd.push_back(tcp_connect_from(0x7F000200 + i, 7913));
    send_bytes(crowd.back(), msg(1, hello()));
  }
  testing::internal::CaptureStdout();
  attempt_frames(g.host, 1);
  testing::internal::GetCapturedStdout();
  int told = 0;
  for (int fd : crowd) {
    told += reply(fd, 20).type == MSG_REFUSE;
    close(fd);
  }
  EXPECT_EQ(g.host->state, NET_PLAYING);
  EXPECT_GE(told, 9);
  EXPECT_LE(told, 11);
}

// Connections that say nothing, more than the queue and the backlog hold, and more of them
// all along, while the host plays: a caller among them still hears that the host plays.
TEST_F(NetTest, ASilentFloodDuringPlayDoesNotKeepACallerFromTheTruth) {
  VirtualClock clock;
  RawGuest g(7915, 2);
  ASSERT_EQ(g.host->state, NET_PLAYING);
  g.play(70);
  std::vector<int> flood;
  auto knock = [&](uint32_t ip) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in me = netns::address(ip, 0), to = netns::address(INADDR_LOOPBACK, 7915);
    bind(fd, (sockaddr*)&me, sizeof me);
    connect(fd, (sockaddr*)&to, sizeof to);
    return fd;
  };
  for (uint32_t i = 0; i < NET_MAX_CALLERS + 40; i++) flood.push_back(knock(0x7F000400 + i));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int caller = knock(0x7F000503);
  testing::internal::CaptureStdout();
  Reply r;
  bool said = false;
  size_t next = 0;
  // Ten seconds of play, at a tenth of the pace of the clock: the systems' own waits (a
  // connection request repeated after a second) take their real time.
  attempt_frames(g.host, 10, [&](uint32_t) {
    g.play(6);
    for (int i = 0; i < 3; i++) {
      size_t at = next++;
      close(flood[at % flood.size()]);
      flood[at % flood.size()] = knock(0x7F000400 + (uint32_t)(at % 250));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pollfd p{caller, POLLOUT, 0};
    if (!said && poll(&p, 1, 0) == 1) {
      Bytes h = msg(1, hello());
      said = send(caller, h.data(), h.size(), MSG_NOSIGNAL) == (ssize_t)h.size();
    }
    if (said && r.type < 0) r = reply(caller, 1);
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.host->state, NET_PLAYING);
  EXPECT_TRUE(said) << "the caller never got through";
  EXPECT_EQ(r.type, MSG_REFUSE);
  EXPECT_EQ(r.code, NET_REFUSE_PLAYING);
  for (int fd : flood) close(fd);
  close(caller);
}

TEST_F(NetTest, KnockingFillsTheLogWithAFewLinesAMinute) {
  VirtualClock clock;
  Snes* snes = console();
  ASSERT_NE(snes, nullptr);
  static Net host;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(net_host_listen(&host, 7908, 2));
  // Ten wrong hellos a second for two minutes of the clock.
  for (int i = 0; i < 1200; i++) {
    int fd = tcp_connect(7908);
    send_bytes(fd, msg(1, hello("VLTNET01", 0xDEADBEEF)));
    for (int k = 0; k < 2000 && !closed_by_peer(fd, 0); k++) {
      net_host_poll(&host, snes);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    close(fd);
    g_now += 100;
  }
  net_host_poll(&host, snes);
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_LT(lines, 40u) << out;
  EXPECT_NE(out.find("rejected a connection from 127.0.0.1 (different ROM)"), std::string::npos) << out;
  // Every refusal is either shown or counted.
  uint32_t counted = 0;
  size_t shown = 0;
  for (size_t at = 0; (at = out.find("online: ", at)) != std::string::npos; at++) {
    const std::string rejected = "online: rejected a connection from ";
    if (out.compare(at, rejected.size(), rejected) == 0) shown++;
    unsigned more = 0;
    if (std::sscanf(out.c_str() + at, "online: ...and %u more like that", &more) == 1) counted += more;
  }
  for (const NetLogKind& l : host.log_kinds) counted += l.held;
  EXPECT_EQ(shown + counted, 1200u) << out;
  net_close(&host);
  snes_free(snes);
}

TEST(NetLog, EveryKindOfLineIsHeldBackTheSameWay) {
  VirtualClock clock;
  static Net n;
  n = Net{};
  // Many kinds at once, ten lines each: a few of each are printed, the rest counted...
  testing::internal::CaptureStdout();
  for (int round = 0; round < 10; round++)
    for (int k = 0; k < NET_LOG_KINDS; k++) {
      std::string key = "kind " + std::to_string(k), line = "online: a line of " + key + "\n";
      net_log(&n, key.c_str(), line.c_str());
    }
  std::string out = testing::internal::GetCapturedStdout();
  for (int k : {0, 8, NET_LOG_KINDS - 1}) {
    std::string line = "online: a line of kind " + std::to_string(k) + "\n";
    size_t shown = 0;
    for (size_t at = 0; (at = out.find(line, at)) != std::string::npos; at++) shown++;
    EXPECT_EQ(shown, (size_t)NET_LOG_BURST) << k;
  }
  // ...and told with the next line of their kind the allowance lets through.
  g_now += NET_LOG_EVERY_MS;
  testing::internal::CaptureStdout();
  net_log(&n, "kind 8", "online: a line of kind 8\n");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "online: ...and 7 more like that in 600 s (kind 8)\nonline: a line of kind 8\n");
  // An hour of ten kinds knocking twice a second each writes a few kilobytes.
  n = Net{};
  testing::internal::CaptureStdout();
  for (uint32_t t = 0; t < 3600 * 1000; t += 500, g_now += 500)
    for (const char* key : {"rejected: different ROM", "rejected: already playing", "connected",
                            "connection lost: partner never started playing", "waiting for the partner's input",
                            "rejected: too many callers waiting", "rejected: not this game",
                            "rejected: its address already has callers waiting", "rejected: waited too long for the seat",
                            "connection lost: protocol error"}) {
      std::string line = std::string("online: ") + key + " from 127.0.0.1, a line as long as most\n";
      net_log(&n, key, line.c_str());
    }
  out = testing::internal::GetCapturedStdout();
  EXPECT_LE(out.size(), 20000u) << out;
}

// ---- the wire ----

// The TCP segments that leave from a port on the loopback interface: their payload lengths.
struct SegmentCapture {
  // Only a tap on all protocols sees what is sent.
  int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
  bool began = false;
  uint32_t first = 0, top = 0;  // the stream's first byte's sequence number, and the end of the data seen
  explicit SegmentCapture() {
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = (int)if_nametoindex("lo");
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~SegmentCapture() {
    if (fd >= 0) close(fd);
  }
  // The segments that carried the port's data since the last call, in the stream past byte
  // `from`; a resend of data seen before is left out (a busy machine's loopback may drop a
  // segment). The stream begins after the port's SYN, so the capture must begin before the
  // connection.
  std::vector<int> from_port(int port, uint32_t from = 0) {
    std::vector<int> sizes;
    uint8_t p[70000];
    sockaddr_ll sender{};
    socklen_t len = sizeof sender;
    for (ssize_t r; (r = recvfrom(fd, p, sizeof p, MSG_DONTWAIT, (sockaddr*)&sender, &len)) >= 20; len = sizeof sender) {
      if (sender.sll_pkttype != PACKET_OUTGOING || sender.sll_protocol != htons(ETH_P_IP) || p[9] != IPPROTO_TCP) continue;
      int ihl = (p[0] & 15) * 4, total = p[2] << 8 | p[3];
      const uint8_t* t = p + ihl;
      if ((t[0] << 8 | t[1]) != port) continue;
      uint32_t seq = (uint32_t)t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7];
      if (t[13] & 0x02) {  // SYN
        first = seq + 1;
        began = true;
        continue;
      }
      int payload = total - ihl - (t[12] >> 4) * 4;
      if (!began || payload <= 0) continue;
      uint32_t at = seq - first, end = at + (uint32_t)payload;
      if (at < from || end <= top) continue;
      top = end;
      sizes.push_back(payload);
    }
    return sizes;
  }
};

TEST_F(NetTest, EveryLockstepMessageLeavesInOneSegment) {
  SegmentCapture cap;
  ASSERT_GE(cap.fd, 0);
  RawGuest g(7866, 1);
  ASSERT_EQ(g.host->state, NET_PLAYING);
  // What came before: the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cap.from_port(7866);
  const uint32_t start = cap.top;
  std::vector<int> sizes;
  int bytes = 0;
  // Waits until the host's messages of so many bytes have left; each frame goes only then, so
  // that a frame's messages cannot share a segment with the frame's before.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto left = [&](int want) {
    while (bytes < want && std::chrono::steady_clock::now() < until) {
      for (int n : cap.from_port(7866, start)) {
        sizes.push_back(n);
        bytes += n;
      }
      if (bytes < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  uint16_t a, b;
  for (uint32_t f = 0; f < 20; f++) {
    if (f > 1) send_bytes(g.fd, input(f, 0));  // the word for frame 1 came with the start
    bool ran = false;
    while (!ran && std::chrono::steady_clock::now() < until) {
      ran = net_next_frame(g.host, 0x55, &a, &b);
      if (!ran) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(ran) << f;
    net_after_frame(g.host, g.snes);  // frame 0 sends a hash
    left(11 * ((int)f + 1) + 13);
  }
  // Nothing more, of what has come by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int n : cap.from_port(7866, start)) sizes.push_back(n);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 11), 20) << "an input word is 11 bytes";
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 13), 1) << "a hash message is 13 bytes";
  EXPECT_EQ(sizes.size(), 21u);
}

TEST_F(NetTest, InputRingSlotIsTheFrameModulo256) {
  RawGuest g(7850, 1);
  uint16_t a, b;
  ASSERT_TRUE(net_next_frame(g.host, 0, &a, &b));  // frame 0, pre-filled
  ASSERT_TRUE(net_next_frame(g.host, 0, &a, &b));  // frame 1, the partner's first word
  EXPECT_EQ(b, 0);
  for (uint32_t f = 2; f <= 300; f++) {
    send_bytes(g.fd, input(f, (uint16_t)f));
    bool ran = false;
    for (int i = 0; i < 500 && !ran; i++) {
      ran = net_next_frame(g.host, 0, &a, &b);
      if (!ran) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(ran) << f;
    EXPECT_EQ(b, (uint16_t)f);
  }
  EXPECT_EQ(g.host->remote[44], 300);
  EXPECT_EQ(g.host->state, NET_PLAYING);
}

TEST_F(NetTest, CloseOnASessionThatNeverStarted) {
  static Net n;
  n = Net{};
  n.listen_sock = n.sock = -1;
  net_close(&n);
  EXPECT_EQ(n.state, NET_OFF);
  EXPECT_EQ(n.sock, -1);
  EXPECT_EQ(n.listen_sock, -1);
}

}  // namespace
