// The mute stage: the source's audio is cut at the mute boundaries, every
// muted piece is replaced by a silence of its measured length encoded like
// the source's audio streams, and the pieces are appended into "audio.mkv".
#include <fmt/format.h>

#include "pipeline/encoder_args.hpp"
#include "pipeline/progress_runs.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// One silence as long as `seconds`, with one track per source audio stream.
std::expected<process::Args, std::string> silence_args(const std::vector<probe::AudioStream>& audio, double seconds,
                                                      const std::string& output) {
  process::Args args = {"-hide_banner", "-loglevel", "error", "-y"};
  for (const auto& stream : audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             fmt::format("anullsrc=r={}:cl={}", stream.sample_rate, channel_layout_name(stream))});
  }
  for (std::size_t j = 0; j < audio.size(); ++j) args.insert(args.end(), {"-map", fmt::format("{}:a", j)});
  args.insert(args.end(), {"-t", fmt::format("{:.6f}", seconds)});
  for (std::size_t k = 0; k < audio.size(); ++k) {
    auto encoder = audio_encoder_args(audio[k], k);
    if (!encoder) return std::unexpected(encoder.error());
    args.insert(args.end(), encoder->begin(), encoder->end());
  }
  args.push_back(text::lossy_utf8(output));
  return args;
}

}  // namespace

Status run_mute_stage(RenderContext& context, const RenderRequest&, const std::string& work_folder,
                      PipelineState& state, std::vector<std::string>& warnings) {
  if (state.mutes.empty()) return {};
  if (state.media.audio.empty()) {
    warnings.emplace_back("Mute edits were ignored because the file has no audio.");
    return {};
  }
  set_stage(context, "mute", "Cutting the audio around muted sections", 0.13, 0.12);

  std::vector<SplitSegment> ranges;
  std::vector<bool> muted;
  double cursor = 0.0;
  for (const PlannedEdit& mute : state.mutes) {
    if (mute.actual_start > cursor + 0.0005) {
      ranges.push_back({cursor, mute.actual_start});
      muted.push_back(false);
    }
    ranges.push_back({mute.actual_start, mute.actual_end});
    muted.push_back(true);
    cursor = mute.actual_end;
  }
  if (state.media.duration - 0.0005 > cursor) {
    ranges.push_back({cursor, std::nullopt});
    muted.push_back(false);
  }

  const std::string base = work_file(work_folder, "aud.mkv");
  const process::Args split = {"-o", text::lossy_utf8(base), "--no-video", "--no-subtitles", "--no-chapters",
                               "--no-global-tags", "--split", mkvmerge_split_parts(ranges), state.source_text};
  if (auto run = run_mkvmerge_progress(context, split, 0.7); !run) return run;

  const auto pieces = split_outputs(base, ranges.size());
  std::vector<std::string> append;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!muted[i]) {
      append.push_back(text::lossy_utf8(pieces[i]));
      continue;
    }
    const auto seconds = mkvmerge_duration(state.tools, pieces[i]);
    if (!seconds) return std::unexpected(seconds.error());
    const std::string silence = work_file(work_folder, fmt::format("silence-{}.mkv", i));
    auto args = silence_args(state.media.audio, *seconds, silence);
    if (!args) return std::unexpected(args.error());
    if (auto run = run_ffmpeg_progress(context, *args, std::nullopt); !run) return run;
    state.seconds_encoded += *seconds;
    append.push_back(text::lossy_utf8(silence));
  }

  const std::string output = work_file(work_folder, "audio.mkv");
  if (auto run = run_mkvmerge_progress(context, mkvmerge_append_args(output, append), 0.3); !run) return run;
  state.audio_override = output;
  for (const PlannedEdit& mute : state.mutes) {
    state.applied.push_back(AppliedEdit{mute.edit.id, EditKind::Mute, mute.edit.start, mute.edit.end,
                                        mute.actual_start, mute.actual_end, std::nullopt});
  }
  return {};
}

}  // namespace velkaro::pipeline
