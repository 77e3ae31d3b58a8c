#include "pipeline/card_font.hpp"

#include "fs/files.hpp"

namespace velkaro::pipeline {

std::optional<std::string> first_existing_font(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    if (std::string path(candidate); fs::is_regular_file(path)) return path;
  }
  return std::nullopt;
}

}  // namespace velkaro::pipeline
