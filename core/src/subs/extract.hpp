// The whole text of one subtitle stream, as ASS or SubRip.
#pragma once

#include <expected>
#include <string>

#include "probe/media_info.hpp"
#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::subs {

struct SubtitleText {
  std::string format;  // "ass" or "srt"
  std::string text;
};

// A render passes its cancel (see process::run_capture).
std::expected<SubtitleText, std::string> extract_subtitle_text(const tools::ResolvedTools& tools,
                                                               const std::string& path,
                                                               const probe::SubtitleStream& stream,
                                                               const process::Cancel* cancel = nullptr);

std::string subtitle_text_to_json(const SubtitleText& subtitle);

}  // namespace velkaro::subs
