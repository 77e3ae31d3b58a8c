// The mute stage: the source's audio is cut at the mute boundaries, every
// muted piece is replaced by a silence exactly as long as it, encoded like the
// source's audio streams, and the pieces are appended into "audio.mkv".
//
// Two things keep every later sound at its own time. Each track of a silence
// is encoded on its own with as many packets as the piece's track holds
// (ffmpeg cuts every stream of a file once its first-ended one reaches its
// packet limit, and an encoder's priming would make a length-limited silence
// longer). And the append runs track by track with the offset at which each
// track starts inside its file taken back out: mkvmerge starts every piece it
// cuts where its earliest track begins, and would otherwise add the other
// tracks' offsets after every mute.
#include "pipeline/mute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <optional>

#include "pipeline/encoder_args.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/pieces.hpp"
#include "render_run/parallel.hpp"
#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

bool has_fixed_frames(std::string_view codec) {
  constexpr std::array<std::string_view, 7> kFixed = {"aac", "ac3", "eac3", "dts", "mp2", "mp3", "opus"};
  return std::find(kFixed.begin(), kFixed.end(), codec) != kFixed.end();
}

bool is_lossless(std::string_view codec) {
  return codec == "flac" || codec == "alac" || codec == "truehd" || codec == "mlp" || codec.starts_with("pcm_");
}

namespace {

// Matroska rounds packet times to the millisecond, so a packet may begin up
// to half of one from the time it is given: the edges are judged outward by
// a little more.
constexpr double kRounding = 0.0006;
// How far before a packet's start its split point lies: mkvmerge puts a
// packet at the split point into the later part, and reads the point to a
// ten-thousandth of a second.
constexpr double kBeforePacket = 0.0001;

double usual_gap(const std::vector<double>& starts) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(starts[i] - starts[i - 1]);
  if (gaps.empty()) return 0.0;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  return gaps[gaps.size() / 2];
}

// One track's part in one mute: where its silence must begin and end (none:
// its sound ends inside the mute), and whether it has sound there at all.
struct TrackEdge {
  bool sounds = false;
  double start = 0.0;
  std::optional<double> end;
};

TrackEdge track_edge(const TrackPackets& track, double gap, double from, double to) {
  const auto& p = track.starts;
  // Packets further apart than usual were read in different windows, or
  // have a gap in the sound between them.
  const auto follows = [&](std::size_t i) { return i + 1 < p.size() && p[i + 1] - p[i] <= 1.5 * gap; };
  TrackEdge edge{false, from, std::nullopt};
  const auto after_start = std::upper_bound(p.begin(), p.end(), from - kRounding);
  bool holds_start = false;
  if (after_start != p.begin()) {
    const auto a = static_cast<std::size_t>(after_start - p.begin()) - 1;
    holds_start = (follows(a) ? p[a + 1] : p[a] + gap) > from - kRounding;
    if (holds_start) edge.start = track.overlaps && a > 0 && follows(a - 1) ? p[a - 1] : p[a];
  }
  const auto at_end = std::lower_bound(p.begin(), p.end(), to + kRounding);
  if (at_end != p.end()) edge.end = *at_end;
  const bool inside = after_start != p.end() && *after_start < to + kRounding;
  // The windows show all of a short mute; a long one sounds in its middle
  // when its sound goes on after it.
  edge.sounds = holds_start || inside || (to - from > 1.0 && edge.end);
  return edge;
}

}  // namespace

MuteRanges plan_mute_ranges(const std::vector<std::pair<double, double>>& mutes,
                            const std::vector<TrackPackets>& tracks, double duration) {
  std::vector<double> gaps;
  for (const TrackPackets& t : tracks) gaps.push_back(usual_gap(t.starts));
  MuteRanges planned;
  double cursor = 0.0;
  for (const auto& [from, to] : mutes) {
    bool sounds = false;
    double start = from;
    std::optional<double> end;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      const TrackEdge edge = track_edge(tracks[k], gaps[k], from, to);
      if (!edge.sounds) continue;
      start = sounds ? std::min(start, edge.start) : edge.start;
      sounds = true;
      if (edge.end) end = std::max(end.value_or(*edge.end), *edge.end);
    }
    if (!sounds) continue;
    start = std::max(cursor, start - kBeforePacket);
    // Within a packet of the silence before it: the two are one.
    if (end && *end - kBeforePacket <= start + 0.0005) continue;
    if (start > cursor + 0.0005) {
      planned.ranges.push_back({cursor, start});
      planned.muted.push_back(false);
    } else {
      start = cursor;
    }
    if (!planned.muted.empty() && planned.muted.back() && start == cursor) {
      // Joined to the silence before: one piece silenced.
      planned.ranges.back().to = end ? std::optional<double>(*end - kBeforePacket) : std::nullopt;
    } else {
      planned.ranges.push_back({start, end ? std::optional<double>(*end - kBeforePacket) : std::nullopt});
      planned.muted.push_back(true);
    }
    if (!end) return planned;  // the sound ends inside it
    cursor = *end - kBeforePacket;
  }
  if (duration - 0.0005 > cursor) {
    planned.ranges.push_back({cursor, std::nullopt});
    planned.muted.push_back(false);
  }
  return planned;
}

namespace {

// The Opus frame length nearest to the piece's own: `seconds` over `packets`.
std::string opus_frame_ms(double seconds, std::int64_t packets) {
  constexpr std::array<double, 6> kLengths = {2.5, 5, 10, 20, 40, 60};
  const double own = seconds * 1000.0 / static_cast<double>(packets);
  double best = kLengths[0];
  for (const double length : kLengths) {
    if (std::abs(std::log(own / length)) < std::abs(std::log(own / best))) best = length;
  }
  return fmt::format("{}", best);
}

}  // namespace

std::expected<process::Args, std::string> silence_track_args(const probe::AudioStream& stream, double seconds,
                                                             std::int64_t packets, const std::string& output) {
  auto encoder = audio_encoder_args(stream, 0);
  if (!encoder) return std::unexpected(encoder.error());
  process::Args args = {
      "-hide_banner", "-loglevel",
      "error",        "-y",
      "-f",           "lavfi",
      "-i",           fmt::format("anullsrc=r={}:cl={}", stream.sample_rate, channel_layout_name(stream)),
      "-map",         "0:a"};
  if (has_fixed_frames(stream.codec) && packets > 0) {
    args.insert(args.end(), {"-frames:a", std::to_string(packets)});
    // Opus packets may last 2.5 to 60 ms; the silence's must last as long as
    // the source's, or as many packets would not fill the piece.
    if (stream.codec == "opus") args.insert(args.end(), {"-frame_duration", opus_frame_ms(seconds, packets)});
  } else {
    args.insert(args.end(), {"-t", fmt::format("{:.6f}", seconds)});
  }
  args.insert(args.end(), encoder->begin(), encoder->end());
  const process::Args layout = silence_layout_args(stream, 0);
  args.insert(args.end(), layout.begin(), layout.end());
  args.push_back(text::lossy_utf8(output));
  return args;
}

namespace {

// The silence for one muted piece, one track per source audio stream.
Status write_silence(RenderContext& context, const PipelineState& state, const AudioLayout& piece_layout,
                     const std::vector<std::int64_t>& packets, const std::string& silence) {
  const auto& audio = state.media.audio;
  if (audio.size() == 1) {
    auto args = silence_track_args(audio[0], piece_layout.duration, packets[0], silence);
    if (!args) return std::unexpected(args.error());
    return run_ffmpeg_progress(context, *args, std::nullopt);
  }
  const std::string stem = silence.substr(0, silence.size() - 4);  // without ".mkv"
  process::Args merge = {"-o", text::lossy_utf8(silence), "--quiet"};
  for (std::size_t k = 0; k < audio.size(); ++k) {
    const std::string track = fmt::format("{}-{}.mkv", stem, k);
    auto args = silence_track_args(audio[k], piece_layout.duration, packets[k], track);
    if (!args) return std::unexpected(args.error());
    if (auto run = run_ffmpeg_progress(context, *args, std::nullopt); !run) return run;
    merge.push_back(text::lossy_utf8(track));
  }
  return run_mkvmerge_progress(context, merge, 0.0);
}

}  // namespace

namespace {

void record_mutes(PipelineState& state) {
  for (const PlannedEdit& mute : state.mutes) {
    state.applied.push_back(AppliedEdit{mute.edit.id, EditKind::Mute, mute.edit.start, mute.edit.end, mute.actual_start,
                                        mute.actual_end, std::nullopt});
  }
}

// A silence made for `packets`, and its layout.
struct Silence {
  std::vector<std::int64_t> packets;
  Status written = std::unexpected(std::string());
  std::expected<AudioLayout, std::string> layout = std::unexpected(std::string());
};

// A silence begun before the split for the packets the piece is guessed to
// hold (none where no guess is usable); its runs report to `recording`.
struct Early {
  std::shared_future<std::vector<std::int64_t>> guess;
  std::future<Silence> silence;
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
};

// A piece's layout and, for a muted one, its packet count and silence.
struct Chain {
  std::expected<AudioLayout, std::string> layout = std::unexpected(std::string());
  std::expected<std::vector<std::int64_t>, std::string> packets = std::vector<std::int64_t>{};
  Silence silence;
};

using Count = std::expected<std::vector<std::int64_t>, std::string>;

// What the steps of the stage share: the source's sound cut into kept and
// muted ranges, in order.
struct Muting {
  RenderContext& context;
  const std::string& work_folder;
  const PipelineState& state;
  std::vector<SplitSegment> ranges;
  std::vector<bool> muted;
  std::vector<std::uint64_t> streams;
  bool any_fixed = false;

  std::string silence_file(std::size_t i) const { return work_file(work_folder, fmt::format("silence-{}.mkv", i)); }

  // A kept piece needs no shift when it comes first (it keeps the movie's
  // own timeline) or holds one track (its file begins where the track does).
  bool taken_as_is(std::size_t i) const { return !muted[i] && (i == 0 || state.media.audio.size() == 1); }

  Silence make_silence(std::size_t i, std::vector<std::int64_t> packets, const AudioLayout& piece,
                       const std::shared_ptr<Recording>& recording, const GroupCancel& cancel) const {
    Silence made{std::move(packets)};
    RenderContext silencing = recording_context(context, recording, cancel);
    made.written = write_silence(silencing, state, piece, made.packets, silence_file(i));
    if (made.written) made.layout = audio_layout(state.tools, silence_file(i), cancel.get());
    return made;
  }

  // Where the codecs give every packet the same length, a silence needs only
  // the piece's packet count, and the source's own packets tell it before the
  // split has cut the piece: such silences are made beside the split and kept
  // when the piece holds as many packets (otherwise made again). A guess that
  // fails only leaves its silence unmade.
  std::vector<Early> start_early(JobGroup& group) const {
    std::vector<Early> early(ranges.size());
    const auto& audio = state.media.audio;
    if (!std::all_of(audio.begin(), audio.end(),
                     [](const probe::AudioStream& s) { return has_fixed_frames(s.codec) && s.codec != "opus"; }))
      return early;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (!muted[i] || !ranges[i].to) continue;
      early[i].guess = group
                           .add([this, i](const GroupCancel& cancel) {
                             auto guess =
                                 packets_between(state.tools, state.source_path, streams, split_point(ranges[i].from),
                                                 split_point(*ranges[i].to), cancel.get());
                             // A piece without packets gets a silence of its
                             // length, which only the piece tells.
                             const bool usable = guess && std::find(guess->begin(), guess->end(), 0) == guess->end();
                             return usable ? *guess : std::vector<std::int64_t>{};
                           })
                           .share();
    }
    // Each silence waits for its guess: added after every guess, it never
    // waits for one not yet begun.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (!early[i].guess.valid()) continue;
      early[i].silence =
          group.add([this, i, guess = early[i].guess, recording = early[i].recording](const GroupCancel& cancel) {
            if (guess.get().empty()) return Silence{};
            return make_silence(i, guess.get(), AudioLayout{}, recording, cancel);
          });
    }
    return early;
  }

  Chain make_chain(std::size_t i, const std::string& piece, std::future<Count> counted, Early& early,
                   const std::shared_ptr<Recording>& recording, const GroupCancel& cancel) const {
    Chain chain;
    chain.layout = audio_layout(state.tools, piece, cancel.get());
    if (!chain.layout || !muted[i]) return chain;
    chain.packets = any_fixed ? counted.get() : std::vector<std::int64_t>(state.media.audio.size(), 0);
    if (!chain.packets) return chain;
    if (chain.packets->size() != state.media.audio.size()) {
      chain.packets = std::unexpected(fmt::format("could not count frames in {}", text::lossy_utf8(piece)));
      return chain;
    }
    if (early.silence.valid()) {
      if (early.guess.get() == *chain.packets) {
        // The very runs the chain would make: their reports go on as the
        // chain's own, and so does their outcome, a failure included.
        const RenderContext own = recording_context(context, recording, cancel);
        early.recording->attach(own);
        chain.silence = early.silence.get();
        return chain;
      }
      early.silence.wait();  // it writes the same files
    }
    chain.silence = make_silence(i, *chain.packets, *chain.layout, recording, cancel);
    return chain;
  }

  // Each piece's chain; all run at once. A muted piece's count needs the
  // piece alone, as its layout does, so it runs beside the chain: begun
  // first, it never waits behind it.
  std::vector<std::future<Chain>> start_chains(JobGroup& group, const std::vector<std::string>& pieces,
                                               std::vector<Early>& early,
                                               std::vector<std::shared_ptr<Recording>>& recordings) const {
    std::vector<std::future<Chain>> chains(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (taken_as_is(i)) continue;
      std::future<Count> counted;
      if (muted[i] && any_fixed)
        counted = group.add([this, piece = pieces[i]](const GroupCancel& cancel) {
          return count_packets(state.tools, piece, "a", cancel.get());
        });
      recordings[i] = std::make_shared<Recording>();
      chains[i] = group.add([this, i, piece = pieces[i], &early, counted = std::move(counted),
                             recording = recordings[i]](const GroupCancel& cancel) mutable {
        return make_chain(i, piece, std::move(counted), early[i], recording, cancel);
      });
    }
    return chains;
  }
};

std::expected<Muting, std::string> plan_muting(RenderContext& context, const std::string& work_folder,
                                               const PipelineState& state) {
  Muting muting{context, work_folder, state, {}, {}, {}};
  for (const probe::AudioStream& s : state.media.audio) muting.streams.push_back(s.index);
  // The packets around each edge of a mute, and at the movie's end: the
  // sound may end before the picture.
  std::vector<PacketWindow> windows = {{state.media.duration - 2.0, state.media.duration + 1.0}};
  std::vector<std::pair<double, double>> mutes;
  for (const PlannedEdit& mute : state.mutes) {
    windows.emplace_back(mute.actual_start - 1.0, mute.actual_start + 0.5);
    windows.emplace_back(mute.actual_end - 0.5, mute.actual_end + 1.0);
    mutes.emplace_back(mute.actual_start, mute.actual_end);
  }
  const auto starts =
      packet_times_in(state.tools, state.source_path, muting.streams, std::move(windows), context.cancel.get());
  if (!starts) return std::unexpected(starts.error());
  std::vector<TrackPackets> tracks;
  for (std::size_t k = 0; k < starts->size(); ++k)
    tracks.push_back({(*starts)[k], !is_lossless(state.media.audio[k].codec)});
  MuteRanges planned = plan_mute_ranges(mutes, tracks, state.media.duration);
  muting.ranges = std::move(planned.ranges);
  muting.muted = std::move(planned.muted);
  muting.any_fixed = std::any_of(state.media.audio.begin(), state.media.audio.end(),
                                 [](const probe::AudioStream& s) { return has_fixed_frames(s.codec); });
  return muting;
}

// The pieces of the sound as split, or the split's failure.
std::expected<std::vector<std::string>, std::string> split_sound(RenderContext& context, const std::string& work_folder,
                                                                 const PipelineState& state,
                                                                 const std::vector<SplitSegment>& ranges) {
  const std::string base = work_file(work_folder, "aud.mkv");
  process::Args split = {
      "-o",      split_output_argument(base), "--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags",
      "--split", mkvmerge_split_parts(ranges)};
  // The cover comes to the output with the video, once.
  if (state.media.has_cover) split.push_back("--no-attachments");
  const process::Args sound = sound_alone_options(state.media);
  split.insert(split.end(), sound.begin(), sound.end());
  split.push_back(split_input_argument(state.source_path));
  if (auto run = run_mkvmerge_progress(context, split, 0.7, work_folder); !run) return std::unexpected(run.error());
  auto pieces = split_outputs(base, ranges.size());
  if (auto whole = split_parts_written(pieces, state.request_path); !whole) return std::unexpected(whole.error());
  return pieces;
}

// The append's inputs, taken in order; the first failure ends the stage (and
// with its group, every chain still running).
std::expected<std::vector<AppendInput>, std::string> take_pieces(const Muting& muting, PipelineState& state,
                                                                 const std::vector<std::string>& pieces,
                                                                 std::vector<std::future<Chain>>& chains,
                                                                 std::vector<std::shared_ptr<Recording>>& recordings) {
  std::vector<AppendInput> append;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (muting.taken_as_is(i)) {
      append.push_back({text::lossy_utf8(pieces[i]), AudioLayout{}, {}});
      continue;
    }
    recordings[i]->attach(muting.context);
    const Chain chain = chains[i].get();
    const auto& layout = chain.layout;
    if (!layout) return std::unexpected(layout.error());
    // The first file starts on the movie's own timeline, every later one
    // right where the file before it ends.
    std::vector<std::int64_t> wanted(layout->tracks.size(), 0);
    if (i == 0) {
      for (std::size_t k = 0; k < wanted.size(); ++k) wanted[k] = layout->tracks[k].start;
    }
    if (!muting.muted[i]) {
      append.push_back({text::lossy_utf8(pieces[i]), *layout, wanted});
      continue;
    }
    if (!chain.packets) return std::unexpected(chain.packets.error());
    if (!chain.silence.written) return std::unexpected(chain.silence.written.error());
    state.seconds_encoded += layout->duration;
    if (!chain.silence.layout) return std::unexpected(chain.silence.layout.error());
    append.push_back({text::lossy_utf8(muting.silence_file(i)), *chain.silence.layout, wanted});
  }
  return append;
}

}  // namespace

Status run_mute_stage(RenderContext& context, const RenderRequest&, const std::string& work_folder,
                      PipelineState& state, std::vector<std::string>& warnings) {
  if (state.mutes.empty()) return {};
  const auto& audio = state.media.audio;
  if (audio.empty()) {
    warnings.emplace_back("Mute edits were ignored because the file has no audio.");
    return {};
  }
  set_stage(context, stage_span("mute"));
  if (state.sound_rebuilt) {
    // The whole sound is encoded again once the pieces are known, silenced
    // where muted.
    for (const PlannedEdit& mute : state.mutes) state.seconds_encoded += mute.actual_end - mute.actual_start;
    record_mutes(state);
    return {};
  }

  const auto planned = plan_muting(context, work_folder, state);
  if (!planned) return std::unexpected(planned.error());
  const Muting& muting = *planned;
  // Mutes past the sound's end leave nothing to silence.
  if (std::find(muting.muted.begin(), muting.muted.end(), true) == muting.muted.end()) {
    record_mutes(state);
    return {};
  }
  std::vector<Early> early;
  std::vector<std::shared_ptr<Recording>> recordings(muting.ranges.size());
  std::vector<std::future<Chain>> chains;
  // Last, so it is gone (its jobs over) before what they use. The chains are
  // added after the early silences they wait for, which are then begun.
  JobGroup group(context.cancel);
  early = muting.start_early(group);
  const auto pieces = split_sound(context, work_folder, state, muting.ranges);
  if (!pieces) return std::unexpected(pieces.error());
  chains = muting.start_chains(group, *pieces, early, recordings);
  auto append = take_pieces(muting, state, *pieces, chains, recordings);
  if (!append) return std::unexpected(append.error());

  if (state.cuts.empty()) {
    // Nothing is cut afterwards, so the final mux appends the pieces as it
    // writes the movie: one copy of the sound fewer.
    state.audio_pieces = std::move(*append);
  } else {
    const std::string output = work_file(work_folder, "audio.mkv");
    if (auto run = run_mkvmerge_progress(context, mkvmerge_track_append_args(output, *append), 0.3); !run) return run;
    state.audio_override = output;
  }
  record_mutes(state);
  return {};
}

}  // namespace velkaro::pipeline
