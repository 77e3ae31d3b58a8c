// What the answers should be, worked out from the real programs' own output.
#pragma once

#include <string>
#include <vector>

#include "velkaro.hpp"

namespace media_test {

// The MediaInfo that `probe_media` of `path` should answer, from ffprobe's
// JSON for that file.
Json expected_media_info(const std::string& path, const std::string& ffprobe_json);

// ffprobe -show_format -show_streams -show_chapters of `file` as JSON text.
std::string ffprobe_json(const std::string& file, const std::string& cwd = "");

// The interval text "{:.3}%{:.3}" of a keyframe query.
std::string interval_text(double from, double to);

// Keyframe times that ffprobe itself lists for a read interval from..to
// (from already clipped at 0), accepted within half a millisecond of it, sorted, unique.
std::vector<double> ffprobe_keyframes(const std::string& file, double from, double to);

}  // namespace media_test
