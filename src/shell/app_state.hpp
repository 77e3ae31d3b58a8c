// The one application state every command receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/cancel.hpp"
#include "render_run/context.hpp"
#include "settings/settings.hpp"

namespace velkaro {

class AppState {
 public:
  AppState(std::string settings_path, Settings settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Where save_settings writes; fixed at start-up.
  const std::string settings_path;
  // The cancel of the render accepted last (one never triggered before the
  // first), handed to the render itself, so its steps never need the state.
  std::atomic<process::CancelPtr> render_cancel{std::make_shared<process::Cancel>()};
  // The process id of the child a progress run of the render waits for, 0
  // when none: cancel_render kills it.
  const pipeline::ChildPid child_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
  // A render is in progress: set when one is accepted, cleared by end_render.
  std::atomic<bool> running{false};

  // Clears `running` and tells those that wait for the end.
  void end_render();
  // Calls `ended` once no render runs: at once when none does, otherwise on
  // the thread that ends the render.
  void when_no_render(std::function<void()> ended);
  // The output of the last render that succeeded, recorded before its answer
  // goes out: the only file the opener may show.
  void record_render_output(std::string path);
  std::optional<std::string> last_render_output() const;

  // A whole copy of the settings in force.
  Settings settings_snapshot() const;
  void replace_settings(Settings settings);
  // Runs `look` with the settings under the lock (a tool search, for one).
  template <class F>
  auto with_settings(F&& look) const {
    const std::lock_guard lock(settings_mutex_);
    return look(settings_);
  }

 private:
  // Held for a copy, a lookup or a replacement, never while a file is
  // written or a child runs.
  mutable std::mutex settings_mutex_;
  Settings settings_;
  // Held to clear `running` and to add or take the waiters, never while one is called.
  std::mutex render_end_mutex_;
  std::vector<std::function<void()>> render_end_waiters_;
  mutable std::mutex render_output_mutex_;
  std::optional<std::string> render_output_;
};

// The settings file: the per-user configuration folder of the application
// joined with "settings.json", or "./settings.json" when there is none.
std::string settings_location();

// Reads the settings (the defaults on any problem, silently, the file left
// alone) and creates the state.
std::shared_ptr<AppState> setup_hook();

}  // namespace velkaro
