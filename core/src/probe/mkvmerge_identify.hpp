// mkvmerge's own description of a file ("-J"), which tells the tracks and
// times as mkvmerge will read them when it cuts or appends the file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::probe {

// mkvmerge's description of a file ("-J"), as JSON text; a short run that
// the render's cancel stops (see process::run_capture). Fails with
// "mkvmerge exited with {}:\n{}" and mkvmerge's own reasons.
std::expected<std::string, std::string> mkvmerge_identify(const tools::ResolvedTools& tools, const std::string& file,
                                                          const process::Cancel* cancel);
// The "errors" of a "-J" answer, one a line.
std::string mkvmerge_identify_errors(std::string_view output);
// The length of a file in a "-J" answer, in seconds.
std::expected<double, std::string> mkvmerge_duration_from_output(std::string_view output);

}  // namespace velkaro::probe
