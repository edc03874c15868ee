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

// Enough that a flood of a few thousand connections a second during play, a few dozen each
// frame, leaves the system's backlog room for a caller to be heard.
constexpr int kAcceptsPerPoll = 64;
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

NetQueueFacts queue_facts(const Net* n, uint32_t ip, uint32_t hello_at, uint32_t now) {
  return NetQueueFacts{rank(n, ip, now), door_turned(n->turned, NET_TURNED_ADDRESSES, ip, now), hello_at,
                       door_cohort(n->strikes, NET_MAX_STRIKES, ip, hello_at, now)};
}

// A caller as the door's rules see it, from what it has sent so far.
NetKnock knock(const Net* n, const NetCaller& c, int hello, uint32_t now) {
  NetKnock k{c.ip, hello, sock_ticks() - c.accepted, c.refuse, NetQueueFacts{}};
  if (hello > 0) k.line = queue_facts(n, c.ip, c.hello_at ? c.hello_at : stamp(now), now);
  return k;
}

uint32_t draw() {
  static uint32_t lot = 0x9E3779B9u ^ sock_ticks();
  lot += !lot;  // the one state the shifts never leave
  lot ^= lot << 13;
  lot ^= lot >> 17;
  lot ^= lot << 5;
  return lot;
}

// The queue as it stands, with what each caller has sent so far already read.
NetDoorFacts door_facts(const Net* n, NetKnock* view) {
  uint32_t now = net_now_ms();
  for (int i = 0; i < n->ncallers; i++) view[i] = knock(n, n->callers[i], hello_in(n->callers[i]) ? 1 : 0, now);
  bool calm = n->calm_until && (int32_t)(n->calm_until - now) > 0;
  return NetDoorFacts{n->state == NET_PLAYING, calm, n->ntrials, now, draw(), n->ncallers, view};
}

// Carries out where a newcomer goes (door_admit): `hello` as step_hello gave it, with its reason.
void admit(Net* n, const NetDoorFacts& f, const NetCaller& c, int hello, const char* reason, bool apart) {
  NetAdmit a = door_admit(f, knock(n, c, hello, f.now), apart);
  switch (a.where) {
    case NET_ADMIT_REJECT: door_reject(n, c.sock, c.ip, reason); return;
    case NET_ADMIT_REFUSE: door_refuse(n, c.sock, c.ip, NET_REFUSE_BUSY, a.why); return;
    case NET_ADMIT_APART: n->trials[n->ntrials++] = c; return;
    case NET_ADMIT_QUEUE: break;
  }
  if (a.evict >= 0) {
    const NetCaller& g = n->callers[a.evict];
    door_refuse(n, g.sock, g.ip, a.evict_code, a.evict_why);
    remove_caller(n, a.evict);
  }
  n->callers[n->ncallers++] = c;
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
  *pick = NetStrike{ip, stamp(now), ip == n->tx_ip || ip == n->peer_ip ? n->tx_hello_at : 0};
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
  if (code == NET_REFUSE_BUSY) door_count_turned(n->turned, NET_TURNED_ADDRESSES, ip, stamp(net_now_ms()));
  const uint8_t m[6] = {MSG_REFUSE, 1, 0, 0, 0, code};
  sock_send(s, m, sizeof m);
  sock_shutdown_send(s);
  uint8_t junk[64];
  for (int i = 0; i < 4 && sock_recv(s, junk, sizeof junk) > 0; i++) {
  }
  door_reject(n, s, ip, why);
}

// Takes in what knocks while the door has room for it (door_room), and reads each newcomer's
// hello at once: an honest caller's comes with its connection, and a caller whose hello is in
// never gives way to one that has said nothing.
void door_take_callers(Net* n) {
  for (int k = 0; k < kAcceptsPerPoll; k++) {
    // The facts of the queue as it stands, which taking the connection in does not change.
    NetKnock view[NET_MAX_CALLERS];
    const NetDoorFacts f = door_facts(n, view);
    if (!door_room(f)) return;
    NetSocket s = sock_accept(n->listen_sock);
    if (s == NET_NO_SOCKET) return;
    set_mode(s, true, 0);
    uint32_t now = sock_ticks();
    uint8_t mark = n->state == NET_PLAYING ? NET_REFUSE_PLAYING : 0;
    NetCaller c{s, now + (uint32_t)NET_HELLO_MS, {}, 0, now, mark, sock_peer_ip(s), 0};
    const char* reason = nullptr;
    int hello = step_hello(&c, &reason);
    admit(n, f, c, hello, reason, false);
  }
}

// Reads the callers' hellos and carries out what becomes of each: of a newcomer heard out
// apart (door_admit), and of a caller in the queue (door_caller_fate). During play the told
// go one each NET_PLAY_ACCEPT_MS.
void door_step_callers(Net* n) {
  NetCaller apart[NET_MAX_TRIALS];
  int heard = n->ntrials;
  std::memcpy(apart, n->trials, sizeof(NetCaller) * (size_t)heard);
  n->ntrials = 0;
  for (int i = 0; i < heard; i++) {
    const char* reason = nullptr;
    int hello = step_hello(&apart[i], &reason);
    NetKnock view[NET_MAX_CALLERS];
    admit(n, door_facts(n, view), apart[i], hello, reason, true);
  }
  uint32_t now = net_now_ms();
  bool doubtful = seat_doubtful(n), playing = n->state == NET_PLAYING;
  for (int i = 0; i < n->ncallers;) {
    NetCaller& c = n->callers[i];
    const char* reason = nullptr;
    bool told_lately = playing && n->accept_at && now - n->accept_at < (uint32_t)NET_PLAY_ACCEPT_MS;
    NetCallerFacts f{step_hello(&c, &reason), c.refuse, false, 0, doubtful, told_lately};
    if (f.hello > 0 && !c.hello_at) {
      c.hello_at = stamp(now);
      int same = 0;
      // Of those whose hello came in before: every hello a poll takes in is counted in turn.
      for (int j = 0; j < n->ncallers; j++) same += j != i && n->callers[j].hello_at && n->callers[j].ip == c.ip;
      f.crowded_address = same >= NET_CALLERS_PER_ADDRESS;
    }
    if (f.hello > 0) f.waited_ms = now - c.hello_at;
    NetCallerFate fate = door_caller_fate(f);
    c.refuse = fate.refuse;
    if (fate.stays) {
      i++;
      continue;
    }
    if (playing && fate.refuse) n->accept_at = stamp(now);
    NetCaller gone = c;
    remove_caller(n, i);
    if (gone.refuse)
      door_refuse(n, gone.sock, gone.ip, gone.refuse, fate.why);
    else
      door_reject(n, gone.sock, gone.ip, reason);
  }
}

bool door_seat_next(Net* n, NetCaller* out) {
  NetKnock view[NET_MAX_CALLERS];
  int i = door_pick(door_facts(n, view));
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
  // The told go one at a time during play: a crowd that calls again as soon as it is refused
  // must not fill the link with its connections and hold back the game's words.
  if (f.hello == 0 || held || (mark && f.told_lately)) return NetCallerFate{mark, true, nullptr};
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

namespace {

// Where an address's entry may be: a few places from one its address picks, so that a look
// costs the same however full the table.
constexpr int kTurnedProbes = 8;
int turned_home(uint32_t ip, int count) { return (int)((ip * 2654435761u) >> 7) % count; }

}  // namespace

int door_turned(const NetTurned* table, int count, uint32_t ip, uint32_t now) {
  for (int p = 0, h = turned_home(ip, count); p < std::min(count, kTurnedProbes); p++) {
    const NetTurned& t = table[(h + p) % count];
    if (t.tick && t.ip == ip) return now - t.tick < (uint32_t)NET_TURNED_MS ? (int)t.count : 0;
  }
  return 0;
}

// The address's own entry, else a free or lapsed one of its places, else the one whose last
// time is oldest.
void door_count_turned(NetTurned* table, int count, uint32_t ip, uint32_t now) {
  NetTurned* pick = nullptr;
  for (int p = 0, h = turned_home(ip, count); p < std::min(count, kTurnedProbes); p++) {
    NetTurned& t = table[(h + p) % count];
    if (t.tick && t.ip == ip) {
      pick = &t;
      break;
    }
    bool gone = !t.tick || now - t.tick >= (uint32_t)NET_TURNED_MS;
    if (!pick || gone || (pick->tick && now - t.tick > now - pick->tick)) pick = &t;
  }
  bool fresh = pick->ip != ip || !pick->tick || now - pick->tick >= (uint32_t)NET_TURNED_MS;
  *pick = NetTurned{ip, now, fresh ? 1u : pick->count + 1};
}

bool door_goes_before(const NetQueueFacts& a, const NetQueueFacts& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.turned != b.turned) return a.turned < b.turned;
  if (a.cohort != b.cohort) return b.cohort;
  int32_t older = (int32_t)(b.hello_at - a.hello_at);  // > 0: a's hello came first
  return a.rank == 1 ? older < 0 : older > 0;
}

bool door_may_displace(const NetQueueFacts& newcomer, const NetQueueFacts& placed) {
  return newcomer.rank < placed.rank || (newcomer.rank == placed.rank && newcomer.turned < placed.turned);
}

bool door_cohort(const NetStrike* strikes, int count, uint32_t ip, uint32_t hello_at, uint32_t now) {
  for (int i = 0; i < count; i++) {
    const NetStrike& k = strikes[i];
    uint32_t apart = hello_at - k.hello_at;
    if (live(k, now) && k.hello_at && k.ip != ip && std::min(apart, 0u - apart) < (uint32_t)NET_COHORT_MS) return true;
  }
  return false;
}

int door_rank(const NetStrike* strikes, int count, uint32_t ip, uint32_t now) {
  int r = 0;
  for (int i = 0; i < count; i++)
    if (live(strikes[i], now) && same_network(strikes[i].ip, ip)) r = std::max(r, strikes[i].ip == ip ? 2 : 1);
  return r;
}

namespace {

// The caller that gives way to a newcomer without a hello being lost: the first taken in of
// those that have said nothing; while the host waits, once it has had its grace. During play
// such a caller only waits to hear that the host plays, and hears it as it goes.
int silent_place(const NetDoorFacts& f) {
  for (int i = 0; i < f.count; i++)
    if (f.queue[i].hello <= 0 && (f.playing || f.queue[i].age_ms >= (uint32_t)NET_HELLO_GRACE_MS)) return i;
  return -1;
}

// The place a newcomer from ip takes in a queue full of hellos: one of a network that holds
// more places than the newcomer's would, by lot among those of the networks that hold the
// most, so that a crowd from one block of addresses cannot keep everyone else out; -1 for none.
int crowd_place(const NetDoorFacts& f, uint32_t ip) {
  int most = 0, mine = 0, count[NET_MAX_CALLERS];
  for (int i = 0; i < f.count; i++) {
    count[i] = 0;
    for (int j = 0; j < f.count; j++) count[i] += same_network(f.queue[i].ip, f.queue[j].ip);
    most = std::max(most, count[i]);
    mine += same_network(f.queue[i].ip, ip);
  }
  // Taking the place must leave the newcomer's network no more places than the one it takes
  // from: a queue spread over as many networks as it has places is no crowd, and its callers
  // keep their places.
  if (most <= mine + 1) return -1;
  int ties = 0;
  for (int i = 0; i < f.count; i++) ties += count[i] == most;
  int k = (int)(f.lot % (uint32_t)ties);
  for (int i = 0; i < f.count; i++)
    if (count[i] == most && k-- == 0) return i;
  return -1;
}

}  // namespace

bool door_room(const NetDoorFacts& f) {
  if (f.count < NET_MAX_CALLERS || silent_place(f) >= 0) return true;
  // Every place holds a hello: while the host waits, a newcomer is heard out apart, if there
  // is room for that; during play the callers of the queue are told in turn first.
  if (f.playing || f.trials >= NET_MAX_TRIALS) return false;
  for (int i = 0; i < f.count; i++)
    if (f.queue[i].hello <= 0) return false;
  return true;
}

NetAdmit door_admit(const NetDoorFacts& f, const NetKnock& k, bool apart) {
  NetAdmit a{NET_ADMIT_QUEUE, -1, 0, nullptr, nullptr};
  if (k.hello < 0) {
    a.where = NET_ADMIT_REJECT;
    return a;
  }
  if (apart && k.hello == 0 && k.age_ms < (uint32_t)NET_HELLO_GRACE_MS) {
    a.where = NET_ADMIT_APART;
    return a;
  }
  if (f.count < NET_MAX_CALLERS) return a;
  if (!apart) {
    a.evict = silent_place(f);
    if (a.evict >= 0) {
      a.evict_code = f.playing ? NET_REFUSE_PLAYING : NET_REFUSE_BUSY;
      a.evict_why = "no hello yet, its place went to a newer caller";
      return a;
    }
    if (k.hello == 0 && f.trials < NET_MAX_TRIALS) {
      a.where = NET_ADMIT_APART;
      return a;
    }
  }
  a.where = NET_ADMIT_REFUSE;
  if (k.hello == 0) {
    a.why = "no hello yet, and every place held a caller whose hello was in";
    return a;
  }
  // Every place holds a hello: the newcomer takes the place of the caller last in line if it
  // may (door_may_displace), or else a crowd's place, or it is turned away.
  int give = -1;
  NetQueueFacts last{};
  for (int i = 0; i < f.count; i++) {
    if (f.queue[i].hello <= 0) continue;
    if (give < 0 || door_goes_before(last, f.queue[i].line)) {
      give = i;
      last = f.queue[i].line;
    }
  }
  if (give >= 0 && !door_may_displace(k.line, last)) give = -1;
  bool crowded = give < 0;
  bool marked = !crowded && last.rank > k.line.rank;
  if (crowded) give = crowd_place(f, k.ip);
  if (give < 0) {
    a.why = refusal_reason(NET_REFUSE_BUSY);
    return a;
  }
  a.where = NET_ADMIT_QUEUE;
  a.evict = give;
  a.evict_code = NET_REFUSE_BUSY;
  a.evict_why = crowded  ? "its place went to a caller from a network with fewer callers waiting"
                : marked ? "its place went to a caller from an address that had not failed to play"
                         : "its place went to a caller turned away less often";
  return a;
}

int door_pick(const NetDoorFacts& f) {
  if (f.calm) return -1;
  int pick = -1;
  NetQueueFacts best{};
  for (int i = 0; i < f.count; i++) {
    const NetKnock& c = f.queue[i];
    if (c.hello <= 0 || c.refuse) continue;
    if (pick < 0 || door_goes_before(c.line, best)) {
      pick = i;
      best = c.line;
    }
  }
  if (pick >= 0 && best.rank > 0 && f.now - best.hello_at < (uint32_t)NET_RESEAT_WAIT_MS) return -1;
  return pick;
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
