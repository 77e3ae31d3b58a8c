#include <fmt/format.h>

#include "pipeline/stages.hpp"
#include "pipeline/subs.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// Which subtitle codecs MP4 holds as they are; the other text ones become
bool mp4_keeps_subtitle(std::string_view codec) { return codec == "dvd_subtitle"; }

// `muxed` is the Matroska file's own description: an MP4 track keeps its
// title as the name of its handler, where players read it, which ffmpeg
// otherwise names for the kind ("SoundHandler").
process::Args mp4_args(const PipelineState& state, const std::string& final_mkv, const probe::MediaInfo& muxed,
                       const std::string& target, std::vector<std::string>& warnings) {
  process::Args args = ffmpeg_base_args();
  args.insert(args.end(), {text::lossy_utf8(final_mkv), "-map", "0:v", "-map", "0:a?"});
  process::Args codecs;
  const auto name = [&](std::string_view kind, std::size_t k, const std::optional<std::string>& title) {
    if (title) codecs.insert(codecs.end(), {fmt::format("-metadata:s:{}:{}", kind, k), "handler_name=" + *title});
  };
  if (muxed.video) name("v", 0, muxed.video->title);
  for (std::size_t k = 0; k < muxed.audio.size(); ++k) name("a", k, muxed.audio[k].title);
  const auto subtitle_title = [&](std::size_t k) {
    return k < muxed.subtitles.size() ? muxed.subtitles[k].title : std::nullopt;
  };
  std::size_t written = 0;
  const auto write_subtitle = [&](std::size_t k, std::string_view codec) {
    args.insert(args.end(), {"-map", fmt::format("0:s:{}", k)});
    name("s", written, subtitle_title(k));
    codecs.insert(codecs.end(), {fmt::format("-c:s:{}", written++), std::string(codec)});
  };
  if (!state.output_pieces.empty()) {
    // After cuts every subtitle of the Matroska file is a retimed text one.
    bool any_text = false;
    for (const auto& s : state.media.subtitles) any_text = any_text || s.text;
    if (any_text) {
      args.insert(args.end(), {"-map", "0:s?", "-c:s", "mov_text"});
      for (std::size_t k = 0; k < muxed.subtitles.size(); ++k) name("s", k, subtitle_title(k));
    }
  } else {
    // The source's streams that mkvmerge copied come first, then the files
    // the subtitle stage wrote for the others, all of them text.
    std::size_t k = 0;
    for (std::size_t n = 0; n < state.media.subtitles.size(); ++n) {
      const probe::SubtitleStream& s = state.media.subtitles[n];
      if (unread_by_mkvmerge(s)) continue;
      if (s.text) {
        write_subtitle(k, "mov_text");
      } else if (mp4_keeps_subtitle(s.codec)) {
        write_subtitle(k, "copy");
      } else {
        warnings.push_back(
            fmt::format("Subtitle track {} ({}) is image based ({}), which MP4 cannot hold, and was left out.", n + 1,
                        s.language.value_or("und"), s.codec));
      }
      ++k;
    }
    for (std::size_t n = 0; n < state.subtitle_files; ++n, ++k) write_subtitle(k, "mov_text");
  }
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), {"-c:v", "copy", "-c:a", "copy"});
  // Only the movie's own video: a cover cannot carry the HEVC tag.
  if (state.video.codec == "hevc") args.insert(args.end(), {state.cover_source ? "-tag:v:0" : "-tag:v", "hvc1"});
  // The container asked for, not the one ffmpeg would guess from the name.
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", process::file_argument(text::lossy_utf8(target))});
  return args;
}

}  // namespace

Status repackage_as_mp4(RenderContext& context, const PipelineState& state, const std::string& final_mkv,
                        const std::string& target, std::vector<std::string>& warnings) {
  set_stage(context, stage_span("mp4"));
  const auto muxed = probe::probe_file(state.tools, final_mkv, context.cancel.get());
  if (!muxed) return std::unexpected(muxed.error());
  return run_ffmpeg_progress(context, mp4_args(state, final_mkv, *muxed, target, warnings), std::nullopt);
}

}  // namespace velkaro::pipeline
