// The times a movie can have at all. Matroska counts time in signed 64-bit
// nanoseconds and ffmpeg's own clock ends not far beyond: a later time, or a
// longer stretch, reaches the programs only as text they cannot read (300
// digits, or "inf").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro::probe {

inline constexpr double kLongestMovieSeconds = 9223372036.854775807;

// "The {what} {seconds} s is past the end of any movie." for a time beyond
// every movie, nullopt for one a movie can have (a negative one counts as 0).
std::optional<std::string> time_refusal(std::string_view what, double seconds);

// "The {what} {seconds} s is longer than any movie." likewise for a length.
std::optional<std::string> length_refusal(std::string_view what, double seconds);

}  // namespace velkaro::probe
