#include "pipeline/split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "pipeline/stages.hpp"
#include "probe/keyframe_index.hpp"
#include "probe/keyframes.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

std::string split_number(double t) { return fmt::format("{:.4f}", t > 0.001 ? t - 0.0005 : 0.0); }

std::string split_time(double t) { return split_number(t) + "s"; }

}  // namespace

double split_point(double t) {
  // The decimal text itself, whatever the locale's decimal sign.
  const std::string number = split_number(t);
  double value = 0.0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

std::string split_output_argument(const std::string& base) {
  return "./" + text::lossy_utf8(base.substr(base.rfind('/') + 1));
}

std::string split_input_argument(const std::string& path) { return text::lossy_utf8(absolute_path(path)); }

bool is_h264_or_hevc(std::string_view codec) { return codec == "h264" || codec == "hevc"; }

process::Args source_track_options(const probe::MediaInfo& media) {
  process::Args args;
  if (media.video && media.other_video_streams > 0)
    args.insert(args.end(), {"--video-tracks", std::to_string(media.video_track_id)});
  if (media.has_cover) args.push_back("--no-attachments");
  return args;
}

namespace {

process::Args moved_to_own_start(const probe::MediaInfo& media, const std::vector<std::optional<double>>& starts) {
  if (media.container.starts_with("matroska")) return {};
  std::optional<double> first;
  for (const auto& start : starts)
    if (start) first = std::min(first.value_or(*start), *start);
  if (!first) return {};
  const auto ms = std::llround((*first - media.start_time.value_or(0.0)) * 1000.0);
  if (ms == 0) return {};
  return {"--sync", fmt::format("-1:{}", ms)};
}

}  // namespace

process::Args picture_alone_options(const probe::MediaInfo& media) {
  process::Args args = source_track_options(media);
  if (!media.video) return args;
  const process::Args moved = moved_to_own_start(media, {media.video->start});
  args.insert(args.end(), moved.begin(), moved.end());
  return args;
}

process::Args sound_alone_options(const probe::MediaInfo& media) {
  std::vector<std::optional<double>> starts;
  for (const probe::AudioStream& a : media.audio) starts.push_back(a.start);
  return moved_to_own_start(media, starts);
}

std::expected<void, std::string> push_keep_segment(double from, std::optional<double> to, bool after_card,
                                                   const tools::ResolvedTools& tools, const std::string& source,
                                                   const probe::VideoStream& video, double duration,
                                                   std::vector<SplitSegment>& segments,
                                                   std::vector<TimelineEntry>& timeline, const process::Cancel* cancel,
                                                   const KeyframeSearch& search) {
  const double end = to.value_or(duration);
  const bool fixable = is_h264_or_hevc(video.codec);
  if (after_card && fixable && end - from > 8.0) {
    const auto k = search ? search(from + kAfterCardCut)
                          : probe::find_nearest_keyframe(tools, source, from + kAfterCardCut, duration, cancel);
    if (!k) return std::unexpected(k.error());
    if (*k > from + 0.5 && *k < end - 0.5) {
      timeline.push_back({false, true, segments.size()});
      segments.push_back({from, *k});
      timeline.push_back({false, false, segments.size()});
      segments.push_back({*k, to});
      return {};
    }
  }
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
  const double half_frame = 0.5 / state.fps;
  double cursor = 0.0;
  bool after_card = false;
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
    after_card = on_edit(k);
    cursor = edits[k].actual_end;
  }
  if (duration - half_frame > cursor) return keep(cursor, std::nullopt);
  return {};
}

std::string mkvmerge_split_parts(const std::vector<SplitSegment>& segments) {
  std::string text = "parts:";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text += ',';
    text += split_time(segments[i].from) + "-";
    if (segments[i].to) text += split_time(*segments[i].to);
  }
  return text;
}

process::Args mkvmerge_append_args(const std::string& output, const std::vector<std::string>& inputs) {
  process::Args args = {"-o", text::lossy_utf8(output)};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) args.push_back("+");
    args.push_back(inputs[i]);
  }
  return args;
}

std::vector<std::string> split_part_paths(const std::string& base, std::size_t count) {
  const auto [folder, name] = fs::split_path(base);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos || dot == 0 ? "mkv" : name.substr(dot + 1);
  std::vector<std::string> paths;
  for (std::size_t n = 1; n <= count; ++n) paths.push_back(fmt::format("{}{}-{:03}.{}", folder, stem, n, extension));
  return paths;
}

std::vector<std::string> split_outputs(const std::string& base, std::size_t count) {
  if (count == 1) return {base};
  return split_part_paths(base, count);
}

std::expected<void, std::string> split_parts_written(const std::vector<std::string>& parts, const std::string& source) {
  for (const std::string& part : parts) {
    if (fs::is_regular_file(part)) continue;
    return std::unexpected(fmt::format(
        "The source movie {} is damaged: it ends before the length its header gives, as a file cut short does. "
        "Repair it or use a complete copy.",
        text::lossy_utf8(source)));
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

Status run_split_stage(RenderContext& context, const std::string& work_folder, PipelineState& state) {
  state.time_map = timeline::identity_time_map(state.media.duration);
  state.output_pieces.clear();
  if (state.cuts.empty()) return {};
  set_stage(context, stage_span("split"));

  // After an overlay, keyframes are those of the video with the cards.
  const std::string& video_input = state.video_override ? *state.video_override : state.source_path;
  const auto after_card = [&](std::size_t k) { return state.cuts[k].edit.kind == EditKind::Replace; };
  // The snapping's keyframes serve again when the video is the source's.
  std::shared_ptr<probe::KeyframeIndex> keyframes = state.keyframes;
  if (!keyframes || video_input != state.source_path)
    keyframes =
        std::make_shared<probe::KeyframeIndex>(state.tools, video_input, state.media.duration, context.cancel.get());
  const KeyframeSearch search = [keyframes](double time) { return keyframes->nearest(time); };
  const auto planned = plan_around_edits(
      context, state.cuts, state, video_input, state.segments, state.timeline,
      [&](std::size_t k) {
        if (!after_card(k)) return false;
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
  args.push_back(mkvmerge_split_parts(state.segments));
  if (auto run = run_mkvmerge_progress(context, args, 1.0, work_folder); !run) return run;
  state.parts = split_outputs(base, state.segments.size());
  return split_parts_written(state.parts, state.request_path);
}

}  // namespace velkaro::pipeline
