// The command bodies for the dispatch target: each answers with what it was
// given instead of starting a program or touching a file, so the real table,
// readers and dispatch can take any input.
#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "json/write.hpp"

namespace velkaro::commands {

namespace {

// An absent number is written as JSON null instead of being left out, so the key is always in the
// answer.
json::OrderedValue optional_number(std::optional<std::uint64_t> n) {
  return n ? json::OrderedValue(*n) : json::OrderedValue(nullptr);
}

// Each echoing stub answers with its arguments as compact JSON, which the dispatch target then
// parses to check that a resolved answer is valid JSON.
std::string answer(json::OrderedValue value) { return json::to_compact(value); }

}  // namespace

// The state's settings snapshot is read here; no other stub reads the AppState it is given.
Answer get_settings(AppState& state) { return settings_to_json(state.settings_snapshot()); }
// Nothing is written anywhere: the settings only come back as pretty JSON.
Answer save_settings(AppState&, Settings settings) { return settings_to_pretty_json(settings); }
Answer read_text_file(const std::string& path) { return answer({{"path", path}}); }
Answer write_text_file(const std::string& path, const std::string& contents) {
  return answer({{"path", path}, {"contents", contents}});
}
Answer path_exists(const std::string& path) { return answer({{"path", path}}); }
// This body and the next two have nothing to echo, so they answer with the JSON literal null.
Answer default_font() { return "null"; }
Answer cancel_render(AppState&) { return "null"; }
Answer tool_status(AppState&) { return "null"; }
Answer probe_media(AppState&, const std::string& path) { return answer({{"path", path}}); }
Answer keyframes_near(AppState&, const std::string& path, double time, double window) {
  return answer({{"path", path}, {"time", json::number(time)}, {"window", json::number(window)}});
}
Answer nearest_keyframe(AppState&, const std::string& path, double time, double duration) {
  return answer({{"path", path}, {"time", json::number(time)}, {"duration", json::number(duration)}});
}
Answer frame_at(AppState&, const std::string& path, double time, std::uint32_t width, bool accurate) {
  return answer({{"path", path}, {"time", json::number(time)}, {"width", width}, {"accurate", accurate}});
}
Answer preview_clip(AppState&, const std::string& path, double start, double duration, std::uint32_t height,
                    std::optional<std::uint64_t> audio_index) {
  return answer({{"path", path},
                 {"start", json::number(start)},
                 {"duration", json::number(duration)},
                 {"height", height},
                 {"audioIndex", optional_number(audio_index)}});
}
Answer subtitle_text(AppState&, const std::string& path, std::uint64_t stream_index) {
  return answer({{"path", path}, {"streamIndex", stream_index}});
}
// Only the path, the output and each edit's id, kind name and text are echoed; container, style
// and keep_temp are not.
Answer render(Shell&, pipeline::RenderRequest request) {
  json::OrderedValue edits = json::OrderedValue::array();
  for (const auto& edit : request.edits) {
    edits.push_back({{"id", edit.id}, {"kind", std::string(pipeline::edit_kind_name(edit.kind))}, {"text", edit.text}});
  }
  return answer({{"path", request.path}, {"output", request.output}, {"edits", std::move(edits)}});
}
// Nothing runs yet: the returned callable holds its own copy of the shell and the moved request,
// and produces render's echo only when it is called.
Accepted accept_render(Shell& shell, pipeline::RenderRequest request) {
  return [shell, request = std::move(request)]() mutable { return render(shell, request); };
}

}  // namespace velkaro::commands
