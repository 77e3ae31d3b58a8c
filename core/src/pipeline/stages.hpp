// The stages of the render pipeline, in the order they run. Each reads and
// extends the pipeline state; the first error ends the render.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pipeline/context.hpp"
#include "pipeline/records.hpp"
#include "pipeline/state.hpp"

namespace velkaro::pipeline {

using Status = std::expected<void, std::string>;

// probe, remux and snap.
Status prepare_source(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                      PipelineState& state);
// mute and overlay (the stages that replace audio or picture in place).
Status run_mute_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                      PipelineState& state, std::vector<std::string>& warnings);
Status run_overlay_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                         PipelineState& state);
// split, cards and join.
Status run_split_stage(RenderContext& context, const std::string& work_folder, PipelineState& state);
Status run_cards_and_join(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                          PipelineState& state);
// mux, mp4 and done; writes `output` through a file in the work folder.
std::expected<RenderResult, std::string> finish_output(RenderContext& context, const RenderRequest& request,
                                                       const std::string& work_folder, PipelineState& state);

std::expected<RenderResult, std::string> render_pipeline(RenderContext& context, const RenderRequest& request,
                                                         const std::string& work_folder,
                                                         std::vector<std::string>& warnings);

// A file of the work folder.
std::string work_file(const std::string& work_folder, std::string_view name);

}  // namespace velkaro::pipeline
