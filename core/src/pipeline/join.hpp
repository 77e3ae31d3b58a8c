// Title cards and the pieces of the output.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pipeline/context.hpp"
#include "pipeline/mute.hpp"
#include "pipeline/pieces.hpp"
#include "probe/media_info.hpp"

namespace velkaro::pipeline {

// A stream copy of an H.264 or HEVC file with its parameter sets in the video
// stream ("{name}-ib.mkv" beside it), so it joins stream-copied pieces; any
// other codec answers the path unchanged without a run.
std::expected<std::string, std::string> inband_remux(RenderContext& context, const probe::VideoStream& video,
                                                     const std::string& path);

// The pieces of a cut movie as the final mux appends them track by track:
// each picture right where the one before ends, each sound at its own
// distance from its picture and never over the sound before it.
std::vector<AppendInput> append_by_picture(const std::vector<std::string>& files,
                                           const std::vector<PieceTracks>& pieces);

// The frame count of a card of `seconds`: rounded, at least 1.
std::int64_t card_frames(double seconds, double fps);

}  // namespace velkaro::pipeline
