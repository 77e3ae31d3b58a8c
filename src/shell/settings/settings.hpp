// The user's settings: the record, its defaults, its JSON readers and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/read.hpp"
#include "pipeline/records.hpp"
#include "tools/tools.hpp"

namespace velkaro {

using tools::ToolPaths;

struct Settings {
  ToolPaths tools;
  pipeline::CardStyle card;
  std::int64_t preview_width = 0;
  std::string csv_extension;
  std::string output_suffix;
  double default_card_seconds = 0.0;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// settings.json: exactly one JSON value; a key repeated is an error.
json::Read<Settings> settings_from_text(std::string_view text);

// The `settings` argument of save_settings, its card style checked as a
// render reads it.
json::Read<Settings> settings_from_value(const json::Value& value);

std::string settings_to_json(const Settings& settings);
std::string settings_to_pretty_json(const Settings& settings);

}  // namespace velkaro
