// Hands work to the GTK main thread: anything that touches GTK or the web
// view runs there, whichever thread produced it.
#pragma once

#include <functional>

namespace velkaro::host {

// Runs `task` on the main thread, from the main loop, after what was queued
// before it; never within the call, not even on the main thread. Callable
// from any thread.
void on_main_thread(std::function<void()> task);

}  // namespace velkaro::host
