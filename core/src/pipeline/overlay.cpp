// The overlay stage: the source's video is cut at the snapped edit
// boundaries, every piece under a textOverVideo edit is replaced by a card
// with exactly its frame count, and everything is appended into "video.mkv".
// The sound is never touched here.
#include <fmt/format.h>

#include <cmath>

#include "fs/files.hpp"

#include "pipeline/card_clip.hpp"
#include "pipeline/inband.hpp"
#include "pipeline/join.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/pieces.hpp"
#include "render_run/progress_runs.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// The card is encoded at the probe's frame rate; where the source's frames
// come irregularly (a phone's variable rate), the card takes the piece's own
// frame times, or the picture would end early and drift from the sound.
bool on_grid(const PipelineState& state, const FrameTimes& times) {
  const double step = 1.0 / state.fps;
  const double first = times.pts.front();
  const auto off_grid = [&](double t, std::size_t i) {
    return std::abs(t - first - static_cast<double>(i) * step) >= 0.5 * step;
  };
  bool regular = !times.end || !off_grid(*times.end, times.pts.size());
  for (std::size_t i = 0; i < times.pts.size() && regular; ++i) regular = !off_grid(times.pts[i], i);
  return regular;
}

// mkvmerge times a card's last picture by the rate its stream declares,
// whatever its block says, and appends the next piece there: a card that
// takes the pictures' times declares the pace of the last of them.
probe::VideoStream paced_like_last(const PipelineState& state, const FrameTimes& times) {
  probe::VideoStream video = state.video;
  if (on_grid(state, times) || !times.end) return video;
  const auto ticks = std::llround((*times.end - times.pts.back()) * 90000.0);
  if (ticks <= 0) return video;
  video.fps_num = 90000;
  video.fps_den = ticks;
  return video;
}

std::expected<std::string, std::string> keep_frame_times(RenderContext& context, const PipelineState& state,
                                                         const std::string& work_folder, std::size_t k,
                                                         const std::string& clip, const FrameTimes& times) {
  if (on_grid(state, times)) return clip;
  const double first = times.pts.front();

  // One time more than frames: where the last frame ends, so the next piece
  // follows the card where it followed the source's frames.
  std::string list = "# timestamp format v2\n";
  for (const double t : times.pts) list += fmt::format("{:.6f}\n", (t - first) * 1000.0);
  if (times.end) list += fmt::format("{:.6f}\n", (*times.end - first) * 1000.0);
  const std::string list_file = work_file(work_folder, fmt::format("overlay-{}-times.txt", k));
  if (auto written = fs::replace_file(list_file, list); !written)
    return std::unexpected(text::os_error_text(written.error()));
  const std::string output = work_file(work_folder, fmt::format("overlay-{}-timed.mkv", k));
  const process::Args args = {"-o", text::lossy_utf8(output), "--timestamps", "0:" + text::lossy_utf8(list_file),
                              text::lossy_utf8(clip)};
  if (auto run = run_mkvmerge_progress(context, args, 0.0); !run) return std::unexpected(run.error());
  return output;
}

}  // namespace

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
  process::Args split = {
      "-o",      split_output_argument(base),   "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
      "--split", mkvmerge_split_parts(segments)};
  // A video written anew holds the movie's own video alone.
  if (!state.video_override) {
    const process::Args from_source = picture_alone_options(state.media);
    split.insert(split.end(), from_source.begin(), from_source.end());
  }
  split.push_back(split_input_argument(video_input));
  if (auto run = run_mkvmerge_progress(context, split, 0.4, work_folder); !run) return run;

  const auto pieces = split_outputs(base, segments.size());
  if (auto whole = split_parts_written(pieces, state.request_path); !whole) return whole;
  std::vector<std::string> join;
  for (std::size_t n = 0; n < timeline.size(); ++n) {
    const TimelineEntry& entry = timeline[n];
    std::string file = pieces[n];
    if (entry.is_card) {
      const auto times = video_frame_times(state.tools, pieces[n], context.cancel.get());
      if (!times) return std::unexpected(times.error());
      const auto frames = static_cast<std::int64_t>(times->pts.size());
      // The card ends where the pictures it covers do, at the keyframe the
      // next piece begins with: mkvmerge's block of the last of them may
      // last longer (two frames before each keyframe of a phone's HEVC).
      FrameTimes covered = *times;
      if (segments[n].to) {
        const double to = times->pts.front() + (*segments[n].to - segments[n].from);
        if (to > times->pts.back()) covered.end = to;
      }
      const std::string clip = work_file(work_folder, fmt::format("overlay-{}.mkv", entry.index));
      const CardText text = card_text(state.video, request.style, state.overlays[entry.index].edit.text,
                                      work_file(work_folder, fmt::format("overlay-{}", entry.index)));
      auto args = card_clip_args(paced_like_last(state, covered), {}, text, request.style, clip, frames,
                                 context.drawtext_text_align);
      if (!args) return std::unexpected(args.error());
      if (auto written = write_card_text(text, context.drawtext_text_align); !written)
        return std::unexpected(written.error());
      if (auto run = run_ffmpeg_progress(context, *args, frames); !run) return run;
      state.seconds_encoded += static_cast<double>(frames) / state.fps;
      auto fixed = inband_remux(context, state.video, clip);
      if (!fixed) return std::unexpected(fixed.error());
      // After the in-band copy, whose writer keeps no length for the last frame.
      auto timed = keep_frame_times(context, state, work_folder, entry.index, *fixed, covered);
      if (!timed) return std::unexpected(timed.error());
      file = *timed;
    } else if (entry.needs_inband_fix && !state.sets_in_band) {
      auto fixed = inband_remux(context, state.video, file);
      if (!fixed) return std::unexpected(fixed.error());
      file = *fixed;
    }
    join.push_back(text::lossy_utf8(file));
  }

  // Track by track, each piece's first picture where the last one before it
  // ends: on a movie of variable rate mkvmerge's own append would put it one
  // frame length of the track after that picture, however long it lasts.
  std::vector<PieceTracks> spans;
  for (std::size_t n = 0; n < join.size(); ++n) {
    const double length = segments[n].to.value_or(state.media.duration) - segments[n].from;
    auto tracks = piece_tracks(state.tools, join[n], length, context.cancel.get());
    if (!tracks) return std::unexpected(tracks.error());
    spans.push_back(std::move(*tracks));
  }
  std::vector<double> first_shown;
  for (const SplitSegment& segment : segments) first_shown.push_back(segment.from);
  last_until_next(spans, first_shown);
  const std::string output = work_file(work_folder, "video.mkv");
  if (auto run =
          run_mkvmerge_progress(context, mkvmerge_track_append_args(output, append_by_picture(join, spans)), 0.3);
      !run)
    return run;
  state.video_override = output;
  return {};
}

}  // namespace velkaro::pipeline
