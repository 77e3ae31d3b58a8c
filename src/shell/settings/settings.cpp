/*
 * Reads and writes the Settings record as JSON. Reading starts from default_settings and passes
 * the value to json::read_record with a table of per-key readers, each assigning its field into
 * the record. Two entry points share that table: text from the settings file, whose card style is
 * read unchecked, and the save_settings argument, whose card style is checked. Writing builds an
 * ordered JSON value under the same keys and prints it compact or pretty.
 */
#include "settings/settings.hpp"

#include <array>

#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace velkaro {

using json::Field;
using json::Presence;

namespace {

// to_value writes these same three keys, giving null for a path that is unset.
template <class J>
constexpr std::array<Field<ToolPaths, J>, 3> kToolPathFields = {{
    {"ffmpeg", Presence::NullInObject,
     [](const J& v, ToolPaths& r) { return json::assign(json::read_optional_string(v), r.ffmpeg); }},
    {"ffprobe", Presence::NullInObject,
     [](const J& v, ToolPaths& r) { return json::assign(json::read_optional_string(v), r.ffprobe); }},
    {"mkvmerge", Presence::NullInObject,
     [](const J& v, ToolPaths& r) { return json::assign(json::read_optional_string(v), r.mkvmerge); }},
}};

// The paths start default-constructed, and an error from read_record is passed up unchanged.
template <class J>
json::Read<ToolPaths> tool_paths_from_value(const J& value) {
  ToolPaths paths;
  if (auto read = json::read_record(value, "struct ToolPaths", kToolPathFields<J>, paths); !read)
    return std::unexpected(read.error());
  return paths;
}

// A style is checked as a render reads it when it is saved, so that a saved
// style never fails every render; the file read at start keeps what it holds.
template <class J, bool CheckedStyle>
constexpr std::array<Field<Settings, J>, 6> kSettingsFields = {{
    {"tools", Presence::Defaulted,
     [](const J& v, Settings& r) { return json::assign(tool_paths_from_value(v), r.tools); }},
    {"card", Presence::Defaulted,
     [](const J& v, Settings& r) {
       // In the instantiation where CheckedStyle is true, this return ends the lambda, so the
       // unchecked reader below runs only when CheckedStyle is false.
       if constexpr (CheckedStyle) return json::assign(pipeline::checked_card_style_from_value(v), r.card);
       return json::assign(pipeline::card_style_from_value(v), r.card);
     }},
    {"previewWidth", Presence::Defaulted,
     [](const J& v, Settings& r) { return json::assign(json::read_i64(v), r.preview_width); }},
    {"csvExtension", Presence::Defaulted,
     [](const J& v, Settings& r) { return json::assign(json::read_string(v), r.csv_extension); }},
    {"outputSuffix", Presence::Defaulted,
     [](const J& v, Settings& r) { return json::assign(json::read_string(v), r.output_suffix); }},
    {"defaultCardSeconds", Presence::Defaulted,
     [](const J& v, Settings& r) { return json::assign(json::read_f64(v), r.default_card_seconds); }},
}};

// CheckedStyle comes first so that callers write read_settings<true>(value) while J is still
// deduced from the argument.
template <bool CheckedStyle, class J>
json::Read<Settings> read_settings(const J& value) {
  // Both forms are records; anything else names the struct in the error.
  if (!value.is_object() && !value.is_array())
    return std::unexpected(json::invalid_type(json::describe(value), "struct Settings"));
  // Fields that read_record leaves untouched keep the values from default_settings.
  Settings settings = default_settings();
  if (auto read = json::read_record(value, "struct Settings", kSettingsFields<J, CheckedStyle>, settings); !read)
    return std::unexpected(read.error());
  return settings;
}

// An unset path is written as JSON null.
json::OrderedValue optional_text(const std::optional<std::string>& text) {
  return text ? json::OrderedValue(*text) : json::OrderedValue(nullptr);
}

// The keys mirror the reader tables, while the card's keys are written out here by hand. With the
// defaults, for example, this gives previewWidth 1280, csvExtension "csv" and defaultCardSeconds
// 10.
json::OrderedValue to_value(const Settings& s) {
  return {
      {"tools",
       {{"ffmpeg", optional_text(s.tools.ffmpeg)},
        {"ffprobe", optional_text(s.tools.ffprobe)},
        {"mkvmerge", optional_text(s.tools.mkvmerge)}}},
      {"card",
       {{"fontFile", s.card.font_file},
        {"fontSizeRatio", json::number(s.card.font_size_ratio)},
        {"textColor", s.card.text_color},
        {"backgroundColor", s.card.background_color},
        {"fade", json::number(s.card.fade)},
        {"preset", s.card.preset}}},
      {"previewWidth", s.preview_width},
      {"csvExtension", s.csv_extension},
      {"outputSuffix", s.output_suffix},
      {"defaultCardSeconds", json::number(s.default_card_seconds)},
  };
}

}  // namespace

// The tool paths default to empty, and the card font file to an empty string.
Settings default_settings() {
  return Settings{
      .tools = {},
      .card = {.font_file = "",
               .font_size_ratio = 0.055,
               .text_color = "white",
               .background_color = "black",
               .fade = 0.75,
               .preset = "fast"},
      .preview_width = 1280,
      .csv_extension = "csv",
      .output_suffix = " (edited)",
      .default_card_seconds = 10.0,
  };
}

// A parse failure and a record failure both come back as the error of the same Read.
json::Read<Settings> settings_from_text(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::unexpected(document.error());
  return read_settings<false>(*document);
}

// The checked card style reader is used, so a saved style is one a render can read.
json::Read<Settings> settings_from_value(const json::Value& value) { return read_settings<true>(value); }

// Both writers share to_value, so the compact and pretty forms hold the same keys in the same
// order.
std::string settings_to_json(const Settings& settings) { return json::to_compact(to_value(settings)); }

std::string settings_to_pretty_json(const Settings& settings) { return json::to_pretty(to_value(settings)); }

}  // namespace velkaro
