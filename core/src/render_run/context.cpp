/*
 * Turns a render's progress into JSON and into calls of its progress callback: set_stage stores a
 * stage's key, base and span on the context and reports 0 %, and report_progress maps a fraction
 * of that stage onto the whole bar.
 */
#include "render_run/context.hpp"

#include <algorithm>
#include <cmath>

#include "json/write.hpp"

namespace velkaro::pipeline {

std::string render_progress_to_json(const RenderProgress& progress) {
  return json::to_compact(json::OrderedValue{
      {"stage", progress.stage}, {"percent", json::number(progress.percent)}, {"message", progress.message}});
}

void set_stage(RenderContext& context, std::string_view key, std::string_view message, double base, double span) {
  context.stage = std::string(key);
  context.stage_base = base;
  context.stage_span = span;
  report_progress(context, message, 0.0);
}

void report_progress(const RenderContext& context, std::string_view message, double fraction) {
  // A NaN fraction counts as 0. With base 0.2, span 0.5 and fraction 0.4, the bar shows (0.2 +
  // 0.2) * 100 = 40 %.
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  (*context.progress_callback)(
      RenderProgress{context.stage, (context.stage_base + clamped * context.stage_span) * 100.0, std::string(message)});
}

}  // namespace velkaro::pipeline
