#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pipeline/mute.hpp"
#include "pipeline/progress_runs.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/subs_stage.hpp"
#include "probe/probe.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

bool wants_mp4(const RenderRequest& request) { return request.container == "mp4"; }

// The finished file is written inside the work folder (beside the output, so
// on the same file system) and renamed over `output` only once it is whole:
// a failed or cancelled render never leaves half a movie behind. Its name is
// the container's, not the output's: mkvmerge writes WebM for a name ending
// in ".webm", whatever the tracks.
std::string staging_file(const std::string& work_folder, const RenderRequest& request) {
  return work_file(work_folder, wants_mp4(request) ? "output.mp4" : "output.mkv");
}

// mkvmerge does not read a display matrix from MP4, nor do the pieces carry
// one: the output's video track is given the source's turn. ffmpeg reads it
// back from Matroska, so the MP4 repackaging keeps it too.
process::Args rotation_args(const PipelineState& state, std::uint64_t track) {
  if (!state.video.rotation) return {};
  return {"--projection-pose-roll", fmt::format("{}:{}", track, *state.video.rotation)};
}

// The video's track ID in the first file of the final mux.
std::uint64_t first_piece_video_track(const PipelineState& state) {
  if (state.timeline.empty() || state.timeline.front().is_card) return 0;
  if (state.video_override || state.audio_override) return 0;
  // A piece of the source keeps its video and audio tracks in their order.
  const probe::MediaInfo& media = state.media;
  if (!media.video) return 0;
  return static_cast<std::uint64_t>(std::count_if(media.audio.begin(), media.audio.end(),
                                                  [&](const auto& a) { return a.index < media.video->index; }));
}

process::Args mux_args(const PipelineState& state, const std::string& target) {
  const probe::MediaInfo& media = state.media;
  process::Args args = {"-o", text::lossy_utf8(target)};
  if (!state.audio_pieces.empty() || !state.output_pieces.empty()) args.insert(args.end(), {"--append-mode", "track"});
  if (media.title) args.insert(args.end(), {"--title", *media.title});
  args.insert(args.end(), state.chapter_args.begin(), state.chapter_args.end());
  if (!state.output_pieces.empty()) {
    for (std::size_t k = 1; k <= media.audio.size(); ++k) {
      const probe::AudioStream& a = media.audio[k - 1];
      args.insert(args.end(), {"--language", fmt::format("{}:{}", k, a.language.value_or("und"))});
      if (a.title) args.insert(args.end(), {"--track-name", fmt::format("{}:{}", k, *a.title)});
      args.insert(args.end(), {"--default-track-flag", fmt::format("{}:{}", k, a.is_default ? "yes" : "no")});
    }
    const process::Args turn = rotation_args(state, first_piece_video_track(state));
    args.insert(args.end(), turn.begin(), turn.end());
    // Given before every piece: options count for the next file only.
    const process::Args pieces = track_append_inputs(state.output_pieces, {"--no-subtitles", "--no-chapters"});
    args.insert(args.end(), pieces.begin(), pieces.end());
  } else {
    args.insert(args.end(), {"--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags"});
    const process::Args turn = rotation_args(state, state.video_override ? 0 : media.video_track_id);
    args.insert(args.end(), turn.begin(), turn.end());
    if (state.video_override) {
      args.push_back(text::lossy_utf8(*state.video_override));
    } else {
      const process::Args from_source = source_track_options(media);
      args.insert(args.end(), from_source.begin(), from_source.end());
      args.push_back(state.source_text);
    }
    const process::Args audio_only = {"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags"};
    if (!state.audio_pieces.empty()) {
      // Given before every piece, as the whole sound's file had it.
      const process::Args pieces = track_append_inputs(state.audio_pieces, audio_only);
      args.insert(args.end(), pieces.begin(), pieces.end());
    } else if (!media.audio.empty()) {
      args.insert(args.end(), audio_only.begin(), audio_only.end());
      if (media.has_cover && !state.audio_override) args.push_back("--no-attachments");
      args.push_back(state.audio_override ? text::lossy_utf8(*state.audio_override) : state.source_text);
    }
  }
  if (state.cuts.empty() && (!media.subtitles.empty() || !media.chapters.empty())) {
    args.insert(args.end(), {"--no-video", "--no-audio", "--no-global-tags"});
    if (media.has_cover) args.push_back("--no-attachments");
    args.push_back(state.source_text);
  }
  args.insert(args.end(), state.subtitle_args.begin(), state.subtitle_args.end());
  // The cover, unchanged, from the one input that brings nothing else.
  if (media.has_cover)
    args.insert(args.end(),
                {"--no-video", "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags", state.source_text});
  return args;
}

process::Args mp4_args(const PipelineState& state, const std::string& final_mkv, const std::string& target) {
  process::Args args = ffmpeg_base_args();
  args.insert(args.end(), {text::lossy_utf8(final_mkv), "-map", "0:v", "-map", "0:a?"});
  // Only text subtitles can become mov_text; picture subtitles stay out of the
  // MP4. After cuts every subtitle of the Matroska file is a retimed text one;
  // without cuts it holds the source's streams in their order.
  bool any_text = false;
  if (!state.output_pieces.empty()) {
    for (const auto& s : state.media.subtitles) any_text = any_text || s.text;
    if (any_text) args.insert(args.end(), {"-map", "0:s?"});
  } else {
    // The source's streams that mkvmerge copied come first, then the files
    // the subtitle stage wrote for the others, all of them text.
    std::size_t k = 0;
    for (const auto& s : state.media.subtitles) {
      if (unread_by_mkvmerge(s)) continue;
      if (s.text) args.insert(args.end(), {"-map", fmt::format("0:s:{}", k)});
      any_text = any_text || s.text;
      ++k;
    }
    for (std::size_t n = 0; n < state.subtitle_files; ++n, ++k) {
      args.insert(args.end(), {"-map", fmt::format("0:s:{}", k)});
      any_text = true;
    }
  }
  if (any_text) args.insert(args.end(), {"-c:s", "mov_text"});
  args.insert(args.end(), {"-c:v", "copy", "-c:a", "copy"});
  // Only the movie's own video: a cover cannot carry the HEVC tag.
  if (state.video.codec == "hevc") args.insert(args.end(), {state.media.has_cover ? "-tag:v:0" : "-tag:v", "hvc1"});
  // The container asked for, not the one ffmpeg would guess from the name.
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", process::file_argument(text::lossy_utf8(target))});
  return args;
}

}  // namespace

std::expected<RenderResult, std::string> finish_output(RenderContext& context, const RenderRequest& request,
                                                       const std::string& work_folder, PipelineState& state) {
  set_stage(context, stage_span("mux"));
  const std::string staged = staging_file(work_folder, request);
  const std::string mux_target = wants_mp4(request) ? work_file(work_folder, "final.mkv") : staged;
  if (auto run = run_mkvmerge_progress(context, mux_args(state, mux_target), 1.0); !run)
    return std::unexpected(run.error());
  if (wants_mp4(request)) {
    set_stage(context, stage_span("mp4"));
    if (auto run = run_ffmpeg_progress(context, mp4_args(state, mux_target, staged), std::nullopt); !run)
      return std::unexpected(run.error());
  }
  if (context.disturbed) {
    if (auto why = context.disturbed()) return std::unexpected(*why);
  }
  if (std::rename(staged.c_str(), request.output.c_str()) != 0) {
    return std::unexpected(fmt::format("cannot write {}: {}", request.output, text::os_error_text(errno)));
  }

  // Without the cancel flag: the output is in place, so the render has succeeded.
  const auto written = probe::probe_file(state.tools, request.output);
  if (!written) return std::unexpected(written.error());
  set_stage(context, stage_span("done"));
  return RenderResult{request.output,           written->duration,    state.original_duration, {},
                      std::move(state.applied), state.seconds_encoded};
}

}  // namespace velkaro::pipeline
