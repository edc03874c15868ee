#pragma once
// The inner routines of online play and discovery, for their tests. The program itself uses
// only netplay.h and lan.h.

#include <cstdint>

#include "netplay.h"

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
};

constexpr int NET_HELLO_MS = 5000;                // the host's whole wait for a hello
// A caller is kept this long for its hello before a newcomer may take its place in a full
// queue: an honest guest's hello follows its connection at once.
constexpr int NET_HELLO_GRACE_MS = 250;
constexpr int NET_STATE_MS = 15000;               // the guest's whole wait for the state
constexpr int NET_STATE_SEND_MS = 10000;          // the host's send of the state image
constexpr int NET_STATE_IN_MS = 2000;             // then, for the partner to have all of it
constexpr int NET_LOCKSTEP_SEND_MS = 500;         // one message during lockstep
constexpr int NET_BYE_MS = 1000;                  // the farewell at exit
// A partner whose words have not moved the game on by NET_PROGRESS_FRAMES for this long is
// gone, whatever TCP thinks. Long enough for a partner holding a menu open, and for a link
// that comes back after an outage of 25 s: TCP resends only at its backed-off times, about
// 33 s after the outage began at a round trip of 60 ms.
constexpr int NET_PROGRESS_MS = 40000;
constexpr uint32_t NET_PROGRESS_FRAMES = 60;  // a second of play
constexpr int NET_WAIT_SHOWN_MS = 1000;        // a wait for the partner this long is shown
constexpr double NET_MAX_SLOW = 0.01;          // the most one side slows down to meet the other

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
