#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "text/os_error.hpp"

namespace velkaro::commands {

namespace {

// "" for a bare name and for one right under the root: nothing to create.
std::string parent_folder(const std::string& path) {
  std::string_view folder = fs::split_path(path).folder;
  if (!folder.empty()) folder.remove_suffix(1);
  return std::string(folder);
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
