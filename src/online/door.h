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

// What a guest tells of a refusal with this code.
const char* net_refusal_text(int code);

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
// The partner has not earned its seat and has kept the host waiting too long while a caller
// from another address waits: it gives the seat up.
bool door_partner_yields(const Net* n);
// A caller from another address than ip has its hello in and waits for the seat.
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
