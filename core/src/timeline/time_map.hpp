// Where each kept range of the source lands in the edited movie.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace velkaro::timeline {

// A kept piece plays [source_start, source_end) of the source; a card piece
// plays no source time.
struct OutputPiece {
  bool is_card = false;
  double source_start = 0.0;
  double source_end = 0.0;
  double piece_length = 0.0;
};

struct TimeMap {
  std::vector<OutputPiece> output_pieces;
  std::vector<double> piece_offsets;  // output time at which each piece starts
};

TimeMap build_time_map(std::vector<OutputPiece> pieces);
TimeMap identity_time_map(double duration);

// The output interval of the source interval [a, b), cut at the end of the kept
// range it starts in (over as many pieces as that range was written in); none
// when it starts outside every kept piece.
std::optional<std::pair<double, double>> map_interval(const TimeMap& map, double a, double b);

}  // namespace velkaro::timeline
