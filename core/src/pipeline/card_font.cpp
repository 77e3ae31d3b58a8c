#include "pipeline/card_font.hpp"

#include <sys/stat.h>

namespace velkaro::pipeline {

std::optional<std::string> first_existing_font(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    const std::string path(candidate);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return std::nullopt;
}

}  // namespace velkaro::pipeline
