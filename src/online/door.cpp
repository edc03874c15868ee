// The door of a hosted game: callers queue here with their hellos, one of them gets the seat,
// and the rest are told why they are turned away. An address whose caller had the seat and
// did not play is marked, and its network's callers go last for a while.

#include "online/door.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "online/netlog.h"
#include "online/socket.h"
#include "online/wire.h"

namespace {

constexpr int kAcceptsPerPoll = 16;
constexpr double kFramesPerMs = 60.0988 / 1000;

uint32_t stamp(uint32_t now) { return now ? now : 1; }

// The mark holds an address and has not lapsed.
bool live(const NetStrike& k, uint32_t now) { return k.tick && now - k.tick < (uint32_t)NET_RESEAT_MS; }

bool same_network(uint32_t a, uint32_t b) { return ((a ^ b) & NET_NETWORK_MASK) == 0; }

int rank(const Net* n, uint32_t ip, uint32_t now) { return door_rank(n->strikes, NET_MAX_STRIKES, ip, now); }

bool hello_in(const NetCaller& c) { return c.got_len == (int)sizeof c.got; }

constexpr uint32_t kSettledFrames = (uint32_t)(NET_SETTLED_MS * kFramesPerMs);

bool settled(const NetSeatFacts& f) { return f.played_ms >= (uint32_t)NET_SETTLED_MS; }

// How long a partner who has not earned its seat may keep the host waiting while another
// waits: a still one, NET_CONTESTED_MS; a dark one after its first seconds, NET_OUTAGE_KEEP_MS
// in all; or a quarter of the time it has played, if longer.
uint32_t patience(const NetSeatFacts& f, bool dark) {
  bool outage = dark && f.played && f.in_play_ms >= (uint32_t)NET_OUTAGE_AFTER_MS;
  return std::max((uint32_t)(outage ? NET_OUTAGE_KEEP_MS : NET_CONTESTED_MS), f.played_ms / NET_CONTESTED_SHARE);
}

// The waits it caused, short of its limits by `spare` ms or more.
bool within(const NetSeatFacts& f, uint32_t spare) {
  return f.still_ms + spare < patience(f, false) && f.still_ms + f.dark_ms + spare < patience(f, true);
}

// 1 when the caller's whole hello is in and right, 0 while it may still come, -1 with the
// reason when it is refused. A wrong header is refused as soon as it is in.
int step_hello(NetCaller* c, const char** reason) {
  *reason = "not this game";
  int want = (int)sizeof c->got;
  while (c->got_len < want) {
    int r = sock_recv(c->sock, c->got + c->got_len, want - c->got_len);
    if (r == 0 || (r < 0 && !sock_would_block(sock_error()))) return -1;
    if (r < 0) break;
    c->got_len += r;
    if (c->got_len >= 5 && (c->got[0] != MSG_HELLO || rd32(c->got + 1) != 12)) return -1;
  }
  if (c->got_len < want) return time_left(c->deadline) > 0 ? 0 : -1;
  if (std::memcmp(c->got + 5, NET_MAGIC, 8) != 0) return -1;
  if (rd32(c->got + 13) != net_rom_crc) {
    *reason = "different ROM";
    return -1;
  }
  return 1;
}

const char* refusal_reason(int code) {
  switch (code) {
    case NET_REFUSE_BUSY: return "too many callers waiting";
    case NET_REFUSE_SEAT_TAKEN: return "another player took the seat";
    default: return "already playing";
  }
}

void remove_caller(Net* n, int i) {
  std::memmove(&n->callers[i], &n->callers[i + 1], sizeof(NetCaller) * (size_t)(n->ncallers - i - 1));
  n->ncallers--;
}

bool seat_doubtful(const Net* n) { return n->state == NET_PLAYING && door_seat_doubtful(door_partner_facts(n)); }

// The place a newcomer from ip takes in a queue full of hellos: one of a network that holds
// more places than the newcomer's would, by lot among those of the networks that hold the
// most, so that a crowd from one block of addresses cannot keep everyone else out; -1 for none.
int crowd_place(const Net* n, uint32_t ip) {
  int most = 0, mine = 0, count[NET_MAX_CALLERS];
  for (int i = 0; i < n->ncallers; i++) {
    count[i] = 0;
    for (int j = 0; j < n->ncallers; j++) count[i] += same_network(n->callers[i].ip, n->callers[j].ip);
    most = std::max(most, count[i]);
    mine += same_network(n->callers[i].ip, ip);
  }
  // Taking the place must leave the newcomer's network no more places than the one it takes
  // from: a queue spread over as many networks as it has places is no crowd, and its callers
  // keep their places.
  if (most <= mine + 1) return -1;
  static uint32_t lot = 0x9E3779B9u ^ sock_ticks();
  lot += !lot;  // the one state the shifts never leave
  lot ^= lot << 13;
  lot ^= lot >> 17;
  lot ^= lot << 5;
  int ties = 0;
  for (int i = 0; i < n->ncallers; i++) ties += count[i] == most;
  int k = (int)(lot % (uint32_t)ties);
  for (int i = 0; i < n->ncallers; i++)
    if (count[i] == most && k-- == 0) return i;
  return -1;
}

NetQueueFacts queue_facts(const Net* n, uint32_t ip, uint32_t hello_at, uint32_t now) {
  return NetQueueFacts{rank(n, ip, now), door_turned(n->turned, NET_TURNED_RING, ip, now), hello_at};
}

// The caller to seat next, among those whose hello is in: the first in line (door_goes_before),
// once it has waited long enough if its network has a mark; -1 for none, and for nobody while
// the host plays alone after a partner who did not play.
int pick_caller(const Net* n) {
  uint32_t now = net_now_ms();
  if (n->calm_until && (int32_t)(n->calm_until - now) > 0) return -1;
  int pick = -1;
  NetQueueFacts best{};
  for (int i = 0; i < n->ncallers; i++) {
    const NetCaller& c = n->callers[i];
    if (!hello_in(c) || c.refuse) continue;
    NetQueueFacts f = queue_facts(n, c.ip, c.hello_at, now);
    if (pick < 0 || door_goes_before(f, best)) {
      pick = i;
      best = f;
    }
  }
  if (pick >= 0 && best.rank > 0 && now - best.hello_at < (uint32_t)NET_RESEAT_WAIT_MS) return -1;
  return pick;
}

}  // namespace

// Marks an address whose caller had the seat and did not play: the mark of the same address,
// else a free or lapsed one, else the oldest, so that the table stays small however many
// addresses knock.
void door_strike(Net* n, uint32_t ip) {
  uint32_t now = net_now_ms();
  NetStrike* pick = &n->strikes[0];
  for (NetStrike& k : n->strikes) {
    if (k.tick && k.ip == ip) {
      pick = &k;
      break;
    }
    if (live(*pick, now) && (!live(k, now) || now - k.tick > now - pick->tick)) pick = &k;
  }
  *pick = NetStrike{ip, stamp(now)};
}

void door_unstrike(Net* n, uint32_t ip) {
  for (NetStrike& k : n->strikes)
    if (k.ip == ip) k = NetStrike{};
}

// A caller from another address than ip has its hello in and waits for the seat. A caller
// whose own address is marked does not count: callers who failed to play cannot push out the
// partner who came after them.
bool door_someone_waits(const Net* n, uint32_t ip) {
  uint32_t now = net_now_ms();
  for (int i = 0; i < n->ncallers; i++) {
    const NetCaller& c = n->callers[i];
    if (hello_in(c) && c.ip != ip && c.refuse != NET_REFUSE_BUSY && rank(n, c.ip, now) < 2) return true;
  }
  return false;
}

void door_reject(Net* n, NetSocket s, uint32_t ip, const char* why, bool reset) {
  char addr[20], key[64], line[160];
  sock_dotted(ip, addr, sizeof addr);
  std::snprintf(key, sizeof key, "rejected: %.50s", why);
  std::snprintf(line, sizeof line, "online: rejected a connection from %s (%s)\n", addr, why);
  net_log(n, key, line);
  if (reset)
    sock_abort(s);
  else
    sock_close(s);
}

// Tells a caller why it is turned away, and hangs up. What it sent is read away first:
// closing on unread bytes would reset the connection, and the caller could lose the reason.
void door_refuse(Net* n, NetSocket s, uint32_t ip, uint8_t code, const char* why) {
  if (code == NET_REFUSE_BUSY) {
    n->turned[n->turned_next] = NetTurned{ip, stamp(net_now_ms())};
    n->turned_next = (n->turned_next + 1) % NET_TURNED_RING;
  }
  const uint8_t m[6] = {MSG_REFUSE, 1, 0, 0, 0, code};
  sock_send(s, m, sizeof m);
  sock_shutdown_send(s);
  uint8_t junk[64];
  for (int i = 0; i < 4 && sock_recv(s, junk, sizeof junk) > 0; i++) {
  }
  door_reject(n, s, ip, why);
}

// Accepts what knocks. A full queue makes room by turning away the caller accepted first
// among those whose hello is not in, once it has had its grace, or else, for a newcomer from
// an address with no mark, the newest caller from a marked one, or else a crowd's place. While
// somebody may still give way, newcomers wait in the listen backlog, where their hellos keep.
// During play the queue fills as it does while the host waits, so that a flood of connections
// that say nothing cannot keep a caller from hearing that the host plays: a silent one gives
// way after its grace, and those whose hello is in are told, one each NET_PLAY_ACCEPT_MS
// (door_step_callers).
void door_take_callers(Net* n) {
  bool playing = n->state == NET_PLAYING;
  for (int k = 0; k < kAcceptsPerPoll; k++) {
    uint32_t now = sock_ticks();
    int give = -1;
    bool all_in = true;
    for (int i = 0; i < n->ncallers; i++) {
      const NetCaller& c = n->callers[i];
      all_in = all_in && hello_in(c);
      if (give < 0 && !hello_in(c) && now - c.accepted >= (uint32_t)NET_HELLO_GRACE_MS) give = i;
    }
    bool full = n->ncallers == NET_MAX_CALLERS;
    if (full && give < 0 && (playing || !all_in || n->ntrials == NET_MAX_TRIALS)) return;
    NetSocket c = sock_accept(n->listen_sock);
    if (c == NET_NO_SOCKET) return;
    set_mode(c, true, 0);
    uint32_t ip = sock_peer_ip(c);
    NetCaller fresh{c, now + (uint32_t)NET_HELLO_MS, {}, 0, now, (uint8_t)(playing ? NET_REFUSE_PLAYING : 0), ip, 0};
    if (full && give < 0 && !playing) {
      // Every place holds a caller whose hello is in: the newcomer is heard out apart first,
      // and may take a place only once its own hello is in.
      n->trials[n->ntrials++] = fresh;
      continue;
    }
    if (full) {
      // During play a silent caller is only closed: the flood it may belong to costs the link
      // no more than that.
      const NetCaller& g = n->callers[give];
      if (playing)
        door_reject(n, g.sock, g.ip, "no hello yet, its place went to a newer caller");
      else
        door_refuse(n, g.sock, g.ip, NET_REFUSE_BUSY, "no hello yet, its place went to a newer caller");
      remove_caller(n, give);
    }
    n->callers[n->ncallers++] = fresh;
  }
}

// A newcomer heard out while every place holds a hello, once its hello is in (r 1), wrong (-1)
// or still not in after its grace (0). With its hello in, it takes the place of the caller
// last in line if it may (door_may_displace), or else a crowd's place, or it is turned away;
// silent past its grace, it is turned away.
static void door_end_trial(Net* n, const NetCaller& t, int r, const char* reason) {
  if (r < 0) {
    door_reject(n, t.sock, t.ip, reason);
    return;
  }
  if (r == 0) {
    door_refuse(n, t.sock, t.ip, NET_REFUSE_BUSY, "no hello yet, and every place held a caller whose hello was in");
    return;
  }
  if (n->ncallers == NET_MAX_CALLERS) {
    uint32_t clock = net_now_ms();
    NetQueueFacts mine = queue_facts(n, t.ip, stamp(clock), clock), last{};
    int give = -1;
    for (int i = 0; i < n->ncallers; i++) {
      const NetCaller& c = n->callers[i];
      if (!hello_in(c)) continue;
      NetQueueFacts f = queue_facts(n, c.ip, c.hello_at, clock);
      if (give < 0 || door_goes_before(last, f)) {
        give = i;
        last = f;
      }
    }
    if (give >= 0 && !door_may_displace(mine, last)) give = -1;
    bool crowded = give < 0;
    bool marked = !crowded && last.rank > mine.rank;
    if (crowded) give = crowd_place(n, t.ip);
    if (give < 0) {
      door_refuse(n, t.sock, t.ip, NET_REFUSE_BUSY, refusal_reason(NET_REFUSE_BUSY));
      return;
    }
    const NetCaller& g = n->callers[give];
    door_refuse(n, g.sock, g.ip, NET_REFUSE_BUSY,
                crowded  ? "its place went to a caller from a network with fewer callers waiting"
                : marked ? "its place went to a caller from an address that had not failed to play"
                         : "its place went to a caller turned away less often");
    remove_caller(n, give);
  }
  n->callers[n->ncallers++] = t;
}

// Reads the callers' hellos: a wrong one is rejected, a right one waits for the seat, and a
// caller marked to be turned away is told why once its hello is in or its time is up (unless
// the seat may soon be free again). One address keeps a few places with a hello at most,
// and nobody waits longer than a guest does.
void door_step_callers(Net* n) {
  for (int i = 0; i < n->ntrials;) {
    NetCaller& t = n->trials[i];
    const char* reason = nullptr;
    int r = step_hello(&t, &reason);
    if (r == 0 && sock_ticks() - t.accepted < (uint32_t)NET_HELLO_GRACE_MS) {
      i++;
      continue;
    }
    NetCaller done = t;
    n->trials[i] = n->trials[--n->ntrials];
    door_end_trial(n, done, r, reason);
  }
  uint32_t now = net_now_ms();
  bool doubtful = seat_doubtful(n), playing = n->state == NET_PLAYING;
  for (int i = 0; i < n->ncallers;) {
    NetCaller& c = n->callers[i];
    const char* reason = nullptr;
    NetCallerFacts f{step_hello(&c, &reason), c.refuse, false, 0, doubtful};
    if (f.hello > 0 && !c.hello_at) {
      c.hello_at = stamp(now);
      int same = 0;
      for (int j = 0; j < n->ncallers; j++) same += j != i && hello_in(n->callers[j]) && n->callers[j].ip == c.ip;
      f.crowded_address = same >= NET_CALLERS_PER_ADDRESS;
    }
    if (f.hello > 0) f.waited_ms = now - c.hello_at;
    NetCallerFate fate = door_caller_fate(f);
    c.refuse = fate.refuse;
    // During play the told go one each NET_PLAY_ACCEPT_MS: a crowd that calls again as soon as
    // it is refused must not fill the link with its connections and hold back the game's words.
    bool paced = playing && fate.refuse && !fate.stays;
    if (paced && n->accept_at && now - n->accept_at < (uint32_t)NET_PLAY_ACCEPT_MS) fate.stays = true;
    if (paced && !fate.stays) n->accept_at = stamp(now);
    if (fate.stays) {
      i++;
      continue;
    }
    NetCaller gone = c;
    remove_caller(n, i);
    if (gone.refuse)
      door_refuse(n, gone.sock, gone.ip, gone.refuse, fate.why);
    else
      door_reject(n, gone.sock, gone.ip, reason);
  }
}

bool door_seat_next(Net* n, NetCaller* out) {
  int i = pick_caller(n);
  if (i < 0) return false;
  *out = n->callers[i];
  remove_caller(n, i);
  return true;
}

void door_seat_taken(Net* n) {
  for (int i = 0; i < n->ncallers; i++)
    if (!n->callers[i].refuse) n->callers[i].refuse = NET_REFUSE_SEAT_TAKEN;
}

void door_partner_lost(Net* n, bool failed) {
  // One who had the seat and did not play, or stopped, lets others go first for a while,
  // and the host plays alone for as long as it held the game before it seats anyone.
  if (failed) {
    uint32_t now = net_now_ms();
    door_strike(n, n->peer_ip);
    uint32_t held = n->played ? now - n->progress_tick : now - n->began;
    n->calm_until = stamp(now + std::min(held, (uint32_t)NET_CALM_MAX_MS));
  }
  // Callers told to wait while the seat was taken may have it now.
  for (int i = 0; i < n->ncallers; i++)
    if (n->callers[i].refuse == NET_REFUSE_PLAYING || n->callers[i].refuse == NET_REFUSE_SEAT_TAKEN)
      n->callers[i].refuse = 0;
}

NetSeatFacts door_partner_facts(const Net* n) {
  uint32_t now = net_now_ms();
  NetSeatFacts f{};
  f.played = n->played || !n->is_host;
  f.played_ms = (uint32_t)((n->recv_upto - (uint32_t)n->delay) / kFramesPerMs);
  f.in_play_ms = now - n->began;
  f.stopped_ms = now - n->progress_tick;
  f.still_ms = n->behind.still_ms;
  f.dark_ms = n->behind.dark_ms;
  f.rival = n->is_host && n->recv_upto - (uint32_t)n->delay < kSettledFrames && door_someone_waits(n, n->peer_ip);
  return f;
}

void door_drop_callers(Net* n) {
  for (int i = 0; i < n->ncallers; i++) sock_close(n->callers[i].sock);
  n->ncallers = 0;
  for (int i = 0; i < n->ntrials; i++) sock_close(n->trials[i].sock);
  n->ntrials = 0;
}

// ---- the rules ----

NetSeatVerdict door_seat_verdict(const NetSeatFacts& f) {
  if (f.rival && !settled(f) && !within(f, 0)) return NET_SEAT_YIELD;
  // A partner who has not played yet holds the host's game for a start's time, not for as
  // long as an outage may last: a caller that sends a word or two and stops is no partner.
  if (!f.played && f.stopped_ms >= (uint32_t)NET_FIRST_PLAY_MS) return NET_SEAT_NEVER_PLAYED;
  // A sleeping PC or a dropped link closes nothing; without this the game would wait for the
  // partner's next word until TCP gives up, many minutes later.
  if (f.stopped_ms >= (uint32_t)NET_PROGRESS_MS) return NET_SEAT_STOPPED;
  return NET_SEAT_KEEP;
}

bool door_seat_doubtful(const NetSeatFacts& f) {
  return !f.played || (!settled(f) && !within(f, NET_DOUBT_MS));
}

uint8_t door_verdict_code(NetSeatVerdict v) {
  switch (v) {
    case NET_SEAT_YIELD: return NET_REFUSE_YIELDED;
    case NET_SEAT_NEVER_PLAYED: return NET_REFUSE_NEVER_PLAYED;
    case NET_SEAT_STOPPED: return NET_REFUSE_STOPPED;
    default: return 0;
  }
}

const char* door_verdict_why(NetSeatVerdict v) {
  switch (v) {
    case NET_SEAT_YIELD: return "kept the game waiting while another player waited";
    case NET_SEAT_NEVER_PLAYED: return "partner never started playing";
    case NET_SEAT_STOPPED: return "partner stopped answering";
    default: return "";
  }
}

NetCallerFate door_caller_fate(const NetCallerFacts& f) {
  uint8_t mark = f.refuse;
  if (f.crowded_address && !mark) mark = NET_REFUSE_BUSY;
  bool late = f.hello > 0 && f.waited_ms >= (uint32_t)NET_QUEUE_MS;
  if (late && (!mark || f.doubtful)) mark = NET_REFUSE_BUSY;
  // A caller marked to hear that the seat is taken waits on while the partner may yet lose it.
  bool held = f.hello > 0 && mark != NET_REFUSE_BUSY && (!mark || f.doubtful);
  if (f.hello == 0 || held) return NetCallerFate{mark, true, nullptr};
  const char* why = !mark                    ? nullptr
                    : mark != NET_REFUSE_BUSY ? refusal_reason(mark)
                    : late                    ? "waited too long for the seat"
                                              : "its address already has callers waiting";
  return NetCallerFate{mark, false, why};
}

void door_count_wait(NetWait* w, uint32_t dt, bool waiting, bool paced, bool dark) {
  if (waiting && !paced) {
    (dark ? w->dark_ms : w->still_ms) += dt;
    return;
  }
  w->still_ms -= std::min(w->still_ms, dt / 10);
  w->dark_ms -= std::min(w->dark_ms, dt / 10);
}

int door_turned(const NetTurned* ring, int count, uint32_t ip, uint32_t now) {
  int k = 0;
  for (int i = 0; i < count; i++) k += ring[i].tick && ring[i].ip == ip && now - ring[i].tick < (uint32_t)NET_TURNED_MS;
  return k;
}

bool door_goes_before(const NetQueueFacts& a, const NetQueueFacts& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.turned != b.turned) return a.turned < b.turned;
  int32_t older = (int32_t)(b.hello_at - a.hello_at);  // > 0: a's hello came first
  return a.rank == 1 ? older < 0 : older > 0;
}

bool door_may_displace(const NetQueueFacts& newcomer, const NetQueueFacts& placed) {
  return newcomer.rank < placed.rank || (newcomer.rank == placed.rank && newcomer.turned < placed.turned);
}

int door_rank(const NetStrike* strikes, int count, uint32_t ip, uint32_t now) {
  int r = 0;
  for (int i = 0; i < count; i++)
    if (live(strikes[i], now) && same_network(strikes[i].ip, ip)) r = std::max(r, strikes[i].ip == ip ? 2 : 1);
  return r;
}

const char* net_refusal_text(int code) {
  switch (code) {
    case NET_REFUSE_BUSY: return "the host has too many callers waiting; try again in a moment";
    case NET_REFUSE_SEAT_TAKEN: return "another player took the host's seat first";
    case NET_REFUSE_PLAYING: return "the host is already playing with someone";
    case NET_REFUSE_LATE: return "the host gave up waiting for this side to start";
    case NET_REFUSE_YIELDED:
      return "the host ended the game: this side's input stopped coming while another player waited";
    case NET_REFUSE_NEVER_PLAYED: return "the host ended the game: this side's input did not start coming";
    case NET_REFUSE_STOPPED: return "the host ended the game: this side's input stopped coming for too long";
    default: return "the host turned the connection away";
  }
}
