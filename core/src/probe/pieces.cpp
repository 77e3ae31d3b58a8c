#include "probe/pieces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "json/read.hpp"
#include "matroska/frames.hpp"
#include "probe/json_rules.hpp"
#include "probe/mkvmerge_identify.hpp"
#include "process/run.hpp"
#include "text/lines.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

std::expected<std::vector<std::int64_t>, std::string> packet_counts_from_output(std::string_view output,
                                                                                const std::string& shown) {
  std::vector<std::int64_t> counts;
  for (const std::string_view row : text::lines(text::trim(output))) {
    std::string_view line = text::trim(row);
    while (line.ends_with(',')) line.remove_suffix(1);
    const auto count = probe::integer_text(line);
    if (!count) return std::unexpected(fmt::format("could not count frames in {}", shown));
    counts.push_back(*count);
  }
  if (counts.empty()) return std::unexpected(fmt::format("could not count frames in {}", shown));
  return counts;
}

std::expected<std::vector<std::int64_t>, std::string> count_packets(const tools::ResolvedTools& tools,
                                                                    const std::string& file, std::string_view selector,
                                                                    const process::Cancel* cancel) {
  const std::string shown = text::lossy_utf8(file);
  const auto output =
      process::run_capture(tools.ffprobe,
                           {"-v", "error", "-select_streams", std::string(selector), "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", process::file_argument(shown)},
                           cancel);
  if (!output) return std::unexpected(output.error());
  return packet_counts_from_output(*output, shown);
}

std::expected<FrameTimes, std::string> frame_times_from_output(std::string_view output, const std::string& shown) {
  FrameTimes times;
  for (const std::string_view row : text::lines(text::trim(output))) {
    std::string_view line = text::trim(row);
    // A packet with side data (the alpha of VP8 and VP9) ends its row with a
    // comma and adds an empty row for the data.
    if (line.empty()) continue;
    const auto comma = line.find(',');
    const auto pts = probe::number_text(line.substr(0, comma));
    if (!pts) return std::unexpected(fmt::format("could not count frames in {}", shown));
    times.pts.push_back(*pts);
    // "N/A" when the container keeps no length for the packet.
    const std::string_view rest = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    const auto length = probe::number_text(rest.substr(0, rest.find(',')));
    if (length && (!times.end || *pts + *length > *times.end)) times.end = *pts + *length;
  }
  if (times.pts.empty()) return std::unexpected(fmt::format("could not count frames in {}", shown));
  std::sort(times.pts.begin(), times.pts.end());
  if (times.end && *times.end <= times.pts.back()) times.end.reset();
  return times;
}

std::expected<FrameTimes, std::string> video_frame_times(const tools::ResolvedTools& tools, const std::string& file,
                                                         const process::Cancel* cancel) {
  const std::string shown = text::lossy_utf8(file);
  const auto output = process::run_capture(tools.ffprobe,
                                           {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "packet=pts_time,duration_time", "-of", "csv=p=0", shown},
                                           cancel);
  if (!output) return std::unexpected(output.error());
  return frame_times_from_output(*output, shown);
}

std::optional<double> first_picture_from_output(std::string_view output) {
  std::optional<double> first;
  for (const std::string_view row : text::lines(output)) {
    std::string_view line = text::trim(row);
    if (line.ends_with(',')) line.remove_suffix(1);
    const auto pts = probe::number_text(line);  // "N/A" is none
    if (pts && (!first || *pts < *first)) first = *pts;
  }
  return first;
}

std::expected<std::optional<double>, std::string> first_picture_time(const tools::ResolvedTools& tools,
                                                                     const std::string& file, std::uint64_t stream,
                                                                     const process::Cancel* cancel) {
  // In decoding order the earliest picture comes within the first few
  // packets, however many pictures are shown before their references.
  const auto output = process::run_capture(
      tools.ffprobe,
      {"-v", "error", "-select_streams", std::to_string(stream), "-show_entries", "packet=pts_time", "-read_intervals",
       "%+#16", "-of", "csv=p=0", process::file_argument(text::lossy_utf8(file))},
      cancel);
  if (!output) return std::unexpected(output.error());
  return first_picture_from_output(*output);
}

namespace {

// ffprobe's "STREAM_INDEX,PTS_TIME" lines of the audio packets in `interval`.
std::expected<std::string, std::string> audio_packets_read(const tools::ResolvedTools& tools, const std::string& source,
                                                           const std::string& interval, const process::Cancel* cancel) {
  return process::run_capture(
      tools.ffprobe,
      {"-v", "error", "-select_streams", "a", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0",
       "-read_intervals", interval, process::file_argument(text::lossy_utf8(source))},
      cancel);
}

void each_once(std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
}

}  // namespace

std::vector<std::vector<double>> packet_times_from_output(std::string_view output,
                                                          const std::vector<std::uint64_t>& streams) {
  std::vector<std::vector<double>> times(streams.size());
  for (const std::string_view row : text::lines(output)) {
    const std::string_view line = text::trim(row);
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const auto index = probe::integer_text(line.substr(0, comma));
    const auto time = probe::number_text(line.substr(comma + 1));  // "N/A" is none
    if (!index || !time) continue;
    const auto at = std::find(streams.begin(), streams.end(), static_cast<std::uint64_t>(*index));
    if (at != streams.end()) times[static_cast<std::size_t>(at - streams.begin())].push_back(*time);
  }
  for (auto& t : times) each_once(t);
  return times;
}

std::vector<std::int64_t> packets_between_from_output(std::string_view output,
                                                      const std::vector<std::uint64_t>& streams, double from,
                                                      double to) {
  std::vector<std::int64_t> counts;
  for (const std::vector<double>& times : packet_times_from_output(output, streams))
    counts.push_back(
        std::count_if(times.begin(), times.end(), [&](double t) { return (from <= 0 || t >= from) && t < to; }));
  return counts;
}

std::expected<std::vector<std::int64_t>, std::string> packets_between(const tools::ResolvedTools& tools,
                                                                      const std::string& source,
                                                                      const std::vector<std::uint64_t>& streams,
                                                                      double from, double to,
                                                                      const process::Cancel* cancel) {
  // Two seconds around the piece, so a packet the seek skips is outside it.
  // Near the start the file is read from its beginning: packets before 0
  // belong to the first piece.
  const std::string interval =
      from > 2.0 ? fmt::format("{:.6f}%{:.6f}", from - 2.0, to + 2.0) : fmt::format("%{:.6f}", to + 2.0);
  const auto output = audio_packets_read(tools, source, interval, cancel);
  if (!output) return std::unexpected(output.error());
  return packets_between_from_output(*output, streams, from, to);
}

std::expected<std::vector<std::vector<double>>, std::string> packet_times_in(const tools::ResolvedTools& tools,
                                                                             const std::string& source,
                                                                             const std::vector<std::uint64_t>& streams,
                                                                             std::vector<PacketWindow> windows,
                                                                             const process::Cancel* cancel) {
  // Windows that meet are read as one, and a few hundred at a time: one
  // argument may not grow past what a child can be given.
  constexpr std::size_t kPerRun = 400;
  std::sort(windows.begin(), windows.end());
  std::vector<PacketWindow> merged;
  for (const PacketWindow& w : windows) {
    if (!merged.empty() && w.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, w.second);
    } else {
      merged.push_back(w);
    }
  }
  std::vector<std::vector<double>> times(streams.size());
  for (std::size_t first = 0; first < merged.size(); first += kPerRun) {
    std::string interval;
    for (std::size_t i = first; i < std::min(merged.size(), first + kPerRun); ++i)
      interval +=
          fmt::format("{}{:.6f}%{:.6f}", interval.empty() ? "" : ",", std::max(0.0, merged[i].first), merged[i].second);
    const auto output = audio_packets_read(tools, source, interval, cancel);
    if (!output) return std::unexpected(output.error());
    const auto read = packet_times_from_output(*output, streams);
    for (std::size_t k = 0; k < times.size(); ++k) times[k].insert(times[k].end(), read[k].begin(), read[k].end());
  }
  for (auto& t : times) each_once(t);
  return times;
}

namespace {

// A track of mkvmerge's identification: its id and the timestamp of its
// first packet, absent for a track without packets, which then begins where
// the file does.
AudioTrackStart track_start(const json::Value& track) {
  AudioTrackStart start;
  if (track.contains("id") && track["id"].is_number_integer()) start.id = track["id"].get<std::int64_t>();
  if (track.contains("properties") && track["properties"].is_object()) {
    const auto& properties = track["properties"];
    if (properties.contains("minimum_timestamp") && properties["minimum_timestamp"].is_number_integer())
      start.start = properties["minimum_timestamp"].get<std::int64_t>();
  }
  return start;
}

}  // namespace

std::expected<AudioLayout, std::string> audio_layout_from_output(std::string_view output) {
  const auto duration = probe::mkvmerge_duration_from_output(output);
  if (!duration) return std::unexpected(duration.error());
  AudioLayout layout{*duration, {}};
  // The duration read above proved the text to be an object.
  const json::Value root = json::Value::parse(output);
  if (!root.contains("tracks") || !root["tracks"].is_array()) return layout;
  for (const auto& track : root["tracks"]) {
    // A type that is not a text is no audio track (value() would throw on it).
    if (!track.is_object() || !track.contains("type") || track["type"] != "audio") continue;
    layout.tracks.push_back(track_start(track));
  }
  return layout;
}

std::expected<AudioLayout, std::string> audio_layout(const tools::ResolvedTools& tools, const std::string& file,
                                                     const process::Cancel* cancel) {
  const auto output = probe::mkvmerge_identify(tools, file, cancel);
  if (!output) return std::unexpected(output.error());
  return audio_layout_from_output(*output);
}

}  // namespace velkaro::pipeline

namespace velkaro::pipeline {

namespace {

// The value of `key` in one of ffprobe's compact lines ("packet|a=1|b=2").
std::optional<std::string_view> compact_value(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  while (at <= line.size()) {
    const auto end = std::min(line.find('|', at), line.size());
    const std::string_view field = line.substr(at, end - at);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == '=')
      return field.substr(key.size() + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// The first video track of mkvmerge's identification: its id and where it begins.
std::optional<TrackSpan> first_video_track(const json::Value& root) {
  if (!root.contains("tracks") || !root["tracks"].is_array()) return std::nullopt;
  for (const auto& track : root["tracks"]) {
    if (!track.is_object() || !track.contains("type") || track["type"] != "video") continue;
    const AudioTrackStart start = track_start(track);
    TrackSpan span;
    span.id = start.id;
    span.start = start.start;
    return span;
  }
  return std::nullopt;
}

// The length of every packet of a track, where mkvmerge knows it: it times
// such a track by its packets, so this, not the rounded times of the file,
// tells where the track ends.
std::map<std::int64_t, double> packet_paces(const json::Value& root) {
  std::map<std::int64_t, double> pace_of;
  if (!root.contains("tracks") || !root["tracks"].is_array()) return pace_of;
  for (const auto& track : root["tracks"]) {
    if (!track.is_object() || !track.contains("id") || !track["id"].is_number_integer()) continue;
    if (!track.contains("properties") || !track["properties"].is_object()) continue;
    const auto& properties = track["properties"];
    if (properties.contains("default_duration") && properties["default_duration"].is_number_integer() &&
        properties["default_duration"].get<std::int64_t>() > 0)
      pace_of[track["id"].get<std::int64_t>()] =
          static_cast<double>(properties["default_duration"].get<std::int64_t>()) / 1e9;
  }
  return pace_of;
}

// The packets ffprobe lists, by stream, with their times and lengths.
matroska::FramesByTrack packets_by_stream(std::string_view packets) {
  matroska::FramesByTrack streams;
  for (const std::string_view row : text::lines(packets)) {
    const std::string_view line = text::trim(row);
    if (!line.starts_with("packet|")) continue;
    const auto index = compact_value(line, "stream_index");
    const auto time = compact_value(line, "pts_time");
    const auto length = compact_value(line, "duration_time");
    const std::optional<std::int64_t> stream = index ? probe::integer_text(*index) : std::nullopt;
    const std::optional<double> at = time ? probe::number_text(*time) : std::nullopt;
    if (!stream.has_value() || !at.has_value()) continue;
    const std::optional<double> lasts = length ? probe::number_text(*length) : std::nullopt;
    streams[stream.value_or(-1)].push_back({at.value_or(0.0), lasts.value_or(0.0)});
  }
  return streams;
}

// From the first frame's start to the last one's end, and how long that
// last one lasts.
struct Span {
  double first = 0.0;
  double end = 0.0;        // where mkvmerge ends the track
  double last = 0.0;       // mkvmerge's length of the last frame
  double last_time = 0.0;  // the last frame's start
  double step = 0.0;       // pictures: the time from one to the next
  bool paced = false;
};

// How long the last picture lasts: as the gaps between the last few
// pictures (a movie of variable rate may run slower at its end than at its
// start), known to far better than the millisecond of each time as a whole
// number of mkvmerge's frame lengths (a track may be timed by fields, two a
// frame).
double picture_step(const std::vector<matroska::Frame>& sorted, std::optional<double> pace) {
  constexpr std::size_t kLastGaps = 5;
  std::vector<double> gaps;
  for (std::size_t n = sorted.size(); n > 1 && gaps.size() < kLastGaps; --n) {
    const double gap = sorted[n - 1].time - sorted[n - 2].time;
    if (gap > 0.0005) gaps.push_back(gap);
  }
  if (gaps.empty()) return pace.value_or(0.0);
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  const double usual = gaps[gaps.size() / 2];
  if (pace && *pace > 0.0) {
    const double times = std::max(std::round(usual / *pace), 1.0);
    if (std::abs(times * *pace - usual) < 0.0015) return times * *pace;
  }
  return usual;
}

// A frame without a duration lasts until the one after it, the last as long
// as the one before. `pace` is mkvmerge's packet length of the track, if any.
Span span_of(std::vector<matroska::Frame> list, std::optional<double> pace, bool picture) {
  std::sort(list.begin(), list.end(), [](const matroska::Frame& a, const matroska::Frame& b) {
    return a.time < b.time || (a.time == b.time && a.duration < b.duration);
  });
  Span span{list.front().time, list.front().time, 0.0, list.back().time};
  if (picture) span.step = picture_step(list, pace);
  for (std::size_t n = 0; n < list.size(); ++n) {
    double duration = list[n].duration;
    if (duration <= 0.0 && n + 1 < list.size()) duration = list[n + 1].time - list[n].time;
    if (duration <= 0.0 && n > 0) duration = list[n].time - list[n - 1].time;
    if (list[n].time + duration >= span.end) {
      span.end = list[n].time + duration;
      span.last = duration;
    }
  }
  if (pace) {
    // mkvmerge ends a track where its last frame ends: at its time as the
    // file stores it (every block holds one frame), and after its block's own
    // length, or else the track's.
    const double p = list.back().duration > 0.0 ? list.back().duration : *pace;
    span.end = list.back().time + p;
    span.last = p;
    span.paced = true;
  } else if (list.size() >= 3) {
    // Packets read without a break at an even pace: the pace is known to
    // far better than the millisecond of each time.
    const double p = (list.back().time - list.front().time) / static_cast<double>(list.size() - 1);
    bool even = true;
    for (std::size_t n = 1; n < list.size() && even; ++n) even = std::abs(list[n].time - list[n - 1].time - p) < 0.0015;
    if (even && std::abs(span.last - p) < 0.0015) {
      span.end = span.first + static_cast<double>(list.size()) * p;
      span.last = p;
    }
  }
  return span;
}

}  // namespace

std::expected<PieceTracks, std::string> piece_tracks_from_output(std::string_view identified,
                                                                 const matroska::FramesByTrack& frames,
                                                                 const std::string& shown) {
  const auto layout = audio_layout_from_output(identified);
  if (!layout) return std::unexpected(layout.error());
  const json::Value root = json::Value::parse(identified);
  const std::optional<TrackSpan> video = first_video_track(root);
  const std::map<std::int64_t, double> pace_of = packet_paces(root);
  const std::string unmeasured = fmt::format("could not count frames in {}", shown);
  if (!video) return std::unexpected(unmeasured);

  const auto measured = [&](std::int64_t id, bool picture) -> std::optional<Span> {
    const auto found = frames.find(id);
    if (found == frames.end() || found->second.empty()) return std::nullopt;
    const auto pace = pace_of.find(id);
    return span_of(found->second, pace == pace_of.end() ? std::nullopt : std::optional<double>(pace->second), picture);
  };
  const auto video_span = measured(video->id, true);
  if (!video_span) return std::unexpected(unmeasured);
  std::vector<std::optional<Span>> audio_spans;
  double latest = video_span->end;
  for (const AudioTrackStart& a : layout->tracks) {
    audio_spans.push_back(measured(a.id, false));
    if (audio_spans.back()) latest = std::max(latest, audio_spans.back()->end);
  }
  // mkvmerge's own length of the file is where its longest track ends, as
  // mkvmerge appends after it: with the samples that a sound trims at its end
  // (Opus, MP3 as ffmpeg writes them) left out, which no packet's time tells.
  // A track without a fixed packet length that ends last is measured by it.
  const auto length_of = [&](const Span& span, std::int64_t start) {
    const double own = span.end - span.first;
    if (!span.paced && span.end >= latest - 0.0005) return layout->duration - static_cast<double>(start) / 1e9;
    return own;
  };
  PieceTracks tracks;
  tracks.video = *video;
  // mkvmerge ends a picture track one of its frame lengths after the last
  // picture, which may be a field's; the picture itself lasts until the next
  // one would come. The join puts the next piece's first picture there.
  tracks.video.length = video_span->paced ? video_span->last_time + video_span->step - video_span->first
                                          : length_of(*video_span, video->start);
  tracks.video.last = video_span->last;
  tracks.video.last_start = video_span->last_time - video_span->first;
  for (std::size_t k = 0; k < layout->tracks.size(); ++k) {
    const AudioTrackStart& a = layout->tracks[k];
    // A track without packets lasts nothing.
    if (!audio_spans[k]) {
      tracks.audio.push_back({a.id, a.start, 0.0, 0.0, 0.0});
      continue;
    }
    const Span& span = *audio_spans[k];
    tracks.audio.push_back({a.id, a.start, length_of(span, a.start), span.last, span.end - span.last - span.first});
  }
  return tracks;
}

std::expected<PieceTracks, std::string> piece_tracks(const tools::ResolvedTools& tools, const std::string& file,
                                                     double expected_length, const process::Cancel* cancel) {
  // A long piece is read only at its start and over its last seconds, where
  // its first and its last frames are; the planned length tells where those
  // are. The frames are read from the file itself while mkvmerge identifies
  // it, unless some only their codec times (Vorbis): ffprobe's parsers tell those.
  const std::string shown = text::lossy_utf8(file);
  matroska::Window window;
  if (expected_length > 10.0) window.tail_from = expected_length - 6.0;
  std::expected<std::string, std::string> identified = std::unexpected(std::string());
  std::expected<matroska::Frames, std::string> read = std::unexpected(std::string());
  std::optional<std::expected<std::string, std::string>> listed;
  {
    const std::jthread identify([&] { identified = probe::mkvmerge_identify(tools, file, cancel); });
    read = matroska::read_frames(file, window);
    if (read && read->untimed > 0) {
      process::Args args = {"-v",  "error",  "-show_entries", "packet=stream_index,pts_time,duration_time",
                            "-of", "compact"};
      if (window.tail_from)
        args.insert(args.end(), {"-read_intervals", fmt::format("%+#{},{:.6f}%", window.first, *window.tail_from)});
      args.push_back(process::file_argument(shown));
      listed = process::run_capture(tools.ffprobe, args, cancel);
    }
  }
  if (!identified) return std::unexpected(identified.error());
  if (!read) return std::unexpected(read.error());
  if (listed && !*listed) return std::unexpected(listed->error());
  auto tracks = piece_tracks_from_output(*identified, listed ? packets_by_stream(**listed) : read->tracks, shown);
  if (tracks) tracks->identified = std::move(*identified);
  return tracks;
}

}  // namespace velkaro::pipeline
