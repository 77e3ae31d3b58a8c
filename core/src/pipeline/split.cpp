/*
 * Turns the snapped cuts into the ranges of the source that the output keeps, and has mkvmerge
 * write each range as its own file. plan_around_edits walks the sorted edits with a cursor and
 * passes each gap to push_keep_segment, which may split a range that follows a card at a keyframe.
 * Its on_edit callback adds the card entries, so state.timeline lists cards and kept pieces in
 * output order while state.segments holds only the ranges. run_split_stage builds the mkvmerge
 * arguments from those segments, then checks that every expected part file exists.
 */
#include "pipeline/split.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/stages.hpp"
#include "probe/keyframe_index.hpp"
#include "probe/keyframes.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

bool is_h264_or_hevc(std::string_view codec) { return codec == "h264" || codec == "hevc"; }

// Each timeline entry takes segments.size() before the push, so its index is the position of the
// segment appended right after it.
std::expected<void, std::string> push_keep_segment(double from, std::optional<double> to, bool after_card,
                                                   const tools::ResolvedTools& tools, const std::string& source,
                                                   const probe::VideoStream& video, double duration,
                                                   std::vector<SplitSegment>& segments,
                                                   std::vector<TimelineEntry>& timeline, const process::Cancel* cancel,
                                                   const KeyframeSearch& search) {
  const double end = to.value_or(duration);
  const bool fixable = is_h264_or_hevc(video.codec);
  // Ranges of 8 s or less are never split: a keyframe near 4 s in could not leave a useful second
  // piece. Their whole length carries the fix flag instead.
  if (after_card && fixable && end - from > 8.0) {
    // An error from either search ends the plan and is passed through unchanged.
    const auto k = search ? search(from + kAfterCardCut)
                          : probe::find_nearest_keyframe(tools, source, from + kAfterCardCut, duration, cancel);
    if (!k) return std::unexpected(k.error());
    // The keyframe must be more than 0.5 s from both ends. For from=10, to=30 and k=14.2 this
    // gives [10, 14.2) flagged for the fix and [14.2, 30) copied as is. For k=10.3 it falls
    // through to a single flagged range.
    if (*k > from + 0.5 && *k < end - 0.5) {
      timeline.push_back({false, true, segments.size()});
      segments.push_back({from, *k});
      timeline.push_back({false, false, segments.size()});
      segments.push_back({*k, to});
      return {};
    }
  }
  // This path covers a range with no card before it, a codec other than H.264 or HEVC, a short
  // range, or a keyframe too near an end.
  timeline.push_back({false, after_card && fixable, segments.size()});
  segments.push_back({from, to});
  return {};
}

std::expected<void, std::string> plan_around_edits(const RenderContext& context, const std::vector<PlannedEdit>& edits,
                                                   const PipelineState& state, const std::string& keyframe_source,
                                                   std::vector<SplitSegment>& segments,
                                                   std::vector<TimelineEntry>& timeline,
                                                   const std::function<bool(std::size_t k)>& on_edit,
                                                   const KeyframeSearch& search) {
  const double duration = state.media.duration;
  // At 25 fps this is 0.02 s. Gaps and tails no longer than that are dropped rather than kept as
  // near-empty pieces.
  const double half_frame = 0.5 / state.fps;
  double cursor = 0.0;
  bool after_card = false;
  // after_card is captured by reference, so each call sees the value that on_edit set for the edit
  // just passed. The range before the first edit never counts as after a card.
  const auto keep = [&](double from, std::optional<double> to) {
    // A video whose keyframes all carry their sets needs no piece rewritten
    // after a card, and so no split at a keyframe that may have leading pictures.
    return push_keep_segment(from, to, after_card && !state.sets_in_band, state.tools, keyframe_source, state.video,
                             duration, segments, timeline, context.cancel.get(), search);
  };
  for (std::size_t k = 0; k < edits.size(); ++k) {
    if (edits[k].actual_start > cursor + half_frame) {
      if (auto kept = keep(cursor, edits[k].actual_start); !kept) return kept;
    }
    // This call must come before the cursor moves, so that the card's entry lands in the timeline
    // between the range before it and the range after it.
    after_card = on_edit(k);
    cursor = edits[k].actual_end;
  }
  // The tail has no end time (nullopt), so it runs to the end of the file.
  if (duration - half_frame > cursor) return keep(cursor, std::nullopt);
  return {};
}

std::vector<std::string> split_part_paths(const std::string& base, std::size_t count) {
  const auto [folder, name] = fs::split_path(base);
  const auto dot = name.rfind('.');
  // A name with no dot, or whose only dot is its first character, is used whole as the stem and
  // gets "mkv" as its extension.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos || dot == 0 ? "mkv" : name.substr(dot + 1);
  std::vector<std::string> paths;
  // For "seg.mkv" and count 3 this gives seg-001.mkv, seg-002.mkv and seg-003.mkv after the
  // folder. The number has at least three digits.
  for (std::size_t n = 1; n <= count; ++n) paths.push_back(fmt::format("{}{}-{:03}.{}", folder, stem, n, extension));
  return paths;
}

std::vector<std::string> split_outputs(const std::string& base, std::size_t count) {
  if (count == 1) return {base};
  return split_part_paths(base, count);
}

std::expected<void, std::string> split_parts_written(const std::vector<std::string>& parts, const std::string& source) {
  for (const std::string& part : parts) {
    // The check stops at the first missing part. Every missing part gets the same message.
    if (fs::is_regular_file(part)) continue;
    return std::unexpected(fmt::format(
        "The source movie {} is damaged: it ends before the length its header gives, as a file cut short does. "
        "Repair it or use a complete copy.",
        text::lossy_utf8(source)));
  }
  return {};
}

Status run_split_stage(RenderContext& context, const std::string& work_folder, PipelineState& state) {
  // These two fields are reset even when nothing is cut, so later stages see an identity map and
  // no pieces.
  state.time_map = timeline::identity_time_map(state.media.duration);
  state.output_pieces.clear();
  if (state.cuts.empty()) return {};
  set_stage(context, stage_span("split"));

  // After an overlay, keyframes are those of the video with the cards.
  const std::string& video_input = state.video_override ? *state.video_override : state.source_path;
  const auto after_card = [&](std::size_t k) { return state.cuts[k].edit.kind == EditKind::Replace; };
  // The snapping's keyframes serve again when the video is the source's.
  std::shared_ptr<probe::KeyframeIndex> keyframes = state.keyframes;
  // A new index is built whenever the video to cut differs from the source, for example after
  // clean or overlay.
  if (!keyframes || video_input != state.source_path)
    keyframes =
        std::make_shared<probe::KeyframeIndex>(state.tools, video_input, state.media.duration, context.cancel.get());
  // The lambda holds the shared_ptr by value, which keeps the index alive as long as the search
  // exists.
  const KeyframeSearch search = [keyframes](double time) { return keyframes->nearest(time); };
  const auto planned = plan_around_edits(
      context, state.cuts, state, video_input, state.segments, state.timeline,
      [&](std::size_t k) {
        if (!after_card(k)) return false;
        // Only Replace edits add a card entry, indexed into state.cuts. For any other edit,
        // on_edit adds nothing, so the edit just removes its range.
        state.timeline.push_back({true, false, k});
        return true;
      },
      search);
  if (!planned) return planned;
  if (state.segments.empty())
    return std::unexpected(std::string("Everything would be removed; nothing left to write."));

  const std::string base = work_file(work_folder, "seg.mkv");
  const std::string source = split_input_argument(state.source_path);
  process::Args args = {"-o", split_output_argument(base), "--no-subtitles", "--no-chapters", "--no-global-tags"};
  // When the picture or sound comes from a separate file, or the sound is rebuilt, the picture and
  // the sound are taken from two inputs. Otherwise one source input carries both.
  if (state.video_override || state.audio_override || state.sound_rebuilt) {
    args.push_back("--no-audio");
    if (!state.video_override) {
      const process::Args picture = picture_alone_options(state.media);
      args.insert(args.end(), picture.begin(), picture.end());
    }
    args.push_back(state.video_override ? split_input_argument(*state.video_override) : source);
    // A rebuilt sound is made whole for the output, not cut.
    if (!state.media.audio.empty() && !state.sound_rebuilt) {
      // Options count for the next file only: the source's subtitles and
      // chapters would come into every piece, and the output has them retimed.
      args.insert(args.end(), {"--no-video", "--no-subtitles", "--no-chapters"});
      if (!state.audio_override) {
        if (state.media.has_cover) args.push_back("--no-attachments");
        const process::Args sound = sound_alone_options(state.media);
        args.insert(args.end(), sound.begin(), sound.end());
      }
      args.push_back(state.audio_override ? split_input_argument(*state.audio_override) : source);
    }
  } else {
    const process::Args from_source = source_track_options(state.media);
    args.insert(args.end(), from_source.begin(), from_source.end());
    args.push_back(source);
  }
  args.push_back("--split");
  // The split parts follow the order of state.segments, so part n holds segment n.
  args.push_back(mkvmerge_split_parts(state.segments));
  if (auto run = run_mkvmerge_progress(context, args, 1.0, work_folder); !run) return run;
  state.parts = split_outputs(base, state.segments.size());
  // Errors name request_path, the path the user gave, not a work copy.
  return split_parts_written(state.parts, state.request_path);
}

}  // namespace velkaro::pipeline
