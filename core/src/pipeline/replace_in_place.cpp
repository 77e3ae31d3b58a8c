// Muting and text over the picture, which replace the sound or the picture
// of a range while everything else is copied, are not built yet: their edits
// pass through the render without effect.
#include "pipeline/stages.hpp"

namespace velkaro::pipeline {

Status run_mute_stage(RenderContext&, const RenderRequest&, const std::string&, PipelineState&,
                      std::vector<std::string>&) {
  return {};
}

Status run_overlay_stage(RenderContext&, const RenderRequest&, const std::string&, PipelineState&) { return {}; }

}  // namespace velkaro::pipeline
