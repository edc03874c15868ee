#pragma once
// The program's entry and its play loop.

struct Snes;

// A new console loaded with the accepted image; ends the program when the console refuses it.
Snes* newSnes();
// The windowed modes: play (recompiled), interp (interpreter only) and bot (bot drives player 1).
// 1 when SDL could not start or the battery RAM could not be saved, else 0.
int modePlay(bool interp, bool bot);
