// The overlay stage: the source's video is cut at the snapped edit
// boundaries, every piece under a textOverVideo edit is replaced by a card
// with exactly its frame count, and everything is appended into "video.mkv".
// The sound is never touched here.
#include <fmt/format.h>

#include "pipeline/card_clip.hpp"
#include "pipeline/join.hpp"
#include "pipeline/pieces.hpp"
#include "pipeline/progress_runs.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

Status run_overlay_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                         PipelineState& state) {
  if (state.overlays.empty()) return {};
  set_stage(context, stage_span("overlay"));

  // The video may have been rewritten already so that it can be cut cleanly.
  const std::string& video_input = state.video_override ? *state.video_override : state.source_path;
  std::vector<SplitSegment> segments;
  std::vector<TimelineEntry> timeline;
  const auto planned =
      plan_around_edits(context, state.overlays, state, video_input, segments, timeline, [&](std::size_t k) {
        const PlannedEdit& overlay = state.overlays[k];
        timeline.push_back({true, false, k});
        segments.push_back({overlay.actual_start, overlay.actual_end});
        state.applied.push_back(AppliedEdit{overlay.edit.id, EditKind::TextOverVideo, overlay.edit.start,
                                            overlay.edit.end, overlay.actual_start, overlay.actual_end,
                                            overlay.actual_end - overlay.actual_start});
        return true;
      });
  if (!planned) return planned;

  const std::string base = work_file(work_folder, "vid.mkv");
  const process::Args split = {"-o",
                               split_output_argument(base),
                               "--no-audio",
                               "--no-subtitles",
                               "--no-chapters",
                               "--no-global-tags",
                               "--split",
                               mkvmerge_split_parts(segments),
                               split_input_argument(video_input)};
  if (auto run = run_mkvmerge_progress(context, split, 0.4, work_folder); !run) return run;

  const auto pieces = split_outputs(base, segments.size());
  std::vector<std::string> join;
  for (std::size_t n = 0; n < timeline.size(); ++n) {
    const TimelineEntry& entry = timeline[n];
    std::string file = pieces[n];
    if (entry.is_card) {
      const auto counted = count_packets(state.tools, pieces[n], "v:0", context.cancel_requested.get());
      if (!counted) return std::unexpected(counted.error());
      const std::int64_t frames = counted->front();
      const std::string clip = work_file(work_folder, fmt::format("overlay-{}.mkv", entry.index));
      auto args = card_clip_args(state.video, {}, state.overlays[entry.index].edit.text, request.style, clip,
                                 work_folder, frames, context.drawtext_text_align);
      if (!args) return std::unexpected(args.error());
      if (auto run = run_ffmpeg_progress(context, *args, frames); !run) return run;
      state.seconds_encoded += static_cast<double>(frames) / state.fps;
      file = clip;
    }
    if (entry.is_card || (entry.needs_inband_fix && !state.sets_in_band)) {
      auto fixed = inband_remux(context, state.video, file);
      if (!fixed) return std::unexpected(fixed.error());
      file = *fixed;
    }
    join.push_back(text::lossy_utf8(file));
  }

  const std::string output = work_file(work_folder, "video.mkv");
  if (auto run = run_mkvmerge_progress(context, mkvmerge_append_args(output, join), 0.3); !run) return run;
  state.video_override = output;
  return {};
}

}  // namespace velkaro::pipeline
