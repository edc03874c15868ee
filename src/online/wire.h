#pragma once
// The messages of online play and their framing: one type byte, a 32-bit little-endian
// length, then the payload. The connection calls here move whole messages (or a given count
// of bytes) by a deadline, so that a partner who stops reading or sending cannot hold a
// caller past it.

#include <cstdint>

#include "online/session.h"
#include "online/socket.h"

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
  // The host ends a game in lockstep and gives the seat away: the partner hears why in place
  // of a plain close. A guest of an earlier version reads a refusal it does not know (or, the
  // earliest, a broken session); either way the game ends for it as a close would end it.
  NET_REFUSE_YIELDED = 5,       // its input stopped coming while another player waited
  NET_REFUSE_NEVER_PLAYED = 6,  // its input did not start coming
  NET_REFUSE_STOPPED = 7,       // its input stopped coming for too long
};

// The hello's payload: these eight bytes, then the accepted image's CRC-32.
inline constexpr char NET_MAGIC[8] = {'V', 'L', 'T', 'N', 'E', 'T', '0', '1'};

inline uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline void wr32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Milliseconds left until a tick deadline; 0 or less when it has passed.
inline int time_left(uint32_t deadline) { return (int)(int32_t)(deadline - sock_ticks()); }

void set_mode(NetSocket s, bool nonblock, int timeout_ms);
// All bytes out before timeout_ms has passed; false on an error or when the time is up.
bool send_all(NetSocket s, const void* data, int len, int timeout_ms);
bool send_msg(NetSocket s, int type, const void* payload, uint32_t len, int timeout_ms);
// Exactly len bytes by the tick deadline; false when the partner closed, on an error or late.
bool recv_all(NetSocket s, void* data, int len, uint32_t deadline);
bool recv_header(NetSocket s, int* type, uint32_t* len, uint32_t deadline);
