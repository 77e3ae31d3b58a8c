#include "pipeline/remux.hpp"

#include <fmt/format.h>

#include <cmath>

#include "pipeline/stages.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// An offset start time would shift every stream-copied cut; so would a
// container mkvmerge cannot read. mkvmerge also keeps AVI video under a codec
// ID that ffmpeg's cards never carry, so it refuses to append a card to it:
// with cards, an AVI goes through the remux too.
bool needs_remux(const PipelineState& state, bool has_cards) {
  const std::string& container = state.media.container;
  if (!container_supported(container)) return true;
  if (has_cards && container == "avi") return true;
  const auto start = state.media.start_time;
  return start && std::abs(*start) > 0.01;
}

}  // namespace

bool container_supported(std::string_view container) {
  return container.starts_with("matroska") || container.starts_with("webm") ||
         container.find("mp4") != std::string_view::npos || container.find("mov") != std::string_view::npos ||
         container == "avi";
}

Status remux_source(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                    PipelineState& state, bool has_cards) {
  const auto honoured = honour_edit_list(context, request, work_folder, state);
  if (!honoured) return std::unexpected(honoured.error());
  const bool remuxed = !*honoured && needs_remux(state, has_cards);
  // mkvmerge reads the covers of what it can read, remuxed or not.
  if (state.media.has_cover && container_supported(state.media.container))
    state.cover_source = process::file_argument(text::lossy_utf8(request.path));
  if (remuxed) {
    set_stage(context, stage_span("remux"));
    const std::string target = work_file(work_folder, "source.mkv");
    process::Args args = ffmpeg_base_args();
    // ffmpeg moves the first moment of the movie to zero, where the editor's
    // times count from; making the first decoding time zero instead would put
    // every edit late by the B-frame delay. Matroska keeps only presentation
    // times, so a decoding time before zero does no harm.
    args.insert(args.end(), {process::file_argument(request.path), "-map", "0", "-map", "-0:d", "-map", "-0:t"});
    // ffmpeg would write a cover as a video track of its own; the final mux
    // copies it from the source instead, as an attachment.
    for (const std::uint64_t cover : state.media.cover_streams)
      args.insert(args.end(), {"-map", fmt::format("-0:{}", cover)});
    args.insert(args.end(), {"-c", "copy", "-avoid_negative_ts", "disabled", target});
    if (auto run = run_ffmpeg_progress(context, args, state.video.nb_frames); !run) return run;
    state.source_path = target;
    auto described = probe::probe_file(state.tools, target, context.cancel.get());
    if (!described) return std::unexpected(described.error());
    state.media = std::move(*described);
  }
  return {};
}

}  // namespace velkaro::pipeline
