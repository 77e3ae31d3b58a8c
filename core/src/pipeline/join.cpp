#include "pipeline/join.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fs/paths.hpp"
#include "pipeline/cards.hpp"
#include "pipeline/inband.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "render_run/parallel.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// A kept piece's in-band copy when it needs one, and its length.
struct KeptWork {
  std::shared_ptr<Recording> fix = std::make_shared<Recording>();
  std::future<std::pair<PieceFile, Length>> finished;
};

// A kept piece's in-band copy when it needs one, and its tracks' lengths.
std::pair<PieceFile, Length> finish_kept(const RenderContext& context, const PipelineState& state,
                                         const TimelineEntry& entry, const std::shared_ptr<Recording>& recording,
                                         const GroupCancel& cancel) {
  PieceFile file = state.parts[entry.index];
  const SplitSegment& segment = state.segments[entry.index];
  const double planned = segment.to.value_or(state.media.duration) - segment.from;
  if (entry.needs_inband_fix && !state.sets_in_band) {
    RenderContext fixing = recording_context(context, recording, cancel);
    file = inband_remux(fixing, state.video, *file);
  }
  Length length =
      file ? piece_tracks(context.resolved_tools, *file, planned, cancel.get()) : Length(std::unexpected(kNotRun));
  return {std::move(file), std::move(length)};
}

}  // namespace

// A card lasts its frames, and a piece copied from the source runs from its
// keyframe to the next one it was split at. Measured in its own file, each
// end is a time in whole milliseconds, a fraction of one off the picture's
// own, and many joins would add those fractions up and move the pictures
// off their pace: where the two agree to within that rounding, the planned
// length counts.
void keep_planned_length(PieceTracks& piece, double planned) {
  constexpr double kRounding = 0.0015;
  if (std::abs(piece.video.length - planned) < kRounding) piece.video.length = planned;
}

void last_until_next(std::vector<PieceTracks>& pieces, const std::vector<double>& first_shown) {
  for (std::size_t n = 0; n + 1 < pieces.size() && n + 1 < first_shown.size(); ++n) {
    // The first piece keeps its own timeline: it lasts from its own first picture.
    const double from = n == 0 ? static_cast<double>(pieces[0].video.start) / 1e9 : first_shown[n];
    keep_planned_length(pieces[n], first_shown[n + 1] - from);
  }
}

std::vector<AppendInput> append_by_picture(const std::vector<std::string>& files,
                                           const std::vector<PieceTracks>& pieces, const std::vector<bool>& silent,
                                           std::vector<SilenceFit>* fits, std::optional<std::int64_t> opening_at) {
  // Everything below is in nanoseconds. The pictures follow each other end
  // to end, and each sound track starts at its own distance from its
  // picture. A packet that straddled a cut stays whole, so a sound may begin
  // a little before the one before it has ended; it is held back only where
  // it would begin less than half a packet after that one's last packet
  // began, which could put the packets out of order. A silence (a title
  // card's) is no sound of the movie: it follows the sound before it without
  // a gap, and no sound is held back for it; where its packets run on too far
  // (its encoder's lead-in and its last packet's padding make it longer than
  // its picture) it is told where it must stop.
  const auto ns = [](double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); };
  const auto is_silent = [&](std::size_t n) { return n < silent.size() && silent[n]; };
  std::vector<AppendInput> inputs;
  std::int64_t picture_at = 0;
  std::vector<std::int64_t> sound_at;   // where each sound track of the piece before begins
  std::vector<std::int64_t> sound_end;  // and where it ends
  std::vector<std::int64_t> last_at;    // and where its last packet begins
  std::vector<std::int64_t> last_half;  // and half that packet's length
  if (fits) fits->assign(std::min(files.size(), pieces.size()), SilenceFit{});
  // Where a silence's last packet may begin at the latest, per track, so that
  // the sound after it keeps its own place: half a packet before that place.
  const auto fit_silence = [&](std::size_t n, std::size_t k, std::int64_t next_at) {
    if (!fits || !is_silent(n)) return;
    const TrackSpan& a = pieces[n].audio[k];
    const std::int64_t latest = next_at - last_half[k];
    if (last_at[k] <= latest) return;
    SilenceFit& fit = (*fits)[n];
    fit.before.resize(pieces[n].audio.size());
    // In the silence's own file: its packets that begin before this are kept,
    // with half a millisecond for the file's rounded times; its first packet
    // always stays.
    fit.before[k] = static_cast<double>(std::max(latest - sound_at[k], std::int64_t{0}) + a.start) / 1e9 + 0.0005;
  };
  for (std::size_t n = 0; n < files.size() && n < pieces.size(); ++n) {
    const PieceTracks& piece = pieces[n];
    AppendInput input{files[n], AudioLayout{}, {}};
    input.layout.tracks.push_back({piece.video.id, piece.video.start});
    for (const TrackSpan& a : piece.audio) input.layout.tracks.push_back({a.id, a.start});
    sound_at.resize(std::max(sound_at.size(), piece.audio.size()), 0);
    sound_end.resize(sound_at.size(), 0);
    last_at.resize(sound_at.size(), 0);
    last_half.resize(sound_at.size(), 0);
    if (n == 0) {
      // The first piece keeps its own timeline, its tracks at their distances
      // from its picture, none before the movie's start.
      picture_at = opening_at.value_or(piece.video.start);
      input.wanted_starts.push_back(picture_at);
      for (std::size_t k = 0; k < piece.audio.size(); ++k) {
        sound_at[k] = std::max<std::int64_t>(picture_at + piece.audio[k].start - piece.video.start, 0);
        input.wanted_starts.push_back(sound_at[k]);
      }
    } else {
      // mkvmerge's end of the picture before is where its next picture comes.
      const PieceTracks& before = pieces[n - 1];
      input.wanted_starts.push_back(ns(before.video.length - before.video.last_start - before.video.last));
      input.last_lengths.push_back(ns(before.video.last));
      for (std::size_t k = 0; k < piece.audio.size(); ++k)
        input.last_lengths.push_back(k < before.audio.size() ? ns(before.audio[k].last) : 0);
      for (std::size_t k = 0; k < piece.audio.size(); ++k) {
        const std::int64_t own = picture_at + piece.audio[k].start - piece.video.start;
        if (k < before.audio.size()) fit_silence(n - 1, k, own);
        const std::int64_t at = is_silent(n) ? sound_end[k] : std::max(own, last_at[k] + last_half[k]);
        input.wanted_starts.push_back(at - sound_end[k]);
        sound_at[k] = at;
      }
    }
    for (std::size_t k = 0; k < piece.audio.size(); ++k) {
      sound_end[k] = sound_at[k] + ns(piece.audio[k].length);
      // Its packets may run on past where mkvmerge ends it.
      last_at[k] = sound_at[k] + ns(piece.audio[k].last_start);
      last_half[k] = ns(piece.audio[k].last / 2);
    }
    picture_at += ns(piece.video.length);
    // A silence at the end ends with its picture.
    if (n + 1 == files.size() || n + 1 == pieces.size())
      for (std::size_t k = 0; k < piece.audio.size(); ++k) fit_silence(n, k, picture_at);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

Status gather_pieces(RenderContext& context, PipelineState& state, CardJobs& cards) {
  if (state.cuts.empty()) return {};
  const auto card_count =
      std::count_if(state.timeline.begin(), state.timeline.end(), [](const auto& e) { return e.is_card; });
  const double denominator = static_cast<double>(std::max<std::ptrdiff_t>(card_count, 1));
  double done = 0;
  std::vector<timeline::OutputPiece> pieces;
  std::vector<std::string> piece_files;
  std::vector<PieceTracks> piece_spans;
  std::vector<bool> silent;  // the cards, whose sound is a silence

  // Every kept piece is made at once (the cards are already on their way),
  // then all are taken in order.
  std::vector<KeptWork> kept_work(state.timeline.size());
  // Last, so it is gone (its jobs over) before what they use.
  JobGroup group(context.cancel);
  for (std::size_t n = 0; n < state.timeline.size(); ++n) {
    const TimelineEntry& entry = state.timeline[n];
    if (entry.is_card) continue;
    kept_work[n].finished = group.add([&, entry, fix = kept_work[n].fix](const GroupCancel& cancel) {
      return finish_kept(context, state, entry, fix, cancel);
    });
  }

  for (std::size_t n = 0; n < state.timeline.size(); ++n) {
    const TimelineEntry& entry = state.timeline[n];
    std::string piece_file;
    timeline::OutputPiece piece;
    Length length = std::unexpected(kNotRun);
    if (entry.is_card) {
      done += 1;
      auto [fixed, fixed_length, seconds] = take_card(context, state, cards, entry.index, done / denominator);
      if (!fixed) return std::unexpected(fixed.error());
      piece_file = *fixed;
      length = std::move(fixed_length);
      piece.is_card = true;
      if (length) keep_planned_length(*length, seconds);
    } else {
      const SplitSegment& segment = state.segments[entry.index];
      kept_work[n].fix->attach(context);
      auto [fixed, fixed_length] = kept_work[n].finished.get();
      if (!fixed) return std::unexpected(fixed.error());
      piece_file = *fixed;
      length = std::move(fixed_length);
      piece.source_start = segment.from;
      piece.source_end = segment.to.value_or(state.media.duration);
      if (length && segment.to) keep_planned_length(*length, *segment.to - segment.from);
    }
    if (!length) return std::unexpected(length.error());
    // The picture is laid end to end, so its length is the piece's.
    piece.piece_length = length->video.length;
    pieces.push_back(piece);
    piece_files.push_back(text::lossy_utf8(piece_file));
    state.identified[piece_files.back()] = std::move(length->identified);
    piece_spans.push_back(*length);
    silent.push_back(entry.is_card);
  }
  for (const PlannedEdit& cut : state.cuts) {
    if (cut.edit.kind == EditKind::Remove) state.applied.push_back(applied_entry(cut, std::nullopt));
  }
  state.time_map = timeline::build_time_map(std::move(pieces));

  // Still the making of the cards: a card's silence that would hold the
  // sound after it back is cut where that sound begins.
  // A card that opens the movie shows where the source's first picture did.
  std::optional<std::int64_t> opening_at;
  if (!state.timeline.empty() && state.timeline.front().is_card) {
    const double first = state.video.start.value_or(0.0) - state.media.start_time.value_or(0.0);
    opening_at = std::llround(std::max(first, 0.0) * 1e9);
  }
  std::vector<SilenceFit> fits;
  append_by_picture(piece_files, piece_spans, silent, &fits, opening_at);
  for (std::size_t n = 0; n < fits.size(); ++n) {
    if (fits[n].before.empty()) continue;
    auto file = fitted_card(context, piece_files[n], fits[n]);
    if (!file) return std::unexpected(file.error());
    auto length = piece_tracks(context.resolved_tools, *file, piece_spans[n].video.length, context.cancel.get());
    if (!length) return std::unexpected(length.error());
    keep_planned_length(*length, piece_spans[n].video.length);
    piece_files[n] = text::lossy_utf8(*file);
    state.identified[piece_files[n]] = std::move(length->identified);
    piece_spans[n] = std::move(*length);
  }

  set_stage(context, stage_span("join"));
  // The final mux appends the pieces as it writes the movie: joining them
  // into a file first would copy the whole movie once more.
  state.output_pieces = append_by_picture(piece_files, piece_spans, silent, nullptr, opening_at);
  return {};
}

}  // namespace velkaro::pipeline
