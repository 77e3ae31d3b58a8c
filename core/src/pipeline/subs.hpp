// The subtitle stage: when the render cuts anything, every text subtitle
// stream is retimed into "sub-NN.ass|srt" and the chapters into
// "chapters.xml"; their mkvmerge arguments go into the state. Without cuts
// only the text streams mkvmerge cannot read are written, unchanged.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pipeline/state.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

// MP4's mov_text: mkvmerge lists no such track, so it would be lost.
bool unread_by_mkvmerge(const probe::SubtitleStream& stream);

std::expected<void, std::string> run_subs_stage(RenderContext& context, PipelineState& state,
                                                const std::string& work_folder, std::vector<std::string>& warnings);

}  // namespace velkaro::pipeline
