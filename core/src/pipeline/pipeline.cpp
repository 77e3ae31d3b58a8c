#include <algorithm>
#include <future>

#include "pipeline/card_clip.hpp"
#include "pipeline/sound.hpp"
#include "pipeline/stages.hpp"
#include "pipeline/subs.hpp"
#include "probe/pieces.hpp"
#include "render_run/parallel.hpp"

namespace velkaro::pipeline {

std::string work_file(const std::string& work_folder, std::string_view name) {
  return work_folder + "/" + std::string(name);
}

std::expected<RenderResult, std::string> render_pipeline(RenderContext& context, const RenderRequest& request,
                                                         const std::string& work_folder,
                                                         std::vector<std::string>& warnings) {
  // The drawtext and language queries need only the programs, so they run
  // beside the probe.
  JobGroup query(context.cancel, 2);
  std::future<bool> text_align;
  if (std::any_of(request.edits.begin(), request.edits.end(), [](const Edit& e) {
        return e.enabled && (e.kind == EditKind::Replace || e.kind == EditKind::TextOverVideo);
      }))
    text_align = query.add([ffmpeg = context.resolved_tools.ffmpeg](const GroupCancel& cancel) {
      return drawtext_has_text_align(ffmpeg, cancel.get());
    });
  PipelineState state;
  state.languages = query
                        .add([tools = context.resolved_tools](const GroupCancel& cancel) {
                          return known_languages(tools, cancel.get());
                        })
                        .share();
  // The calls below follow kStages. Work that starts before its stage's turn,
  // and the two sound steps that have no key of their own (the bar shows them
  // under the stage before), are named where they start.
  // probe, remux:
  const auto edits = prepare_source(context, request, work_folder, state);
  if (!edits) return std::unexpected(edits.error());
  if (text_align.valid()) context.drawtext_text_align = text_align.get();
  if (state.media.other_video_streams > 0)
    warnings.emplace_back("The file has more than one video stream; only the first one was edited and written.");
  // The alpha goes with every picture and card; mkvmerge writes no AlphaMode
  // element, and ffmpeg's MP4 writer drops the alpha itself.
  if (state.media.video && state.media.video->alpha)
    warnings.emplace_back(
        request.container == "mp4"
            ? "MP4 cannot hold the transparency (alpha channel) of this movie's picture, so it was written opaque."
            : "The picture's transparency (its alpha channel) is kept, but mkvmerge leaves out the mark that tells "
              "players it is there, so most players show the picture opaque.");
  // Sound plan (no key):
  if (auto sound = plan_sound(context, work_folder, state, *edits, warnings); !sound)
    return std::unexpected(sound.error());

  // cards, started early:
  // Gone (its runs over) before the state it was started from. A card of a
  // fixed length needs only the source's description, so such cards start
  // before the keyframe searches; one whose length is that of its range waits
  // for the snapping. Every card writes text files of its own, so none waits
  // for the overlay stage.
  std::shared_ptr<CardJobs> card_jobs;
  const bool lengths_known = std::none_of(edits->begin(), edits->end(), [](const Edit& e) {
    return e.kind == EditKind::Replace && e.duration_mode == DurationMode::Match;
  });
  if (lengths_known) {
    std::vector<PlannedEdit> cuts;
    for (const Edit& e : *edits)
      if (e.kind == EditKind::Remove || e.kind == EditKind::Replace) cuts.push_back({e, e.start, e.end});
    card_jobs = start_cards(context, request, work_folder, state, cuts);
  }
  // snap, with the first picture's time asked beside the keyframe searches
  // when a cut or card may start after the file does.
  JobGroup beside_snap(context.cancel, 1);
  FirstPicture first_picture;
  if (state.media.video && edits->front().kind != EditKind::Mute && edits->front().start > 0.0)
    first_picture = beside_snap.add(
        [tools = state.tools, path = state.source_path, index = state.media.video->index](const GroupCancel& cancel) {
          return first_picture_time(tools, path, index, cancel.get());
        });
  if (auto snapped = snap_edits(context, state, *edits); !snapped) return std::unexpected(snapped.error());
  if (auto opened = start_with_first_picture(context, state, std::move(first_picture)); !opened)
    return std::unexpected(opened.error());
  if (!card_jobs) card_jobs = start_cards(context, request, work_folder, state, state.cuts);
  if (auto muted = run_mute_stage(context, request, work_folder, state, warnings); !muted)
    return std::unexpected(muted.error());
  if (auto clean = run_clean_cut_stage(context, request, work_folder, state); !clean)
    return std::unexpected(clean.error());
  if (auto laid = run_overlay_stage(context, request, work_folder, state); !laid) return std::unexpected(laid.error());
  if (auto split = run_split_stage(context, work_folder, state); !split) return std::unexpected(split.error());
  // cards (taken in order), join:
  if (!state.cuts.empty()) set_stage(context, stage_span("cards"));
  if (auto gathered = gather_pieces(context, state, *card_jobs); !gathered) return std::unexpected(gathered.error());
  card_jobs.reset();
  // Sound rebuild (no key), on the output's timeline the join made:
  if (auto sound = rebuild_sound(context, work_folder, state); !sound) return std::unexpected(sound.error());
  if (auto subs = run_subs_stage(context, state, work_folder, warnings); !subs) return std::unexpected(subs.error());
  // mux, mp4:
  auto result = finish_output(context, request, work_folder, state, warnings);
  if (result) set_stage(context, stage_span("done"));
  return result;
}

}  // namespace velkaro::pipeline
