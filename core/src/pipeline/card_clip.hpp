// One card clip: text centred on a plain background, fading in and out, in
// the source's video format, with a silent track per source audio track.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/card_font.hpp"
#include "pipeline/records.hpp"
#include "probe/media_info.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {

// A card's text as it is drawn: its wrapped lines, and the stem of the files
// drawtext reads them from. "{stem}.txt" holds every line; where drawtext has
// no text_align, "{stem}-{k}.txt" holds line k (from 1) when it is not blank.
// Every card takes a stem of its own, so cards are made side by side.
struct CardText {
  std::vector<std::string> lines;
  std::string stem;
};

// `text` wrapped for a card of `style` on `video`.
CardText card_text(const probe::VideoStream& video, const CardStyle& style, std::string_view text, std::string stem);

// Writes the files card_clip_args names for `text`.
std::expected<void, std::string> write_card_text(const CardText& text, bool text_align);

// The ffmpeg arguments (without the program); they read the text from the
// files write_card_text writes. `text_align` says whether this ffmpeg's
// drawtext has the text_align option.
std::expected<process::Args, std::string> card_clip_args(const probe::VideoStream& video,
                                                         const std::vector<probe::AudioStream>& audio,
                                                         const CardText& text, const CardStyle& style,
                                                         const std::string& output, std::int64_t frames,
                                                         bool text_align);

// A path made safe for a file-name option inside a filter description.
std::string filter_escape(std::string_view path);

// The card's lines: paragraphs kept, words laid out greedily up to the limit,
// without the characters drawtext cannot draw (see drawn_card_text).
std::vector<std::string> wrap_card_text(std::string_view text, std::int64_t chars_per_line);

// `text` (valid UTF-8) as a card draws it: without control characters (white
// space aside), at which drawtext stops (NUL) or which it draws as boxes, and
// without the characters that are never seen (zero-width spaces, the word
// joiner, byte order marks, soft hyphens, tags, variation selectors), which
// it may draw as boxes too. The joiners and direction marks stay: they steer
// how the letters around them are joined and ordered, and are drawn as
// nothing.
std::string drawn_card_text(std::string_view text);

// Whether a card of `text` shows anything: a character that is no white
// space and none of those above.
bool card_shows_text(std::string_view text);

// Asks the ffmpeg once whether its drawtext filter knows text_align.
bool drawtext_has_text_align(const std::string& ffmpeg, const process::Cancel* cancel = nullptr);

}  // namespace velkaro::pipeline
