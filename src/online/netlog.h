#pragma once
// The session's throttled log, which every line about its callers and strangers' games goes
// through; the lines of the player's own games are printed in full.

#include "online/session.h"

// Lines of one kind: this many at once, then one every NET_LOG_EVERY_MS, the rest counted
// and told with the next that is printed. Anyone can knock as often as they like; the log
// must not grow with it (a few kilobytes an hour for each kind at most).
constexpr int NET_LOG_BURST = 3;
constexpr int NET_LOG_EVERY_MS = 600000;

// Every line of a session about its callers and strangers' games goes through here, under
// `key`, its kind: printed while the kind has its allowance, else counted and told with the next line
// of the kind that is printed. Anyone can knock, as often as they like; the log must not
// grow with it.
void net_log(Net* n, const char* key, const char* line);
// Kinds that held lines back and may print again say how many (at `now` of the lockstep clock).
void net_log_flush(Net* n, uint32_t now);
