// HEVC with open GOPs: a keyframe (CRA) is followed by leading pictures that
// are shown before it and refer to frames before it. Cut there, the piece
// before the cut lacks them and the piece after it holds pictures that cannot
// be decoded. So, before anything is cut, the video is rewritten around every
// cut point: the GOP that starts at the point and the leading pictures before
// it are encoded anew (each encode starting on an IDR), and the copied
// stretch after such an encode leaves out the leading pictures of its first
// keyframe, which the encode already shows.
#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "pipeline/encoder_args.hpp"
#include "pipeline/inband.hpp"
#include "pipeline/join.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/json_rules.hpp"
#include "render_run/progress_runs.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

constexpr double kSame = 0.0005;     // two times of one frame
constexpr double kEdge = 0.05;       // a cut this near the start or the end cuts nothing there
constexpr double kReach = 30.0;      // seconds read after a cut point
constexpr double kSplitShare = 0.1;  // of the stage's bar, for the split and again for the join

struct Gop {
  double key = 0;   // the keyframe's time
  double lead = 0;  // the earliest picture it decodes (its leading pictures), else `key`
};

struct Listing {
  std::vector<double> times;  // every picture's time, ascending
  std::vector<Gop> gops;
  double start = 0;  // the file's start time, which ffmpeg's seek counts from
};

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = line.find(',');
    fields.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return fields;
    line.remove_prefix(at + 1);
  }
}

Listing read_listing(std::string_view csv) {
  Listing listing;
  for (std::string_view line : text::lines(csv)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = fields_of(line);
    if (fields.size() == 1) {
      if (const auto start = probe::number_text(fields[0])) listing.start = *start;
      continue;
    }
    if (fields.size() < 3) continue;
    auto time = probe::number_text(fields[0]);
    if (!time) time = probe::number_text(fields[1]);
    if (!time) continue;
    listing.times.push_back(*time);
    // mkvmerge marks the leading pictures of a keyframe that need nothing
    // before it as keyframes too; shown before the keyframe decoded ahead of
    // them, they start no GOP.
    const bool leading = !listing.gops.empty() && *time < listing.gops.back().key - kSame;
    if (fields[2].find('K') != std::string_view::npos && !leading) {
      listing.gops.push_back({*time, *time});
    } else if (!listing.gops.empty()) {
      Gop& gop = listing.gops.back();
      if (*time < gop.key - kSame) gop.lead = std::min(gop.lead, *time);
    }
  }
  // Stretches read apart may overlap where a GOP is long: each picture once.
  std::sort(listing.times.begin(), listing.times.end());
  listing.times.erase(std::unique(listing.times.begin(), listing.times.end()), listing.times.end());
  std::sort(listing.gops.begin(), listing.gops.end(), [](const Gop& a, const Gop& b) { return a.key < b.key; });
  std::vector<Gop> gops;
  for (const Gop& gop : listing.gops) {
    if (!gops.empty() && gops.back().key == gop.key) {
      gops.back().lead = std::min(gops.back().lead, gop.lead);
    } else {
      gops.push_back(gop);
    }
  }
  listing.gops = std::move(gops);
  return listing;
}

// One stretch of the rewritten video, in order.
struct Stretch {
  bool encode = false;
  std::size_t from = 0;  // copy: GOPs [from, to) of the source; to == count: to the end
  std::size_t to = 0;
  bool drop_leading = false;  // copy: its first keyframe's leading pictures are shown by the encode before it
  double start = 0;           // encode: the first picture's time
  std::int64_t frames = 0;    // encode: how many pictures
};

// When the stretch's first picture shows in the source: an encode's first;
// a copy's first keyframe, or the leading pictures before it that it keeps.
double shown_from(const std::vector<Gop>& gops, const Stretch& s) {
  if (s.encode) return s.start;
  return s.drop_leading ? gops[s.from].key : gops[s.from].lead;
}

// Every point needs its own GOP and the next one whole: two keyframes within
// its reach, or a reach that runs to the end of the file.
bool reaches_far_enough(const Listing& listing, const std::vector<double>& points, double duration) {
  return std::all_of(points.begin(), points.end(), [&](double point) {
    return point + kReach >= duration || std::count_if(listing.gops.begin(), listing.gops.end(), [&](const Gop& g) {
                                           return g.key > point + kSame && g.key < point + kReach;
                                         }) >= 2;
  });
}

std::expected<Listing, std::string> list_pictures(RenderContext& context, const PipelineState& state,
                                                  const std::optional<std::string>& intervals) {
  process::Args args = {"-v",  "error",         "-select_streams",
                        "v:0", "-show_entries", "packet=pts_time,dts_time,flags:format=start_time"};
  if (intervals) args.insert(args.end(), {"-read_intervals", *intervals});
  args.insert(args.end(), {"-of", "csv=p=0", process::file_argument(state.source_path)});
  const auto csv = process::run_capture(state.tools.ffprobe, args, context.cancel.get());
  if (!csv) return std::unexpected(csv.error());
  return read_listing(*csv);
}

std::int64_t pictures_between(const std::vector<double>& times, double from, std::optional<double> to) {
  return std::count_if(times.begin(), times.end(),
                       [&](double t) { return t > from - kSame && (!to || t < *to - kSame); });
}

// Where the edits cut the picture, in order; a cut at the very start or end
// cuts nothing there.
std::vector<double> cut_points(const PipelineState& state) {
  const double duration = state.media.duration;
  std::vector<double> points;
  for (const PlannedEdit& edit : state.planned) {
    if (edit.edit.kind == EditKind::Mute) continue;
    if (edit.actual_start > kEdge) points.push_back(edit.actual_start);
    if (edit.actual_end < duration - kEdge) points.push_back(edit.actual_end);
  }
  std::sort(points.begin(), points.end());
  return points;
}

// Only the stretches around the cut points are read; the whole file only
// when a GOP there is too long for them.
std::expected<Listing, std::string> list_around(RenderContext& context, const PipelineState& state,
                                                const std::vector<double>& points) {
  std::string intervals;
  for (std::size_t k = 0; k < points.size();) {
    const double from = std::max(points[k] - 1.0, 0.0);
    double to = points[k] + kReach;
    while (++k < points.size() && points[k] - 1.0 <= to) to = points[k] + kReach;
    if (!intervals.empty()) intervals += ',';
    intervals += fmt::format("{:.3f}%{:.3f}", from, to);
  }
  auto listing = list_pictures(context, state, intervals);
  if (listing && !reaches_far_enough(*listing, points, state.media.duration))
    listing = list_pictures(context, state, std::nullopt);
  return listing;
}

// The GOPs the cut points start, in order; a point that is no keyframe is left as it is.
std::vector<std::size_t> gops_cut_at(const std::vector<Gop>& gops, const std::vector<double>& points) {
  std::vector<std::size_t> cut_gops;
  for (const double point : points) {
    const auto at =
        std::find_if(gops.begin(), gops.end(), [&](const Gop& g) { return std::abs(g.key - point) < kSame; });
    if (at != gops.end()) cut_gops.push_back(static_cast<std::size_t>(at - gops.begin()));
  }
  std::sort(cut_gops.begin(), cut_gops.end());
  cut_gops.erase(std::unique(cut_gops.begin(), cut_gops.end()), cut_gops.end());
  return cut_gops;
}

// The video as stretches: copied runs of GOPs, and the encodes around each cut GOP.
std::vector<Stretch> plan_stretches(const Listing& listing, const std::vector<std::size_t>& cut_gops) {
  const std::vector<Gop>& gops = listing.gops;
  const std::size_t count = gops.size();
  std::vector<Stretch> stretches;
  const auto copy = [&](std::size_t from, std::size_t to, bool drop) {
    if (from >= to) return;
    if (drop && from + 1 < to) {
      // Only the first GOP's leading pictures go; those of the later ones are sound.
      stretches.push_back({false, from, from + 1, true});
      stretches.push_back({false, from + 1, to, false});
    } else {
      stretches.push_back({false, from, to, drop});
    }
  };
  const auto encode = [&](double from, std::optional<double> to) {
    const std::int64_t frames = pictures_between(listing.times, from, to);
    if (frames > 0) stretches.push_back({true, 0, 0, false, from, frames});
  };
  std::size_t copy_from = 0;
  bool drop = false;
  for (const std::size_t j : cut_gops) {
    if (copy_from < j) {
      copy(copy_from, j, drop);
      encode(gops[j].lead, gops[j].key);
    }
    const std::optional<double> next = j + 1 < count ? std::optional<double>(gops[j + 1].key) : std::nullopt;
    encode(gops[j].key, next);
    copy_from = j + 1;
    drop = true;
  }
  copy(copy_from, count, drop);
  return stretches;
}

// The copied stretches, cut out of the source's video in one run.
std::expected<std::vector<std::string>, std::string> split_copies(RenderContext& context, const PipelineState& state,
                                                                  const std::string& work_folder,
                                                                  const std::vector<Gop>& gops,
                                                                  const std::vector<Stretch>& stretches) {
  const std::size_t count = gops.size();
  std::vector<SplitSegment> ranges;
  for (const Stretch& s : stretches) {
    if (s.encode) continue;
    // The first stretch starts with the file, whatever the listing began with.
    const double from = s.from == 0 ? 0.0 : gops[s.from].key;
    ranges.push_back({from, s.to < count ? std::optional<double>(gops[s.to].key) : std::nullopt});
  }
  if (ranges.empty()) return std::vector<std::string>();
  const std::string base = work_file(work_folder, "open.mkv");
  process::Args split = {
      "-o",      split_output_argument(base), "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
      "--split", mkvmerge_split_parts(ranges)};
  const process::Args from_source = picture_alone_options(state.media);
  split.insert(split.end(), from_source.begin(), from_source.end());
  split.push_back(split_input_argument(state.source_path));
  if (auto run = run_mkvmerge_progress(context, split, 1.0, work_folder); !run) return std::unexpected(run.error());
  return split_outputs(base, ranges.size());
}

// An encoded stretch, starting on an IDR and carrying its parameter sets.
std::expected<std::string, std::string> encode_stretch(RenderContext& context, const RenderRequest& request,
                                                       const std::string& work_folder, PipelineState& state,
                                                       const Listing& listing, const Stretch& s, std::size_t n) {
  const std::string file = work_file(work_folder, fmt::format("open-enc-{}.mkv", n));
  // A quarter frame early, so that rounding never loses the first picture.
  const double seek = std::max(s.start - listing.start - 0.25 / state.fps, 0.0);
  process::Args args = ffmpeg_head_args();
  // The pictures as coded, not turned as shown: the stretch stands between
  // copied ones, whose size and turn it must share.
  args.insert(args.end(),
              {"-noautorotate", "-ss", fmt::format("{:.6f}", seek), "-i", text::lossy_utf8(state.source_path), "-map",
               "0:v:0", "-frames:v", std::to_string(s.frames), "-an", "-sn", "-dn"});
  auto video_args = card_video_encoder_args(state.video, request.style.preset);
  if (!video_args) return std::unexpected(video_args.error());
  args.insert(args.end(), video_args->begin(), video_args->end());
  args.push_back(process::file_argument(file));
  if (auto run = run_ffmpeg_progress(context, args, s.frames); !run) return std::unexpected(run.error());
  state.seconds_encoded += static_cast<double>(s.frames) / state.fps;
  return inband_remux(context, state.video, file);
}

// A copied stretch as it is joined: without its first keyframe's leading
// pictures after an encode, and the first one with the source's times.
// When every keyframe of the source already carries its sets, they are left
// as they are: the file's own sets put before a keyframe's could be others
// (an encode's), and a change of sets at a keyframe drops the pictures its
// leading ones refer to.
std::expected<std::string, std::string> copied_stretch(RenderContext& context, const std::string& work_folder,
                                                       const std::string& file, const Stretch& s, std::size_t n,
                                                       bool sets_in_band) {
  const std::string output = work_file(work_folder, fmt::format("open-{}-ib.mkv", n));
  process::Args args = ffmpeg_head_args();
  if (s.drop_leading) {
    // Leading pictures are the RASL units (types 8 and 9); their packets go with them.
    args.insert(args.end(),
                {"-i", text::lossy_utf8(file), "-map", "0", "-c", "copy", "-bsf:v",
                 sets_in_band ? "filter_units=remove_types=8|9" : "filter_units=remove_types=8|9,hevc_mp4toannexb",
                 text::lossy_utf8(output)});
  } else if (n == 0 && !sets_in_band) {
    // The first stretch keeps the source's times, so that the cut points
    // stay where they were found. A later one is taken as it is: it follows
    // the stretch above, whose keyframe gave the source's sets once more,
    // and a copy through ffmpeg would move its leading pictures.
    args.insert(args.end(), {"-copyts", "-i", text::lossy_utf8(file), "-map", "0", "-c", "copy", "-bsf:v",
                             "hevc_mp4toannexb", text::lossy_utf8(output)});
  } else {
    return file;
  }
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  return output;
}

}  // namespace

Status run_clean_cut_stage(RenderContext& context, const RenderRequest& request, const std::string& work_folder,
                           PipelineState& state) {
  if (state.video.codec != "hevc") return {};
  const std::vector<double> points = cut_points(state);
  if (points.empty()) return {};
  const auto listing = list_around(context, state, points);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<Gop>& gops = listing->gops;
  const std::vector<std::size_t> cut_gops = gops_cut_at(gops, points);
  const bool open =
      std::any_of(cut_gops.begin(), cut_gops.end(), [&](std::size_t j) { return gops[j].lead < gops[j].key - kSame; });
  if (!open) return {};

  set_stage(context, stage_span("clean"));
  // Set already when the source was rewritten with its sets at every keyframe.
  const bool sets_in_band = state.sets_in_band;
  const std::vector<Stretch> stretches = plan_stretches(*listing, cut_gops);
  std::int64_t to_encode = 0;
  for (const Stretch& s : stretches) to_encode += s.encode ? s.frames : 0;
  // Each run moves the bar over a part of the stage of its own, in the order
  // they run: the split, the encodes by their frames, the join.
  const double base = context.stage_base;
  const double span = context.stage_span;
  const auto on_part = [&](double from, double share) {
    context.stage_base = base + from * span;
    context.stage_span = share * span;
  };
  on_part(0.0, kSplitShare);
  const auto copies = split_copies(context, state, work_folder, gops, stretches);
  if (!copies) return std::unexpected(copies.error());
  std::vector<std::string> join;
  std::size_t next_copy = 0;
  std::int64_t encoded = 0;
  for (std::size_t n = 0; n < stretches.size(); ++n) {
    const Stretch& s = stretches[n];
    const double encodes = 1.0 - 2 * kSplitShare;
    const auto share = [&](std::int64_t frames) {
      return static_cast<double>(frames) / static_cast<double>(to_encode);
    };
    if (s.encode) on_part(kSplitShare + encodes * share(encoded), encodes * share(s.frames));
    auto file = s.encode ? encode_stretch(context, request, work_folder, state, *listing, s, n)
                         : copied_stretch(context, work_folder, (*copies)[next_copy++], s, n, sets_in_band);
    if (!file) return std::unexpected(file.error());
    if (s.encode) encoded += s.frames;
    join.push_back(text::lossy_utf8(*file));
  }

  // Each stretch where its first picture showed in the source: appended end
  // to end, every join would move the rest by the fraction of a millisecond
  // that the stretch's times round off, and the cuts planned at the source's
  // keyframes would no longer find them.
  std::vector<PieceTracks> spans;
  std::vector<double> first_shown;
  for (std::size_t n = 0; n < stretches.size(); ++n) {
    const Stretch& s = stretches[n];
    first_shown.push_back(shown_from(gops, s));
    const double next = n + 1 < stretches.size() ? shown_from(gops, stretches[n + 1]) : state.media.duration;
    auto tracks = piece_tracks(state.tools, join[n], next - first_shown.back(), context.cancel.get());
    if (!tracks) return std::unexpected(tracks.error());
    spans.push_back(std::move(*tracks));
  }
  last_until_next(spans, first_shown);
  const std::string output = work_file(work_folder, "open-video.mkv");
  on_part(1.0 - kSplitShare, kSplitShare);
  auto joined = run_mkvmerge_progress(context, mkvmerge_track_append_args(output, append_by_picture(join, spans)), 1.0);
  context.stage_base = base;
  context.stage_span = span;
  if (!joined) return joined;
  state.video_override = output;
  state.sets_in_band = true;
  return {};
}

}  // namespace velkaro::pipeline
