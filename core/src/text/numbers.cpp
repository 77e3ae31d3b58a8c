/*
 * Writes seconds in fixed point when finite and below 1e9 in size, else in exponent form.
 */
#include "text/numbers.hpp"

#include <fmt/format.h>
#include <cmath>

namespace velkaro::text {

std::string seconds_text(double seconds, int decimals) {
  if (std::isfinite(seconds) && std::abs(seconds) < 1e9) return fmt::format("{:.{}f}", seconds, decimals);
  return fmt::format("{:.4g}", seconds);
}

}  // namespace velkaro::text
