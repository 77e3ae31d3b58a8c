// The cards stage: the cuts' title cards, encoded by jobs that start before
// the split and taken in order as the join lays out the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/stages.hpp"
#include "probe/pieces.hpp"

namespace velkaro::pipeline {

using Length = std::expected<PieceTracks, std::string>;
using PieceFile = std::expected<std::string, std::string>;

// Where the silence of a piece must stop: each of its sound tracks keeps
// only its packets that begin before `before[k]` seconds of its own file;
// none (or a shorter list) where the track keeps every packet.
struct SilenceFit {
  std::vector<std::optional<double>> before;
};

// The file and length of a piece whose run never came.
inline const std::string kNotRun = "not run";

AppliedEdit applied_entry(const PlannedEdit& e, std::optional<double> card);

// The card of cut `cut` in its turn: its encode's bar and log are told, then
// its copy's; `seconds` is what its frames last.
struct TakenCard {
  PieceFile file;
  Length length;
  double seconds = 0.0;
};
TakenCard take_card(RenderContext& context, PipelineState& state, CardJobs& cards, std::size_t cut,
                    double fraction_done);

// A copy of a card's file ("{name}-fit.mkv" beside it) whose sound tracks
// stop where `fit` tells; its picture unchanged.
std::expected<std::string, std::string> fitted_card(RenderContext& context, const std::string& path,
                                                    const SilenceFit& fit);

// The frame count of a card of `seconds`: rounded, at least 1.
std::int64_t card_frames(double seconds, double fps);

}  // namespace velkaro::pipeline
