#pragma once
// The Linux program's way of starting a program with a relaunch command line, open to tests,
// which start a helper program in place of the game.

// Starts exe with the words of args (blank-separated; double quotes group a word that holds
// blanks). 1 when the process was created, else 0 after telling the user why.
int platform_spawn_copy(const char* exe, const char* args);
