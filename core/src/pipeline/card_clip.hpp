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

// The ffmpeg arguments (without the program); writes the wrapped text to
// "card-{frames}.txt" in the work folder. `text_align` says whether this
// ffmpeg's drawtext has the text_align option.
std::expected<process::Args, std::string> card_clip_args(const probe::VideoStream& video,
                                                         const std::vector<probe::AudioStream>& audio,
                                                         const std::string& text, const CardStyle& style,
                                                         const std::string& output, const std::string& work_folder,
                                                         std::int64_t frames, bool text_align);

// A path made safe for a file-name option inside a filter description.
std::string filter_escape(std::string_view path);

// The card's lines: paragraphs kept, words laid out greedily up to the limit.
std::vector<std::string> wrap_card_text(std::string_view text, std::int64_t chars_per_line);

// Asks the ffmpeg once whether its drawtext filter knows text_align.
bool drawtext_has_text_align(const std::string& ffmpeg);

}  // namespace velkaro::pipeline
