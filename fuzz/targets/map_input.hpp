// A time map made from the front of the input, shaped like the render's:
// kept pieces in source order with gaps between them (the removed ranges),
// cards between them that play no source time.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "timeline/time_map.hpp"

inline velkaro::timeline::TimeMap map_from(FuzzedDataProvider& input) {
  std::vector<velkaro::timeline::OutputPiece> pieces;
  const int count = input.ConsumeIntegralInRange<int>(0, 6);
  double cursor = 0.0;
  for (int i = 0; i < count; ++i) {
    const double length = input.ConsumeFloatingPointInRange<double>(0.0, 120.0);
    if (input.ConsumeBool()) {
      pieces.push_back({.is_card = true, .source_start = 0.0, .source_end = 0.0, .piece_length = length});
      continue;
    }
    cursor += input.ConsumeFloatingPointInRange<double>(0.0, 120.0);
    pieces.push_back({.is_card = false, .source_start = cursor, .source_end = cursor + length, .piece_length = length});
    cursor += length;
  }
  return velkaro::timeline::build_time_map(std::move(pieces));
}
