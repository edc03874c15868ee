#pragma once
// Game announcements over UDP: hosts announce their games, the join dialog lists them.

#include <cstdint>

struct lan_game {
  char addr[32];  // dotted IPv4 text of the sender
  char name[32];  // the host computer's name
  int port;       // TCP port of the game
  int total;
  int joined;
  int radmin;     // found on a Radmin VPN address
  uint32_t seen;  // tick of the last announcement
};

// The most games a list shows (the table itself keeps more).
constexpr int LAN_MAX_LISTED = 64;

// Bind the discovery socket to 127.0.0.1 only.
extern int lan_loopback_only;

int lan_best_address(char* out, int n, int* is_radmin);
// Announce a hosted game (at most twice a second, however often it is called), and stop.
void lan_announce(int port, int total, int joined);
void lan_announce_stop();
// Hear announcements: 0 when listening, -1 when another copy holds the port.
int lan_listen();
void lan_listen_stop();
int lan_poll(lan_game* out, int max);
