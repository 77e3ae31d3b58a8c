#include "pipeline/join.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "fs/paths.hpp"
#include "pipeline/card_clip.hpp"
#include "pipeline/progress_runs.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

double card_seconds(const PlannedEdit& edit) {
  if (edit.edit.duration_mode == DurationMode::Match) return edit.actual_end - edit.actual_start;
  return std::max(edit.edit.duration, 0.5);
}

AppliedEdit applied_entry(const PlannedEdit& e, std::optional<double> card) {
  return AppliedEdit{e.edit.id, e.edit.kind, e.edit.start, e.edit.end, e.actual_start, e.actual_end, card};
}

}  // namespace

std::int64_t card_frames(double seconds, double fps) {
  const double frames = std::round(seconds * fps);
  if (std::isnan(frames)) return 1;
  if (frames >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(static_cast<std::int64_t>(frames), 1);
}

std::expected<std::string, std::string> inband_remux(RenderContext& context, const probe::VideoStream& video,
                                                     const std::string& path) {
  std::string filter;
  if (video.codec == "h264") {
    filter = "h264_mp4toannexb";
  } else if (video.codec == "hevc") {
    filter = "hevc_mp4toannexb";
  } else {
    return path;
  }
  const auto [folder, file_name] = fs::split_path(path);
  std::string name(file_name);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string output = std::string(folder) + text::lossy_utf8(name) + "-ib.mkv";

  process::Args args = ffmpeg_base_args();
  args.insert(args.end(),
              {text::lossy_utf8(path), "-map", "0", "-c", "copy", "-bsf:v", filter, text::lossy_utf8(output)});
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  return output;
}

Status run_cards_and_join(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                          PipelineState& state) {
  if (state.cuts.empty()) return {};
  set_stage(context, stage_span("cards"));
  const auto cards =
      std::count_if(state.timeline.begin(), state.timeline.end(), [](const auto& e) { return e.is_card; });
  const double denominator = static_cast<double>(std::max<std::ptrdiff_t>(cards, 1));
  double done = 0;
  std::vector<timeline::OutputPiece> pieces;
  std::vector<std::string> join_list;

  for (const TimelineEntry& entry : state.timeline) {
    std::string piece_file;
    timeline::OutputPiece piece;
    if (entry.is_card) {
      const PlannedEdit& edit = state.cuts[entry.index];
      const std::int64_t frames = card_frames(card_seconds(edit), state.fps);
      const std::string card = work_file(work_folder, fmt::format("card-{}.mkv", entry.index));
      auto args = card_clip_args(state.video, state.media.audio, edit.edit.text, request.style, card, work_folder,
                                 frames, context.drawtext_text_align);
      if (!args) return std::unexpected(args.error());
      if (auto run = run_ffmpeg_progress(context, *args, frames); !run) return run;
      done += 1;
      report_progress(context, stage_span("cards").message, done / denominator);
      const double seconds = static_cast<double>(frames) / state.fps;
      state.seconds_encoded += seconds;
      auto fixed = inband_remux(context, state.video, card);
      if (!fixed) return std::unexpected(fixed.error());
      piece_file = *fixed;
      piece.is_card = true;
      state.applied.push_back(applied_entry(edit, seconds));
    } else {
      const SplitSegment& segment = state.segments[entry.index];
      piece_file = state.parts[entry.index];
      if (entry.needs_inband_fix) {
        auto fixed = inband_remux(context, state.video, piece_file);
        if (!fixed) return std::unexpected(fixed.error());
        piece_file = *fixed;
      }
      piece.source_start = segment.from;
      piece.source_end = segment.to.value_or(state.media.duration);
    }
    const auto length = mkvmerge_duration(state.tools, piece_file, context.cancel_requested.get());
    if (!length) return std::unexpected(length.error());
    piece.piece_length = *length;
    pieces.push_back(piece);
    join_list.push_back(text::lossy_utf8(piece_file));
  }
  for (const PlannedEdit& cut : state.cuts) {
    if (cut.edit.kind == EditKind::Remove) state.applied.push_back(applied_entry(cut, std::nullopt));
  }
  state.time_map = timeline::build_time_map(std::move(pieces));

  set_stage(context, stage_span("join"));
  const std::string output = work_file(work_folder, "va.mkv");
  if (auto run = run_mkvmerge_progress(context, mkvmerge_append_args(output, join_list), 1.0); !run) return run;
  state.joined = output;
  return {};
}

}  // namespace velkaro::pipeline
