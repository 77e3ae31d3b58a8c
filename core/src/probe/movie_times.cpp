/*
 * Builds refusal messages for a time or length past kLongestMovieSeconds, and nullopt for any
 * other.
 */
#include "probe/movie_times.hpp"

#include <fmt/format.h>

#include "text/numbers.hpp"

namespace velkaro::probe {

std::optional<std::string> time_refusal(std::string_view what, double seconds) {
  // Written as a negated comparison, so NaN gets nullopt while infinity is refused.
  if (!(seconds > kLongestMovieSeconds)) return std::nullopt;
  return fmt::format("The {} {} s is past the end of any movie.", what, text::seconds_text(seconds, 3));
}

std::optional<std::string> length_refusal(std::string_view what, double seconds) {
  if (!(seconds > kLongestMovieSeconds)) return std::nullopt;
  return fmt::format("The {} {} s is longer than any movie.", what, text::seconds_text(seconds, 3));
}

}  // namespace velkaro::probe
