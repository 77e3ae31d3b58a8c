/*
 * Rewrites an H.264 or HEVC file's video through the matching mp4toannexb filter in an ffmpeg
 * stream copy, writing "{stem}-ib.mkv" beside it; other codecs get their path back and nothing
 * runs.
 */
#include "pipeline/inband.hpp"

#include "fs/paths.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

std::expected<std::string, std::string> inband_remux(RenderContext& context, const probe::VideoStream& video,
                                                     const std::string& path) {
  std::string filter;
  if (video.codec == "h264") {
    filter = "h264_mp4toannexb";
  } else if (video.codec == "hevc") {
    filter = "hevc_mp4toannexb";
  } else {
    return path;
  }
  const auto [folder, file_name] = fs::split_path(path);
  std::string name(file_name);
  // Only the last extension is cut, and a leading dot is kept: "a.b.mp4" gives "a.b", while
  // ".clip" stays whole.
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string output = std::string(folder) + text::lossy_utf8(name) + "-ib.mkv";

  process::Args args = ffmpeg_base_args();
  // "-map 0" keeps every stream of the input.
  args.insert(args.end(),
              {text::lossy_utf8(path), "-map", "0", "-c", "copy", "-bsf:v", filter, text::lossy_utf8(output)});
  // A failed run returns its error instead of the output path.
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  return output;
}

}  // namespace velkaro::pipeline
