#include <glib.h>
#include <string>

#include "app_state.hpp"
#include "commands/bodies.hpp"

namespace velkaro::commands {

// Flag first, then the child: a run that stores a new child after this read
// finds the flag already set when it next tests it.
Answer cancel_render(AppState& state) {
  state.cancel_requested->exchange(true);
  const std::uint32_t pid = state.child_pid->load();
  if (pid != 0) {
    std::string pid_text = std::to_string(pid);
    char kill_program[] = "kill";
    char signal[] = "-9";
    char* argv[] = {kill_program, signal, pid_text.data(), nullptr};
    // Whatever kill answers, the render notices the outcome by itself.
    gchar* out = nullptr;
    gchar* err = nullptr;
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, nullptr, nullptr);
    g_free(out);
    g_free(err);
  }
  return "null";
}

}  // namespace velkaro::commands
