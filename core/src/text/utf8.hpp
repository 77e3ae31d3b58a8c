// UTF-8 checks for text that comes from outside: files, program output, paths.
#pragma once

#include <string>
#include <string_view>

namespace velkaro::text {

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD, one replacement per maximal invalid
// prefix, the way a lossy decoder usually does it.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velkaro::text
