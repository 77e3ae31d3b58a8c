#include "text/os_error.hpp"

#include <fmt/format.h>
#include <cstring>

namespace velkaro::text {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be `buffer`.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

}  // namespace velkaro::text
