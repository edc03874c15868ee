// Hosted games announce themselves by UDP broadcast twice a second; a PC about to join hears
// them on a fixed port and lists them. Radmin VPN addresses come first, as players use that
// network to reach each other across the internet.

#include "online/discovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "online/discovery_internal.h"
#include "online/socket.h"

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
// buffer and crowd out a real announcement, but for no more than a small share of the time
// since the last poll (and never longer than kDrainMs): a flood faster than the reading
// costs the listener little and cannot keep the caller (a dialog timer, the play loop) from
// returning. What it leaves unread the system drops, a real announcement among them only
// now and then, as it comes again every half second.
constexpr uint32_t kDrainMs = 20;
constexpr int kDrainShare = 150;  // 1/150 of the time
constexpr int kBatch = 64;  // datagrams read at once, between looks at the clock
// Room for the datagrams of a burst between two polls (the dialog's are 300 ms apart): each
// small datagram costs the system far more than its 40 bytes.
constexpr int kListenBuffer = 4 << 20;
constexpr uint32_t kLoopback = 0x7F000001u;
// Datagrams of one game closer together than this are one announcement (it goes out to
// several broadcast addresses at once); announcements closer together than kFastMs come
// faster than any host of ours sends them.
constexpr uint32_t kBurstMs = 50;
constexpr uint32_t kFastMs = 400;
// Games first heard in the same second of listening count as heard at once: every host
// announcing when the listening began is heard within one announcement and one poll, so a
// game announced faster than a host announces gains no place by being heard sooner.
constexpr uint32_t kRoundMs = 1000;

bool wsa_up = false;
NetSocket as = NET_NO_SOCKET;
NetSocket ls = NET_NO_SOCKET;
// A game heard, and how well: an entry heard more than once keeps its place against
// newcomers, and those are listed first when more games are heard than a caller lists.
struct Entry {
  lan_game g;
  uint32_t ip;        // the sender, host byte order
  uint32_t hits;      // announcements heard, up to 2
  uint32_t order;     // of first hearing
  uint32_t round;     // the second of listening it was first heard in
  uint32_t draw;      // its place among the games of its round, drawn when it was first heard
  uint32_t same;      // games the table holds from this sender, this one included
  uint32_t burst_at;  // when the announcement last heard began
  uint32_t fast;      // announcements in a row that came too soon after the one before
  bool flood() const { return fast >= 2; }
  // Heard once, or announced faster than a host announces: it gives way to a newcomer.
  bool yields() const { return hits < 2 || flood(); }
};
Entry games[kMaxGames];
int ngames = 0;
uint32_t next_order = 0;
uint32_t listen_at = 0;   // when the listener opened
uint32_t draw_salt = 0;   // chosen anew each time it opens
uint32_t last = 0;
uint32_t last_scan = 0;
Iface iface_list[kMaxIfaces];
int niface = 0;
char computer[32];

uint32_t (*clock_fn)() = nullptr;
int (*scan_fn)(Iface*, int) = nullptr;
uint32_t fixed_salt = 0;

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

// The sender ip holds `by` games more (or fewer): its entries' counts follow. One pass, as a
// flood brings a new game with every datagram.
void recount(uint32_t ip, int by) {
  for (int i = 0; i < ngames; i++)
    if (games[i].ip == ip) games[i].same += (uint32_t)by;
}

// Whether a game of another sender gives way to a newcomer from a sender that holds `same`
// games: one heard once, where its sender holds more games than that; one announced too
// fast, only where its sender would still hold more games than the newcomer's after the
// swap. Anybody can forge copies of a real game from its address and make it look fast, but
// not give its address more games than the others hold without forging those too.
bool yields_to(const Entry& e, uint32_t same) {
  if (e.hits < 2) return e.same > same;
  return e.flood() && e.same > same + 1;
}

// The entry that gives way to a newly heard game from a sender that holds `same` games:
// among its own games when `own`, else among those of senders holding more than it would.
// A flooding game goes first, then one of the sender with the most games, then the one
// heard first most lately, so that a game that announces itself steadily, as a real host
// does, has kept its place until it is heard again. -1 for none.
int give_way(uint32_t ip, uint32_t same, bool own) {
  int pick = -1;
  for (int i = 0; i < ngames; i++) {
    const Entry& e = games[i];
    if (own ? e.ip != ip || !e.yields() : e.ip == ip || !yields_to(e, same)) continue;
    if (pick < 0) {
      pick = i;
      continue;
    }
    const Entry& p = games[pick];
    if (e.flood() != p.flood() ? e.flood() : e.same != p.same ? e.same > p.same : e.order > p.order) pick = i;
  }
  return pick;
}

// The entry a newly heard game takes, -1 for none. A sender that already holds its share of
// the table gives up one of its own games, and a full table one of a sender that holds more
// games than this one: many senders, or one that forges many, push out nothing that
// announces itself steadily.
int new_entry(uint32_t ip, uint32_t same) {
  if (same >= (uint32_t)kGamesPerAddress) return give_way(ip, same, true);
  if (ngames < kMaxGames) {
    games[ngames].ip = 0;
    return ngames++;
  }
  int i = give_way(ip, same, false);
  if (i >= 0 && !(games[i].ip == ip)) {
    uint32_t was = games[i].ip;
    games[i].ip = 0;  // taken: the old sender's count drops
    recount(was, -1);
  }
  return i;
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
void lan_set_draw_salt(uint32_t salt) { fixed_salt = salt; }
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
  sock_keep_only(s, "VLT ", 40, kPlayers);
  ls = s;
  ngames = 0;
  listen_at = now_ms();
  draw_salt = fixed_salt ? fixed_salt : std::random_device{}() ^ listen_at;
  return 0;
}

void lan_listen_stop() {
  sock_close(ls);
  ls = NET_NO_SOCKET;
}

namespace {

// A game's place among those first heard in the same round: drawn with a salt that no
// sender knows, so that no choice of address or port puts a forged game before a real one.
uint32_t draw_place(uint32_t ip, int port) {
  uint64_t x = ((uint64_t)ip << 16 | (uint32_t)port) ^ ((uint64_t)draw_salt << 32 | draw_salt);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return (uint32_t)x;
}

// Whether a is listed before b among the games of one turn and standing: by the round of
// first hearing, then by the place drawn.
bool heard_before(const Entry& a, const Entry& b) {
  if (a.round != b.round) return a.round < b.round;
  if (a.draw != b.draw) return a.draw < b.draw;
  return a.order < b.order;
}

// One datagram heard from ip: a game announced, or nothing.
void hear(const uint8_t* buf, int len, uint32_t ip, uint32_t now) {
  if (len < 40) return;
  uint32_t magic = buf[0] | buf[1] << 8 | buf[2] << 16 | (uint32_t)buf[3] << 24;
  int port = buf[4] | buf[5] << 8;
  int total = buf[6], joined = buf[7];
  // Port 0 cannot be joined, and no game of ours holds other than two players.
  if (magic != kMagic || port == 0 || total != kPlayers || joined > total) return;
  int e = -1;
  uint32_t same = 0;
  for (int i = 0; i < ngames; i++) {
    if (games[i].ip != ip) continue;
    same++;
    if (games[i].g.port == port) e = i;
  }
  if (e >= 0 && now - games[e].burst_at >= kBurstMs) {
    Entry& en = games[e];
    en.fast = now - en.burst_at < kFastMs ? std::min(en.fast + 1, 4u) : 0;
    en.burst_at = now;
  }
  if (e < 0) {
    e = new_entry(ip, same);
    if (e < 0) return;
    // In place of one of its own games the sender holds as many; else one more.
    if (games[e].ip != ip) {
      recount(ip, 1);
      games[e].same = same + 1;
    }
    games[e].hits = 0;
    games[e].order = next_order++;
    games[e].round = (now - listen_at) / kRoundMs;
    games[e].draw = draw_place(ip, port);
    games[e].ip = ip;
    games[e].fast = 0;
    games[e].burst_at = now;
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
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last_poll = Clock::now();
    Clock::time_point begun = Clock::now();
    auto budget = std::min<Clock::duration>((begun - last_poll) / kDrainShare, std::chrono::milliseconds(kDrainMs));
    last_poll = begun;
    // The time this thread itself spends: a loaded machine that takes the processor away
    // meanwhile does not cut the reading short.
    int64_t spent = sock_thread_us();
    for (;;) {
      int n = sock_recvfrom_batch(ls, batch[0], sizeof batch[0], kBatch, lens, ips);
      uint32_t now = now_ms();
      for (int i = 0; i < n; i++) hear(batch[i], lens[i], ips[i], now);
      if (n < kBatch) break;
      int64_t t = sock_thread_us();
      auto used = t >= 0 && spent >= 0 ? std::chrono::microseconds(t - spent) : Clock::now() - begun;
      if (used >= budget) break;
    }
  }
  uint32_t now = now_ms();
  for (int i = 0; i < ngames;) {
    if (now - games[i].g.seen > kExpireMs) {
      uint32_t ip = games[i].ip;
      games[i] = games[--ngames];
      recount(ip, -1);
    } else {
      i++;
    }
  }
  // More games than the caller lists: each sender's first game before anybody's second, and
  // so on; among them those heard again first, then by the second of listening they were
  // first heard in, and within one second by the place drawn for each. Many games from a few
  // senders hide no other sender's. Nothing here counts against a game for being heard more
  // often: anybody can forge copies of a real game from its address, but nobody can keep the
  // real host from announcing at its own pace, and what that alone earns it, it keeps.
  int idx[kMaxGames];
  uint32_t turn[kMaxGames];
  for (int i = 0; i < ngames; i++) {
    idx[i] = i;
    turn[i] = 0;
    for (int j = 0; j < ngames; j++) turn[i] += games[j].ip == games[i].ip && heard_before(games[j], games[i]);
  }
  if (ngames > max)
    std::sort(idx, idx + ngames, [&turn](int a, int b) {
      const Entry &ea = games[a], &eb = games[b];
      if (turn[a] != turn[b]) return turn[a] < turn[b];
      bool ra = ea.hits > 1, rb = eb.hits > 1;
      if (ra != rb) return ra;
      return heard_before(ea, eb);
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
