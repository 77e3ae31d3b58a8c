// Describing a movie with one ffprobe run, and its keyframes.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_info.hpp"
#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::probe {

// A render passes its cancel (see process::run_capture).
std::expected<MediaInfo, std::string> probe_file(const tools::ResolvedTools& tools, const std::string& path,
                                                 const process::Cancel* cancel = nullptr);

// Turns ffprobe's JSON text into the description (no run).
std::expected<MediaInfo, std::string> media_info_from_output(const std::string& path, std::string_view output);

}  // namespace velkaro::probe
