// The font of text cards when the style names none.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkaro::pipeline {

inline constexpr std::array<std::string_view, 3> CARD_FONT_CANDIDATES = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
};

// The first candidate that is a regular file, links followed.
std::optional<std::string> first_existing_font(std::span<const std::string_view> candidates);

}  // namespace velkaro::pipeline
