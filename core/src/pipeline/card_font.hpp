// The font of text cards when the style names none, and the check of one it
// names.
#pragma once

#include <array>
#include <expected>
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

// The font file of the cards: the style's `fontFile` trimmed, or the first
// candidate when it is blank. drawtext would quietly draw with a fontconfig
// font instead of a missing file, a folder or a file that is no font, so each
// is refused in the user's words.
std::expected<std::string, std::string> card_font(std::string_view font_file);

}  // namespace velkaro::pipeline
