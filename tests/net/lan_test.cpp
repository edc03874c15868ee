// Announcing and discovering games over UDP, with the table's clock in the test's hand.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/netns.h"
#include "online/discovery.h"
#include "online/discovery_internal.h"

namespace {

const bool g_ns = netns::enter();

uint32_t g_now = 1000;
uint32_t fake_clock() { return g_now; }

uint32_t ip4(int a, int b, int c, int d) { return (uint32_t)a << 24 | b << 16 | c << 8 | d; }

std::vector<uint8_t> announce(int port, const char* name = "PC", const char* magic = "VLT ", size_t size = 40,
                              int total = 2, int joined = 1) {
  std::vector<uint8_t> d(size, 0);
  std::memcpy(d.data(), magic, 4);
  d[4] = (uint8_t)port;
  d[5] = (uint8_t)(port >> 8);
  d[6] = (uint8_t)total;
  d[7] = (uint8_t)joined;
  std::snprintf((char*)d.data() + 8, 32, "%s", name);
  return d;
}

// Sends a datagram to the discovery port from the given local address.
bool send_from(uint32_t src, const std::vector<uint8_t>& d) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(src);
  bool ok = bind(s, (sockaddr*)&a, sizeof a) == 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(7847);
  ok = ok && sendto(s, d.data(), d.size(), 0, (sockaddr*)&a, sizeof a) == (ssize_t)d.size();
  close(s);
  return ok;
}

// Bound sockets of many local addresses, kept open while a test sends from them.
struct Senders {
  std::vector<std::pair<uint32_t, int>> socks;
  ~Senders() {
    for (auto& s : socks) close(s.second);
  }
  bool send(uint32_t src, const std::vector<uint8_t>& d) {
    int fd = -1;
    for (auto& s : socks)
      if (s.first == src) fd = s.second;
    if (fd < 0) {
      fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a = netns::address(src, 0);
      if (bind(fd, (sockaddr*)&a, sizeof a) != 0) return false;
      socks.push_back({src, fd});
    }
    sockaddr_in to = netns::address(INADDR_LOOPBACK, 7847);
    return sendto(fd, d.data(), d.size(), 0, (sockaddr*)&to, sizeof to) == (ssize_t)d.size();
  }
};

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS(g_ns);
    lan_loopback_only = 1;
    g_now = 1000;
    lan_set_clock(fake_clock);
    ASSERT_EQ(lan_listen(), 0);
  }
  void TearDown() override {
    lan_listen_stop();
    lan_announce_stop();
    lan_set_clock(nullptr);
  }
  std::vector<lan_game> poll() {
    lan_game g[16];
    int n = lan_poll(g, 16);
    return std::vector<lan_game>(g, g + n);
  }
};

TEST_F(LanTest, GamesAreRankedVpnFirstLoopbackLastAndByAddressText) {
  // Extra addresses on the namespace's loopback interface stand for other PCs.
  bool extra = std::system("ip addr add 26.1.2.3/32 dev lo && ip addr add 10.0.0.9/32 dev lo && "
                           "ip addr add 10.0.0.10/32 dev lo") == 0;
  if (!extra) GTEST_SKIP() << "cannot add addresses in the namespace";
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 1), announce(7845, "self")));
  ASSERT_TRUE(send_from(ip4(10, 0, 0, 9), announce(7845, "nine")));
  ASSERT_TRUE(send_from(ip4(10, 0, 0, 10), announce(7845, "ten")));
  ASSERT_TRUE(send_from(ip4(26, 1, 2, 3), announce(7846, "vpn")));
  // The same PC on a second port is a second game; a repeat refreshes the first.
  ASSERT_TRUE(send_from(ip4(10, 0, 0, 9), announce(7900, "nine again")));
  ASSERT_TRUE(send_from(ip4(10, 0, 0, 9), announce(7845, "nine")));
  auto g = poll();
  ASSERT_EQ(g.size(), 5u);
  const char* order[] = {"26.1.2.3", "10.0.0.10", "10.0.0.9", "10.0.0.9", "127.0.0.1"};
  for (size_t i = 0; i < g.size(); i++) EXPECT_STREQ(g[i].addr, order[i]) << i;
  EXPECT_EQ(g[0].radmin, 1);
  EXPECT_EQ(g[0].port, 7846);
  EXPECT_STREQ(g[0].name, "vpn");
  EXPECT_EQ(g[1].radmin, 0);
  EXPECT_EQ(g[4].total, 2);
  EXPECT_EQ(g[4].joined, 1);
  std::system("ip addr del 26.1.2.3/32 dev lo; ip addr del 10.0.0.9/32 dev lo; ip addr del 10.0.0.10/32 dev lo");
}

TEST_F(LanTest, MalformedAnnouncementsAreIgnored) {
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 2), announce(7845, "short", "VLT ", 39)));
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 3), announce(7845, "magic", "VLTX")));
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 4), announce(0, "port zero")));
  // Player counts no game of ours can have: "9 of 0 players", a third seat, more present than seats.
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 6), announce(7845, "nine of none", "VLT ", 40, 0, 9)));
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 7), announce(7845, "three seats", "VLT ", 40, 3, 1)));
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 8), announce(7845, "crowded", "VLT ", 40, 2, 3)));
  // A name without its terminator is cut at 31 characters.
  auto full = announce(7845);
  std::memset(full.data() + 8, 'N', 32);
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 5), full));
  // A game whose partner is already there is still a game.
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 9), announce(7845, "full", "VLT ", 40, 2, 2)));
  auto g = poll();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_STREQ(g[0].addr, "127.0.0.5");
  EXPECT_EQ(std::string(g[0].name), std::string(31, 'N'));
  EXPECT_STREQ(g[1].addr, "127.0.0.9");
  EXPECT_EQ(g[1].joined, 2);
}

// Datagrams longer than the listener reads, up to the largest UDP carries, are read past: the
// games announced behind them are heard in the same poll, and one that begins as an
// announcement counts as one, cut to what is read.
TEST_F(LanTest, DatagramsOfAnySizeAreReadPast) {
  const size_t sizes[] = {41, 255, 256, 257, 300, 1500, 4000, 65507};
  Senders out;
  int k = 0;
  for (size_t size : sizes) {
    ASSERT_TRUE(out.send(ip4(127, 0, 6, 1), std::vector<uint8_t>(size, 'x')));
    ASSERT_TRUE(out.send(ip4(127, 0, 6, 2), announce(7845, "VLT X", "VLT ", size)));
    ASSERT_TRUE(out.send(ip4(127, 0, 7, 1 + k++), announce(7845, "behind")));
  }
  std::vector<lan_game> all(LAN_MAX_LISTED);
  int n = lan_poll(all.data(), LAN_MAX_LISTED);
  int behind = 0, cut = 0;
  for (int i = 0; i < n; i++) {
    behind += !std::strcmp(all[i].name, "behind");
    cut += !std::strcmp(all[i].addr, "127.0.6.2") && !std::strcmp(all[i].name, "VLT X");
  }
  EXPECT_EQ(behind, (int)std::size(sizes));
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(n, (int)std::size(sizes) + 1);
}

TEST_F(LanTest, NamesShowOnlyPrintableCharacters) {
  // What a stranger's name may carry to a terminal: escape sequences, a line break that starts
  // a forged line of its own, bytes of other character sets.
  struct {
    const char* sent;
    const char* shown;
  } cases[] = {
      {"plain name 1-2_3", "plain name 1-2_3"},
      {"\x1b[2K\rfake", "?[2K?fake"},
      {"x\nfound: fake at 1.2.3.4:1", "x?found: fake at 1.2.3.4:1"},
      {"tab\there\x7f", "tab?here?"},
      {"caf\xc3\xa9 \xff", "caf?? ?"},
  };
  int i = 0;
  for (auto& c : cases) ASSERT_TRUE(send_from(ip4(127, 0, 2, 1 + i++), announce(7845, c.sent)));
  auto g = poll();
  ASSERT_EQ(g.size(), std::size(cases));
  for (const lan_game& e : g) {
    int k = std::atoi(std::strrchr(e.addr, '.') + 1) - 1;
    EXPECT_STREQ(e.name, cases[k].shown) << e.addr;
  }
}

TEST_F(LanTest, AFullTableGivesUpOnlyGamesHeardOnce) {
  // Strangers fill the table, one every 10 ms; the first of them announces again.
  auto stranger = [](int i) { return ip4(127, 1 + i / 250, i % 250 / 10, 1 + i % 10); };
  for (int i = 0; i < LAN_TABLE_GAMES; i++) {
    ASSERT_TRUE(send_from(stranger(i), announce(7845)));
    if (i % 16 == 15) poll();
    g_now += 10;
  }
  ASSERT_TRUE(send_from(stranger(0), announce(7845)));
  poll();
  // A game heard now takes the place of the one heard once that came last: one that came
  // earlier may be a real host about to announce again.
  g_now += 10;
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 1), announce(7900, "real")));
  std::vector<lan_game> all(LAN_TABLE_GAMES);
  int n = lan_poll(all.data(), LAN_TABLE_GAMES);
  ASSERT_EQ(n, LAN_TABLE_GAMES);
  auto has = [&](uint32_t ip, int port = 7845) {
    for (int i = 0; i < n; i++)
      if (all[i].port == port && inet_addr(all[i].addr) == htonl(ip)) return true;
    return false;
  };
  EXPECT_TRUE(has(ip4(127, 0, 0, 1), 7900));
  EXPECT_TRUE(has(stranger(0))) << "a game heard again lost its place";
  EXPECT_FALSE(has(stranger(LAN_TABLE_GAMES - 1)));
  EXPECT_TRUE(has(stranger(1)));
  // Every game heard twice: a newcomer is not listed until one expires.
  for (int i = 0; i < n; i++) ASSERT_TRUE(send_from(ntohl(inet_addr(all[i].addr)), announce(all[i].port)));
  poll();
  ASSERT_TRUE(send_from(stranger(LAN_TABLE_GAMES - 1), announce(7845)));
  n = lan_poll(all.data(), LAN_TABLE_GAMES);
  EXPECT_FALSE(has(stranger(LAN_TABLE_GAMES - 1)));
  // A short list shows the games heard again first.
  lan_game few[4];
  ASSERT_EQ(lan_poll(few, 4), 4);
}

// A table full of games heard again, one from each address, and copies of the real game
// forged so fast that it looks announced too fast: newcomers from fresh addresses take the
// real game's place no more than any other's.
TEST_F(LanTest, ForgedCopiesDoNotCostTheRealGameItsPlaceInAFullTable) {
  const uint32_t host = ip4(127, 0, 0, 1);
  auto stranger = [](int i) { return ip4(127, 0, 4 + i / 250, 1 + i % 250); };
  Senders out;
  // Polls close together read a batch each.
  auto drain = [this] {
    for (int i = 0; i < 8; i++) poll();
  };
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i + 1 < LAN_TABLE_GAMES; i++) ASSERT_TRUE(out.send(stranger(i), announce(9000)));
    drain();
    for (int k = 0; k < 5 && round == 0; k++) {
      ASSERT_TRUE(out.send(host, announce(7845, "real")));
      poll();
      g_now += 100;
    }
    g_now = 1500;
  }
  for (int i = 0; i < 32; i++) ASSERT_TRUE(out.send(stranger(LAN_TABLE_GAMES + i), announce(9000)));
  drain();
  std::vector<lan_game> all(LAN_TABLE_GAMES);
  int n = lan_poll(all.data(), LAN_TABLE_GAMES);
  ASSERT_EQ(n, LAN_TABLE_GAMES);
  bool real = false;
  for (int i = 0; i < n; i++) real |= all[i].port == 7845 && inet_addr(all[i].addr) == htonl(host);
  EXPECT_TRUE(real);
}

// Fake games announced ten times a second each, for ten seconds, while a real host announces
// twice a second; the list, read every 100 ms, must show the real host every time once it
// has been heard.
TEST_F(LanTest, FakeGamesFromManyAddressesOrTheHostsOwnLeaveTheRealHostListed) {
  const uint32_t host = ip4(127, 0, 0, 1);
  const struct {
    const char* what;
    int addresses, per_address;
    bool from_host;
  } cases[] = {
      {"16 games from 16 addresses", 16, 1, false},
      {"31 games from 31 addresses", 31, 1, false},
      {"4 games forged from the host's own address", 1, 4, true},
      {"16 games from one address", 1, 16, false},
      {"64 games from 8 addresses", 8, 8, false},
      {"8 games forged from the host's own address", 1, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lan_listen_stop();
    ASSERT_EQ(lan_listen(), 0);
    int listed = 0, polls = 0, most_fakes = 0;
    for (int tick = 0; tick < 100; tick++) {
      for (int a = 0; a < c.addresses; a++)
        for (int k = 0; k < c.per_address; k++) {
          ASSERT_TRUE(send_from(c.from_host ? host : ip4(127, 0, 3, 1 + a), announce(9000 + k, "fake")));
        }
      if (tick % 5 == 2) {
        ASSERT_TRUE(send_from(host, announce(7845, "real")));
      }
      lan_game g[LAN_MAX_LISTED];
      int n = lan_poll(g, LAN_MAX_LISTED);
      g_now += 100;
      if (tick < 3) continue;  // not heard yet
      polls++;
      int fakes = 0;
      for (int i = 0; i < n; i++) {
        fakes += std::strcmp(g[i].name, "fake") == 0;
        listed += g[i].port == 7845 && inet_addr(g[i].addr) == htonl(host) && !std::strcmp(g[i].name, "real");
      }
      most_fakes = std::max(most_fakes, fakes);
    }
    EXPECT_EQ(listed, polls);
    EXPECT_LE(most_fakes, c.addresses * LAN_GAMES_PER_ADDRESS);
    // (The real host holds one of its own address's places.)
    EXPECT_GE(most_fakes, std::min(c.addresses * c.per_address, LAN_GAMES_PER_ADDRESS - c.from_host))
        << "one PC may host many games";
  }
}

// 64 fake games on the air when the list opens, while the real host announces twice a second
// and a forger sends copies of its game from its address five times a second (or not at all),
// which makes it look announced too fast. In each of ten listenings of 5 s, read every 100 ms,
// the real game must be in the list at the end, and from its second second on in every poll.
TEST_F(LanTest, ForgedCopiesOfTheRealGameDoNotPushItOffTheList) {
  const uint32_t host = ip4(127, 0, 0, 1);
  const struct {
    const char* what;
    int addresses, per_address, fake_ms, forged_ms;
  } cases[] = {
      {"64 games from 64 addresses at a host's pace, copies forged", 64, 1, 500, 200},
      {"64 games from one address at a host's pace, copies forged", 1, 64, 500, 200},
      {"64 games from 8 addresses at a host's pace, copies forged", 8, 8, 500, 200},
      {"64 games from 64 addresses ten times a second, heard before the host", 64, 1, 100, 0},
      {"64 games from 64 addresses ten times a second, copies forged", 64, 1, 100, 200},
  };
  Senders out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int listed = 0, steady = 0;
    for (uint32_t run = 1; run <= 10; run++) {
      lan_listen_stop();
      lan_set_draw_salt(run * 0x9E3779B9u);
      ASSERT_EQ(lan_listen(), 0);
      bool last = false, every = true;
      for (int ms = 0; ms < 5000; ms += 100) {
        for (int a = 0; a < c.addresses && ms % c.fake_ms == 0; a++) {
          for (int k = 0; k < c.per_address; k++) {
            ASSERT_TRUE(out.send(ip4(127, 0, 3 + a / 250, 1 + a % 250), announce(9000 + k, "fake")));
          }
        }
        // The host's own pace, begun a little after the fakes', and the forger's copies.
        bool real = ms % 500 == 200 || (c.forged_ms && ms % c.forged_ms == 100);
        if (real) {
          ASSERT_TRUE(out.send(host, announce(7845, "real")));
        }
        lan_game g[LAN_MAX_LISTED];
        int n = lan_poll(g, LAN_MAX_LISTED);
        g_now += 100;
        last = false;
        for (int i = 0; i < n; i++) last |= g[i].port == 7845 && inet_addr(g[i].addr) == htonl(host);
        if (ms >= 1000) every &= last;
      }
      listed += last;
      steady += every;
    }
    EXPECT_GE(listed, 9);
    EXPECT_GE(steady, 9);
  }
  lan_set_draw_salt(0);
}

// Thousands of datagrams a second that are refused as soon as they are read, from a sender
// that stops by itself: the real announcements among them are still read.
TEST_F(LanTest, AFloodOfRefusedDatagramsDoesNotHideTheRealHost) {
  lan_set_clock(nullptr);
  lan_listen_stop();
  ASSERT_EQ(lan_listen(), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> flooded{0};
  std::thread flood([&] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = netns::address(INADDR_LOOPBACK, 7847);
    // Of full length with the magic, refused for its port 0: by the system where it can,
    // else as soon as it is read.
    const std::vector<uint8_t> junk = announce(0, "junk");
    auto t0 = std::chrono::steady_clock::now();
    // 8,000 a second in bursts of 80 every 10 ms, for four seconds at most.
    for (int step = 0; step < 400 && !stop; step++) {
      for (int i = 0; i < 80; i++) flooded += sendto(s, junk.data(), junk.size(), 0, (sockaddr*)&to, sizeof to) > 0;
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (step + 1)));
    }
    close(s);
  });
  // The flood has filled whatever buffer the socket has before the host announces; then each
  // announcement must be heard at the next poll (a table entry outlives several lost ones).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int sent = 0, heard = 0;
  uint32_t last_seen = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int tick = 0; tick < 30; tick++) {
    if (tick % 5 == 0) {
      ASSERT_TRUE(send_from(ip4(127, 0, 0, 1), announce(7845, "real")));
      sent++;
    }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * (tick + 1)));
    lan_game g[LAN_MAX_LISTED];
    int n = lan_poll(g, LAN_MAX_LISTED);
    for (int i = 0; i < n; i++) {
      if (g[i].port != 7845 || g[i].seen == last_seen) continue;
      heard += tick % 5 == 0;
      last_seen = g[i].seen;
    }
  }
  stop = true;
  flood.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() + 0.3;
  EXPECT_GE(flooded / secs, 5000.0) << "the flood was too thin to tell";
  EXPECT_EQ(heard, sent);
}

// Between two polls the system refuses them itself: however many come, they take no room
// from a real announcement.
TEST_F(LanTest, RefusedDatagramsTakeNoRoomBetweenPolls) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = netns::address(INADDR_LOOPBACK, 7847);
  const std::vector<uint8_t> junk[] = {announce(7845, "short", "VLT ", 39), announce(7845, "magic", "VLTX")};
  for (int i = 0; i < 40000; i++) sendto(s, junk[i & 1].data(), junk[i & 1].size(), 0, (sockaddr*)&to, sizeof to);
  close(s);
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 1), announce(7845, "real")));
  auto g = poll();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_STREQ(g[0].name, "real");
}

TEST_F(LanTest, TableForgetsGamesAfterFourSeconds) {
  for (int i = 0; i < 16; i++) ASSERT_TRUE(send_from(ip4(127, 0, 1, 1 + i), announce(7845)));
  auto g = poll();
  EXPECT_EQ(g.size(), 16u);
  // Refresh one game a second later; the rest age.
  g_now += 1000;
  ASSERT_TRUE(send_from(ip4(127, 0, 1, 1), announce(7845)));
  poll();
  g_now += 3000;  // the others were heard exactly 4000 ms ago: kept
  EXPECT_EQ(poll().size(), 16u);
  g_now += 1;  // 4001 ms: gone
  g = poll();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_STREQ(g[0].addr, "127.0.1.1");
  // A new game joins the one left.
  ASSERT_TRUE(send_from(ip4(127, 0, 1, 17), announce(7845)));
  EXPECT_EQ(poll().size(), 2u);
  // The clock's wrap does no harm.
  g_now = 0xFFFFFF00u;
  poll();
  ASSERT_TRUE(send_from(ip4(127, 0, 1, 18), announce(7845)));
  g = poll();
  g_now += 0x200;
  EXPECT_EQ(poll().size(), 1u);
}

TEST_F(LanTest, ListenerPortIsExclusive) {
  // While we listen, another socket cannot share the port, even if it asks for reuse.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7847);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(s, (sockaddr*)&a, sizeof a), 0);
  close(s);
  // And when another copy holds it, listening fails and the table keeps what it had.
  ASSERT_TRUE(send_from(ip4(127, 0, 0, 7), announce(7845)));
  ASSERT_EQ(poll().size(), 1u);
  lan_listen_stop();
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(bind(holder, (sockaddr*)&a, sizeof a), 0);
  EXPECT_EQ(lan_listen(), -1);
  EXPECT_EQ(poll().size(), 1u);
  close(holder);
  EXPECT_EQ(lan_listen(), 0);
}

TEST_F(LanTest, AnnouncementsReachTheLoopbackAtMostTwiceASecond) {
  lan_announce(7845, 2, 1);
  auto g = poll();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_STREQ(g[0].addr, "127.0.0.1");
  EXPECT_EQ(g[0].port, 7845);
  // Sent again only once 500 ms have passed.
  g_now += 499;
  lan_announce(7845, 2, 1);
  lan_game one[16];
  EXPECT_EQ(lan_poll(one, 16), 1);
  EXPECT_EQ(one[0].seen, 1000u);
  g_now += 1;
  lan_announce(7845, 2, 1);
  EXPECT_EQ(lan_poll(one, 16), 1);
  EXPECT_EQ(one[0].seen, 1500u);
}

TEST_F(LanTest, AnnouncementBytes) {
  // The datagram on the wire: magic, port A5 1E for 7845, 2 players of which 1 present.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  lan_listen_stop();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(7847);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
  lan_announce(7845, 2, 1);
  uint8_t d[64];
  ssize_t n = recv(s, d, sizeof d, MSG_DONTWAIT);
  ASSERT_EQ(n, 40);
  EXPECT_EQ(0, std::memcmp(d, "VLT ", 4));
  EXPECT_EQ(d[4], 0xA5);
  EXPECT_EQ(d[5], 0x1E);
  EXPECT_EQ(d[6], 2);
  EXPECT_EQ(d[7], 1);
  EXPECT_EQ(d[39], 0);
  close(s);
  lan_listen();
}

TEST(LanAddress, BestAddressPrefersVpnThenPrivateNetworks) {
  struct Case {
    std::vector<Iface> list;
    const char* want;
    int radmin;
  };
  const Case cases[] = {
      {{}, "127.0.0.1", 0},
      {{{ip4(10, 0, 0, 5), 0xFF000000, 0}, {ip4(26, 12, 0, 7), 0xFF000000, 1}}, "26.12.0.7", 1},
      {{{ip4(8, 8, 4, 4), 0, 0}, {ip4(192, 0, 2, 1), 0, 0}}, "192.0.2.1", 0},
      {{{ip4(8, 8, 4, 4), 0, 0}, {ip4(10, 1, 2, 3), 0, 0}, {ip4(192, 0, 2, 1), 0, 0}}, "10.1.2.3", 0},
      {{{ip4(172, 32, 0, 1), 0, 0}, {ip4(172, 20, 0, 1), 0, 0}}, "172.20.0.1", 0},
      {{{ip4(172, 15, 0, 1), 0, 0}, {ip4(172, 32, 0, 1), 0, 0}}, "172.15.0.1", 0},
  };
  for (const Case& c : cases) {
    char out[64];
    int rad = -1;
    int r = lan_pick_address(c.list.data(), (int)c.list.size(), out, sizeof out, &rad);
    EXPECT_EQ(r, c.list.empty() ? 0 : 1);
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(rad, c.radmin);
  }
}

}  // namespace
