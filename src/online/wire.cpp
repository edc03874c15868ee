// The messages of online play and their framing, and the calls that move them over a
// connection by a deadline.

#include "online/wire.h"

#include <cstring>

namespace {

constexpr uint32_t kShortMax = 64;  // the longest message send_msg frames (the hello is 12 bytes)

// Moves len bytes out of (or into) p by the tick deadline; false on an error, an ended
// connection or when the time is up.
bool transfer(NetSocket s, uint8_t* p, int len, uint32_t deadline, bool out) {
  while (len > 0) {
    int r = out ? sock_send(s, p, len) : sock_recv(s, p, len);
    if (r > 0) {
      p += r;
      len -= r;
      continue;
    }
    if (r == 0 || !sock_would_block(sock_error())) return false;
    int left = time_left(deadline);
    if (left <= 0 || sock_wait(s, out, left) < 0) return false;
  }
  return true;
}

}  // namespace

void set_mode(NetSocket s, bool nonblock, int timeout_ms) {
  sock_set_nodelay(s);
  sock_set_nonblock(s, nonblock);
  sock_set_timeouts(s, timeout_ms, timeout_ms);
}

bool send_all(NetSocket s, const void* data, int len, int timeout_ms) {
  return transfer(s, (uint8_t*)const_cast<void*>(data), len, sock_ticks() + (uint32_t)timeout_ms, true);
}

bool send_msg(NetSocket s, int type, const void* payload, uint32_t len, int timeout_ms) {
  // Header and payload leave in one send: with no delay on the socket two sends are two
  // segments, and a cut of the congestion window between them holds a word back.
  if (len > kShortMax) return false;
  uint8_t m[5 + kShortMax];
  m[0] = (uint8_t)type;
  wr32(m + 1, len);
  if (len) std::memcpy(m + 5, payload, len);
  return send_all(s, m, 5 + (int)len, timeout_ms);
}

bool recv_all(NetSocket s, void* data, int len, uint32_t deadline) {
  return transfer(s, (uint8_t*)data, len, deadline, false);
}

bool recv_header(NetSocket s, int* type, uint32_t* len, uint32_t deadline) {
  uint8_t h[5];
  if (!recv_all(s, h, 5, deadline)) return false;
  *type = h[0];
  *len = rd32(h + 1);
  return true;
}
