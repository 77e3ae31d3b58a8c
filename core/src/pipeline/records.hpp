// The records that cross the boundary of a render: the request the page sends
// and the result it gets back, with the card style they share with settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace velkaro::pipeline {

struct CardStyle {
  std::string font_file;
  double font_size_ratio = 0.0;
  std::string text_color;
  std::string background_color;
  double fade = 0.0;
  std::string preset;

  bool operator==(const CardStyle&) const = default;
};

enum class EditKind { Remove, Replace, TextOverVideo, Mute };
enum class DurationMode { Fixed, Match };

std::string_view edit_kind_name(EditKind kind);

// The longest card a request may ask for, and the longest card text.
inline constexpr double kMaxCardSeconds = 3600;
inline constexpr std::size_t kMaxCardTextBytes = 4096;

struct Edit {
  std::string id;
  EditKind kind = EditKind::Remove;
  double start = 0.0;
  double end = 0.0;
  std::string text;
  DurationMode duration_mode = DurationMode::Fixed;
  double duration = 10.0;
  bool enabled = true;

  bool operator==(const Edit&) const = default;
};

struct RenderRequest {
  std::string path;
  std::vector<Edit> edits;
  std::string output;
  std::string container;
  CardStyle style;
  bool keep_temp = false;
};

struct AppliedEdit {
  std::string id;
  EditKind kind = EditKind::Remove;
  double requested_start = 0.0;
  double requested_end = 0.0;
  double actual_start = 0.0;
  double actual_end = 0.0;
  std::optional<double> card_seconds;
};

struct RenderResult {
  std::string output;
  double duration = 0.0;
  double original_duration = 0.0;
  std::vector<std::string> warnings;
  std::vector<AppliedEdit> applied;
  double seconds_encoded = 0.0;
};

template <class J>
json::Read<CardStyle> card_style_from_value(const J& value);
// The style as a render takes it: its size ratio, colours and preset are
// refused in the reader's words when ffmpeg could not use them.
template <class J>
json::Read<CardStyle> checked_card_style_from_value(const J& value);
template <class J>
json::Read<EditKind> edit_kind_from_value(const J& value);
template <class J>
json::Read<DurationMode> duration_mode_from_value(const J& value);
template <class J>
json::Read<std::vector<Edit>> edit_list_from_value(const J& value);
template <class J>
json::Read<RenderRequest> render_request_from_value(const J& value);

std::string render_result_to_json(const RenderResult& result);

}  // namespace velkaro::pipeline
