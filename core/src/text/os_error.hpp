// The system's description of an error number, as users see it everywhere:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace velkaro::text {

std::string os_error_text(int error_number);

}  // namespace velkaro::text
