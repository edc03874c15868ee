#pragma once
// The play loop, and the console it plays.

struct Snes;

// Another copy of the program plays from this folder (it holds the folder's lock): its save and
// its log are its own.
extern bool g_otherCopy;

// A new console loaded with the accepted image; ends the program when the console refuses it.
Snes* newSnes();
// The windowed modes: play (recompiled), interp (interpreter only) and bot (bot drives player 1).
// 1 when SDL could not start or the battery RAM could not be saved, else 0.
int modePlay(bool interp, bool bot);
