// Time limits of the tests guard against a hang only: a test waits for the
// event it needs, and a machine whose cores are all busy takes many times as
// long as an idle one. Every such limit is scaled by this factor, which
// VELKARO_TEST_GUARD_SCALE may set (a number above 0).
#pragma once

#include <cstdlib>

namespace media_test {

inline double guard_scale() {
  static const double scale = [] {
    const char* text = std::getenv("VELKARO_TEST_GUARD_SCALE");
    const double value = text != nullptr ? std::atof(text) : 0.0;
    return value > 0 ? value : 10.0;
  }();
  return scale;
}

// `seconds` of a guard, scaled.
inline double guard_seconds(double seconds) { return seconds * guard_scale(); }

}  // namespace media_test
