#pragma once
// A new copy of the program for a host, join or leave choice: its command line and its start.

#include <cstddef>

// The relaunch command line: args, then --rom and the quoted ROM path when one was given.
bool relaunch_args(const char* args, char* out, size_t n);
// Starts the new copy of a host, join or leave choice with start (the platform's relaunch,
// which tells the user when it fails). When no new copy starts, this copy carries on offline:
// the online options are dropped and the result is false.
