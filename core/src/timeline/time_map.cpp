#include "timeline/time_map.hpp"

#include <algorithm>
#include <cmath>

namespace velkaro::timeline {

TimeMap build_time_map(std::vector<OutputPiece> pieces) {
  TimeMap map;
  map.piece_offsets.reserve(pieces.size());
  double offset = 0.0;
  for (const auto& piece : pieces) {
    map.piece_offsets.push_back(offset);
    offset += piece.piece_length;
  }
  map.output_pieces = std::move(pieces);
  return map;
}

TimeMap identity_time_map(double duration) {
  return build_time_map(
      {OutputPiece{.is_card = false, .source_start = 0.0, .source_end = duration, .piece_length = duration}});
}

std::optional<std::pair<double, double>> map_interval(const TimeMap& map, double a, double b) {
  const std::size_t count = std::min(map.output_pieces.size(), map.piece_offsets.size());
  for (std::size_t i = 0; i < count; ++i) {
    const OutputPiece& piece = map.output_pieces[i];
    if (piece.is_card || !(piece.source_start <= a && a < piece.source_end)) continue;
    const double offset = map.piece_offsets[i];
    const double start = a - piece.source_start + offset;
    // fmin takes the number when the other one is NaN.
    const double end = std::fmin(b, piece.source_end) - piece.source_start + offset;
    if (start >= end) return std::nullopt;
    return std::pair{start, end};
  }
  return std::nullopt;
}

}  // namespace velkaro::timeline
