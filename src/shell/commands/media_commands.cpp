// The page's media commands: each resolves the programs afresh, runs its own
// child and answers; nothing is cached.
#include <fmt/format.h>
#include <algorithm>
#include <optional>

#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "fs/files.hpp"
#include "json/write.hpp"
#include "preview/preview.hpp"
#include "probe/keyframes.hpp"
#include "probe/probe.hpp"
#include "subs/extract.hpp"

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
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(probe::find_nearest_keyframe(*tools, path, time, duration),
                [](double keyframe) { return json::to_compact(json::number(keyframe)); });
}

Answer frame_at(AppState& state, const std::string& path, double time, std::uint32_t width, bool accurate) {
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
  return answer(preview::grab_frame(*tools, path, time, width, accurate), json::base64_literal);
}

Answer preview_clip(AppState& state, const std::string& path, double start, double duration, std::uint32_t height,
                    std::optional<std::uint64_t> audio_index) {
  const auto tools = tools_for(state, path);
  if (!tools) return std::unexpected(tools.error());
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
