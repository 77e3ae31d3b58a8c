// The bodies of the page's commands; arguments arrive already read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/invocation.hpp"
#include "pipeline/records.hpp"
#include "settings/settings.hpp"

namespace velkaro::commands {

// Settings.
Answer get_settings(AppState& state);
Answer save_settings(AppState& state, Settings settings);

// Files and system.
Answer read_text_file(const std::string& path);
Answer write_text_file(const std::string& path, const std::string& contents);
Answer path_exists(const std::string& path);
Answer default_font();
Answer cancel_render(AppState& state);
// Closing the program during a render: the process would exit before the
// render's children and work folder are gone, so the render is stopped as
// cancel_render does and `ended` is called once it has cleaned up (on the
// thread that ends it). False, and nothing done, when no render runs. Whoever
// closes waits for `ended` at most kRenderStopLimit.
bool stop_render_for_exit(AppState& state, std::function<void()> ended);
inline constexpr auto kRenderStopLimit = std::chrono::seconds(5);

// Media inspection and render: worker threads.
Answer tool_status(AppState& state);
Answer probe_media(AppState& state, const std::string& path);
Answer keyframes_near(AppState& state, const std::string& path, double time, double window);
Answer nearest_keyframe(AppState& state, const std::string& path, double time, double duration);
Answer frame_at(AppState& state, const std::string& path, double time, std::uint32_t width, bool accurate);
Answer preview_clip(AppState& state, const std::string& path, double start, double duration, std::uint32_t height,
                    std::optional<std::uint64_t> audio_index);
Answer subtitle_text(AppState& state, const std::string& path, std::uint64_t stream_index);
// The render is accepted (or refused) on the calling thread; its work runs later on a worker.
Accepted accept_render(Shell& shell, pipeline::RenderRequest request);
// Accepts and runs it at once.
Answer render(Shell& shell, pipeline::RenderRequest request);

}  // namespace velkaro::commands
