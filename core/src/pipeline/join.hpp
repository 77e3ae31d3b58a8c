// The join: the pieces of the output, laid end to end.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/cards.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "probe/media_info.hpp"
#include "probe/pieces.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

// The pieces of a cut movie as the final mux appends them track by track:
// each picture right where the one before ends, each sound at its own
// distance from its picture and never over the sound before it. The pieces
// marked in `silent` (title cards) hold a silence that only fills the time
// between the sounds around it: it begins where the sound before ends, and
// `fits`, when given, tells where it must stop so that the sound after it
// keeps its own place.
// The piece's picture lasts `planned` seconds where its measured length, in
// whole milliseconds, agrees with that to within their rounding.
void keep_planned_length(PieceTracks& piece, double planned);
// Pieces cut from one movie, each lasting until the next one's first picture
// is due: `first_shown[n]` is when piece n's first picture shows in the movie
// they come from. So the pictures keep their own times across the joins,
// however many there are, and a later cut at a keyframe finds it where it was.
void last_until_next(std::vector<PieceTracks>& pieces, const std::vector<double>& first_shown);

// `opening_at`, when given, is where the first piece's picture begins in
// nanoseconds instead of at its own time: a card that opens the movie shows
// where the source's first picture did, whatever its encoder's lead-in
// moved its own picture to.
std::vector<AppendInput> append_by_picture(const std::vector<std::string>& files,
                                           const std::vector<PieceTracks>& pieces, const std::vector<bool>& silent = {},
                                           std::vector<SilenceFit>* fits = nullptr,
                                           std::optional<std::int64_t> opening_at = std::nullopt);

}  // namespace velkaro::pipeline
