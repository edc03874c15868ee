#pragma once
// The developer and self-test modes, and what they share.

#include <cstdint>
#include <cstdio>

#include <SDL.h>

struct Snes;

// The whole output picture as "build/shots_<g_shotTag>/fNNNNNN.bmp"; false when it could not
// be written, which the output is told with the reason.
bool saveShot(Snes* snes, uint32_t frame);
// The 44-byte header of a 16-bit stereo PCM file holding frames pairs; false when the write failed.
bool wavHeaderRate(FILE* f, uint32_t frames, uint32_t rate);
bool wavHeader(FILE* f, uint32_t frames);
// The block of the state image that holds the byte at offset, and how far into it that byte lies.
const char* stateBlockName(int offset, int* into);

// The controls self-test's virtual controllers: exactly this button held (-1: none), axes centred.
void padPress(SDL_Joystick* js, int button);
// Prints one check of both players' words; 1 when it failed.
int expectPlayers(const char* what, uint16_t want1, uint16_t want2);
void detachVirtual(SDL_JoystickID id);

int modeTrace(uint32_t frames);
int modeVerify(uint32_t frames);
int modeBench(uint32_t frames);
int modeSprites(uint32_t frames);
int modeWav(uint32_t frames);
int modeTestControls();
int modeNetTest(const char* role, const char* where, uint32_t frames);
int modeFindHosts(uint32_t seconds);
