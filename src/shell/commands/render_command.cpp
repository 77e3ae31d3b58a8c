#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "json/write.hpp"
#include "pipeline/render.hpp"

namespace velkaro::commands {

namespace {

// Holds `running` for one accepted render: let go when the render ends, or
// when its task is dropped without running, an exception included.
class RunningFlag {
 public:
  RunningFlag() = default;
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() { release(); }
  void hold(std::shared_ptr<AppState> state) { state_ = std::move(state); }
  void release() {
    if (state_) state_->end_render();
    state_.reset();
  }

 private:
  std::shared_ptr<AppState> state_;
};

Answer run_accepted(const Shell& shell, const pipeline::RenderRequest& request, const process::CancelPtr& cancel,
                    RunningFlag& flag) {
  // Let go before the answer goes out, so the next render is never refused.
  struct Release {
    RunningFlag& flag;
    ~Release() { flag.release(); }
  } const release{flag};
  AppState& state = *shell.state;
  auto result = [&]() -> std::expected<pipeline::RenderResult, std::string> {
    auto tools = state.with_settings([](const Settings& settings) { return tools::resolve_tools(settings.tools); });
    if (!tools) return std::unexpected(tools.error());
    const EventSink events = shell.events;
    pipeline::RenderSetup setup{
        std::move(*tools),
        cancel,
        std::make_shared<const std::function<void(const pipeline::RenderProgress&)>>(
            [events](const pipeline::RenderProgress& progress) {
              events("render-progress", pipeline::render_progress_to_json(progress));
            }),
        std::make_shared<const std::function<void(std::string_view)>>(
            [events](std::string_view line) { events("render-log", json::string_literal(line)); }),
        state.child_pid,
    };
    return pipeline::run_render(std::move(setup), request);
  }();
  if (!result) return std::unexpected(result.error());
  if (!result->output.empty()) state.record_render_output(result->output);
  return pipeline::render_result_to_json(*result);
}

}  // namespace

// One render at a time: `running` is the guard, taken here on the calling
// thread and held by the work until the render ends. The render's cancel is
// made here too, so a cancel_render that comes after this call, even before
// the task starts, stops this render.
Accepted accept_render(Shell& shell, pipeline::RenderRequest request) {
  AppState& state = *shell.state;
  auto flag = std::make_shared<RunningFlag>();
  if (state.running.exchange(true)) return std::unexpected(std::string("A render is already running."));
  flag->hold(shell.state);
  auto cancel = std::make_shared<process::Cancel>();
  state.render_cancel.store(cancel);
  return [shell, request = std::move(request), flag, cancel = std::move(cancel)] {
    return run_accepted(shell, request, cancel, *flag);
  };
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): moved into the work; clang-tidy 14 misreads the move
Answer render(Shell& shell, pipeline::RenderRequest request) {
  auto work = accept_render(shell, std::move(request));
  if (!work) return std::unexpected(work.error());
  return (*work)();
}

}  // namespace velkaro::commands
