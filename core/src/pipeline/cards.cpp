#include "pipeline/cards.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "fs/paths.hpp"
#include "pipeline/card_clip.hpp"
#include "pipeline/inband.hpp"
#include "render_run/parallel.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

double card_seconds(const PlannedEdit& edit) {
  if (edit.edit.duration_mode == DurationMode::Match) return edit.actual_end - edit.actual_start;
  return std::max(edit.edit.duration, 0.5);
}

}  // namespace

AppliedEdit applied_entry(const PlannedEdit& e, std::optional<double> card) {
  return AppliedEdit{e.edit.id, e.edit.kind, e.edit.start, e.edit.end, e.actual_start, e.actual_end, card};
}

std::int64_t card_frames(double seconds, double fps) {
  const double frames = std::round(seconds * fps);
  if (std::isnan(frames)) return 1;
  if (frames >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(static_cast<std::int64_t>(frames), 1);
}

std::expected<std::string, std::string> fitted_card(RenderContext& context, const std::string& path,
                                                    const SilenceFit& fit) {
  const auto [folder, file_name] = fs::split_path(path);
  std::string name(file_name);
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  const std::string output = std::string(folder) + text::lossy_utf8(name) + "-fit.mkv";
  const std::string input = process::file_argument(text::lossy_utf8(path));
  // Each track that stops early is read from an opening of its own, which
  // ends there; the others, and the picture, from the first.
  process::Args args = ffmpeg_base_args();
  args.push_back(input);
  process::Args maps = {"-map", "0:v"};
  if (fit.before.empty()) maps.insert(maps.end(), {"-map", "0:a?"});
  std::size_t openings = 1;
  for (std::size_t k = 0; k < fit.before.size(); ++k) {
    std::size_t from = 0;
    if (fit.before[k]) {
      args.insert(args.end(), {"-t", fmt::format("{:.6f}", *fit.before[k]), "-i", input});
      from = openings++;
    }
    maps.insert(maps.end(), {"-map", fmt::format("{}:a:{}", from, k)});
  }
  args.insert(args.end(), maps.begin(), maps.end());
  args.insert(args.end(), {"-c", "copy", "-f", "matroska", process::file_argument(output)});
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  return output;
}

namespace {

// What a card's jobs read: their own copy, as they run beside the stages
// before the cards stage.
struct CardInput {
  RenderContext context;  // placed on the cards stage's part of the bar
  probe::VideoStream video;
  std::vector<probe::AudioStream> audio;
  CardStyle style;
  CardText text;
  std::string output;
  std::int64_t frames = 0;
  double fps = 24.0;
};

Status encode_card(const CardInput& input, const std::shared_ptr<Recording>& recording, const GroupCancel& cancel) {
  const bool text_align = input.context.drawtext_text_align;
  auto args = card_clip_args(input.video, input.audio, input.text, input.style, input.output, input.frames, text_align);
  if (!args) return std::unexpected(args.error());
  if (auto written = write_card_text(input.text, text_align); !written) return std::unexpected(written.error());
  RenderContext encoding = recording_context(input.context, recording, cancel);
  return run_ffmpeg_progress(encoding, *args, input.frames);
}

std::pair<PieceFile, Length> finish_card(const CardInput& input, const std::shared_future<Status>& encoded,
                                         const std::shared_ptr<Recording>& recording, const GroupCancel& cancel) {
  if (!encoded.get()) return {std::unexpected(kNotRun), std::unexpected(kNotRun)};
  RenderContext fixing = recording_context(input.context, recording, cancel);
  PieceFile fixed = inband_remux(fixing, input.video, input.output);
  const double seconds = static_cast<double>(input.frames) / input.fps;
  Length length = fixed ? piece_tracks(input.context.resolved_tools, *fixed, seconds, cancel.get())
                        : Length(std::unexpected(kNotRun));
  return {std::move(fixed), std::move(length)};
}

}  // namespace

// A card's encode, then its in-band copy and length; each part's bar and log
// wait in their recording until the render comes to them.
struct CardRun {
  std::shared_ptr<Recording> encode = std::make_shared<Recording>();
  std::shared_ptr<Recording> fix = std::make_shared<Recording>();
  std::shared_future<Status> encoded;
  std::future<std::pair<PieceFile, Length>> finished;
  std::int64_t frames = 0;
  std::shared_ptr<const CardInput> input;
};

// Letting them go stops the cards not yet taken.
struct CardJobs {
  explicit CardJobs(const process::CancelPtr& cancel) : group(cancel) {}
  std::map<std::size_t, CardRun> by_cut;
  // Last, so it is gone (its jobs over) before the runs they fill.
  JobGroup group;
};

std::shared_ptr<CardJobs> start_cards(const RenderContext& context, const RenderRequest& request,
                                      const std::string& work_folder, const PipelineState& state,
                                      const std::vector<PlannedEdit>& cuts) {
  auto jobs = std::make_shared<CardJobs>(context.cancel);
  RenderContext on_cards = context;
  const StageSpan cards = stage_span("cards");
  on_cards.stage = std::string(cards.key);
  on_cards.stage_base = cards.base;
  on_cards.stage_span = cards.span;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const PlannedEdit& cut = cuts[k];
    if (cut.edit.kind != EditKind::Replace) continue;
    CardRun& run = jobs->by_cut[k];
    run.frames = card_frames(card_seconds(cut), state.fps);
    // A rebuilt sound brings the card's silence itself.
    run.input = std::make_shared<const CardInput>(CardInput{
        on_cards, state.video, state.sound_rebuilt ? std::vector<probe::AudioStream>{} : state.media.audio,
        request.style,
        card_text(state.video, request.style, cut.edit.text, work_file(work_folder, fmt::format("card-{}", k))),
        work_file(work_folder, fmt::format("card-{}.mkv", k)), run.frames, state.fps});
    run.encoded = jobs->group
                      .add([input = run.input, recording = run.encode](const GroupCancel& cancel) {
                        return encode_card(*input, recording, cancel);
                      })
                      .share();
  }
  // Each in-band copy waits for its card's encode: added after every encode,
  // it never waits for one not yet begun.
  for (auto& item : jobs->by_cut) {
    CardRun& run = item.second;
    run.finished =
        jobs->group.add([input = run.input, encoded = run.encoded, recording = run.fix](const GroupCancel& cancel) {
          return finish_card(*input, encoded, recording, cancel);
        });
  }
  return jobs;
}

// A card in its turn: its encode's bar and log are told, then its copy's.
TakenCard take_card(RenderContext& context, PipelineState& state, CardJobs& cards, std::size_t cut,
                    double fraction_done) {
  CardRun& work = cards.by_cut.at(cut);
  const PlannedEdit& edit = state.cuts[cut];
  work.encode->attach(context);
  const double seconds = static_cast<double>(work.frames) / state.fps;
  if (const Status& run = work.encoded.get(); !run)
    return {std::unexpected(run.error()), std::unexpected(kNotRun), seconds};
  report_progress(context, stage_span("cards").message, fraction_done);
  state.seconds_encoded += seconds;
  work.fix->attach(context);
  auto finished = work.finished.get();
  if (finished.first) state.applied.push_back(applied_entry(edit, seconds));
  return {std::move(finished.first), std::move(finished.second), seconds};
}

}  // namespace velkaro::pipeline
