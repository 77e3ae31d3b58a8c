// Pieces that carry their H.264 or HEVC parameter sets in the video stream,
// as a stream-copied join needs them.
#pragma once

#include <expected>
#include <string>

#include "probe/media_info.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

// A stream copy of an H.264 or HEVC file with its parameter sets in the video
// stream ("{name}-ib.mkv" beside it), so it joins stream-copied pieces; any
// other codec answers the path unchanged without a run.
std::expected<std::string, std::string> inband_remux(RenderContext& context, const probe::VideoStream& video,
                                                     const std::string& path);

}  // namespace velkaro::pipeline
