#include <algorithm>
#include <future>

#include "pipeline/card_clip.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/subs_stage.hpp"

namespace velkaro::pipeline {

std::string work_file(const std::string& work_folder, std::string_view name) {
  return work_folder + "/" + std::string(name);
}

std::expected<RenderResult, std::string> render_pipeline(RenderContext& context, const RenderRequest& request,
                                                         const std::string& work_folder,
                                                         std::vector<std::string>& warnings) {
  // The drawtext query needs only the program, so it runs beside the probe.
  std::future<bool> text_align;
  if (std::any_of(request.edits.begin(), request.edits.end(), [](const Edit& e) {
        return e.enabled && (e.kind == EditKind::Replace || e.kind == EditKind::TextOverVideo);
      }))
    text_align = std::async(std::launch::async, drawtext_has_text_align, context.resolved_tools.ffmpeg);
  PipelineState state;
  if (auto prepared = prepare_source(context, request, work_folder, state); !prepared)
    return std::unexpected(prepared.error());
  const bool cards = std::any_of(state.planned.begin(), state.planned.end(), [](const PlannedEdit& p) {
    return p.edit.kind == EditKind::Replace || p.edit.kind == EditKind::TextOverVideo;
  });
  if (cards)
    context.drawtext_text_align = text_align.valid() ? text_align.get() : drawtext_has_text_align(state.tools.ffmpeg);
  // Gone (its runs over) before the state it was started from. An overlay's
  // cards write text files of the same names, so the cuts' cards wait for it.
  std::shared_ptr<CardJobs> card_jobs;
  if (state.overlays.empty()) card_jobs = start_cards(context, request, work_folder, state);
  if (auto muted = run_mute_stage(context, request, work_folder, state, warnings); !muted)
    return std::unexpected(muted.error());
  if (auto laid = run_overlay_stage(context, request, work_folder, state); !laid) return std::unexpected(laid.error());
  if (!card_jobs) card_jobs = start_cards(context, request, work_folder, state);
  if (auto split = run_split_stage(context, work_folder, state); !split) return std::unexpected(split.error());
  if (auto joined = run_cards_and_join(context, work_folder, state, *card_jobs); !joined)
    return std::unexpected(joined.error());
  card_jobs.reset();
  if (auto subs = run_subs_stage(context, state, work_folder, warnings); !subs) return std::unexpected(subs.error());
  return finish_output(context, request, work_folder, state);
}

}  // namespace velkaro::pipeline
