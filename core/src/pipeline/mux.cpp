#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "json/read.hpp"
#include "matroska/frames.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/subs.hpp"
#include "probe/mkvmerge_identify.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/os_error.hpp"
#include "text/trim.hpp"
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

// mkvmerge's IDs of the tracks of one input file, by kind, in the file's
// order, with the language it reads for each. mkvmerge numbers only what it
// reads (no data streams, no covers), so they are asked of it rather than
// counted from the probe.
struct InputTrack {
  std::int64_t id = 0;
  std::string language = "und";
};
struct InputTracks {
  std::vector<InputTrack> video;
  std::vector<InputTrack> audio;
  std::vector<InputTrack> subtitles;
};

std::expected<InputTracks, std::string> input_tracks(const PipelineState& state, const std::string& file,
                                                     const process::Cancel* cancel) {
  const auto known = state.identified.find(file);
  const auto identified = known != state.identified.end() ? std::expected<std::string, std::string>(known->second)
                                                          : probe::mkvmerge_identify(state.tools, file, cancel);
  if (!identified) return std::unexpected(identified.error());
  InputTracks tracks;
  const auto root = json::Value::parse(*identified, nullptr, false);
  if (!root.is_object() || !root.contains("tracks") || !root["tracks"].is_array()) return tracks;
  for (const auto& track : root["tracks"]) {
    if (!track.is_object() || !track.contains("id") || !track["id"].is_number_integer() || !track.contains("type") ||
        !track["type"].is_string())
      continue;
    const std::string& type = track["type"].get_ref<const std::string&>();
    InputTrack read{track["id"].get<std::int64_t>()};
    if (track.contains("properties") && track["properties"].is_object() && track["properties"].contains("language") &&
        track["properties"]["language"].is_string())
      read.language = track["properties"]["language"].get<std::string>();
    if (type == "video") tracks.video.push_back(read);
    if (type == "audio") tracks.audio.push_back(read);
    if (type == "subtitles") tracks.subtitles.push_back(read);
  }
  return tracks;
}

// The files whose tracks the final mux names: the first file of the picture's
// input, of the sound's and of the subtitles' (later ones are appended to
// them and take their names).
struct MuxTracks {
  InputTracks picture;
  InputTracks sound;
  InputTracks subtitles;
  // The language codes mkvmerge lists: it refuses the whole mux for a code
  // it does not know, which a file may well hold.
  std::shared_ptr<const LanguageCodes> languages;
};

}  // namespace

std::shared_ptr<const LanguageCodes> known_languages(const tools::ResolvedTools& tools, const process::Cancel* cancel) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<const LanguageCodes>> kept;
  const auto mkvmerge = tools::require_mkvmerge(tools);
  if (!mkvmerge) return std::make_shared<const LanguageCodes>();
  {
    const std::lock_guard lock(guard);
    if (const auto found = kept.find(*mkvmerge); found != kept.end()) return found->second;
  }
  const auto listed = process::run_capture(*mkvmerge, {"--output-charset", "UTF-8", "--list-languages"}, cancel);
  if (!listed) return std::make_shared<const LanguageCodes>();
  LanguageCodes codes;
  // "English name | ISO 639-3 code | ISO 639-2 code | ISO 639-1 code"; in a
  // locale without UTF-8 mkvmerge stops at the first name it cannot write.
  std::size_t at = 0;
  while (at < listed->size()) {
    const std::size_t end = std::min(listed->find('\n', at), listed->size());
    const std::string_view line(listed->data() + at, end - at);
    std::size_t bar = line.find('|');
    while (bar != std::string_view::npos) {
      const std::size_t next = line.find('|', bar + 1);
      const std::string_view code =
          text::trim(line.substr(bar + 1, next == std::string_view::npos ? std::string_view::npos : next - bar - 1));
      if (!code.empty() && code.find(' ') == std::string_view::npos) codes.emplace_back(code);
      bar = next;
    }
    at = end + 1;
  }
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  auto shared = std::make_shared<const LanguageCodes>(std::move(codes));
  const std::lock_guard lock(guard);
  return kept.try_emplace(*mkvmerge, std::move(shared)).first->second;
}

namespace {

std::string flag(bool set) { return set ? "yes" : "no"; }

// What the source says of a track, given to that track of the next input.
// mkvmerge reads no language from a QuickTime file's tracks, and none of it
// from the render's own pieces; where it reads the source's, it is left as
// read (mkvmerge refuses a code it does not know).
process::Args naming_args(const InputTrack& track, const std::optional<std::string>& language,
                          const std::optional<std::string>& title, bool is_default, const LanguageCodes& languages) {
  const std::int64_t id = track.id;
  process::Args args;
  if (language && *language != track.language && std::binary_search(languages.begin(), languages.end(), *language))
    args.insert(args.end(), {"--language", fmt::format("{}:{}", id, *language)});
  if (title) args.insert(args.end(), {"--track-name", fmt::format("{}:{}", id, *title)});
  args.insert(args.end(), {"--default-track-flag", fmt::format("{}:{}", id, flag(is_default))});
  return args;
}

// The movie's own video track of an input, named and turned like the
// source's. mkvmerge does not read a display matrix from MP4, nor do the
// pieces carry one; ffmpeg reads it back from Matroska, so the MP4
// repackaging keeps it too.
process::Args picture_args(const PipelineState& state, const InputTracks& input, const LanguageCodes& languages) {
  if (input.video.empty()) return {};
  const std::int64_t id = input.video.front().id;
  const probe::VideoStream& v = state.video;
  process::Args args = naming_args(input.video.front(), v.language, v.title, v.is_default, languages);
  if (v.rotation) args.insert(args.end(), {"--projection-pose-roll", fmt::format("{}:{}", id, *v.rotation)});
  return args;
}

// The audio tracks of an input, named like the source's streams; only when
// the input holds exactly those streams.
process::Args sound_args(const PipelineState& state, const InputTracks& input, const LanguageCodes& languages) {
  const auto& audio = state.media.audio;
  if (input.audio.size() != audio.size()) return {};
  process::Args args;
  for (std::size_t k = 0; k < audio.size(); ++k) {
    const process::Args named =
        naming_args(input.audio[k], audio[k].language, audio[k].title, audio[k].is_default, languages);
    args.insert(args.end(), named.begin(), named.end());
  }
  return args;
}

// The subtitle tracks mkvmerge copies from the source, named like its streams.
process::Args copied_subtitle_args(const PipelineState& state, const InputTracks& input,
                                   const LanguageCodes& languages) {
  std::vector<const probe::SubtitleStream*> copied;
  for (const auto& s : state.media.subtitles)
    if (!unread_by_mkvmerge(s)) copied.push_back(&s);
  if (input.subtitles.size() != copied.size()) return {};
  process::Args args;
  for (std::size_t k = 0; k < copied.size(); ++k) {
    const probe::SubtitleStream& s = *copied[k];
    const process::Args named = naming_args(input.subtitles[k], s.language, s.title, s.is_default, languages);
    args.insert(args.end(), named.begin(), named.end());
    args.insert(args.end(), {"--forced-display-flag", fmt::format("{}:{}", input.subtitles[k].id, flag(s.forced))});
  }
  return args;
}

// mkvmerge appends each track to the track of the same ID in the file before.
// A card's tracks come picture first, a piece of the source in the source's
// order (a phone writes its sound first): then each piece's tracks are
// appended by kind. The pieces are the mux's first inputs.
process::Args append_by_kind_args(const std::vector<AppendInput>& pieces) {
  bool same_order = true;
  for (std::size_t j = 1; j < pieces.size(); ++j) {
    const auto& now = pieces[j].layout.tracks;
    const auto& before = pieces[j - 1].layout.tracks;
    for (std::size_t k = 0; k < now.size() && k < before.size(); ++k)
      same_order = same_order && now[k].id == before[k].id;
  }
  if (same_order) return {};
  std::string mapping;
  for (std::size_t j = 1; j < pieces.size(); ++j) {
    const auto& now = pieces[j].layout.tracks;
    const auto& before = pieces[j - 1].layout.tracks;
    for (std::size_t k = 0; k < now.size() && k < before.size(); ++k)
      mapping += fmt::format("{}{}:{}:{}:{}", mapping.empty() ? "" : ",", j, now[k].id, j - 1, before[k].id);
  }
  return {"--append-to", mapping};
}

process::Args mux_args(const PipelineState& state, const std::string& target, const MuxTracks& tracks) {
  const probe::MediaInfo& media = state.media;
  process::Args args = {"-o", text::lossy_utf8(target)};
  if (!state.audio_pieces.empty() || !state.output_pieces.empty()) args.insert(args.end(), {"--append-mode", "track"});
  if (media.title) args.insert(args.end(), {"--title", *media.title});
  args.insert(args.end(), state.chapter_args.begin(), state.chapter_args.end());
  const auto add = [&args](const process::Args& more) { args.insert(args.end(), more.begin(), more.end()); };
  if (!state.output_pieces.empty()) {
    add(sound_args(state, tracks.picture, *tracks.languages));
    add(picture_args(state, tracks.picture, *tracks.languages));
    add(append_by_kind_args(state.output_pieces));
    // Given before every piece: options count for the next file only.
    add(track_append_inputs(state.output_pieces, {"--no-subtitles", "--no-chapters"}));
    // A rebuilt sound is not in the pieces: it comes whole, from its own file.
    if (state.sound_rebuilt && state.audio_override) {
      add({"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags"});
      add(sound_args(state, tracks.sound, *tracks.languages));
      args.push_back(text::lossy_utf8(*state.audio_override));
    }
  } else {
    add({"--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags"});
    add(picture_args(state, tracks.picture, *tracks.languages));
    if (state.video_override) {
      args.push_back(text::lossy_utf8(*state.video_override));
    } else {
      add(picture_alone_options(media));
      args.push_back(state.source_text);
    }
    const process::Args audio_only = {"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags"};
    if (!state.audio_pieces.empty()) {
      // The names go with the first piece, whose tracks the others append to.
      add(sound_args(state, tracks.sound, *tracks.languages));
      // Given before every piece, as the whole sound's file had it.
      add(track_append_inputs(state.audio_pieces, audio_only));
    } else if (!media.audio.empty()) {
      add(audio_only);
      if (media.has_cover && !state.audio_override) args.push_back("--no-attachments");
      add(sound_args(state, tracks.sound, *tracks.languages));
      if (!state.audio_override) add(sound_alone_options(media));
      args.push_back(state.audio_override ? text::lossy_utf8(*state.audio_override) : state.source_text);
    }
  }
  if (state.cuts.empty() && (!media.subtitles.empty() || !media.chapters.empty())) {
    add({"--no-video", "--no-audio", "--no-global-tags"});
    if (media.has_cover) args.push_back("--no-attachments");
    add(copied_subtitle_args(state, tracks.subtitles, *tracks.languages));
    args.push_back(state.source_text);
  }
  add(state.subtitle_args);
  // The cover, unchanged, from the one input that brings nothing else.
  if (state.cover_source)
    add({"--no-video", "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags", *state.cover_source});
  return args;
}

// The tracks of the inputs the final mux names: each file asked once, and
// all of them side by side, since a mute's sound and the source it keeps the
// picture of are both asked only now.
std::expected<MuxTracks, std::string> mux_tracks(const RenderContext& context, const PipelineState& state) {
  const bool cut = !state.output_pieces.empty();
  const std::optional<std::string> picture = cut                    ? state.output_pieces.front().shown
                                             : state.video_override ? *state.video_override
                                                                    : state.source_path;
  std::optional<std::string> sound;
  if ((!cut || state.sound_rebuilt) && !state.media.audio.empty())
    sound = !state.audio_pieces.empty() ? state.audio_pieces.front().shown
            : state.audio_override      ? *state.audio_override
                                        : state.source_path;
  std::optional<std::string> subtitles;
  if (!cut && !state.media.subtitles.empty()) subtitles = state.source_path;

  std::map<std::string, std::expected<InputTracks, std::string>> asked;
  const std::array<std::pair<const std::optional<std::string>*, InputTracks MuxTracks::*>, 3> named{
      {{&picture, &MuxTracks::picture}, {&sound, &MuxTracks::sound}, {&subtitles, &MuxTracks::subtitles}}};
  for (const auto& [file, member] : named)
    if (*file) asked.try_emplace(**file, std::unexpected(std::string()));
  {
    std::vector<std::jthread> runs;
    for (auto& [file, found] : asked)
      runs.emplace_back([&, &file = file, &found = found] { found = input_tracks(state, file, context.cancel.get()); });
  }
  MuxTracks tracks;
  tracks.languages =
      state.languages.valid() ? state.languages.get() : known_languages(state.tools, context.cancel.get());
  // The picture's failure is told first, then the sound's, as they are named.
  for (const auto& [file, member] : named) {
    if (!*file) continue;
    const auto& found = asked.at(**file);
    if (!found) return std::unexpected(found.error());
    tracks.*member = *found;
  }
  return tracks;
}

// mov_text, the other picture ones cannot be written.
// The answer tells what was cut and what each card lasts, so the movie must
// last what those add up to: a movie that does not holds more or less than
// the kept ranges, and is not put in place.
struct EditedLength {
  double cut = 0.0;
  double cards = 0.0;
  double expected = 0.0;
};

EditedLength edited_length(const PipelineState& state) {
  EditedLength length;
  for (const AppliedEdit& a : state.applied) {
    if (a.kind != EditKind::Remove && a.kind != EditKind::Replace) continue;
    length.cut += a.actual_end - a.actual_start;
    if (a.kind == EditKind::Replace) length.cards += a.card_seconds.value_or(0.0);
  }
  length.expected = state.original_duration - length.cut + length.cards;
  return length;
}

std::optional<std::string> length_refusal(const PipelineState& state, double written) {
  const auto [cut, cards, expected] = edited_length(state);
  // One frame, and the millisecond to which Matroska rounds its times. A
  // sound's packets that straddle a join stay whole, and each piece's sound
  // waits for the one before it to end, so the sound may run on a little
  // past the last picture.
  const double sound = state.media.audio.empty() ? 0.0 : 0.1;
  if (std::abs(written - expected) <= 1.0 / state.fps + 0.0015 + sound) return std::nullopt;
  return fmt::format(
      "The edited movie came out {:.3f} s long, but its edits add up to {:.3f} s (the source's {:.3f} s, less "
      "{:.3f} s cut, plus {:.3f} s of title cards), so it was not written.",
      written, expected, state.original_duration, cut, cards);
}

}  // namespace

std::expected<RenderResult, std::string> finish_output(RenderContext& context, const RenderRequest& request,
                                                       const std::string& work_folder, PipelineState& state,
                                                       std::vector<std::string>& warnings) {
  set_stage(context, stage_span("mux"));
  const std::string staged = staging_file(work_folder, request);
  const std::string mux_target = wants_mp4(request) ? work_file(work_folder, "final.mkv") : staged;
  const auto tracks = mux_tracks(context, state);
  if (!tracks) return std::unexpected(tracks.error());
  if (auto run = run_mkvmerge_progress(context, mux_args(state, mux_target, *tracks), 1.0); !run)
    return std::unexpected(run.error());
  // mkvmerge times the last picture by its own reading of the codec: twice
  // its frame on a phone's HEVC, a frame where the source's last picture
  // lasts nothing. It lasts until the movie ends, as the edits add up.
  if (auto ended = matroska::end_picture_by(mux_target, edited_length(state).expected); !ended)
    return std::unexpected(ended.error());
  bool left_out = false;
  if (wants_mp4(request)) {
    const std::size_t warned = warnings.size();
    if (auto repackaged = repackage_as_mp4(context, state, mux_target, staged, warnings); !repackaged)
      return std::unexpected(repackaged.error());
    left_out = warnings.size() > warned;
  }
  // The pieces are read no more: they go while the written movie is probed
  // (the Matroska file too, unless its length is to be judged).
  std::jthread clean_up;
  if (!request.keep_temp)
    clean_up = std::jthread([parts = state.parts, mkv = wants_mp4(request) && !left_out ? mux_target : std::string()] {
      std::error_code ignored;
      for (const std::string& part : parts) std::filesystem::remove(part, ignored);
      if (!mkv.empty()) std::filesystem::remove(mkv, ignored);
    });
  // Without the cancel: the movie is whole, only its length is left to check.
  const auto written = probe::probe_file(state.tools, staged);
  if (!written) return std::unexpected(written.error());
  // A subtitle MP4 cannot hold may have lasted longer than the picture and
  // sound: the length is judged on the Matroska file, which holds it.
  std::optional<probe::MediaInfo> whole;
  if (left_out) {
    auto muxed = probe::probe_file(state.tools, mux_target);
    if (!muxed) return std::unexpected(muxed.error());
    whole = std::move(*muxed);
  }
  if (auto wrong = length_refusal(state, (whole ? *whole : *written).duration)) return std::unexpected(*wrong);
  if (context.disturbed) {
    if (auto why = context.disturbed()) return std::unexpected(*why);
  }
  if (std::rename(staged.c_str(), request.output.c_str()) != 0) {
    return std::unexpected(fmt::format("cannot write {}: {}", request.output, text::os_error_text(errno)));
  }
  return RenderResult{request.output,           written->duration,    state.original_duration, {},
                      std::move(state.applied), state.seconds_encoded};
}

}  // namespace velkaro::pipeline
