#pragma once

// The one switch of every fast path. A plain build (VLT_PLAIN) turns them all off at compile
// time, so that each bus cycle, line and sample goes the general way: the fast paths are then
// checked against it, frame for frame, on programs nobody tuned them to. The default build
// pays nothing for the switch, since each test of it folds away.
#ifdef VLT_PLAIN
inline constexpr bool kFastPaths = false;
#else
inline constexpr bool kFastPaths = true;
#endif
