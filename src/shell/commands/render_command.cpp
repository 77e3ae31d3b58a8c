#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "json/write.hpp"
#include "pipeline/render.hpp"

namespace velkaro::commands {

namespace {

// Clears `running` however the render ends, an exception included.
struct RunningFlag {
  std::atomic<bool>& running;
  ~RunningFlag() { running.store(false); }
};

}  // namespace

// One render at a time: `running` is the guard, and it is cleared on every
// way out once this call has set it.
Answer render(Shell& shell, pipeline::RenderRequest request) {
  AppState& state = *shell.state;
  if (state.running.exchange(true)) return std::unexpected(std::string("A render is already running."));
  const RunningFlag clear_running{state.running};
  state.cancel_requested->exchange(false);

  auto result = [&]() -> std::expected<pipeline::RenderResult, std::string> {
    auto tools = state.with_settings([](const Settings& settings) { return tools::resolve_tools(settings.tools); });
    if (!tools) return std::unexpected(tools.error());
    const EventSink events = shell.events;
    pipeline::RenderSetup setup{
        std::move(*tools),
        state.cancel_requested,
        state.child_pid,
        std::make_shared<const std::function<void(const pipeline::RenderProgress&)>>(
            [events](const pipeline::RenderProgress& progress) {
              events("render-progress", pipeline::render_progress_to_json(progress));
            }),
        std::make_shared<const std::function<void(std::string_view)>>(
            [events](std::string_view line) { events("render-log", json::string_literal(line)); }),
    };
    return pipeline::run_render(std::move(setup), request);
  }();
  if (!result) return std::unexpected(result.error());
  return pipeline::render_result_to_json(*result);
}

}  // namespace velkaro::commands
