// UTF-8 checks for text that comes from outside: files, program output, paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkaro::text {

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD, one replacement per maximal invalid
// prefix, the way a lossy decoder usually does it.
std::string lossy_utf8(std::string_view bytes);

// The byte length of the character whose first byte is `lead`, from the lead
// byte alone (1 for ASCII and for a byte that starts no sequence): for
// stepping through text already known to be valid.
std::size_t utf8_length(unsigned char lead);

}  // namespace velkaro::text
