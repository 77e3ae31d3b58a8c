#include "main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace velkaro::host {

// Always queued, never run in place: a thread that finds the default context
// unowned (before the main loop starts, or after it has returned and the
// window is gone) must not run the task itself.
void on_main_thread(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Nothing may unwind through GLib; there is no call left to answer here.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "velkaro: a main-thread task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "velkaro: a main-thread task failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velkaro::host
