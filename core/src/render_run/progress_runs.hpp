// The long ffmpeg and mkvmerge runs of a render: cancel checks before and
// after, the command line in the log, progress lines turned into the bar,
// notable lines logged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/run.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

using Status = std::expected<void, std::string>;

// `total_frames` is the number of frames the run writes; none (or <= 0) moves
// no bar.
Status run_ffmpeg_progress(RenderContext& context, const process::Args& args, std::optional<std::int64_t> total_frames);

// mkvmerge's 0 to 100 % covers `weight` of the stage's span. With a
// `working_dir`, every path among `args` is absolute or relative to it.
Status run_mkvmerge_progress(RenderContext& context, const process::Args& args, double weight,
                             const std::string& working_dir = {});

// `path` joined to this process's working folder unless it is absolute already.
std::string absolute_path(const std::string& path);

// The line handlers, with what a run fixes when it starts.
struct RunProgress {
  std::string stage;
  double base = 0.0;
  double span = 0.0;
  std::optional<std::int64_t> total_frames;  // ffmpeg
  double weight = 1.0;                       // mkvmerge
};
void ffmpeg_progress_line(const RenderContext& context, const RunProgress& run, std::string_view line);
void mkvmerge_output_line(const RenderContext& context, const RunProgress& run, std::string_view line);

// "-hide_banner" "-loglevel" "error" "-y" "-progress" "pipe:1" "-nostats": quiet,
// with the progress lines on standard output.
process::Args ffmpeg_head_args();
// The same and "-i", for a run whose first input follows.
process::Args ffmpeg_base_args();

}  // namespace velkaro::pipeline
