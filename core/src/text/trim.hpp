#pragma once

#include <string_view>

namespace velkaro::text {

// Without white space (ASCII and the other Unicode white space) at both ends.
std::string_view trim(std::string_view text);

}  // namespace velkaro::text
