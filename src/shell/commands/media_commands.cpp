// The page's media commands: each resolves the programs afresh, runs its own
// child and answers; nothing is cached.
#include <fmt/format.h>
#include <algorithm>
#include <initializer_list>
#include <optional>

#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "fs/files.hpp"
#include "json/write.hpp"
#include "preview/preview.hpp"
#include "probe/keyframes.hpp"
#include "probe/movie_times.hpp"
#include "probe/probe.hpp"
#include "process/run.hpp"
#include "subs/extract.hpp"
#include "text/trim.hpp"

namespace velkaro::commands {

namespace {

// The search runs under the settings lock, so a save never lands halfway
// through it.
std::expected<tools::ResolvedTools, std::string> resolve_tools(AppState& state) {
  return state.with_settings([](const Settings& settings) { return tools::resolve_tools(settings.tools); });
}

// The programs for a movie at `path`. A pipe would keep them waiting for ever
// and a folder is no movie: both are refused before a child starts, in
// read_text_file's words.
std::expected<tools::ResolvedTools, std::string> tools_for(AppState& state, const std::string& path) {
  auto tools = resolve_tools(state);
  if (!tools) return tools;
  if (const fs::Errno why = fs::not_a_file(path))
    return std::unexpected(fmt::format("{}: {}", path, fs::failure_text(why)));
  return tools;
}

// The first of the refusals that applies, before any program runs.
std::optional<std::string> first_refusal(std::initializer_list<std::optional<std::string>> refusals) {
  for (const auto& refusal : refusals)
    if (refusal) return refusal;
  return std::nullopt;
}

// The sound of a clip is one of the movie's: ffmpeg would refuse the clip
// with a word about its stream maps.
std::optional<std::string> sound_refusal(const tools::ResolvedTools& tools, const std::string& path,
                                         std::uint64_t index) {
  const auto kind =
      process::run_capture(tools.ffprobe, {"-v", "error", "-select_streams", std::to_string(index), "-show_entries",
                                           "stream=codec_type", "-of", "csv=p=0", process::file_argument(path)});
  if (!kind) return std::nullopt;  // a file ffprobe cannot read: ffmpeg says why
  const std::string_view found = text::trim(*kind);
  if (found == "audio") return std::nullopt;
  if (found.empty()) return fmt::format("The movie has no stream {}.", index);
  return fmt::format("Stream {} of the movie is not a sound stream.", index);
}

template <class T, class F>
Answer answer(const std::expected<T, std::string>& result, F&& to_json) {
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

}  // namespace

Answer tool_status(AppState& state) { return tools::tool_status_json(state.settings_snapshot().tools); }

Answer probe_media(AppState& state, const std::string& path) {
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(probe::probe_file(*tools, path), probe::media_info_to_json);
}

Answer keyframes_near(AppState& state, const std::string& path, double time, double window) {
  if (auto refused = first_refusal({probe::time_refusal("time", time), probe::length_refusal("window", window)}))
    return std::unexpected(*refused);
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(probe::keyframes_between(*tools, path, time - window, time + window),
                [](const std::vector<double>& list) {
                  json::OrderedValue times = json::OrderedValue::array();
                  for (const double t : list) times.push_back(json::number(t));
                  return json::to_compact(times);
                });
}

Answer nearest_keyframe(AppState& state, const std::string& path, double time, double duration) {
  if (auto refused = first_refusal({probe::time_refusal("time", time), probe::length_refusal("duration", duration)}))
    return std::unexpected(*refused);
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(probe::find_nearest_keyframe(*tools, path, time, duration),
                [](double keyframe) { return json::to_compact(json::number(keyframe)); });
}

Answer frame_at(AppState& state, const std::string& path, double time, std::uint32_t width, bool accurate) {
  if (auto refused = probe::time_refusal("time", time)) return std::unexpected(*refused);
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(preview::grab_frame(*tools, path, time, width, accurate), json::base64_literal);
}

Answer preview_clip(AppState& state, const std::string& path, double start, double duration, std::uint32_t height,
                    std::optional<std::uint64_t> audio_index) {
  if (auto refused =
          first_refusal({probe::time_refusal("clip start", start), probe::length_refusal("clip length", duration)}))
    return std::unexpected(*refused);
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  if (audio_index) {
    if (auto refused = sound_refusal(*tools, path, *audio_index)) return std::unexpected(*refused);
  }
  return answer(preview::make_preview_clip(*tools, path, start, duration, height, audio_index), json::base64_literal);
}

Answer subtitle_text(AppState& state, const std::string& path, std::uint64_t stream_index) {
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  const auto info = probe::probe_file(*tools, path);
  if (!info) return std::unexpected(info.error());
  const auto stream = std::find_if(info->subtitles.begin(), info->subtitles.end(),
                                   [&](const probe::SubtitleStream& s) { return s.index == stream_index; });
  if (stream == info->subtitles.end()) return std::unexpected(std::string("subtitle stream not found"));
  return answer(subs::extract_subtitle_text(*tools, path, *stream), subs::subtitle_text_to_json);
}

}  // namespace velkaro::commands
