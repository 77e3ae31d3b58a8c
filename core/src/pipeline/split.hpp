// Cutting the movie into the ranges it keeps (the mkvmerge arguments live in
// mkvmerge_args.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/state.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

// The keyframe nearest to a time of the source; none means
// probe::find_nearest_keyframe.
using KeyframeSearch = std::function<std::expected<double, std::string>(double time)>;

// How far into a long kept range after a title card the split looks for a
// keyframe to cut it once more.
inline constexpr double kAfterCardCut = 4.0;

// Appends the kept range [from, to) (to the end when `to` is none) with its
// timeline entry; right after a title card, a long H.264 or HEVC range is cut
// once more at a keyframe about 4 s in (kAfterCardCut), so only that short first piece needs
// its parameter sets rewritten; the render's cancel stops that search.
std::expected<void, std::string> push_keep_segment(
    double from, std::optional<double> to, bool after_card, const tools::ResolvedTools& tools,
    const std::string& source, const probe::VideoStream& video, double duration, std::vector<SplitSegment>& segments,
    std::vector<TimelineEntry>& timeline, const process::Cancel* cancel = nullptr, const KeyframeSearch& search = {});

// Lays out the kept ranges around `edits` (in ascending order): one for every
// gap longer than half a frame and one for the tail. `on_edit(k)` adds the
// k-th edit's own entries and answers whether a card now stands right before
// the next kept range.
std::expected<void, std::string> plan_around_edits(const RenderContext& context, const std::vector<PlannedEdit>& edits,
                                                   const PipelineState& state, const std::string& keyframe_source,
                                                   std::vector<SplitSegment>& segments,
                                                   std::vector<TimelineEntry>& timeline,
                                                   const std::function<bool(std::size_t k)>& on_edit,
                                                   const KeyframeSearch& search = {});

// The files mkvmerge writes for "-o base" with a split: base-001.ext, ...
std::vector<std::string> split_part_paths(const std::string& base, std::size_t count);

// The files a split into `count` parts really leaves: mkvmerge numbers them
// only when there are two or more, a single part keeps the base name.
std::vector<std::string> split_outputs(const std::string& base, std::size_t count);

// A source cut short (a download or copy that stopped) ends before the times
// its header gives: mkvmerge then writes fewer parts than asked, without an
// error. Fails, naming the source, when a part is missing.
std::expected<void, std::string> split_parts_written(const std::vector<std::string>& parts, const std::string& source);

bool is_h264_or_hevc(std::string_view codec);
}  // namespace velkaro::pipeline
