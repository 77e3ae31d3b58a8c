#include <fmt/format.h>

#include <memory>

#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/keyframe_index.hpp"
#include "probe/pieces.hpp"

namespace velkaro::pipeline {

Status snap_edits(RenderContext& context, PipelineState& state, const std::vector<Edit>& sorted) {
  set_stage(context, stage_span("snap"));
  const double duration = state.media.duration;
  state.keyframes =
      std::make_shared<probe::KeyframeIndex>(state.tools, state.source_path, duration, context.cancel.get());
  // The windows every search of the render needs, read by the first search
  // that reads: each cut's two ends and, after a card, the keyframe a few
  // seconds into the kept range the split looks for (the card's end may snap
  // a window away).
  std::vector<probe::KeyframeIndex::Around> points;
  for (const Edit& e : sorted) {
    if (e.kind == EditKind::Mute) continue;
    points.push_back({e.start, 0.0});
    if (e.end < duration - 0.05) points.push_back({e.end, 0.0});
    if (e.kind == EditKind::Replace) points.push_back({e.end + kAfterCardCut, probe::KeyframeIndex::kNarrowestWindow});
  }
  state.keyframes->expect(points);
  // One edit after the other, each checked right after its own searches: an
  // edit that snaps to nothing is refused before the later ones are searched.
  for (const Edit& e : sorted) {
    PlannedEdit planned{e, e.start, e.end};
    if (e.kind != EditKind::Mute) {
      if (auto cancelled = process::check_cancel(*context.cancel); !cancelled) return cancelled;
      const auto start = state.keyframes->nearest(e.start);
      if (!start) return std::unexpected(start.error());
      planned.actual_start = *start;
      if (e.end >= duration - 0.05) {
        planned.actual_end = duration;
      } else {
        const auto end = state.keyframes->nearest(e.end);
        if (!end) return std::unexpected(end.error());
        planned.actual_end = *end;
      }
      if (1.0 / state.fps > planned.actual_end - planned.actual_start) {
        return std::unexpected(fmt::format(
            "Edit at {:.2f}s is shorter than the distance between keyframes there; nothing can be cut without "
            "re-encoding. Widen it a little.",
            e.start));
      }
    }
    state.planned.push_back(std::move(planned));
  }
  for (std::size_t i = 0; i + 1 < state.planned.size(); ++i) {
    const PlannedEdit& a = state.planned[i];
    const PlannedEdit& b = state.planned[i + 1];
    if (a.actual_end - 0.0005 > b.actual_start) {
      return std::unexpected(fmt::format(
          "After snapping to keyframes, the edits at {:.2f}s and {:.2f}s overlap. Move them a little further apart.",
          a.edit.start, b.edit.start));
    }
  }
  for (const PlannedEdit& p : state.planned) {
    switch (p.edit.kind) {
      case EditKind::Mute:
        state.mutes.push_back(p);
        break;
      case EditKind::TextOverVideo:
        state.overlays.push_back(p);
        break;
      case EditKind::Remove:
      case EditKind::Replace:
        state.cuts.push_back(p);
        break;
    }
  }
  return {};
}

Status start_with_first_picture(RenderContext& context, PipelineState& state, FirstPicture asked) {
  // Edits do not overlap, so of those that cut the picture (a mute leaves it
  // whole) only the first one can start before a picture.
  if (!state.media.video) return {};
  const auto cutting = std::find_if(state.planned.begin(), state.planned.end(),
                                    [](const PlannedEdit& e) { return e.edit.kind != EditKind::Mute; });
  if (cutting == state.planned.end()) return {};
  PlannedEdit& first = *cutting;
  if (first.actual_start <= 0.0) return {};
  const auto picture = asked.valid() ? asked.get()
                                     : first_picture_time(state.tools, state.source_path, state.media.video->index,
                                                          context.cancel.get());
  if (!picture) return std::unexpected(picture.error());
  // A range before it would hold no picture: its piece could be neither made
  // nor measured.
  if (!*picture || **picture <= first.actual_start - 0.5 / state.fps) return {};
  const auto moved = [&](std::vector<PlannedEdit>& edits) {
    for (PlannedEdit& e : edits) {
      if (e.edit.id == first.edit.id && e.actual_start == first.actual_start) e.actual_start = 0.0;
    }
  };
  moved(state.cuts);
  moved(state.overlays);
  first.actual_start = 0.0;
  return {};
}

}  // namespace velkaro::pipeline
