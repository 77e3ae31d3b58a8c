#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "fs/files.hpp"
#include "text/os_error.hpp"

namespace velkaro::commands {

namespace {

std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

Answer get_settings(AppState& state) { return settings_to_json(state.settings_snapshot()); }

// The settings in memory change only once the file holds them, so a failed
// save leaves the old ones in force.
Answer save_settings(AppState& state, Settings settings) {
  if (auto made = fs::create_folders(parent_folder(state.settings_path)); !made)
    return std::unexpected(text::os_error_text(made.error()));
  if (auto written = fs::replace_file(state.settings_path, settings_to_pretty_json(settings)); !written)
    return std::unexpected(fs::failure_text(written.error()));
  state.replace_settings(std::move(settings));
  return "null";
}

}  // namespace velkaro::commands
