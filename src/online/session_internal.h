#pragma once
// The lockstep session's inner settings and its clock, which the door and the log share, and
// the hooks of its tests. The program itself uses only session.h.

#include <cstdint>

#include "online/session.h"
#include "online/socket.h"

// The millisecond clock of lockstep's deadlines and waits: the system's, or a test's.
extern uint32_t (*net_clock_fn)();
inline uint32_t net_now_ms() { return net_clock_fn ? net_clock_fn() : sock_ticks(); }
// Null restores the system's clock.
void net_set_clock(uint32_t (*ticks)());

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

