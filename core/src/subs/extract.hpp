// The whole text of one subtitle stream, as ASS or SubRip.
#pragma once

#include <atomic>
#include <expected>
#include <string>

#include "probe/media_info.hpp"
#include "tools/tools.hpp"

namespace velkaro::subs {

struct SubtitleText {
  std::string format;  // "ass" or "srt"
  std::string text;
};

// A render passes its cancel flag (see process::run_capture).
std::expected<SubtitleText, std::string> extract_subtitle_text(const tools::ResolvedTools& tools,
                                                               const std::string& path,
                                                               const probe::SubtitleStream& stream,
                                                               const std::atomic<bool>* cancel = nullptr);

std::string subtitle_text_to_json(const SubtitleText& subtitle);

}  // namespace velkaro::subs
