// An MP4 edit list may start a movie inside a GOP, or end it before the last
// pictures: ffmpeg then decodes those pictures but never shows them, and so
// the editor never shows them either. mkvmerge reads the packets without the
// edit list, and a stream copy keeps them, so both would bring them back.
// Before anything is cut, such a movie is rewritten into the work file
// "source.mkv" holding only what plays: the pictures shown of each GOP that
// holds hidden ones are encoded anew (starting on an IDR), the GOPs between
// are copied, and the sound and subtitles are copied within the movie's
// length.
#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "pipeline/encoder_args.hpp"
#include "pipeline/inband.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/split.hpp"
#include "pipeline/stages.hpp"
#include "probe/json_rules.hpp"
#include "probe/probe.hpp"
#include "render_run/progress_runs.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

struct Packet {
  double pts = 0;
  bool key = false;
  bool hidden = false;
};

// One GOP in decoding order: its keyframe and the packets up to the next one.
struct Gop {
  std::size_t first = 0;  // index of its keyframe among the packets
  std::size_t end = 0;    // one past its last packet
  bool hidden = false;    // holds a picture the edit list hides
  bool leading = false;   // holds pictures shown before its keyframe
};

std::vector<Packet> read_packets(std::string_view csv) {
  std::vector<Packet> packets;
  for (std::string_view line : text::lines(csv)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const auto pts = probe::number_text(line.substr(0, comma));
    if (!pts) continue;
    const std::string_view flags = line.substr(comma + 1);
    packets.push_back({*pts, flags.find('K') != std::string_view::npos, flags.find('D') != std::string_view::npos});
  }
  return packets;
}

std::expected<std::vector<Packet>, std::string> list_packets(RenderContext& context, const PipelineState& state,
                                                             const std::string& path) {
  const auto csv = process::run_capture(state.tools.ffprobe,
                                        {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts_time,flags", "-of", "csv=p=0", process::file_argument(path)},
                                        context.cancel.get());
  if (!csv) return std::unexpected(csv.error());
  return read_packets(*csv);
}

// Every packet counts, those without a time too.
std::expected<std::int64_t, std::string> count_packets(RenderContext& context, const PipelineState& state,
                                                       const std::string& path) {
  const auto csv = process::run_capture(state.tools.ffprobe,
                                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                                         "-of", "csv=p=0", process::file_argument(path)},
                                        context.cancel.get());
  if (!csv) return std::unexpected(csv.error());
  return std::count(csv->begin(), csv->end(), '\n');
}

std::vector<Gop> gops_of(const std::vector<Packet>& packets) {
  std::vector<Gop> gops;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].key || gops.empty()) {
      if (!gops.empty()) gops.back().end = i;
      gops.push_back({i, packets.size()});
    }
    Gop& gop = gops.back();
    gop.hidden = gop.hidden || packets[i].hidden;
    if (!packets[i].key && packets[i].pts < packets[gop.first].pts - 0.0005) gop.leading = true;
  }
  return gops;
}

std::int64_t shown_in(const std::vector<Packet>& packets, std::size_t from, std::size_t to) {
  return std::count_if(packets.begin() + static_cast<std::ptrdiff_t>(from),
                       packets.begin() + static_cast<std::ptrdiff_t>(to), [](const Packet& p) { return !p.hidden; });
}

// The joined video's header comes from its first file, and ffmpeg takes from
// it how far pictures are shown after they are decoded. An encode that comes
// first is therefore made with B-frames (two pictures of delay, as x264 and
// x265 make them by default), so that the copied pictures after it, B-frames
// among them, keep decoding times before their presentation.
void reorder_like_copies(process::Args& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-bf" && i + 1 < args.size()) args[i + 1] = "3";
    const auto at = args[i].find("bframes=0");
    if (at != std::string::npos) args[i].replace(at, 9, "bframes=3");
  }
}

// The shown pictures from `start` on, `frames` of them, encoded anew.
std::expected<std::string, std::string> encode_shown(RenderContext& context, const RenderRequest& request,
                                                     const std::string& work_folder, PipelineState& state, double start,
                                                     std::int64_t frames, std::string_view name, bool first) {
  const std::string file = work_file(work_folder, fmt::format("{}.mkv", name));
  // A quarter frame early, so that rounding never loses the first picture.
  const double seek = std::max(start - state.media.start_time.value_or(0.0) - 0.25 / state.fps, 0.0);
  process::Args args = ffmpeg_head_args();
  // The pictures as coded, not turned as shown, like the copied ones beside them.
  args.insert(args.end(),
              {"-noautorotate", "-ss", fmt::format("{:.6f}", seek), "-i", process::file_argument(request.path), "-map",
               "0:v:0", "-frames:v", std::to_string(frames), "-an", "-sn", "-dn"});
  auto video_args = card_video_encoder_args(state.video, request.style.preset);
  if (!video_args) return std::unexpected(video_args.error());
  if (first) reorder_like_copies(*video_args);
  args.insert(args.end(), video_args->begin(), video_args->end());
  args.push_back(process::file_argument(file));
  if (auto run = run_ffmpeg_progress(context, args, frames); !run) return std::unexpected(run.error());
  state.seconds_encoded += static_cast<double>(frames) / state.fps;
  return inband_remux(context, state.video, file);
}

// GOPs [from, to) of the source's video, copied: first the whole video into
// Matroska as it is, then mkvmerge cuts the stretch out of it at keyframes.
// With `drop_leading`, the first GOP leaves out the pictures shown before its
// keyframe that refer to the GOP before (the encode before it shows them);
// those of the later GOPs stay.
struct Copies {
  std::vector<std::string> parts;
  // Of the `leading` pictures shown before the first keyframe, those that
  // need nothing before it, and so stay in the copy.
  std::int64_t kept_leading = 0;
};

std::expected<Copies, std::string> copy_gops(RenderContext& context, const RenderRequest& request,
                                             const std::string& work_folder, const PipelineState& state,
                                             std::size_t from, std::size_t to, bool drop_leading,
                                             std::int64_t leading) {
  const std::string whole = work_file(work_folder, "edit-list-video.mkv");
  process::Args args = ffmpeg_base_args();
  args.insert(args.end(), {process::file_argument(request.path), "-map", "0:v:0", "-c", "copy"});
  // Every keyframe carries its parameter sets, so that each part joins the
  // encodes (which have sets of their own) and can be cut at any keyframe.
  if (state.video.codec == "h264") args.insert(args.end(), {"-bsf:v", "h264_mp4toannexb"});
  if (state.video.codec == "hevc") args.insert(args.end(), {"-bsf:v", "hevc_mp4toannexb"});
  args.insert(args.end(), {"-f", "matroska", process::file_argument(whole)});
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  const auto packets = list_packets(context, state, whole);
  if (!packets) return std::unexpected(packets.error());
  std::vector<double> keys;
  for (const Packet& p : *packets)
    if (p.key) keys.push_back(p.pts);
  if (to > keys.size() || from >= to)
    return std::unexpected(std::string("The keyframes of the movie's copy differ from the movie's own."));

  drop_leading = drop_leading && state.video.codec == "hevc";
  const auto at = [&](std::size_t k) { return k < keys.size() ? std::optional<double>(keys[k]) : std::nullopt; };
  std::vector<SplitSegment> ranges;
  if (drop_leading && from + 1 < to) {
    ranges.push_back({keys[from], at(from + 1)});
    ranges.push_back({keys[from + 1], at(to)});
  } else {
    ranges.push_back({from == 0 ? 0.0 : keys[from], at(to)});
  }
  const std::string base = work_file(work_folder, "edit-list-copy.mkv");
  process::Args split = {"-o",
                         split_output_argument(base),
                         "--no-audio",
                         "--no-subtitles",
                         "--no-chapters",
                         "--no-global-tags",
                         "--split",
                         mkvmerge_split_parts(ranges),
                         split_input_argument(whole)};
  if (auto run = run_mkvmerge_progress(context, split, 0.3, work_folder); !run) return std::unexpected(run.error());
  std::vector<std::string> parts = split_outputs(base, ranges.size());
  if (auto whole_parts = split_parts_written(parts, state.request_path); !whole_parts)
    return std::unexpected(whole_parts.error());
  Copies copies{std::move(parts), leading};
  if (drop_leading) {
    // Leading pictures that refer to the GOP before are the RASL units (types
    // 8 and 9); those that do not (RADL) are shown last before the keyframe
    // and stay. Without RASL units the part is joined as it is, with its times.
    const std::string output = work_file(work_folder, "edit-list-copy-ib.mkv");
    process::Args drop = ffmpeg_head_args();
    drop.insert(drop.end(), {"-i", text::lossy_utf8(copies.parts.front()), "-map", "0", "-c", "copy", "-bsf:v",
                             "filter_units=remove_types=8|9", text::lossy_utf8(output)});
    if (auto run = run_ffmpeg_progress(context, drop, std::nullopt); !run) return std::unexpected(run.error());
    const auto had = count_packets(context, state, copies.parts.front());
    if (!had) return std::unexpected(had.error());
    const auto left = count_packets(context, state, output);
    if (!left) return std::unexpected(left.error());
    const std::int64_t removed = *had - *left;
    if (removed > 0) {
      copies.parts.front() = output;
      copies.kept_leading = std::max<std::int64_t>(leading - removed, 0);
    }
  }
  return copies;
}

// The sound and subtitles within the movie's length, as it plays.
std::expected<std::optional<std::string>, std::string> copy_the_rest(RenderContext& context,
                                                                     const RenderRequest& request,
                                                                     const std::string& work_folder,
                                                                     const PipelineState& state) {
  if (state.media.audio.empty() && state.media.subtitles.empty()) return std::optional<std::string>();
  const std::string file = work_file(work_folder, "edit-list-rest.mkv");
  process::Args args = ffmpeg_base_args();
  args.insert(args.end(), {process::file_argument(request.path), "-map", "0:a?", "-map", "0:s?", "-c", "copy"});
  // Matroska has no mov_text; SubRip keeps its cues.
  for (std::size_t k = 0; k < state.media.subtitles.size(); ++k)
    if (state.media.subtitles[k].codec == "mov_text") args.insert(args.end(), {fmt::format("-c:s:{}", k), "srt"});
  args.insert(args.end(), {"-ss", "0", "-t", fmt::format("{:.6f}", state.media.duration), "-f", "matroska",
                           process::file_argument(file)});
  if (auto run = run_ffmpeg_progress(context, args, std::nullopt); !run) return std::unexpected(run.error());
  return std::optional<std::string>(file);
}

// The shown pictures outside the copied GOPs [from, to), which are encoded:
// before the copy, every one before its first keyframe, its leading pictures
// included; after it, every one of the GOPs left.
struct Outside {
  std::int64_t before = 0;
  double before_start = INFINITY;
  bool drop_leading = false;
  std::int64_t leading = 0;
  std::int64_t after = 0;
  double after_start = INFINITY;
};

Outside shown_outside(const std::vector<Packet>& packets, const std::vector<Gop>& gops, std::size_t from,
                      std::size_t to) {
  const std::size_t copied_from = from < to ? gops[from].first : packets.size();
  const std::size_t copied_to = from < to ? gops[to - 1].end : packets.size();
  const double first_copied = from < to ? packets[copied_from].pts : INFINITY;
  std::int64_t before = 0;
  double before_start = INFINITY;
  for (std::size_t i = 0; i < copied_from; ++i) {
    if (packets[i].hidden) continue;
    ++before;
    before_start = std::min(before_start, packets[i].pts);
  }
  const bool drop_leading = from < to && from > 0 && gops[from].leading;
  std::int64_t leading = 0;
  if (drop_leading) {
    for (std::size_t i = copied_from; i < gops[from].end; ++i) {
      if (packets[i].hidden || packets[i].pts >= first_copied - 0.0005) continue;
      ++before;
      ++leading;
      before_start = std::min(before_start, packets[i].pts);
    }
  }
  const std::int64_t after = shown_in(packets, copied_to, packets.size());
  double after_start = INFINITY;
  for (std::size_t i = copied_to; i < packets.size(); ++i)
    if (!packets[i].hidden) after_start = std::min(after_start, packets[i].pts);
  return {before, before_start, drop_leading, leading, after, after_start};
}

// The parts of the video as it plays, joined into "edit-list-joined.mkv".
std::expected<std::string, std::string> join_parts(RenderContext& context, const std::string& work_folder,
                                                   const PipelineState& state, const std::vector<Packet>& packets,
                                                   const std::vector<std::string>& join) {
  // Where each part's first picture is shown in the source.
  std::vector<double> shown;
  for (const Packet& p : packets)
    if (!p.hidden) shown.push_back(p.pts);
  std::sort(shown.begin(), shown.end());
  const double zero = state.media.start_time.value_or(0.0);
  std::vector<std::size_t> firsts;
  std::size_t count = 0;
  for (const std::string& file : join) {
    firsts.push_back(count);
    const auto pictures = count_packets(context, state, file);
    if (!pictures) return std::unexpected(pictures.error());
    count += static_cast<std::size_t>(std::max<std::int64_t>(*pictures, 0));
  }
  // Each part where the pictures of the one before end. mkvmerge takes that
  // end from the last packets it read, which with B-frames can be a frame
  // off; the join is then made again with each part moved onto its time.
  const std::string video = work_file(work_folder, "edit-list-joined.mkv");
  const auto join_args = [&](const std::vector<std::int64_t>& moves) {
    process::Args args = {"-o", text::lossy_utf8(video), "--append-mode", "track"};
    for (std::size_t k = 0; k < join.size(); ++k) {
      if (k > 0) args.push_back("+");
      if (moves[k] != 0) args.insert(args.end(), {"--sync", fmt::format("0:{}", moves[k])});
      args.push_back(join[k]);
    }
    return args;
  };
  std::vector<std::int64_t> moves(join.size(), 0);
  if (auto run = run_mkvmerge_progress(context, join_args(moves), 0.2); !run) return std::unexpected(run.error());
  if (count == shown.size()) {
    const auto joined = list_packets(context, state, video);
    if (!joined) return std::unexpected(joined.error());
    std::vector<double> times;
    for (const Packet& p : *joined) times.push_back(p.pts);
    std::sort(times.begin(), times.end());
    bool off = false;
    std::int64_t moved = 0;
    for (std::size_t k = 1; k < join.size() && times.size() == shown.size(); ++k) {
      const auto late = std::llround((times[firsts[k]] - (shown[firsts[k]] - zero)) * 1000.0);
      moves[k] = -(late - moved);
      moved = late;
      off = off || moves[k] != 0;
    }
    if (off) {
      if (auto run = run_mkvmerge_progress(context, join_args(moves), 0.2); !run) return std::unexpected(run.error());
    }
  }
  return video;
}

}  // namespace

std::expected<bool, std::string> honour_edit_list(RenderContext& context, const RenderRequest& request,
                                                  const std::string& work_folder, PipelineState& state) {
  const std::string& container = state.media.container;
  if (container.find("mp4") == std::string::npos && container.find("mov") == std::string::npos) return false;
  const auto listed = list_packets(context, state, request.path);
  if (!listed) return std::unexpected(listed.error());
  const std::vector<Packet>& packets = *listed;
  if (std::none_of(packets.begin(), packets.end(), [](const Packet& p) { return p.hidden; })) return false;
  const std::vector<Gop> gops = gops_of(packets);
  if (gops.empty()) return false;

  set_stage(context, stage_span("remux"));
  // The GOPs copied as they are: from the first that hides nothing to the
  // last one before the hidden pictures at the end.
  std::size_t from = 0;
  while (from < gops.size() && gops[from].hidden) ++from;
  std::size_t to = gops.size();
  while (to > from && gops[to - 1].hidden) --to;
  if (std::any_of(gops.begin() + static_cast<std::ptrdiff_t>(from), gops.begin() + static_cast<std::ptrdiff_t>(to),
                  [](const Gop& g) { return g.hidden; })) {
    // Pictures hidden in the middle: no edit list a muxer writes does that.
    return false;
  }
  const Outside outside = shown_outside(packets, gops, from, to);
  std::int64_t before = outside.before;
  Copies copies;
  if (from < to) {
    auto copied = copy_gops(context, request, work_folder, state, from, to, outside.drop_leading, outside.leading);
    if (!copied) return std::unexpected(copied.error());
    copies = std::move(*copied);
    before -= copies.kept_leading;
  }
  std::vector<std::string> join;
  if (before > 0) {
    auto file =
        encode_shown(context, request, work_folder, state, outside.before_start, before, "edit-list-enc-1", true);
    if (!file) return std::unexpected(file.error());
    join.push_back(text::lossy_utf8(*file));
  }
  for (const std::string& file : copies.parts) join.push_back(text::lossy_utf8(file));
  if (outside.after > 0) {
    auto file = encode_shown(context, request, work_folder, state, outside.after_start, outside.after,
                             "edit-list-enc-2", join.empty());
    if (!file) return std::unexpected(file.error());
    join.push_back(text::lossy_utf8(*file));
  }
  if (join.empty()) return false;

  const auto video = join_parts(context, work_folder, state, packets, join);
  if (!video) return std::unexpected(video.error());

  const auto rest = copy_the_rest(context, request, work_folder, state);
  if (!rest) return std::unexpected(rest.error());
  const std::string target = work_file(work_folder, "source.mkv");
  process::Args mux = {"-o", text::lossy_utf8(target), text::lossy_utf8(*video)};
  if (*rest) mux.push_back(text::lossy_utf8(**rest));
  if (auto run = run_mkvmerge_progress(context, mux, 0.3); !run) return std::unexpected(run.error());
  state.source_path = target;
  auto remuxed = probe::probe_file(state.tools, target, context.cancel.get());
  if (!remuxed) return std::unexpected(remuxed.error());
  state.media = std::move(*remuxed);
  state.sets_in_band = true;
  return true;
}

}  // namespace velkaro::pipeline
