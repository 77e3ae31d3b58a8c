/*
 * Locates and reads the per-user settings file to build the shared state, and implements that
 * state's locked accessors and the render-end handshake between end_render and when_no_render.
 */
#include "app_state.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fs/files.hpp"
#include "text/utf8.hpp"

namespace velkaro {

namespace {

constexpr const char* kApplicationIdentifier = "org.velkaro.Velkaro";
// The file the program writes is under a kilobyte; anything far larger is
// damaged and only costs the start time.
constexpr std::size_t kMaxSettingsBytes = std::size_t{1024} * 1024;

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Uses the sysconf size hint, or 16384 bytes when it gives none; a failed lookup or an empty home
// folder yields nothing.
std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  if (found->pw_dir == nullptr || *found->pw_dir == '\0') return {};
  return std::string(found->pw_dir);
}

std::optional<std::string> user_config_folder() {
  // A relative XDG_CONFIG_HOME is ignored, falling through to HOME and then the password database;
  // HOME=/home/u gives /home/u/.config.
  if (auto xdg = non_empty_env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return *xdg;
  auto home = non_empty_env("HOME");
  if (!home) home = password_database_home();
  if (!home) return std::nullopt;
  return *home + "/.config";
}

Settings read_settings_file(const std::string& path) {
  const auto bytes = fs::read_file(path, kMaxSettingsBytes);
  // A missing, oversized, non-UTF-8 or unparsable file gives the defaults.
  if (!bytes || !text::is_valid_utf8(*bytes)) return default_settings();
  auto settings = settings_from_text(*bytes);
  return settings ? std::move(*settings) : default_settings();
}

}  // namespace

AppState::AppState(std::string path, Settings settings)
    : settings_path(std::move(path)), settings_(std::move(settings)) {}

void AppState::end_render() {
  std::vector<std::function<void()>> waiters;
  {
    const std::lock_guard lock(render_end_mutex_);
    // Clearing the flag and taking the waiters under one lock means a concurrent when_no_render is
    // either queued before the swap or sees no render and runs at once, so no waiter is lost.
    running.store(false);
    waiters.swap(render_end_waiters_);
  }
  // Waiters run outside the lock, so one may call when_no_render again without deadlock.
  for (auto& ended : waiters) ended();
}

void AppState::when_no_render(std::function<void()> ended) {
  {
    const std::lock_guard lock(render_end_mutex_);
    if (running.load()) {
      render_end_waiters_.push_back(std::move(ended));
      return;
    }
  }
  // Runs on the caller's thread, after the lock is released.
  ended();
}

void AppState::record_render_output(std::string path) {
  const std::lock_guard lock(render_output_mutex_);
  render_output_ = std::move(path);
}

std::optional<std::string> AppState::last_render_output() const {
  const std::lock_guard lock(render_output_mutex_);
  return render_output_;
}

Settings AppState::settings_snapshot() const {
  const std::lock_guard lock(settings_mutex_);
  return settings_;
}

void AppState::replace_settings(Settings settings) {
  const std::lock_guard lock(settings_mutex_);
  settings_ = std::move(settings);
}

std::string settings_location() {
  const auto folder = user_config_folder();
  // With no configuration or home folder found, the path is relative to the working directory.
  if (!folder) return "./settings.json";
  return *folder + "/" + kApplicationIdentifier + "/settings.json";
}

std::shared_ptr<AppState> setup_hook() {
  std::string path = settings_location();
  Settings settings = read_settings_file(path);
  return std::make_shared<AppState>(std::move(path), std::move(settings));
}

}  // namespace velkaro
