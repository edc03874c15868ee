#pragma once
// The inner routines of LAN discovery, for its tests. The program itself uses only
// discovery.h.

#include <cstdint>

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
// The salt of the places drawn among games first heard in the same second, for the listener
// opened next; 0 draws a new one at each opening.
void lan_set_draw_salt(uint32_t salt);
// Replaces the adapter scan (for tests); null restores the system's.
void lan_set_ifaces(int (*scan)(Iface* out, int max));
