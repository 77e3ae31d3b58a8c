// The one application state every command receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "settings/settings.hpp"

namespace velkaro {

class AppState {
 public:
  AppState(std::string settings_path, Settings settings);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Where save_settings writes; fixed at start-up.
  const std::string settings_path;
  // Shared with every render, so a render's steps never need the state itself.
  const std::shared_ptr<std::atomic<bool>> cancel_requested;
  // The progress-reporting child a render is waiting for; 0 = none.
  const std::shared_ptr<std::atomic<std::uint32_t>> child_pid;
  // A render is in progress.
  std::atomic<bool> running{false};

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
};

// The settings file: the per-user configuration folder of the application
// joined with "settings.json", or "./settings.json" when there is none.
std::string settings_location();

// Reads the settings (the defaults on any problem, silently, the file left
// alone) and creates the state.
std::shared_ptr<AppState> setup_hook();

}  // namespace velkaro
