// What every stage and every progress-reporting run of one render shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::pipeline {

struct RenderProgress {
  std::string stage;
  double percent = 0.0;
  std::string message;
};

std::string render_progress_to_json(const RenderProgress& progress);

// Both are called from the thread that runs the render and from the threads of
// its job groups, possibly at once.
using ProgressCallback = std::shared_ptr<const std::function<void(const RenderProgress&)>>;
using LogCallback = std::shared_ptr<const std::function<void(std::string_view line)>>;
// Where a render's own progress runs publish their running child for
// cancel_render; none in a job group's copy, whose children its cancel ends.
using ChildPid = std::shared_ptr<std::atomic<std::uint32_t>>;

struct RenderContext {
  tools::ResolvedTools resolved_tools;
  std::string stage;
  // The render's cancel, or, in a job group's copy, the group's (a child of
  // the render's): every run of a child takes it.
  process::CancelPtr cancel;
  ProgressCallback progress_callback;
  LogCallback log_callback;
  double stage_base = 0.0;
  double stage_span = 1.0;
  // Whether this ffmpeg's drawtext knows text_align (asked once per render).
  bool drawtext_text_align = true;
  // What must still hold before the finished movie is put in place (the
  // source and the work folder as the render found them); the text when not.
  std::function<std::optional<std::string>()> disturbed = {};
  ChildPid child_pid = {};

  void log(std::string_view line) const { (*log_callback)(line); }
};

// Announces a stage: its key, its share of the bar, and its message at 0 %.
void set_stage(RenderContext& context, std::string_view key, std::string_view message, double base, double span);

// Moves the bar within the current stage; the fraction is clamped to [0, 1].
void report_progress(const RenderContext& context, std::string_view message, double fraction);

}  // namespace velkaro::pipeline
