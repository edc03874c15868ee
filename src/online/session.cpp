// The lockstep session over one TCP connection. The guest says hello, the host answers with
// its delay and whole machine state, then both send one button word per frame and a work-RAM
// hash every 120 frames. The host seats a caller the door picks, starts it with the state
// image, and plays on alone meanwhile; during play each side keeps an eye on the partner's
// progress and paces itself to meet it. Anyone on the network can connect, so every length
// and frame number that arrives is checked before it is used, and every wait has a deadline.

#include "online/session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "online/discovery.h"
#include "online/door.h"
#include "online/netlog.h"
#include "online/session_internal.h"
#include "online/socket.h"
#include "online/wire.h"
#include "snes.h"

uint32_t net_rom_crc = 0;
bool net_loopback_only = false;

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kLoopback = 0x7F000001u;
// Connections the system completes while the host's loop is busy: room for the idle
// connections of one crowded address and the honest guest behind them, and for a frame's worth
// of a flood of thousands of connections a second on a frame that comes late. A caller the
// full backlog drops tries again only after a second, then after three.
constexpr int kListenBacklog = 256;
constexpr int64_t kNoTime = INT64_MIN;
constexpr int kGapBlock = 30;  // frames over which the lead is judged
// A partner who lost the seat has this long to read why before its connection is closed.
constexpr int kFarewellMs = 10000;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A line about the partner's game: every one of the player's own games is logged; a
// stranger's go through the throttle, as anyone can knock as often as they like.
void game_log(Net* n, bool own, const char* key, const char* line) {
  if (own)
    std::fputs(line, stdout);
  else
    net_log(n, key, line);
}

// The lines of this game from now on are the player's own: a guest's, or a partner's on the
// host who came from a network with no mark and has played.
bool own_lines(const Net* n) { return n->own_game && (n->played || !n->is_host); }

void end_farewell(Net* n) {
  if (n->bye_until) sock_close(n->bye_sock);
  n->bye_sock = NET_NO_SOCKET;
  n->bye_until = 0;
}

// The partner who loses the seat hears why: the reason, then the end of this side, and what
// it still sends is read away until it closes (a close with unread bytes would reset the
// connection, and the reason with it).
void farewell(Net* n, uint8_t code) {
  end_farewell(n);
  const uint8_t m[6] = {MSG_REFUSE, 1, 0, 0, 0, code};
  sock_send(n->sock, m, sizeof m);
  sock_shutdown_send(n->sock);
  n->bye_sock = n->sock;
  uint32_t until = net_now_ms() + (uint32_t)kFarewellMs;
  n->bye_until = until ? until : 1;
}

void step_farewell(Net* n) {
  if (!n->bye_until) return;
  uint8_t junk[4096];
  int r = -1;
  for (int i = 0; i < 16 && (r = sock_recv(n->bye_sock, junk, sizeof junk)) > 0; i++) {
  }
  if (r == 0 || (r < 0 && !sock_would_block(sock_error())) || (int32_t)(net_now_ms() - n->bye_until) >= 0)
    end_farewell(n);
}

void begin_lockstep(Net* n) {
  n->state = NET_PLAYING;
  n->frame = 0;
  n->desyncs = 0;
  n->played = false;
  std::memset(n->have_remote, 0, sizeof n->have_remote);
  for (int i = 0; i < 64; i++) n->my_hash_frame[i] = n->their_hash_frame[i] = kNoFrame;
  // Both sides start with the same empty words, so the first frames need no network at all.
  for (int f = 0; f < n->delay; f++) {
    n->local[f] = n->remote[f] = 0;
    n->have_remote[f] = true;
  }
  n->sent_upto = (uint32_t)n->delay;
  n->recv_upto = (uint32_t)n->delay;
  uint32_t now = net_now_ms();
  n->progress_frame = n->recv_upto;
  n->progress_tick = n->last_look = n->began = n->behind_at = now;
  n->behind = NetWait{};
  // No word has come yet: the first wait counts until the words come at a player's pace.
  for (uint32_t& t : n->word_at) t = now - NET_PACE_MS - 1;
  n->own_game = !n->is_host || door_rank(n->strikes, NET_MAX_STRIKES, n->peer_ip, now) == 0;
  n->waiting = false;
  n->wait_secs = 0;
  for (int i = 0; i < 256; i++) n->sent_us[i] = n->arrived_us[i] = kNoTime;
  n->gap_min = INT64_MAX;
  n->gap_count = 0;
  n->slow = 0;
  set_mode(n->sock, true, 0);
  sock_set_patient(n->sock, NET_OUTAGE_MS, NET_RESEND_MS);
  if (n->is_host) lan_announce_stop();
  std::snprintf(n->status, sizeof n->status, "online %s - player %d", n->is_host ? "host" : "guest",
                n->is_host ? 1 : 2);
  char line[96];
  std::snprintf(line, sizeof line, "online: connected, playing as player %d (input delay %d frames)\n",
                n->is_host ? 1 : 2, n->delay);
  game_log(n, n->own_game, "connected", line);
}

// The partner is gone. `faulty`: it did not leave as a player does, but stood still or broke
// the protocol. `code`: the host ends the game, and the partner hears why. `label`: the words
// of the window title, when shorter than `why`.
void lose(Net* n, const char* why, bool faulty = false, uint8_t code = 0, const char* label = nullptr) {
  bool playing = n->state == NET_PLAYING;
  if (playing) {
    // A guest plays on in the host's game, whose progress is not the guest's own.
    char key[64], line[256];
    std::snprintf(key, sizeof key, "connection lost: %s", why);
    std::snprintf(line, sizeof line, "online: connection lost (%s) - continuing single-player%s\n", why,
                  n->is_host ? "" : "; this game's progress is not saved to your own vlt.srm");
    game_log(n, own_lines(n), key, line);
  }
  if (playing && n->is_host) {
    door_partner_lost(n, faulty || !n->played);
    // Before a second of play the host goes back to its own game: the start cost it nothing.
    n->take_back = !n->played && n->own;
  }
  if (playing && n->is_host && code)
    farewell(n, code);
  else
    sock_close(n->sock);
  n->sock = NET_NO_SOCKET;
  if (n->is_host && n->listen_sock != NET_NO_SOCKET) {
    n->state = NET_HOST_WAITING;
    std::snprintf(n->status, sizeof n->status, "%s - %s", label ? label : why, n->wait_status);
  } else {
    n->state = NET_LOST;
    std::snprintf(n->status, sizeof n->status, "partner disconnected");
  }
}

// One frame's pair of words: ours left `gap` microseconds before the partner's arrived. That
// is how far the partner's clock runs behind ours, plus the way across; the smallest of a
// block of frames, less half the smallest round trip, is how far this side runs ahead. The
// side ahead has the less time for a late word, so it slows down and the side behind speeds
// up, until both have the same.
void gap_sample(Net* n, int64_t gap) {
  if (gap < n->gap_min) n->gap_min = gap;
  if (++n->gap_count < kGapBlock) return;
  int64_t rtt = sock_rtt_us(n->sock);
  if (rtt >= 0) {
    double lead_ms = (double)(n->gap_min - rtt / 2) / 1000.0;
    // A few milliseconds are as good as none (the estimate is no finer); beyond them, the two
    // sides together take back a quarter of the lead in a block (a faster turn would swing
    // past the middle, as each estimate is a block old), but never change speed so much that
    // the sound's pitch would show it.
    double mag = std::fabs(lead_ms) - 3;
    double block_ms = kGapBlock * 1000 / 60.0988;
    double slow = mag <= 0 ? 0 : std::copysign(mag * 0.25 / 2 / block_ms, lead_ms);
    n->slow = std::clamp(slow, -NET_MAX_SLOW, NET_MAX_SLOW);
  }
  n->gap_min = INT64_MAX;
  n->gap_count = 0;
}

void word_sent(Net* n, uint32_t f) {
  int slot = f & 255;
  int64_t t = now_us();
  if (n->arrived_us[slot] != kNoTime) {
    gap_sample(n, n->arrived_us[slot] - t);
    n->arrived_us[slot] = kNoTime;
  } else {
    n->sent_us[slot] = t;
  }
}

void word_arrived(Net* n, uint32_t f, int64_t t) {
  int slot = f & 255;
  if (n->sent_us[slot] != kNoTime) {
    gap_sample(n, t - n->sent_us[slot]);
    n->sent_us[slot] = kNoTime;
  } else if (f >= (uint32_t)n->delay) {  // the first words were never sent
    n->arrived_us[slot] = t;
  }
}

// The frame being tried lacks the partner's word: after a second the status (and so the
// window title) says so, with how long it has been, and so does the log now and then.
void note_wait(Net* n) {
  uint32_t now = net_now_ms();
  if (!n->waiting) {
    n->waiting = true;
    n->wait_since = now;
    return;
  }
  uint32_t ms = now - n->wait_since;
  uint32_t secs = ms / 1000;
  if (ms < (uint32_t)NET_WAIT_SHOWN_MS || secs == n->wait_secs) return;
  if (n->wait_secs == 0) std::memcpy(n->play_status, n->status, sizeof n->status);
  n->wait_secs = secs;
  std::snprintf(n->status, sizeof n->status, "waiting for the partner (%u s)", secs);
  if (secs == 1 || secs % 5 == 0) {
    char line[64];
    std::snprintf(line, sizeof line, "online: waiting for the partner's input (%u s)\n", secs);
    game_log(n, own_lines(n), "waiting for the partner's input", line);
  }
}

void end_wait(Net* n) {
  if (n->wait_secs) {
    char line[64];
    std::snprintf(line, sizeof line, "online: the partner's input is back after %.1f s\n",
                  (net_now_ms() - n->wait_since) / 1000.0);
    game_log(n, own_lines(n), "the partner's input is back", line);
    std::memcpy(n->status, n->play_status, sizeof n->status);
  }
  n->waiting = false;
  n->wait_secs = 0;
}

// The time the partner keeps this side waiting while its words do not come at a player's pace
// (door_count_wait). Time in which this side did not look (its own loop stood still) is
// nobody's.
void fall_behind(Net* n, uint32_t now) {
  uint32_t dt = now - n->behind_at;
  n->behind_at = now;
  if (dt > (uint32_t)NET_WAIT_SHOWN_MS) return;
  uint32_t pace_from = n->word_at[(n->recv_upto - (uint32_t)NET_PACE_WORDS) % NET_PACE_RING];
  bool paced = now - pace_from <= (uint32_t)NET_PACE_MS;
  // Only the host judges its partner; the system's word on the link is asked only when it
  // matters.
  bool dark = n->is_host && n->waiting && !paced && sock_link_dark(n->sock) > 0;
  door_count_wait(&n->behind, dt, n->waiting, paced, dark);
}

// Reads what has arrived, then takes whole messages from the front of the buffer.
void pump(Net* n) {
  // A partner that says goodbye and closes delivers both at once; what it sent before the
  // close is read first, so that its farewell is heard as such.
  const char* ended = nullptr;
  for (;;) {
    int space = (int)sizeof n->rx - n->rx_len;
    if (space <= 0) {
      lose(n, "receive buffer full", true);
      return;
    }
    int r = sock_recv(n->sock, n->rx + n->rx_len, space);
    // An end and a reset both say only that the other side closed its connection (a program
    // that exits or is ended with unread bytes resets it); nothing more is known.
    int err = r < 0 ? sock_error() : 0;
    if (r == 0 || (r < 0 && sock_reset(err))) {
      ended = n->is_host ? "the partner closed the connection" : "the host closed the connection";
      break;
    }
    if (r < 0) {
      if (!sock_would_block(err)) ended = "network error";
      break;
    }
    n->rx_len += r;
  }
  int off = 0;
  int64_t t = now_us();
  uint32_t arrived = net_now_ms();
  while (n->rx_len - off >= 5) {
    const uint8_t* m = n->rx + off;
    int type = m[0];
    uint32_t len = rd32(m + 1);
    // Only three messages belong to lockstep, each of one length; anything else means the
    // partner is not playing this protocol, and the stream cannot be trusted any further.
    bool fits = (type == MSG_INPUT && len == 6) || (type == MSG_HASH && len == 8) || (type == MSG_BYE && len == 0) ||
                (type == MSG_REFUSE && len == 1 && !n->is_host);
    if (!fits) {
      lose(n, "protocol error", true);
      return;
    }
    if ((uint32_t)(n->rx_len - off) < 5 + len) break;
    const uint8_t* p = m + 5;
    if (type == MSG_BYE) {
      lose(n, "partner left");
      return;
    }
    if (type == MSG_REFUSE) {
      lose(n, net_refusal_text(p[0]));
      return;
    }
    if (type == MSG_INPUT) {
      uint32_t f = rd32(p);
      int slot = f & 255;
      // Words come in frame order, one per frame; a word out of turn would overwrite one
      // that has not been used yet.
      if (f != n->recv_upto || n->have_remote[slot]) {
        lose(n, "protocol error", true);
        return;
      }
      n->remote[slot] = (uint16_t)(p[4] | p[5] << 8);
      n->have_remote[slot] = true;
      n->recv_upto++;
      n->word_at[f % NET_PACE_RING] = arrived;
      word_arrived(n, f, t);
    } else {
      uint32_t f = rd32(p);
      int i = (int)((f / 120) % 64);
      n->their_hash_frame[i] = f;
      n->their_hash[i] = rd32(p + 4);
    }
    off += 5 + (int)len;
  }
  if (off > 0) {
    std::memmove(n->rx, n->rx + off, (size_t)(n->rx_len - off));
    n->rx_len -= off;
  }
  // Only play counts, not messages: a partner that sends a hash now and then, or a word
  // every few seconds, holds the game as surely as a silent one. Time in which this side did
  // not look (its own loop stood still: a dialog, a dragged window) is not the partner's.
  uint32_t now = net_now_ms();
  uint32_t away = now - n->last_look;
  if (away > (uint32_t)NET_WAIT_SHOWN_MS) n->progress_tick += away;
  n->last_look = now;
  fall_behind(n, now);
  if (n->recv_upto - n->progress_frame >= NET_PROGRESS_FRAMES) {
    n->progress_frame = n->recv_upto;
    n->progress_tick = now;
    if (!n->played && n->is_host) {
      door_unstrike(n, n->peer_ip);
      std::free(n->own);
      n->own = nullptr;
    }
    n->played = true;
  }
  if (ended) {
    lose(n, ended);
    return;
  }
  NetSeatVerdict v = door_seat_verdict(door_partner_facts(n));
  if (v != NET_SEAT_KEEP)
    lose(n, door_verdict_why(v), true, door_verdict_code(v), v == NET_SEAT_YIELD ? "partner kept the game waiting" : nullptr);
}

// A port given as a number lies in 1-65535: the resolver would take a larger one modulo
// 65536 and connect somewhere else. Anything else is a service name for the resolver.
bool port_in_range(const char* text) {
  if (!*text) return false;
  uint32_t v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return true;
    v = v * 10 + (uint32_t)(*p - '0');
    if (v > 65535) return false;
  }
  return v >= 1;
}

// Takes the state image for the caller whose hello was right; false when there is no memory.
bool start_send(Net* n, const NetCaller& c, Snes* snes) {
  int size = snes_saveState(snes, nullptr);
  uint8_t* m = (uint8_t*)std::malloc((size_t)size + 6);
  if (!m) {
    door_reject(n, c.sock, c.ip, "no memory for the game state");
    return false;
  }
  m[0] = MSG_STATE;
  wr32(m + 1, (uint32_t)size + 1);
  m[5] = (uint8_t)n->delay;
  snes_saveState(snes, m + 6);
  n->tx = m;
  n->tx_len = size + 6;
  n->tx_done = 0;
  n->tx_sock = c.sock;
  n->tx_ip = c.ip;
  n->tx_hello_at = c.hello_at;
  n->tx_start = n->tx_mark_tick = net_now_ms();
  n->tx_mark = 0;
  n->rx_len = 0;  // what the caller sends from now on is lockstep's
  return true;
}

// Hands the socket as much of the image as it takes; false on an error.
bool step_send(Net* n) {
  while (n->tx_done < n->tx_len) {
    int r = sock_send(n->tx_sock, n->tx + n->tx_done, n->tx_len - n->tx_done);
    if (r > 0) {
      n->tx_done += r;
      continue;
    }
    return r < 0 && sock_would_block(sock_error());
  }
  return true;
}

// What a starting caller has sent so far: lockstep's own messages, its words in turn from
// the first past the delay. 1 once that first word is in, 0 before, -1 with the reason for
// anything else, which ends the start before it costs the host anything.
int read_start(const Net* n, const char** why) {
  uint32_t want = (uint32_t)n->delay;
  for (int off = 0; n->rx_len - off >= 5;) {
    const uint8_t* m = n->rx + off;
    uint32_t len = rd32(m + 1);
    bool fits = (m[0] == MSG_INPUT && len == 6) || (m[0] == MSG_HASH && len == 8 && want > (uint32_t)n->delay);
    if (!fits) {
      *why = m[0] == MSG_BYE && len == 0 ? "left before it played" : "sent something else than its first input word";
      return -1;
    }
    if ((uint32_t)(n->rx_len - off) < 5 + len) break;
    if (m[0] == MSG_INPUT && rd32(m + 5) != want++) {
      *why = "sent something else than its first input word";
      return -1;
    }
    off += 5 + (int)len;
  }
  return want > (uint32_t)n->delay;
}

// One step of the start of the caller who has the seat: 1 when the partner has acknowledged
// the whole image and its first input word is in, 0 while they may still come, -1 with the
// reason when it is over.
int step_start(Net* n, const char** why) {
  if (!step_send(n)) {
    *why = "the connection failed while the game state was on its way";
    return -1;
  }
  // What the partner has taken in: the system counts what it still holds for the partner,
  // sent or not. Where it does not say, the image counts as in once it is handed over.
  int64_t held = sock_unacked(n->tx_sock);
  int acked = held < 0 ? n->tx_done : n->tx_done - (int)std::min<int64_t>(held, n->tx_done);
  uint32_t now = net_now_ms();
  if (acked - n->tx_mark >= NET_START_STEP_BYTES || (acked == n->tx_len && n->tx_mark < n->tx_len)) {
    n->tx_mark = acked;
    n->tx_mark_tick = now;
  }
  for (;;) {
    int space = (int)sizeof n->rx - n->rx_len;
    int r = space > 0 ? sock_recv(n->tx_sock, n->rx + n->rx_len, space) : -1;
    if (r > 0) {
      n->rx_len += r;
      continue;
    }
    if (r == 0 || space <= 0 || !sock_would_block(sock_error())) {
      *why = r == 0        ? "hung up before it played"
             : space <= 0 ? "sent more than a start holds"
                          : "the connection failed while the game state was on its way";
      return -1;
    }
    break;
  }
  int worded = read_start(n, why);
  if (worded < 0) return -1;
  bool all_in = n->tx_mark == n->tx_len;
  // Lockstep, and with it the host's game taken back to the image, begins only on the
  // partner's own word that it has the whole image: the system's acknowledgement of every
  // byte and the first input word. A caller that sends the word blind waits like any other.
  if (worded && all_in) return 1;
  // While someone else waits for the seat, the image must move on as a player's link moves it.
  uint32_t stall = all_in ? NET_START_ANSWER_MS : door_someone_waits(n, n->tx_ip) ? NET_CONTESTED_MS : NET_START_STALL_MS;
  if (now - n->tx_mark_tick >= stall || now - n->tx_start >= (uint32_t)NET_START_MAX_MS) {
    *why = all_in ? "took the game state but sent no input word in time"
                  : "did not take in the game state in time: too slow a link, or not playing";
    return -1;
  }
  return 0;
}

void drop_send(Net* n) {
  std::free(n->tx);
  n->tx = nullptr;
  n->tx_sock = NET_NO_SOCKET;
}

// A refused join: the reason is printed, and kept in status for the caller's warning.
bool join_failed(Net* n, NetSocket s, const char* why) {
  std::printf("online: %s\n", why);
  std::snprintf(n->status, sizeof n->status, "%s", why);
  sock_close(s);
  return false;
}

const char* refusal_text(NetSocket s, uint32_t len, uint32_t deadline) {
  uint8_t code = 0;
  if (len != 1 || !recv_all(s, &code, 1, deadline)) code = 0;
  return net_refusal_text(code);
}

}  // namespace

uint32_t (*net_clock_fn)() = nullptr;
void net_set_clock(uint32_t (*ticks)()) { net_clock_fn = ticks; }

uint32_t ramHash(Snes* snes) {
  uint32_t h = 0x811C9DC5u;
  for (uint8_t v : snes->ram) h = (h ^ v) * 16777619u;
  return h;
}

// ---- sessions ----

bool net_startup() { return sock_startup(); }

bool net_host_listen(Net* n, int port, int delay) {
  *n = Net{};
  n->delay = delay;
  n->is_host = true;
  n->port = port;
  n->listen_sock = n->sock = NET_NO_SOCKET;
  NetSocket s = sock_open(false);
  if (s == NET_NO_SOCKET) return false;
#ifdef _WIN32
  // There address reuse would let another program take over the port; exclusive use is the
  // option that only lets a restarted host bind again.
  sock_set_exclusive(s);
#else
  sock_set_reuse(s);
#endif
  if (!sock_bind(s, net_loopback_only ? kLoopback : 0, port) || !sock_listen(s, kListenBacklog)) {
    std::printf("online: cannot listen on port %d (error %d)\n", port, sock_error());
    sock_close(s);
    return false;
  }
  sock_set_nonblock(s, true);
  n->listen_sock = s;
  n->state = NET_HOST_WAITING;
  // The address the game is reached at: a loopback-only host listens on 127.0.0.1 alone,
  // whatever the adapters hold.
  char me[64];
  if (net_loopback_only)
    sock_dotted(kLoopback, me, sizeof me);
  else
    lan_best_address(me, sizeof me, nullptr);
  std::snprintf(n->wait_status, sizeof n->wait_status, "hosting at %.40s:%d - waiting for player 2", me, port);
  std::snprintf(n->status, sizeof n->status, "%s", n->wait_status);
  std::printf("online: hosting on port %d, waiting for player 2\n", port);
  return true;
}

bool net_host_poll(Net* n, Snes* snes) {
  if (n->state == NET_PLAYING) return true;
  if (n->state != NET_HOST_WAITING) return false;
  if (n->take_back && !snes_loadState(snes, n->own, n->own_len))
    std::printf("online: could not go back to this game as it was before the partner came\n");
  std::free(n->own);
  n->own = nullptr;
  n->take_back = false;
  lan_announce(n->port, 2, 1);
  step_farewell(n);
  // Every step below returns at once: a caller that says nothing, or reads slowly, must not
  // stop the host's game, its window or its announcements.
  door_take_callers(n);
  door_step_callers(n);
  net_log_flush(n, net_now_ms());
  // The host plays on alone while the caller who has the seat starts; a caller who never
  // plays holds the seat for a start's time at most, and the host's game not at all.
  bool fresh = false;
  if (!n->tx) {
    NetCaller c;
    if (!door_seat_next(n, &c)) return false;
    if (!start_send(n, c, snes)) return false;
    fresh = true;
  }
  const char* why = nullptr;
  int r = step_start(n, &why);
  if (r == 0) return false;
  NetSocket c = n->tx_sock;
  uint32_t ip = n->tx_ip;
  // The partner starts from the image; frames the host ran while it travelled are taken
  // back, so that both consoles begin lockstep equal.
  // A caller who took in the whole image and did not start reads lockstep's messages: it can
  // hear why.
  bool tell = r < 0 && n->tx_mark == n->tx_len;
  if (r > 0) {
    // The host's own game, to go back to if the partner does not play.
    n->own_len = snes_saveState(snes, nullptr);
    n->own = (uint8_t*)std::malloc((size_t)n->own_len);
    if (n->own) snes_saveState(snes, n->own);
  }
  if (r > 0 && !fresh && !snes_loadState(snes, n->tx + 6, n->tx_len - 6)) {
    r = -1;
    why = "the game state could not be taken back";
    std::free(n->own);
    n->own = nullptr;
  }
  drop_send(n);
  if (r < 0) {
    door_strike(n, ip);
    // The rest of an image nobody takes is thrown away, not left with the system for minutes.
    if (tell)
      door_refuse(n, c, ip, NET_REFUSE_LATE, why);
    else
      door_reject(n, c, ip, why, true);
    return false;
  }
  // Whoever still waits has lost the seat, and hears so once its hello is in.
  door_seat_taken(n);
  n->sock = c;
  n->peer_ip = ip;
  begin_lockstep(n);
  door_step_callers(n);
  return true;
}

bool net_join(Net* n, const char* address, Snes* snes, int timeout_ms) {
  *n = Net{};
  n->listen_sock = n->sock = NET_NO_SOCKET;
  char host[256], port[16] = "7845";
  std::snprintf(host, sizeof host, "%s", address ? address : "");
  if (char* colon = std::strrchr(host, ':')) {
    std::snprintf(port, sizeof port, "%s", colon + 1);
    *colon = 0;
  }
  if (!port_in_range(port)) {
    std::printf("online: %s is not a port number (1-65535)\n", port);
    return false;
  }
  uint32_t ip = 0;
  int port_no = 0;
  if (!sock_resolve(host, port, &ip, &port_no)) {
    std::printf("online: cannot find %s\n", host);
    return false;
  }
  NetSocket s = sock_open(false);
  if (s == NET_NO_SOCKET) {
    std::printf("online: no answer from %s:%s\n", host, port);
    return false;
  }
  std::printf("online: connecting to %s:%s ...\n", host, port);
  sock_set_nonblock(s, true);
  bool connected = sock_connect_start(s, ip, port_no) && sock_wait(s, true, timeout_ms) == 1 &&
                   sock_connect_result(s) == 0;
  if (!connected) {
    std::printf("online: no answer from %s:%s\n", host, port);
    sock_close(s);
    return false;
  }
  set_mode(s, true, 0);
  uint8_t hello[12];
  std::memcpy(hello, NET_MAGIC, 8);
  wr32(hello + 8, net_rom_crc);
  uint32_t deadline = sock_ticks() + NET_STATE_MS;
  int type = 0;
  uint32_t len = 0;
  bool said = send_msg(s, MSG_HELLO, hello, sizeof hello, NET_HELLO_MS);
  bool header = said && recv_header(s, &type, &len, deadline);
  if (header && type == MSG_REFUSE) return join_failed(n, s, refusal_text(s, len, deadline));
  // A host whose loop stands still (a menu or a dialog open on it, or a window being dragged)
  // answers nobody, though its system took the connection: that is not a wrong game.
  if (said && !header && time_left(deadline) <= 0) {
    char why[sizeof n->status];
    std::snprintf(why, sizeof why,
                  "the host did not answer within %d s (a menu or dialog may be open on it, or another player "
                  "is joining)",
                  NET_STATE_MS / 1000);
    return join_failed(n, s, why);
  }
  if (!header || type != MSG_STATE || len <= 1) {
    std::printf("online: the host did not send the game (is it running this same ROM?)\n");
    sock_close(s);
    return false;
  }
  // The image is exactly as large as our own console's: a host of the same game cannot send
  // any other size, so nothing else is worth the memory.
  if (len != 1u + (uint32_t)snes_stateSize(snes)) {
    std::printf("online: could not load the host's game state\n");
    sock_close(s);
    return false;
  }
  std::vector<uint8_t> img(len);
  // The image has a wait of its own: the host may have answered late, after another caller.
  deadline = sock_ticks() + NET_STATE_MS;
  if (!recv_all(s, img.data(), (int)len, deadline)) {
    // The host gives up on an image that stops moving sooner than we do: an end before our
    // own deadline is the host giving up on a slow link.
    char why[128];
    if (time_left(deadline) > 0)
      std::snprintf(why, sizeof why, "the game state stopped part-way (is the connection too slow?)");
    else
      std::snprintf(why, sizeof why, "the game state did not arrive within %d s (is the connection too slow?)",
                    NET_STATE_MS / 1000);
    return join_failed(n, s, why);
  }
  int delay = img[0];
  if (delay < 1 || delay > 30 || !snes_loadState(snes, img.data() + 1, (int)len - 1)) {
    std::printf("online: could not load the host's game state\n");
    sock_close(s);
    return false;
  }
  n->delay = delay;
  n->sock = s;
  n->is_host = false;
  begin_lockstep(n);
  return true;
}

bool net_next_frame(Net* n, uint16_t local_buttons, uint16_t* p1, uint16_t* p2) {
  if (n->state != NET_PLAYING) return false;
  // Callers that knock while the game runs hear that the seat is taken.
  if (n->is_host) {
    door_take_callers(n);
    door_step_callers(n);
    step_farewell(n);
  }
  pump(n);
  if (n->state != NET_PLAYING) return false;
  if (n->frame + (uint32_t)n->delay >= n->sent_upto) {
    uint32_t f = n->sent_upto++;
    n->local[f & 255] = local_buttons;
    uint8_t m[6];
    wr32(m, f);
    m[4] = (uint8_t)local_buttons;
    m[5] = (uint8_t)(local_buttons >> 8);
    if (!send_msg(n->sock, MSG_INPUT, m, sizeof m, NET_LOCKSTEP_SEND_MS)) {
      lose(n, "send failed");
      return false;
    }
    word_sent(n, f);
  }
  int s = n->frame & 255;
  if (!n->have_remote[s]) {
    note_wait(n);
    return false;
  }
  if (n->waiting) end_wait(n);
  n->have_remote[s] = false;
  uint16_t mine = n->local[s], theirs = n->remote[s];
  *p1 = n->is_host ? mine : theirs;
  *p2 = n->is_host ? theirs : mine;
  n->frame++;
  return true;
}

void net_after_frame(Net* n, Snes* snes) {
  if (n->state != NET_PLAYING) return;
  uint32_t f = n->frame - 1;
  if (f % 120 == 0) {
    uint32_t h = ramHash(snes);
    int i = (int)((f / 120) % 64);
    n->my_hash_frame[i] = f;
    n->my_hash[i] = h;
    uint8_t m[8];
    wr32(m, f);
    wr32(m + 4, h);
    // A failure shows up as a broken connection at the next frame.
    send_msg(n->sock, MSG_HASH, m, sizeof m, NET_LOCKSTEP_SEND_MS);
  }
  for (int i = 0; i < 64; i++) {
    if (n->my_hash_frame[i] == kNoFrame || n->my_hash_frame[i] != n->their_hash_frame[i]) continue;
    uint32_t hf = n->my_hash_frame[i];
    if (n->my_hash[i] != n->their_hash[i]) {
      n->desyncs++;
      std::printf("online: DESYNC at frame %u (game RAM differs between the two PCs)\n", hf);
      std::snprintf(n->status, sizeof n->status, "online - DESYNC at frame %u", hf);
    }
    n->hash_frame = hf;
    n->my_hash_frame[i] = n->their_hash_frame[i] = kNoFrame;
  }
}

void net_close(Net* n) {
  std::free(n->own);
  n->own = nullptr;
  n->take_back = false;
  if (n->tx) {
    sock_close(n->tx_sock);
    drop_send(n);
  }
  door_drop_callers(n);
  end_farewell(n);
  if (n->sock != NET_NO_SOCKET) {
    if (n->state == NET_PLAYING) {
      set_mode(n->sock, true, 0);
      send_msg(n->sock, MSG_BYE, nullptr, 0, NET_BYE_MS);
      // Closing with unread bytes would reset the connection, and the partner could lose
      // the farewell; so the write side ends first and what is waiting is read away.
      sock_shutdown_send(n->sock);
      uint8_t junk[4096];
      for (int i = 0; i < 64 && sock_recv(n->sock, junk, sizeof junk) > 0; i++) {
      }
    }
    sock_close(n->sock);
  }
  sock_close(n->listen_sock);
  n->state = NET_OFF;
  n->sock = n->listen_sock = NET_NO_SOCKET;
  lan_announce_stop();
}

void net_wait(Net* n, int ms) {
  NetSocket s = NET_NO_SOCKET;
  bool out = false;
  if (n->state == NET_PLAYING) {
    s = n->sock;
  } else if (n->state == NET_HOST_WAITING) {
    // A start waits for room to send more of the image, or for the partner's first word; the
    // partner taking the image in signals nothing, so the wait is short. A caller's hello,
    // likewise.
    if (n->tx) {
      s = n->tx_sock;
      out = n->tx_done < n->tx_len;
      if (ms > 5) ms = 5;
    } else {
      s = n->ncallers ? n->callers[0].sock : n->listen_sock;
      if (n->ncallers && ms > 5) ms = 5;
    }
  }
  if (s == NET_NO_SOCKET)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else
    sock_wait(s, out, ms);
}
