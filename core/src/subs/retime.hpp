// Subtitle and chapter times, and moving them onto the edited timeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_info.hpp"
#include "timeline/time_map.hpp"

namespace velkaro::subs {

std::string ass_timestamp(double seconds);  // 1:02:03.46
std::string srt_timestamp(double seconds);  // 01:02:03,456
std::optional<double> parse_timestamp(std::string_view text);

// The file's text with every cue moved by the map; cues that start in a
// removed range are dropped.
std::string retime_ass(std::string_view text, const timeline::TimeMap& map);
std::string retime_srt(std::string_view text, const timeline::TimeMap& map);

// Matroska chapters XML of the chapters that survive, or none when none does.
std::optional<std::string> chapters_xml(const std::vector<probe::Chapter>& chapters, const timeline::TimeMap& map);

}  // namespace velkaro::subs
