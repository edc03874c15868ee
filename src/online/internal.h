#pragma once
// The inner routines of online play and discovery, for their tests. The program itself uses
// only netplay.h and lan.h.

#include <cstdint>

#include "online/session.h"

enum {
  MSG_HELLO = 1,
  MSG_STATE = 2,
  MSG_INPUT = 3,
  MSG_HASH = 4,
  MSG_BYE = 5,
  // The host turns a caller away, in place of the state, with one byte: the reason. A guest
  // that does not know the message reads it as a host that did not send the game.
  MSG_REFUSE = 6,
};

// Reasons of MSG_REFUSE.
enum {
  NET_REFUSE_BUSY = 1,        // every place in the queue holds a caller whose hello is in
  NET_REFUSE_SEAT_TAKEN = 2,  // another caller took the seat while this one waited
  NET_REFUSE_PLAYING = 3,     // the host is already playing
  // The caller had the seat and the whole state but sent no input word in time; it comes
  // after the state, where a guest that does not know it reads a broken session.
  NET_REFUSE_LATE = 4,
};
// What a guest tells of a refusal with this code.
const char* net_refusal_text(int code);

constexpr int NET_HELLO_MS = 5000;                // the host's whole wait for a hello
// A caller is kept this long for its hello before a newcomer may take its place in a full
// queue: an honest guest's hello follows its connection at once.
constexpr int NET_HELLO_GRACE_MS = 250;
// The guest's wait for the host's answer to its hello, and then for the state image: long
// enough to wait behind another caller who holds the seat without playing.
constexpr int NET_STATE_MS = 20000;
// The start of a caller who has the seat. The state image (about 270 KB) must keep moving:
// the partner acknowledges another NET_START_STEP_BYTES within every NET_START_STALL_MS;
// once all of it is acknowledged, the partner's first input word, which it sends as soon as
// it has loaded the image, must follow within NET_START_ANSWER_MS; and the whole start ends
// within NET_START_MAX_MS, which a link of 200 kbit/s meets (1 Mbit/s takes under 3 s).
constexpr int NET_START_STEP_BYTES = 8192;
constexpr int NET_START_STALL_MS = 5000;
constexpr int NET_START_ANSWER_MS = 5000;
constexpr int NET_START_MAX_MS = 15000;
// A partner whose words have not yet moved the game on by a second of frames holds the host's
// game this long at most; after that first second, NET_PROGRESS_MS holds.
constexpr int NET_FIRST_PLAY_MS = 8000;
// A partner has earned its seat once it has played this long, in step: from then on only
// NET_PROGRESS_MS ends its game, whoever knocks meanwhile, so that an outage or a stall of an
// honest game resumes. Before that, while a caller from another address (of a network with
// no mark) waits with its hello in, a partner that has kept the host waiting NET_CONTESTED_MS,
// or a NET_CONTESTED_SHARE'th of the time it has played if that is longer, gives up the seat:
// the wait counts from the first frame that lacked its word, and falls back by a tenth of the
// time it then plays in step, so that a partner who trickles its words (and keeps the host at
// half speed) gives it up as surely as one who stands still. A partner half a second short of
// its limit may soon lose the seat, so callers who come then wait instead of being turned
// away (NET_DOUBT_MS of the first limit).
constexpr int NET_SETTLED_MS = 20000;
constexpr int NET_CONTESTED_MS = 2000;
constexpr int NET_CONTESTED_SHARE = 4;
constexpr int NET_DOUBT_MS = 1500;
// While the host plays it takes one new connection each NET_PLAY_ACCEPT_MS at most. The rest
// wait in the system's backlog, and once that is full the system drops their requests, which
// the callers' systems repeat only after a second and more: a crowd that calls again as soon
// as it is refused would otherwise fill the link with its connections and hold back the
// game's words.
constexpr int NET_PLAY_ACCEPT_MS = 100;
// The longest the host plays alone after a partner who did not play before it seats anyone.
constexpr int NET_CALM_MAX_MS = 10000;
// A caller with its hello in waits this long for the seat at most: told the host is busy a
// little before the guest would give up on its own.
constexpr int NET_QUEUE_MS = 18000;
// An address whose caller had the seat and did not play, or stopped playing, is marked this
// long (or until a caller from it plays a second). Callers from its network (the addresses
// that share its first 24 bits: one who knocks from hundreds of addresses holds them in a
// block or a few) then go last, and wait NET_RESEAT_WAIT_MS with their hello in before they
// take the seat even when nobody else waits, so that an honest caller who comes meanwhile
// goes first. Two players behind one address, or on one network, only go a little later.
constexpr int NET_RESEAT_MS = 60000;
constexpr int NET_RESEAT_WAIT_MS = 3000;
constexpr uint32_t NET_NETWORK_MASK = 0xFFFFFF00u;
// Lines of one kind: this many at once, then one every NET_LOG_EVERY_MS, the rest counted
// and told with the next that is printed. Anyone can knock as often as they like; the log
// must not grow with it (a few kilobytes an hour for each kind at most).
constexpr int NET_LOG_BURST = 3;
constexpr int NET_LOG_EVERY_MS = 600000;
constexpr int NET_LOCKSTEP_SEND_MS = 500;         // one message during lockstep
constexpr int NET_BYE_MS = 1000;                  // the farewell at exit
// A partner whose words have not moved the game on by NET_PROGRESS_FRAMES for this long is
// gone, whatever TCP thinks. Long enough for a partner holding a menu open, and for a link
// that comes back after an outage of 37 s: the connection resends at most NET_RESEND_MS
// apart (where the system lets it choose), so both sides hear each other within about a
// second of the link's return; and it keeps trying for NET_OUTAGE_MS, longer than any wait.
constexpr int NET_PROGRESS_MS = 40000;
constexpr int NET_RESEND_MS = 1000;
constexpr int NET_OUTAGE_MS = 60000;
constexpr uint32_t NET_PROGRESS_FRAMES = 60;  // a second of play
constexpr int NET_WAIT_SHOWN_MS = 1000;        // a wait for the partner this long is shown
constexpr double NET_MAX_SLOW = 0.01;          // the most one side slows down to meet the other

// Every line of a session about its callers and partners goes through here, under `key`, its
// kind: printed while the kind has its allowance, else counted and told with the next line
// of the kind that is printed. Anyone can knock, as often as they like; the log must not
// grow with it.
void net_log(Net* n, const char* key, const char* line);

// The millisecond clock of lockstep's deadlines and waits; null restores the system's.
void net_set_clock(uint32_t (*ticks)());

void set_mode(NetSocket s, bool nonblock, int timeout_ms);
// All bytes out before timeout_ms has passed; false on an error or when the time is up.
bool send_all(NetSocket s, const void* data, int len, int timeout_ms);
bool send_msg(NetSocket s, int type, const void* payload, uint32_t len, int timeout_ms);
// Exactly len bytes by the tick deadline; false when the partner closed, on an error or late.
bool recv_all(NetSocket s, void* data, int len, uint32_t deadline);
bool recv_header(NetSocket s, int* type, uint32_t* len, uint32_t deadline);

// Discovery.
// Games the table holds: many more than a list shows, so that strangers announcing from many
// addresses (or forging them) leave room for the real hosts; a few kilobytes all the same.
constexpr int LAN_TABLE_GAMES = 256;
// Games one sender address may hold in the table: enough for a PC that hosts a few copies
// and for a few forged ones beside them, too few for one sender to fill the table.
constexpr int LAN_GAMES_PER_ADDRESS = 8;
struct Iface {
  uint32_t ip;    // host byte order
  uint32_t mask;  // the on-link prefix as a mask
  int radmin;     // the address belongs to Radmin VPN
};
int lan_pick_address(const Iface* list, int n, char* out, int out_len, int* is_radmin);
// The millisecond clock of the game table; null restores the system's.
void lan_set_clock(uint32_t (*ticks)());
// Replaces the adapter scan (for tests); null restores the system's.
void lan_set_ifaces(int (*scan)(Iface* out, int max));
