#pragma once
// The frame clock of play, and the log of the sound device's underruns it meets.

#include <cstdint>

// The frame clock of play: 60.0988 frames per second, a frame may start 2 ms early, and at
// most 0.1 s of owed time is ever caught up. Without the audio queue it paces the frames.
constexpr double kFramePeriod = 0.016639267339780495;  // 1 / 60.0988
constexpr double kClockMaxOwed = 0.1;
struct FrameClock {
  double acc = 0;                // seconds of frame time owed
  double period = kFramePeriod;  // spent by each frame
};
// With sound the audio queue paces the frames and this clock only bounds them: a device that
// takes samples faster than real time gets no more than the console's rate, with room for a
// sound card whose clock runs a little fast, so that its queue never runs dry.
constexpr double kAudioClockPeriod = kFramePeriod / 1.002;
// Adds the time that passed since the last pass.
void clock_advance(FrameClock* c, double seconds);
// True (and the period is spent) when a frame may start now.
bool clock_take(FrameClock* c);
// A frame that could not run after all is owed again.
void clock_giveBack(FrameClock* c);
// A console frame that spanned d video frames spends the extra ones.
void clock_videoFrames(FrameClock* c, uint32_t d);
// Seconds until a frame may start, when `seconds` have passed since the last advance.
double clock_wait(const FrameClock* c, double seconds);

// ---- audio underrun reports ----

// A device that runs dry every frame would fill the log with one line a frame: a line at most
// every kUnderrunLineGap seconds, counting the underruns since the last one.
constexpr double kUnderrunLineGap = 0.25;
struct UnderrunLog {
  bool any;              // a line was printed
  double lastLine;       // when (seconds on the caller's clock)
  uint32_t unreported;   // underruns since then
};
// Notes an underrun at time now; the number of underruns the line to print now stands for
// (this one and those left out since the last line), 0 when no line is due.
uint32_t underrun_note(UnderrunLog* u, double now);
