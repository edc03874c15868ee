#pragma once
// Online play: two programs run the same console in lockstep over TCP. The host sends its
// whole machine state when a partner connects; then both exchange one button word per
// frame, and a hash of the work RAM every 120 frames detects desynchronisation.

#include <cstdint>

struct Snes;

enum NetState {
  NET_OFF = 0,           // no online play
  NET_HOST_WAITING = 1,  // hosting, no partner yet
  NET_PLAYING = 2,       // lockstep running
  NET_LOST = 3,          // the partner is gone; the guest plays on alone
};

// A socket handle wide enough for every platform; -1 when none is open.
typedef intptr_t NetSocket;

// A caller of the host, read a little on every poll until its whole hello is in; then it
// waits for the seat.
struct NetCaller {
  NetSocket sock;
  uint32_t deadline;  // tick by which the whole hello must be in
  uint8_t got[17];    // the hello message so far: 5 header bytes and 12 of payload
  int got_len;
  uint32_t accepted;  // tick of the accept
  uint8_t refuse;     // not 0: turned away with this reason once its hello is in
  uint32_t ip;        // the caller's address, host byte order
  uint32_t hello_at;  // lockstep clock's tick at which its whole hello was in; 0 before
};
// Callers held at once: room for every address of a crowd to wait its turn, and of them at
// most a few from one address with their hello in. When all are taken, a newcomer takes the
// place of one whose hello is not in, or of a marked one when it is not marked itself.
constexpr int NET_MAX_CALLERS = 64;
constexpr int NET_CALLERS_PER_ADDRESS = 2;  // of them with the hello in
// Newcomers heard out at once while the queue is full of hellos: enough that a crowd calling
// again as soon as it is turned away cannot keep the system's backlog full, and a guest's
// connection waits there no longer than its first resend.
constexpr int NET_MAX_TRIALS = 8;

// An address whose caller was given the seat and did not play, or stopped: its next callers
// let others go first for a while.
struct NetStrike {
  uint32_t ip;
  uint32_t tick;      // when; 0 = free
  uint32_t hello_at;  // when its caller's hello had come in; 0 unknown
};
constexpr int NET_MAX_STRIKES = 64;

// An address told lately that the queue had no place for it, and how often. A crowd that calls
// again as soon as it is turned away counts up fast; a guest that calls once and waits hardly
// counts at all.
struct NetTurned {
  uint32_t ip;
  uint32_t tick;  // the last time; 0 = free
  uint32_t count;
};
constexpr int NET_TURNED_ADDRESSES = 1024;

// The time a partner has kept the host waiting lately while its words did not come at a
// player's pace (ms): `dark` while the host's own words went unacknowledged too, `still` while
// they did not. Each falls back slowly while the words come.
struct NetWait {
  uint32_t still_ms, dark_ms;
};
constexpr int NET_PACE_RING = 8;  // arrival ticks of the partner's latest words

// One kind of line of the session's log: a few are printed at once, then one now and then,
// and those held back meanwhile are counted and told in one line. A place whose kind has its
// whole allowance and nothing held is free again, so the table only holds the kinds heard
// lately; it is not a list of the kinds there are.
struct NetLogKind {
  char key[64];     // empty = free
  uint32_t credit;  // ms of allowance; a line costs NET_LOG_EVERY_MS
  uint32_t at;      // tick of the last look at the allowance
  uint32_t held;    // lines held back
  uint32_t held_since;
};
constexpr int NET_LOG_KINDS = 64;

// One online session, owned by its caller, who clears it before use.
struct Net {
  NetState state;
  bool is_host;
  int delay;               // frames of input delay
  uint32_t frame;          // lockstep frames completed
  uint32_t sent_upto;
  uint16_t local[256];
  uint16_t remote[256];
  bool have_remote[256];
  uint32_t desyncs;
  uint32_t hash_frame;
  char status[128];        // one line about the session, for the window title; after a failed join, why
  char wait_status[96];
  int port;
  NetSocket listen_sock;
  NetSocket sock;
  uint8_t rx[65536];
  int rx_len;
  uint32_t my_hash[64];           // this PC's work-RAM hashes, slot (frame / 120) mod 64
  uint32_t their_hash[64];        // the partner's, same slots
  uint32_t my_hash_frame[64];     // frame of each slot; 0xFFFFFFFF = empty
  uint32_t their_hash_frame[64];
  uint32_t recv_upto;             // the frame the partner's next input word must be for
  NetCaller callers[NET_MAX_CALLERS];
  int ncallers;
  // Newcomers heard out apart while every place holds a caller whose hello is in: no such
  // caller loses its place to one that has said nothing.
  NetCaller trials[NET_MAX_TRIALS];
  int ntrials;
  uint32_t accept_at;  // tick of the last caller told during play that the host plays; 0 for none
  // The state image on its way to the caller who has the seat, sent a little on every poll;
  // the seat is the caller's once its first input word is in, which it sends once it has
  // loaded the image.
  NetSocket tx_sock;
  uint8_t* tx;  // header and image, malloc'd; null when no start runs
  int tx_len, tx_done;
  uint32_t tx_ip;
  uint32_t tx_hello_at;   // when the hello of the caller who has the seat came in
  uint32_t tx_start;      // lockstep clock's tick at which the caller took the seat
  int tx_mark;            // bytes the partner had acknowledged at tx_mark_tick
  uint32_t tx_mark_tick;  // when the acknowledged bytes last grew by a step, or all were in
  uint32_t peer_ip;       // the partner's address during lockstep (host)
  bool played;            // the partner's words have moved the game on by a second of frames
  // The host's own game as it stood when lockstep began, until the partner has played: one
  // who is lost before that takes the host back to it, so a start that fails costs nothing.
  uint8_t* own;            // malloc'd; null when none
  int own_len;
  bool take_back;          // the next poll loads `own`
  uint32_t began;          // tick at which lockstep began (host)
  // After a partner who did not play, nobody is seated before this tick: the host first plays
  // alone as long as that partner held its game.
  uint32_t calm_until;
  NetStrike strikes[NET_MAX_STRIKES];
  NetTurned turned[NET_TURNED_ADDRESSES];
  NetLogKind log_kinds[NET_LOG_KINDS];
  // Liveness: the partner is gone when its words have not moved the game on by a second of
  // frames for too long; only whole steps of a second from this mark count.
  uint32_t progress_frame, progress_tick;
  uint32_t last_look;     // tick of the last read of the socket
  // How long the partner has kept this side waiting lately, and when that was last looked at;
  // when its latest words arrived (slot: frame mod NET_PACE_RING).
  NetWait behind;
  uint32_t behind_at;
  uint32_t word_at[NET_PACE_RING];
  // The partner's game is the player's own (the guest's always; on the host, one whose network
  // had no mark when it took the seat): every line about it is logged, none held back.
  bool own_game;
  // A partner who lost the seat hears why: its connection is kept, read away, until it closes
  // or this tick, so that what it still sends does not reset the connection before it has read
  // the reason.
  NetSocket bye_sock;
  uint32_t bye_until;
  bool waiting;           // the frame being tried lacks the partner's word
  uint32_t wait_since;    // tick at which it first did
  uint32_t wait_secs;     // whole seconds of that wait shown in status; 0 while none is shown
  char play_status[128];  // status before the wait, shown again when it ends
  // Keeping both sides in the middle of the input delay: when each side's word for a frame
  // left and when the partner's arrived (microseconds), the smallest difference of a block of
  // frames, and the fraction by which this side runs slow to give the partner room (below 0:
  // fast, to take less of it).
  int64_t sent_us[256], arrived_us[256];
  int64_t gap_min;
  int gap_count;
  double slow;
};

// Standard CRC-32 of the accepted image; a host refuses a partner whose value differs.
extern uint32_t net_rom_crc;
// Bind the listening socket to 127.0.0.1 only.
extern bool net_loopback_only;

// FNV-1a over the 128 KiB of work RAM: the desync check's hash and the closing summary's.
uint32_t ramHash(Snes* snes);

bool net_startup();
bool net_host_listen(Net* n, int port, int delay);
bool net_host_poll(Net* n, Snes* snes);
bool net_join(Net* n, const char* address, Snes* snes, int timeout_ms);
bool net_next_frame(Net* n, uint16_t local_buttons, uint16_t* p1, uint16_t* p2);
void net_after_frame(Net* n, Snes* snes);
void net_close(Net* n);
// Sleeps until the partner (or, while hosting, a caller) has sent something, at most ms.
void net_wait(Net* n, int ms);
