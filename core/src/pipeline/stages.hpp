// The stages of the render pipeline, in the order the progress bar shows
// them; render_pipeline (pipeline.cpp) calls them in this order, names the
// work it starts before its stage's turn (the cards beside the keyframe
// searches and the split), and runs two sound steps that have no key (the
// sound plan after the probe, the sound rebuild after the join). Each reads
// and extends the pipeline state; the first error ends the render.
#pragma once

#include <array>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/records.hpp"
#include "pipeline/state.hpp"
#include "render_run/context.hpp"

namespace velkaro::pipeline {

using Status = std::expected<void, std::string>;

// The stages in the progress bar's order, each with its message and its share of
// the progress bar in percent. A stage starts where those before it end,
// whether they ran or were skipped, so the bar only moves forward.
struct Stage {
  std::string_view key;
  std::string_view message;
  int percent = 0;
};
inline constexpr std::array<Stage, 13> kStages = {{
    {"probe", "Reading the movie", 2},
    {"remux", "Remuxing the source into MKV (no re-encoding)", 8},
    {"snap", "Finding keyframes near the cut points", 3},
    {"mute", "Cutting the audio around muted sections", 8},
    {"clean", "Re-encoding the pictures at the cut points", 4},
    {"overlay", "Replacing video with text cards (audio kept)", 15},
    {"split", "Splitting the movie at the cut points (stream copy)", 25},
    {"cards", "Rendering title cards", 12},
    {"join", "Joining the pieces (stream copy)", 10},
    {"subs", "Retiming subtitles and chapters", 3},
    {"mux", "Writing the final file", 8},
    {"mp4", "Repackaging as MP4 (stream copy)", 2},
    {"done", "Done", 0},
}};

// A stage of the table with its place on the bar, in fractions of the whole.
struct StageSpan {
  std::string_view key;
  std::string_view message;
  double base = 0.0;
  double span = 0.0;
};

// A key the table lacks does not compile.
consteval StageSpan stage_span(std::string_view key) {
  int before = 0;
  for (const auto& stage : kStages) {
    if (stage.key == key) return {stage.key, stage.message, before / 100.0, stage.percent / 100.0};
    before += stage.percent;
  }
  throw "no such stage";
}

static_assert(stage_span("done").base == 1.0, "the stages fill the bar exactly");

// Announces the stage with its message at its base.
inline void set_stage(RenderContext& context, const StageSpan& stage) {
  set_stage(context, stage.key, stage.message, stage.base, stage.span);
}

// probe and remux: the enabled edits, checked and sorted by start, their ends
// limited to the source's duration.
std::expected<std::vector<Edit>, std::string> prepare_source(RenderContext& context, const RenderRequest& request,
                                                             const std::string& work_folder, PipelineState& state);
// remux: the source rewritten as "source.mkv" when mkvmerge could not cut
// it as it is, or its edit list hides pictures (`source_path`, `media`).
Status remux_source(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                    PipelineState& state, bool has_cards);
// remux: an MP4 whose edit list hides pictures, rewritten as "source.mkv"
// with only what plays (`source_path`, `media`); false when it hides none.
std::expected<bool, std::string> honour_edit_list(RenderContext& context, const RenderRequest& request,
                                                  const std::string& work_folder, PipelineState& state);
// snap: each cut's range moved to keyframes, the edits sorted into mutes,
// overlays and cuts.
Status snap_edits(RenderContext& context, PipelineState& state, const std::vector<Edit>& sorted);
// Nothing is kept before the first picture: a cut or card that starts on it
// starts with the file, the sound before the picture going with it. The
// picture's time may have been asked already (first_picture_time).
using FirstPicture = std::future<std::expected<std::optional<double>, std::string>>;
Status start_with_first_picture(RenderContext& context, PipelineState& state, FirstPicture asked = {});
// HEVC with open GOPs: the video rewritten so that every cut point starts
// cleanly (`video_override`); nothing happens for other sources.
Status run_clean_cut_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                           PipelineState& state);
// mute and overlay (the stages that replace audio or picture in place).
Status run_mute_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                      PipelineState& state, std::vector<std::string>& warnings);
Status run_overlay_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                         PipelineState& state);
// split, cards and join.
Status run_split_stage(RenderContext& context, const std::string& work_folder, PipelineState& state);
// The cuts' title cards need none of the split's pieces: they start before
// it, beside it, and the cards stage takes them in order. `cuts` are the
// removes and cards in the order of `state.cuts`.
struct CardJobs;
std::shared_ptr<CardJobs> start_cards(const RenderContext& context, const RenderRequest& request,
                                      const std::string& work_folder, const PipelineState& state,
                                      const std::vector<PlannedEdit>& cuts);
// cards and join (the caller announces the cards): every piece of the output
// in order, each measured for the time map; the final mux appends them.
Status gather_pieces(RenderContext& context, PipelineState& state, CardJobs& cards);
// The language codes mkvmerge lists (none when it cannot list them): it
// refuses the whole mux for a code it does not know, which a file may hold.
// Read once per mkvmerge and kept: the list is long, and reading it again for
// every render would leave its buffers behind in the heap of each render.
std::shared_ptr<const LanguageCodes> known_languages(const tools::ResolvedTools& tools, const process::Cancel* cancel);
// mp4: the finished Matroska file `final_mkv` rewritten as the MP4 `target`;
// what MP4 cannot hold is left out with a warning.
Status repackage_as_mp4(RenderContext& context, const PipelineState& state, const std::string& final_mkv,
                        const std::string& target, std::vector<std::string>& warnings);
// mux and mp4; writes `output` through a file in the work folder.
std::expected<RenderResult, std::string> finish_output(RenderContext& context, const RenderRequest& request,
                                                       const std::string& work_folder, PipelineState& state,
                                                       std::vector<std::string>& warnings);

std::expected<RenderResult, std::string> render_pipeline(RenderContext& context, const RenderRequest& request,
                                                         const std::string& work_folder,
                                                         std::vector<std::string>& warnings);

// A file of the work folder.
std::string work_file(const std::string& work_folder, std::string_view name);

}  // namespace velkaro::pipeline
