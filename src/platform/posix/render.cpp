// The renderer's threads on Linux: nothing outlives the renderer that the process must wait for.

#include "platform/platform.h"

void platform_render_threads_before() {}
void platform_render_threads_after() {}
int platform_render_threads_wait(unsigned) { return 0; }
