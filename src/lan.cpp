// Hosted games announce themselves by UDP broadcast twice a second; a PC about to join hears
// them on a fixed port and lists them. Radmin VPN addresses come first, as players use that
// network to reach each other across the internet.

#include "lan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net_internal.h"
#include "netsock.h"

int lan_loopback_only = 0;

namespace {

constexpr int kPort = 7847;
constexpr uint32_t kMagic = 'V' | 'L' << 8 | 'T' << 16 | (uint32_t)' ' << 24;
constexpr uint32_t kAnnounceMs = 500;
constexpr uint32_t kRescanMs = 5000;
constexpr uint32_t kExpireMs = 4000;
constexpr int kMaxGames = LAN_TABLE_GAMES;
constexpr int kGamesPerAddress = LAN_GAMES_PER_ADDRESS;
constexpr int kPlayers = 2;  // every game takes two players
constexpr int kMaxIfaces = 16;
// A poll reads everything waiting, so that datagrams refused unread never fill the socket's
// buffer and crowd out a real announcement, but never for longer than this: a flood faster
// than the reading cannot keep the caller (a dialog timer, the play loop) from returning.
constexpr uint32_t kDrainMs = 20;
constexpr int kBatch = 64;  // datagrams read at once, between looks at the clock
// Room for the datagrams of a burst between two polls (the dialog's are 300 ms apart): each
// small datagram costs the system far more than its 40 bytes.
constexpr int kListenBuffer = 4 << 20;
constexpr uint32_t kLoopback = 0x7F000001u;

bool wsa_up = false;
NetSocket as = NET_NO_SOCKET;
NetSocket ls = NET_NO_SOCKET;
// A game heard, and how well: an entry heard more than once keeps its place against
// newcomers, and those are listed first when more games are heard than a caller lists.
struct Entry {
  lan_game g;
  uint32_t ip;     // the sender, host byte order
  uint32_t hits;   // announcements heard, up to 2
  uint32_t order;  // of first hearing
};
Entry games[kMaxGames];
int ngames = 0;
uint32_t next_order = 0;
uint32_t last = 0;
uint32_t last_scan = 0;
Iface iface_list[kMaxIfaces];
int niface = 0;
char computer[32];

uint32_t (*clock_fn)() = nullptr;
int (*scan_fn)(Iface*, int) = nullptr;

uint32_t now_ms() { return clock_fn ? clock_fn() : sock_ticks(); }

void wsa() {
  if (!wsa_up) wsa_up = sock_startup();
}

int first_octet(uint32_t ip) { return (int)(ip >> 24); }

int ifaces(Iface* out, int max) {
  if (scan_fn) return scan_fn(out, max);
  wsa();
  sock_addr_entry list[kMaxIfaces];
  int got = sock_adapters(list, max < kMaxIfaces ? max : kMaxIfaces);
  int n = 0;
  for (int i = 0; i < got && n < max; i++) {
    int o = first_octet(list[i].ip);
    if (o == 169 || o == 127) continue;
    int p = list[i].prefix;
    out[n].ip = list[i].ip;
    out[n].mask = p <= 0 ? 0 : p >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> p);
    out[n].radmin = std::strstr(list[i].desc, "Radmin") != nullptr || o == 26;
    n++;
  }
  return n;
}

bool is_private(uint32_t ip) {
  int a = first_octet(ip), b = (int)(ip >> 16 & 255);
  return a == 192 || a == 10 || (a == 172 && b >= 16 && b <= 31);
}

int rank(const lan_game& g) {
  if (g.radmin) return 0;
  if (std::strncmp(g.addr, "127.", 4) == 0) return 2;
  return 1;
}

// The name a stranger sent reaches the terminal, the log and the join list: control bytes
// there could move the cursor or forge a line of their own, so only printable ASCII stays.
void copy_name(char* out, const uint8_t* in) {
  std::memset(out, 0, 32);
  for (int i = 0; i < 31 && in[i] != 0; i++) out[i] = in[i] < 0x20 || in[i] >= 0x7F ? '?' : (char)in[i];
}

// The game heard only once and least recently, among those from ip when it is given; -1
// when every one of them was heard again.
int least_recent_once(uint32_t now, const uint32_t* ip) {
  int oldest = -1;
  for (int i = 0; i < ngames; i++) {
    const Entry& e = games[i];
    if (e.hits > 1 || (ip && e.ip != *ip)) continue;
    if (oldest < 0 || now - e.g.seen > now - games[oldest].g.seen) oldest = i;
  }
  return oldest;
}

// The entry a newly heard game takes, -1 for none. A sender that already holds its share of
// the table gives up one of its own games, and a full table one of anybody's, but only a game
// heard once: a burst of announcements from strangers pushes out nothing that announces
// itself steadily, as a real host does twice a second.
int new_entry(uint32_t ip, uint32_t now) {
  int same = 0;
  for (int i = 0; i < ngames; i++) same += games[i].ip == ip;
  if (same >= kGamesPerAddress) return least_recent_once(now, &ip);
  return ngames < kMaxGames ? ngames++ : least_recent_once(now, nullptr);
}

void rescan(uint32_t now) {
  niface = ifaces(iface_list, kMaxIfaces);
  last_scan = now;
}

}  // namespace

int lan_pick_address(const Iface* list, int n, char* out, int out_len, int* is_radmin) {
  if (n <= 0) {
    if (out && out_len > 0) std::snprintf(out, (size_t)out_len, "127.0.0.1");
    if (is_radmin) *is_radmin = 0;
    return 0;
  }
  int pick = -1;
  for (int i = 0; i < n && pick < 0; i++)
    if (list[i].radmin) pick = i;
  for (int i = 0; i < n && pick < 0; i++)
    if (is_private(list[i].ip)) pick = i;
  if (pick < 0) pick = 0;
  if (out && out_len > 0) sock_dotted(list[pick].ip, out, out_len);
  if (is_radmin) *is_radmin = list[pick].radmin;
  return 1;
}

void lan_set_clock(uint32_t (*ticks)()) { clock_fn = ticks; }
void lan_set_ifaces(int (*scan)(Iface*, int)) { scan_fn = scan; }

int lan_best_address(char* out, int n, int* is_radmin) {
  Iface list[kMaxIfaces];
  int count = ifaces(list, kMaxIfaces);
  return lan_pick_address(list, count, out, n, is_radmin);
}

void lan_announce(int port, int total, int joined) {
  uint32_t now = now_ms();
  if (as != NET_NO_SOCKET && now - last < kAnnounceMs) return;
  if (as == NET_NO_SOCKET) {
    wsa();
    as = sock_open(true);
    if (as == NET_NO_SOCKET) return;
    sock_set_broadcast(as);
    sock_set_nonblock(as, true);
    std::memset(computer, 0, sizeof computer);
    sock_computer_name(computer, sizeof computer);
    last = now;
    rescan(now);
  } else {
    last = now;
    if (now - last_scan >= kRescanMs) rescan(now);
  }
  uint8_t d[40];
  std::memset(d, 0, sizeof d);
  d[0] = (uint8_t)kMagic;
  d[1] = (uint8_t)(kMagic >> 8);
  d[2] = (uint8_t)(kMagic >> 16);
  d[3] = (uint8_t)(kMagic >> 24);
  d[4] = (uint8_t)port;
  d[5] = (uint8_t)(port >> 8);
  d[6] = (uint8_t)total;
  d[7] = (uint8_t)joined;
  std::memcpy(d + 8, computer, 31);
  // A loopback-only copy keeps its game on this PC: nothing goes to any adapter.
  if (!lan_loopback_only) {
    sock_sendto(as, d, sizeof d, 0xFFFFFFFFu, kPort);
    for (int i = 0; i < niface; i++) sock_sendto(as, d, sizeof d, iface_list[i].ip | ~iface_list[i].mask, kPort);
  }
  sock_sendto(as, d, sizeof d, kLoopback, kPort);
}

void lan_announce_stop() {
  sock_close(as);
  as = NET_NO_SOCKET;
}

int lan_listen() {
  wsa();
  if (ls != NET_NO_SOCKET) return 0;
  NetSocket s = sock_open(true);
  if (s == NET_NO_SOCKET) return -1;
  // No address reuse: a second copy must fail to bind, so that it can say so, instead of
  // silently sharing (or stealing) the announcements.
  sock_set_exclusive(s);
  sock_set_nonblock(s, true);
  if (!sock_bind(s, lan_loopback_only ? kLoopback : 0, kPort)) {
    sock_close(s);
    return -1;
  }
  sock_set_rcvbuf(s, kListenBuffer);
  // Datagrams that could be no announcement cost nothing where the system can refuse them.
  sock_keep_only(s, "VLT ", 40);
  ls = s;
  ngames = 0;
  return 0;
}

void lan_listen_stop() {
  sock_close(ls);
  ls = NET_NO_SOCKET;
}

namespace {

// One datagram heard from ip: a game announced, or nothing.
void hear(const uint8_t* buf, int len, uint32_t ip, uint32_t now) {
  if (len < 40) return;
  uint32_t magic = buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24;
  int port = buf[4] | buf[5] << 8;
  int total = buf[6], joined = buf[7];
  // Port 0 cannot be joined, and no game of ours holds other than two players.
  if (magic != kMagic || port == 0 || total != kPlayers || joined > total) return;
  int e = -1;
  for (int i = 0; i < ngames && e < 0; i++)
    if (games[i].ip == ip && games[i].g.port == port) e = i;
  if (e < 0) {
    e = new_entry(ip, now);
    if (e < 0) return;
    games[e].hits = 0;
    games[e].order = next_order++;
    games[e].ip = ip;
  }
  Entry& en = games[e];
  lan_game& g = en.g;
  sock_dotted(ip, g.addr, sizeof g.addr);
  g.port = port;
  copy_name(g.name, buf + 8);
  g.total = total;
  g.joined = joined;
  g.seen = now;
  g.radmin = first_octet(ip) == 26;
  if (en.hits < 2) en.hits++;
}

uint8_t batch[kBatch][256];

}  // namespace

int lan_poll(lan_game* out, int max) {
  if (ls != NET_NO_SOCKET) {
    int lens[kBatch];
    uint32_t ips[kBatch];
    uint32_t begun = sock_ticks();
    for (;;) {
      int n = sock_recvfrom_batch(ls, batch[0], sizeof batch[0], kBatch, lens, ips);
      uint32_t now = now_ms();
      for (int i = 0; i < n; i++) hear(batch[i], lens[i], ips[i], now);
      if (n < kBatch || sock_ticks() - begun >= kDrainMs) break;
    }
  }
  uint32_t now = now_ms();
  for (int i = 0; i < ngames;) {
    if (now - games[i].g.seen > kExpireMs)
      games[i] = games[--ngames];
    else
      i++;
  }
  // More games than the caller lists: those heard again first, each group in the order of
  // first hearing.
  int idx[kMaxGames];
  for (int i = 0; i < ngames; i++) idx[i] = i;
  if (ngames > max)
    std::sort(idx, idx + ngames, [](int a, int b) {
      bool ra = games[a].hits > 1, rb = games[b].hits > 1;
      return ra != rb ? ra : games[a].order < games[b].order;
    });
  int n = ngames < max ? ngames : max;
  if (n < 0) n = 0;
  for (int i = 0; i < n; i++) out[i] = games[idx[i]].g;
  for (int i = 0; i + 1 < n; i++) {
    for (int j = i + 1; j < n; j++) {
      int ri = rank(out[i]), rj = rank(out[j]);
      if (rj < ri || (rj == ri && std::strcmp(out[j].addr, out[i].addr) < 0)) {
        lan_game t = out[i];
        out[i] = out[j];
        out[j] = t;
      }
    }
  }
  return n;
}
