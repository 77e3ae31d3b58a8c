// Title cards and the pieces of the output.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/mute.hpp"
#include "probe/media_info.hpp"
#include "probe/pieces.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

// A stream copy of an H.264 or HEVC file with its parameter sets in the video
// stream ("{name}-ib.mkv" beside it), so it joins stream-copied pieces; any
// other codec answers the path unchanged without a run.
std::expected<std::string, std::string> inband_remux(RenderContext& context, const probe::VideoStream& video,
                                                     const std::string& path);

// Where the silence of a piece must stop: each of its sound tracks keeps
// only its packets that begin before `before[k]` seconds of its own file;
// none (or a shorter list) where the track keeps every packet.
struct SilenceFit {
  std::vector<std::optional<double>> before;
};

// The pieces of a cut movie as the final mux appends them track by track:
// each picture right where the one before ends, each sound at its own
// distance from its picture and never over the sound before it. The pieces
// marked in `silent` (title cards) hold a silence that only fills the time
// between the sounds around it: it begins where the sound before ends, and
// `fits`, when given, tells where it must stop so that the sound after it
// keeps its own place.
std::vector<AppendInput> append_by_picture(const std::vector<std::string>& files,
                                           const std::vector<PieceTracks>& pieces, const std::vector<bool>& silent = {},
                                           std::vector<SilenceFit>* fits = nullptr);

// A copy of a card's file ("{name}-fit.mkv" beside it) whose sound tracks
// stop where `fit` tells; its picture unchanged.
std::expected<std::string, std::string> fitted_card(RenderContext& context, const std::string& path,
                                                    const SilenceFit& fit);

// The frame count of a card of `seconds`: rounded, at least 1.
std::int64_t card_frames(double seconds, double fps);

}  // namespace velkaro::pipeline
