// Where a movie can be cut without re-encoding: the keyframes of its video.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::probe {

// Ascending, no two equal; empty when the interval holds none. A render
// passes its cancel (see process::run_capture).
std::expected<std::vector<double>, std::string> keyframes_between(const tools::ResolvedTools& tools,
                                                                  const std::string& path, double from, double to,
                                                                  const process::Cancel* cancel = nullptr);

// The keyframe nearest to `time` (the earlier one on a tie), looking no
// further than `duration`.
std::expected<double, std::string> find_nearest_keyframe(const tools::ResolvedTools& tools, const std::string& path,
                                                         double time, double duration,
                                                         const process::Cancel* cancel = nullptr);

// The keyframe times of ffprobe's packet lines within [from, to] give or take
// the tolerance, sorted, duplicates removed.
std::vector<double> keyframes_from_packets(std::string_view csv, double from, double to);

}  // namespace velkaro::probe
