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

namespace {

// The pieces of one kept range share their cut point exactly; a removed
// range or a card between two pieces leaves a gap of a frame at least.
bool goes_on(const OutputPiece& piece, const OutputPiece& next) {
  return !next.is_card && std::abs(next.source_start - piece.source_end) < 1e-6;
}

}  // namespace

std::optional<std::pair<double, double>> map_interval(const TimeMap& map, double a, double b) {
  const std::size_t count = std::min(map.output_pieces.size(), map.piece_offsets.size());
  for (std::size_t i = 0; i < count; ++i) {
    const OutputPiece& piece = map.output_pieces[i];
    if (piece.is_card || !(piece.source_start <= a && a < piece.source_end)) continue;
    const double start = a - piece.source_start + map.piece_offsets[i];
    // A kept range may be written in several pieces (the cut a little after a
    // card): the interval runs on through each next piece that goes on with
    // the same source time, and is cut only where the source time stops.
    std::size_t last = i;
    while (last + 1 < count && !(b <= map.output_pieces[last].source_end) &&
           goes_on(map.output_pieces[last], map.output_pieces[last + 1]))
      ++last;
    const OutputPiece& end_piece = map.output_pieces[last];
    // fmin takes the number when the other one is NaN.
    const double end = std::fmin(b, end_piece.source_end) - end_piece.source_start + map.piece_offsets[last];
    if (start >= end) return std::nullopt;
    return std::pair{start, end};
  }
  return std::nullopt;
}

}  // namespace velkaro::timeline
