#include "main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace velkaro::host {

void on_main_thread(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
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
