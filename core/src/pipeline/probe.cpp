#include "pipeline/probe.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/json_rules.hpp"
#include "probe/keyframe_index.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

bool is_card(EditKind kind) { return kind == EditKind::Replace || kind == EditKind::TextOverVideo; }

Status validate(const std::vector<Edit>& edits, double duration) {
  for (const Edit& e : edits) {
    if (!(e.start >= 0 && e.end > e.start && e.start < duration)) {
      return std::unexpected(fmt::format("Edit {} has an invalid range ({:.3f} to {:.3f}).", e.id, e.start, e.end));
    }
    if (is_card(e.kind) && text::trim(e.text).empty()) {
      return std::unexpected(fmt::format("Edit {} needs some text for its card.", e.id));
    }
  }
  for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
    const Edit& a = edits[i];
    const Edit& b = edits[i + 1];
    if (a.end - 0.001 > b.start) {
      return std::unexpected(
          fmt::format("Edits overlap: {:.2f}-{:.2f} and {:.2f}-{:.2f}.", a.start, a.end, b.start, b.end));
    }
  }
  return {};
}

// An offset start time would shift every stream-copied cut; so would a
// container mkvmerge cannot read. mkvmerge also keeps AVI video under a codec
// ID that ffmpeg's cards never carry, so it refuses to append a card to it:
// with cards, an AVI goes through the remux too.
bool needs_remux(const PipelineState& state, bool has_cards) {
  const std::string& container = state.media.container;
  if (!container_supported(container)) return true;
  if (has_cards && container == "avi") return true;
  const auto start = state.media.start_time;
  return start && std::abs(*start) > 0.01;
}

// The codecs ffmpeg's MP4 writer takes as they are (it has no tag for the
// others, or calls them experimental, as FLAC and TrueHD): every kept stretch
// is copied, and every card and silence is encoded in the source's codec.
bool mp4_holds_picture(std::string_view codec) {
  constexpr std::array<std::string_view, 9> kHeld = {"h264",  "hevc", "mpeg4", "mpeg2video", "mpeg1video",
                                                     "mjpeg", "vp9",  "av1",   "png"};
  return std::find(kHeld.begin(), kHeld.end(), codec) != kHeld.end();
}
bool mp4_holds_sound(std::string_view codec) {
  constexpr std::array<std::string_view, 9> kHeld = {"aac", "mp3",  "mp2",  "ac3",   "eac3",
                                                     "dts", "opus", "alac", "vorbis"};
  return std::find(kHeld.begin(), kHeld.end(), codec) != kHeld.end();
}

// A render to MP4 whose picture or sound MP4 cannot hold would fail only at
// its very end.
std::optional<std::string> mp4_refusal(const probe::MediaInfo& media) {
  const auto refuse = [](std::string_view what, std::string_view codec) {
    return fmt::format("An MP4 file cannot hold the {} codec {} of this movie; choose Matroska (MKV) instead.", what,
                       codec);
  };
  if (media.video && !mp4_holds_picture(media.video->codec)) return refuse("picture", media.video->codec);
  for (const probe::AudioStream& a : media.audio)
    if (!mp4_holds_sound(a.codec)) return refuse("sound", a.codec);
  return std::nullopt;
}

}  // namespace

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

bool container_supported(std::string_view container) {
  return container.starts_with("matroska") || container.starts_with("webm") ||
         container.find("mp4") != std::string_view::npos || container.find("mov") != std::string_view::npos ||
         container == "avi";
}

std::expected<std::vector<Edit>, std::string> prepare_source(RenderContext& context, const RenderRequest& request,
                                                             const std::string& work_folder, PipelineState& state) {
  state.tools = context.resolved_tools;
  set_stage(context, stage_span("probe"));
  auto media = probe::probe_file(state.tools, request.path, context.cancel.get());
  if (!media) return std::unexpected(media.error());
  state.media = std::move(*media);
  state.original_duration = state.media.duration;
  if (!state.media.video) return std::unexpected(std::string("The file has no video stream."));
  state.video = *state.media.video;
  state.fps = probe::frames_per_second(state.video);

  std::vector<Edit> edits;
  std::copy_if(request.edits.begin(), request.edits.end(), std::back_inserter(edits),
               [](const Edit& e) { return e.enabled; });
  if (edits.empty()) return std::unexpected(std::string("There are no enabled edits to apply."));
  // Each edit is checked in the request's order, before sorting.
  for (const Edit& e : edits) {
    if (auto valid = validate({e}, state.media.duration); !valid) return std::unexpected(valid.error());
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  if (auto valid = validate(edits, state.media.duration); !valid) return std::unexpected(valid.error());
  for (Edit& e : edits) e.end = std::min(e.end, state.media.duration);
  if (request.container == "mp4") {
    if (auto refused = mp4_refusal(state.media)) return std::unexpected(*refused);
  }
  state.source_path = request.path;
  state.request_path = request.path;

  const bool has_cards = std::any_of(edits.begin(), edits.end(), [](const Edit& e) { return is_card(e.kind); });
  const auto honoured = honour_edit_list(context, request, work_folder, state);
  if (!honoured) return std::unexpected(honoured.error());
  const bool remuxed = !*honoured && needs_remux(state, has_cards);
  // mkvmerge reads the covers of what it can read, remuxed or not.
  if (state.media.has_cover && container_supported(state.media.container))
    state.cover_source = process::file_argument(text::lossy_utf8(request.path));
  if (remuxed) {
    set_stage(context, stage_span("remux"));
    const std::string target = work_file(work_folder, "source.mkv");
    process::Args args = ffmpeg_base_args();
    // ffmpeg moves the first moment of the movie to zero, where the editor's
    // times count from; making the first decoding time zero instead would put
    // every edit late by the B-frame delay. Matroska keeps only presentation
    // times, so a decoding time before zero does no harm.
    args.insert(args.end(), {process::file_argument(request.path), "-map", "0", "-map", "-0:d", "-map", "-0:t"});
    // ffmpeg would write a cover as a video track of its own; the final mux
    // copies it from the source instead, as an attachment.
    for (const std::uint64_t cover : state.media.cover_streams)
      args.insert(args.end(), {"-map", fmt::format("-0:{}", cover)});
    args.insert(args.end(), {"-c", "copy", "-avoid_negative_ts", "disabled", target});
    if (auto run = run_ffmpeg_progress(context, args, state.video.nb_frames); !run) return std::unexpected(run.error());
    state.source_path = target;
    auto described = probe::probe_file(state.tools, target, context.cancel.get());
    if (!described) return std::unexpected(described.error());
    state.media = std::move(*described);
  }
  state.source_text = process::file_argument(text::lossy_utf8(state.source_path));
  return edits;
}

}  // namespace velkaro::pipeline
