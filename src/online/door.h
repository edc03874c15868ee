#pragma once
// The door of a hosted game: the callers' queue, the marks of addresses whose callers had the
// seat and did not play, the refusals, and who gets the seat. Anyone on the network can knock
// as often as they like; the door keeps a crowd from holding the seat or the host's game.

#include <cstdint>

#include "online/session.h"
#include "online/session_internal.h"

constexpr int NET_HELLO_MS = 5000;                // the host's whole wait for a hello
// A caller is kept this long for its hello before a newcomer may take its place in a full
// queue: an honest guest's hello follows its connection at once.
constexpr int NET_HELLO_GRACE_MS = 250;
// A partner has earned its seat once it has played this long, in step: from then on only
// NET_PROGRESS_MS ends its game, whoever knocks meanwhile, so that an outage or a stall of an
// honest game resumes. Before that, while a caller who may take the seat waits with its hello
// in, a partner that keeps the host waiting too long gives the seat up.
//
// Only a wait the partner causes counts, not one its link causes: a frame that lacks the
// partner's word counts while fewer than NET_PACE_WORDS of its words came in the last
// NET_PACE_MS. A late link (a long round trip, jitter, a packet sent again) slows the game and
// keeps the words coming; a partner that stands still, or trickles its words seconds apart,
// does not. The wait counts as `dark` while this side's own words go unacknowledged as well
// (the link itself is out), else as `still` (the partner's system hears us; its player does
// not answer). Both fall back by a tenth of the time the words come at a player's pace.
//
// A still partner gives the seat up after NET_CONTESTED_MS, or a NET_CONTESTED_SHARE'th of the
// time it has played if that is longer; a dark one, once it has played NET_OUTAGE_AFTER_MS,
// after NET_OUTAGE_KEEP_MS (or that share), so that a home link's hiccup of a few seconds early
// in a game is survived like a later one. A partner half a second short of a limit may soon
// lose the seat, so callers who come then wait instead of being turned away (NET_DOUBT_MS).
constexpr int NET_SETTLED_MS = 20000;
constexpr int NET_PACE_WORDS = 5;
constexpr int NET_PACE_MS = 800;
constexpr int NET_CONTESTED_MS = 2000;
constexpr int NET_CONTESTED_SHARE = 4;
constexpr int NET_OUTAGE_AFTER_MS = 3000;
constexpr int NET_OUTAGE_KEEP_MS = 8000;
constexpr int NET_DOUBT_MS = 500;
// While the host plays it tells one caller each NET_PLAY_ACCEPT_MS at most that it plays; the
// rest wait in the queue, and beyond it in the system's backlog, whose requests the callers'
// systems repeat only after a second and more once it is full: a crowd that calls again as
// soon as it is refused would otherwise fill the link with its connections and hold back the
// game's words. A caller that says nothing gives its place up to any newcomer, and hears as it
// goes that the host plays, so a flood of silent connections leaves the queue and the system's
// backlog moving, and a caller whose hello is late among them still hears the truth.
constexpr int NET_PLAY_ACCEPT_MS = 100;
// The longest the host plays alone after a partner who did not play before it seats anyone.
constexpr int NET_CALM_MAX_MS = 10000;
// A caller with its hello in waits this long for the seat at most: told the host is busy a
// little before the guest would give up on its own.
constexpr int NET_QUEUE_MS = 18000;
// An address whose caller had the seat and did not play, or stopped playing, is marked this
// long (or until a caller from it plays a second). Its callers then go last, and callers from
// other addresses of its network (the addresses that share its first 24 bits: one who knocks
// from hundreds of addresses holds them in a block or a few) go after those of networks with
// no mark; both wait NET_RESEAT_WAIT_MS with their hello in before they take the seat even
// when nobody else waits, so that an honest caller who comes meanwhile goes first. A guest
// whose own address never failed thus goes before its failing neighbours, and two players
// behind one address, or on one network, only go a little later.
constexpr int NET_RESEAT_MS = 60000;
constexpr int NET_RESEAT_WAIT_MS = 3000;
constexpr uint32_t NET_NETWORK_MASK = 0xFFFFFF00u;

// What a guest tells of a refusal with this code.
const char* net_refusal_text(int code);

// ---- the rules, on facts alone ----

// What the door knows of the partner at one look.
struct NetSeatFacts {
  bool played;          // its words have moved the game on by a second of frames
  uint32_t played_ms;   // the game its words have moved on, at the game's pace
  uint32_t in_play_ms;  // since lockstep began
  uint32_t stopped_ms;  // since its words last moved the game on by a second of frames
  uint32_t still_ms, dark_ms;  // the waits it caused (NetWait)
  bool rival;           // a caller who may take the seat waits with its hello in
};
enum NetSeatVerdict {
  NET_SEAT_KEEP,
  NET_SEAT_YIELD,         // it kept the game waiting while another player waited
  NET_SEAT_NEVER_PLAYED,  // it did not play its first second within NET_FIRST_PLAY_MS
  NET_SEAT_STOPPED,       // its words did not move the game on for NET_PROGRESS_MS
};
NetSeatVerdict door_seat_verdict(const NetSeatFacts& f);
// The partner may soon lose the seat: callers who come meanwhile wait.
bool door_seat_doubtful(const NetSeatFacts& f);
// What the partner hears of a verdict (a MSG_REFUSE code), and the log's and title's words.
uint8_t door_verdict_code(NetSeatVerdict v);
const char* door_verdict_why(NetSeatVerdict v);
// What the door knows of a caller in the queue at one look, and what becomes of it.
struct NetCallerFacts {
  int hello;              // 1 its whole hello is in and right, 0 it may still come, -1 refused
  uint8_t refuse;         // the refusal it is marked to hear; 0 none
  bool crowded_address;   // its hello has just come in, and its address already holds the most places
  uint32_t waited_ms;     // since its hello came in
  bool doubtful;          // the partner may soon lose the seat (door_seat_doubtful)
  // During play another caller was told within NET_PLAY_ACCEPT_MS: one marked to go waits.
  bool told_lately;
};
struct NetCallerFate {
  uint8_t refuse;   // its mark from now on
  bool stays;       // it waits on
  const char* why;  // when it goes with a mark, the log's words; null: rejected for its hello
};
NetCallerFate door_caller_fate(const NetCallerFacts& f);
// One look at the partner's waits: dt ms since the last; `waiting` when the frame lacks its
// word, `paced` when its words came at a player's pace, `dark` when this side's own words are
// unacknowledged.
void door_count_wait(NetWait* w, uint32_t dt, bool waiting, bool paced, bool dark);
// How far back a caller goes: 0 its network has no mark, 1 another address of its network has
// one, 2 its own address has one.
int door_rank(const NetStrike* strikes, int count, uint32_t ip, uint32_t now);

// How often an address was told lately that the queue had no place for it: its count, which
// starts again once NET_TURNED_MS have passed since the last time. One entry each address, so
// that a crowd calling again as soon as it is turned away cannot wash its own count out.
constexpr int NET_TURNED_MS = 30000;
int door_turned(const NetTurned* table, int count, uint32_t ip, uint32_t now);
void door_count_turned(NetTurned* table, int count, uint32_t ip, uint32_t now);
// A caller from another address whose hello came in within NET_COHORT_MS of the hello of a
// caller who had the seat and did not play, while that mark lasts: callers of a crowd that
// comes at once, from as many networks as the queue has places, each one connection, are
// never turned away, and come before a guest who calls after them; each of them that fails
// sends the rest of its wave back.
constexpr int NET_COHORT_MS = 1000;
bool door_cohort(const NetStrike* strikes, int count, uint32_t ip, uint32_t hello_at, uint32_t now);
// What the door knows of a caller whose hello is in, to put it in line.
struct NetQueueFacts {
  int rank;           // door_rank
  int turned;         // door_turned
  uint32_t hello_at;  // when its hello came in
  bool cohort;        // door_cohort
};
// a goes before b to the seat: the lesser rank, then the address turned away less often, then
// one that did not come with a caller who failed, then the longer wait; but of the callers of a
// network with a mark, the latest first. A network where a caller failed on purpose may hold
// others who came with it and wait to do the same; one who called after them is the likelier
// player.
bool door_goes_before(const NetQueueFacts& a, const NetQueueFacts& b);
// A newcomer whose hello is in may take the place of a caller in a full queue only when it goes
// before it by rank or by how often it was turned away; a wait, short or long, is no reason to
// lose a place.
bool door_may_displace(const NetQueueFacts& newcomer, const NetQueueFacts& placed);

// ---- the door's choices, on facts alone ----

// A caller in the queue, or one heard out apart, at one look.
struct NetKnock {
  uint32_t ip;
  int hello;             // 1 its whole hello is in and right, 0 it may still come, -1 wrong or gone
  uint32_t age_ms;       // since it was accepted
  uint8_t refuse;        // the refusal it is marked to hear; 0 none
  NetQueueFacts line;    // its place in line, once its hello is in (hello_at 0 before)
};
// The queue at one look.
struct NetDoorFacts {
  bool playing;          // the host plays with a partner
  bool calm;             // the host plays alone for a while after a partner who did not play
  int trials;            // newcomers heard out apart
  uint32_t now;          // the lockstep clock
  uint32_t lot;          // a fresh random number, for the choices made by lot
  int count;
  const NetKnock* queue;
};
// The next connection waiting in the system's backlog may be taken in now. While nobody may
// give way, newcomers wait in the backlog, where their hellos keep; during play a caller that
// has said nothing always gives way to a newcomer, so that the backlog keeps moving however
// many connections come.
bool door_room(const NetDoorFacts& f);
// Where a newcomer goes: just taken in (`apart` false), its hello read once, or heard out
// apart and now done or still waiting (`apart` true).
enum NetAdmitWhere {
  NET_ADMIT_QUEUE,   // it takes a place in the queue (that of `evict`, when not -1)
  NET_ADMIT_APART,   // it is heard out apart: every place holds a hello
  NET_ADMIT_REJECT,  // its hello is wrong: closed, with the hello's reason
  NET_ADMIT_REFUSE,  // told the queue has no place for it, for `why`
};
struct NetAdmit {
  NetAdmitWhere where;
  int evict;              // the caller whose place it takes; -1 none
  uint8_t evict_code;     // what that caller hears (a MSG_REFUSE code)
  const char* evict_why;  // the log's words for it
  const char* why;        // the log's words when the newcomer is refused
};
NetAdmit door_admit(const NetDoorFacts& f, const NetKnock& newcomer, bool apart);
// The caller in the queue to seat next: the first in line (door_goes_before) of those whose
// hello is in and who are not marked, once it has waited long enough if its network has a
// mark; -1 for none, and for nobody while the host plays alone after a partner who did not play.
int door_pick(const NetDoorFacts& f);

// ---- the sockets: the facts gathered, the choices carried out ----

// Takes in what knocks, and reads the callers' hellos, turning away those it must; each
// returns at once, whatever the callers do.
void door_take_callers(Net* n);
void door_step_callers(Net* n);
// Takes the caller to seat next out of the queue; false when there is none.
bool door_seat_next(Net* n, NetCaller* out);
// The seat was taken: whoever still waits hears so once its hello is in.
void door_seat_taken(Net* n);
// The host's partner is gone. `failed`: it did not play, or stopped; its address is marked
// and the host plays alone for a while before it seats anyone.
void door_partner_lost(Net* n, bool failed);
// The facts of the partner as they stand (host).
NetSeatFacts door_partner_facts(const Net* n);
// A caller from another address than ip, not marked itself, has its hello in and waits for
// the seat.
bool door_someone_waits(const Net* n, uint32_t ip);
// Marks an address whose caller had the seat and did not play, and lifts the mark once a
// caller from it has played.
void door_strike(Net* n, uint32_t ip);
void door_unstrike(Net* n, uint32_t ip);
// Turns a connection away with its reason in the log: `reset` throws away what is unsent.
void door_reject(Net* n, NetSocket s, uint32_t ip, const char* why, bool reset = false);
// Tells the caller the code of its refusal first.
void door_refuse(Net* n, NetSocket s, uint32_t ip, uint8_t code, const char* why);
void door_drop_callers(Net* n);  // hangs up on every caller
