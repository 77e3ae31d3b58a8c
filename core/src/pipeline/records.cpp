#include "pipeline/records.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "json/record.hpp"
#include "json/write.hpp"

namespace velkaro::pipeline {

using json::Field;
using json::Presence;
using json::Status;

namespace {

constexpr std::array<std::string_view, 4> kEditKindNames = {"remove", "replace", "textOverVideo", "mute"};
constexpr std::array<std::string_view, 2> kDurationModeNames = {"fixed", "match"};

// The reader reserves no more than this many edits up front, whatever length
// the array claims.
constexpr std::size_t kMaxReservedEdits = 13107;

// Bounds on what no one means, refused before anything runs: the encoder
// would otherwise spend hours on the card, or minutes laying out its text.
template <class J>
json::Read<std::string> card_text(const J& value) {
  auto text = json::read_string(value);
  if (text && text->size() > kMaxCardTextBytes) {
    return std::unexpected(
        fmt::format("invalid length {}, expected a card text of at most {} bytes", text->size(), kMaxCardTextBytes));
  }
  return text;
}

template <class J>
json::Read<double> card_seconds(const J& value) {
  auto seconds = json::read_f64(value);
  if (seconds && *seconds > kMaxCardSeconds) {
    return std::unexpected(fmt::format("invalid value: {}, expected a card duration of at most {} seconds",
                                       json::describe(value), kMaxCardSeconds));
  }
  return seconds;
}

template <class J>
constexpr std::array<Field<CardStyle, J>, 6> kCardStyleFields = {{
    {"fontFile", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.font_file); }},
    {"fontSizeRatio", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_f64(v), r.font_size_ratio); }},
    {"textColor", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.text_color); }},
    {"backgroundColor", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.background_color); }},
    {"fade", Presence::Required, [](const J& v, CardStyle& r) { return json::assign(json::read_f64(v), r.fade); }},
    {"preset", Presence::Required,
     [](const J& v, CardStyle& r) { return json::assign(json::read_string(v), r.preset); }},
}};

template <class J>
constexpr std::array<Field<Edit, J>, 8> kEditFields = {{
    {"id", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_string(v), r.id); }},
    {"kind", Presence::Required, [](const J& v, Edit& r) { return json::assign(edit_kind_from_value(v), r.kind); }},
    {"start", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_f64(v), r.start); }},
    {"end", Presence::Required, [](const J& v, Edit& r) { return json::assign(json::read_f64(v), r.end); }},
    {"text", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(card_text(v), r.text); }},
    {"durationMode", Presence::Defaulted,
     [](const J& v, Edit& r) { return json::assign(duration_mode_from_value(v), r.duration_mode); }},
    {"duration", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(card_seconds(v), r.duration); }},
    {"enabled", Presence::Defaulted, [](const J& v, Edit& r) { return json::assign(json::read_bool(v), r.enabled); }},
}};

template <class J>
constexpr std::array<Field<RenderRequest, J>, 6> kRenderRequestFields = {{
    {"path", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.path); }},
    {"edits", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(edit_list_from_value(v), r.edits); }},
    {"output", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.output); }},
    {"container", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_string(v), r.container); }},
    {"style", Presence::Required,
     [](const J& v, RenderRequest& r) { return json::assign(card_style_from_value(v), r.style); }},
    {"keepTemp", Presence::Defaulted,
     [](const J& v, RenderRequest& r) { return json::assign(json::read_bool(v), r.keep_temp); }},
}};

template <class Table>
std::size_t field_number(const Table& table, std::string_view key) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const auto& f) { return f.key == key; });
  return static_cast<std::size_t>(found - table.begin());
}

template <class R, class J, std::size_t N>
json::Read<R> read_into(const J& value, std::string_view struct_name, const std::array<Field<R, J>, N>& fields) {
  R record{};
  if (auto read = json::read_record(value, struct_name, fields, record); !read) return std::unexpected(read.error());
  return record;
}

json::OrderedValue applied_to_value(const AppliedEdit& edit) {
  return {
      {"id", edit.id},
      {"kind", std::string(edit_kind_name(edit.kind))},
      {"requestedStart", json::number(edit.requested_start)},
      {"requestedEnd", json::number(edit.requested_end)},
      {"actualStart", json::number(edit.actual_start)},
      {"actualEnd", json::number(edit.actual_end)},
      {"cardSeconds", edit.card_seconds ? json::number(*edit.card_seconds) : json::OrderedValue(nullptr)},
  };
}

}  // namespace

std::string_view edit_kind_name(EditKind kind) { return kEditKindNames[static_cast<std::size_t>(kind)]; }

std::size_t card_style_field(std::string_view key) { return field_number(kCardStyleFields<json::Value>, key); }
std::size_t edit_field(std::string_view key) { return field_number(kEditFields<json::Value>, key); }
std::size_t render_request_field(std::string_view key) { return field_number(kRenderRequestFields<json::Value>, key); }

template <class J>
json::Read<CardStyle> card_style_from_value(const J& value) {
  return read_into(value, "struct CardStyle", kCardStyleFields<J>);
}

template <class J>
json::Read<EditKind> edit_kind_from_value(const J& value) {
  auto index = json::read_variant(value, kEditKindNames, "one of `remove`, `replace`, `textOverVideo`, `mute`");
  if (!index) return std::unexpected(index.error());
  return static_cast<EditKind>(*index);
}

template <class J>
json::Read<DurationMode> duration_mode_from_value(const J& value) {
  auto index = json::read_variant(value, kDurationModeNames, "`fixed` or `match`");
  if (!index) return std::unexpected(index.error());
  return static_cast<DurationMode>(*index);
}

template <class J>
json::Read<std::vector<Edit>> edit_list_from_value(const J& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<Edit> edits;
  edits.reserve(std::min(value.size(), kMaxReservedEdits));
  for (const auto& element : value) {
    auto edit = read_into(element, "struct Edit", kEditFields<J>);
    if (!edit) return std::unexpected(edit.error());
    edits.push_back(std::move(*edit));
  }
  return edits;
}

template <class J>
json::Read<RenderRequest> render_request_from_value(const J& value) {
  return read_into(value, "struct RenderRequest", kRenderRequestFields<J>);
}

std::string render_result_to_json(const RenderResult& result) {
  json::OrderedValue applied = json::OrderedValue::array();
  for (const auto& edit : result.applied) applied.push_back(applied_to_value(edit));
  const json::OrderedValue value = {
      {"output", result.output},
      {"duration", json::number(result.duration)},
      {"originalDuration", json::number(result.original_duration)},
      {"warnings", result.warnings},
      {"applied", std::move(applied)},
      {"secondsEncoded", json::number(result.seconds_encoded)},
  };
  return json::to_compact(value);
}

#define VELKARO_RECORD_READERS(J)                                           \
  template json::Read<CardStyle> card_style_from_value<J>(const J&);        \
  template json::Read<EditKind> edit_kind_from_value<J>(const J&);          \
  template json::Read<DurationMode> duration_mode_from_value<J>(const J&);  \
  template json::Read<std::vector<Edit>> edit_list_from_value<J>(const J&); \
  template json::Read<RenderRequest> render_request_from_value<J>(const J&);

VELKARO_RECORD_READERS(json::Value)
VELKARO_RECORD_READERS(json::OrderedValue)

}  // namespace velkaro::pipeline
