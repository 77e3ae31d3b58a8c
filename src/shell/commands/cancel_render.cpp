#include <glib.h>
#include <string>

#include "app_state.hpp"
#include "commands/bodies.hpp"

namespace velkaro::commands {

// The cancel first: every run of the render, its job groups' included, ends
// on it, and a run that starts a child after the id is read below never
// starts. Then the running child the render published is killed; its run,
// woken by the cancel, kills the child's process group as well and answers
// "Cancelled" either way.
Answer cancel_render(AppState& state) {
  state.render_cancel.load()->trigger();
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

bool stop_render_for_exit(AppState& state, std::function<void()> ended) {
  if (!state.running.load()) return false;
  cancel_render(state);
  state.when_no_render(std::move(ended));
  return true;
}

}  // namespace velkaro::commands
