// Reading single fields of ffprobe's JSON: a value ffprobe gives as "unknown"
// or as the empty text counts as absent, numbers may come as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/read.hpp"

namespace velkaro::probe {

using json::Value;

std::optional<double> json_f64(const Value& object, std::string_view key);
std::optional<std::int64_t> json_i64(const Value& object, std::string_view key);
std::optional<std::string> json_string(const Value& object, std::string_view key);
std::optional<std::string> json_tag(const Value& object, std::string_view key);
bool json_disposition(const Value& object, std::string_view key);

// A stream's title: its "title" tag, else the name of its handler
// ("handler_name", as ffprobe reads an MP4 or QuickTime track's name) unless
// that is a name its muxer or device gives every track of a kind.
std::optional<std::string> json_track_title(const Value& stream);
// Whether a handler name is such a name ("SoundHandler", "Core Media Audio",
// "ISO Media file produced by Google Inc.", ...) rather than the track's own.
bool generic_handler_name(std::string_view name);

std::optional<std::pair<std::int64_t, std::int64_t>> json_fraction(std::string_view text);

// The text forms on their own: a plain decimal integer, a decimal number, a
// time of the clock as Matroska's DURATION tags give it (hours, then two-digit
// minutes and seconds below 60, the seconds with an optional fraction:
// "01:02:03.500000000"), in seconds.
std::optional<std::int64_t> integer_text(std::string_view text);
std::optional<double> number_text(std::string_view text);
std::optional<double> clock_text(std::string_view text);

}  // namespace velkaro::probe
