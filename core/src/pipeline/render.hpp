// One render from request to finished file, given its programs, cancel and
// event callbacks: the output and work folders, the pipeline, the clean-up.
#pragma once

#include <expected>
#include <string>

#include "pipeline/records.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

struct RenderSetup {
  tools::ResolvedTools tools;
  process::CancelPtr cancel;
  ProgressCallback progress;
  LogCallback log;
  ChildPid child_pid = {};
};

std::expected<RenderResult, std::string> run_render(RenderSetup setup, const RenderRequest& request);

// Whether both paths name one existing file (links and other spellings
// included).
bool same_file(const std::string& a, const std::string& b);

}  // namespace velkaro::pipeline
