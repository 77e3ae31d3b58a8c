// Numbers as the user reads them in a sentence.
#pragma once

#include <string>

namespace velkaro::text {

// Seconds with `decimals` digits after the point; a value too large for that
// to be read (1e300 has 300 digits), or one that is not finite, in the short
// form with an exponent ("1e+300").
std::string seconds_text(double seconds, int decimals);

}  // namespace velkaro::text
