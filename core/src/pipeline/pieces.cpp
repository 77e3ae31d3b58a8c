/*
 * Asks ffprobe and mkvmerge about a media file and turns their text output into numbers the render
 * stages use. These numbers are packet counts per stream, a video track's packet times and where
 * its last packet ends, audio packets per stream inside a time span, and each audio track's id and
 * first timestamp. Each query pairs a runner, which builds the tool's arguments and hands the
 * cancel flag to the child, with a separate parser of the captured text, so parsing can be fed
 * text directly. Failures come back as error text in the std::expected, not as exceptions.
 */
#include "pipeline/pieces.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/read.hpp"
#include "pipeline/progress_runs.hpp"
#include "probe/json_rules.hpp"
#include "process/run.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

std::expected<std::vector<std::int64_t>, std::string> packet_counts_from_output(std::string_view output,
                                                                                const std::string& shown) {
  // One count per output line, in the order ffprobe prints them; a line such as "1234," loses its
  // trailing commas first, and any line that is not an integer fails the whole call rather than
  // leaving a gap.
  std::vector<std::int64_t> counts;
  std::string_view rest = text::trim(output);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (line.ends_with(',')) line.remove_suffix(1);
    const auto count = probe::integer_text(line);
    if (!count) return std::unexpected(fmt::format("could not count frames in {}", shown));
    counts.push_back(*count);
  }
  // Empty output after trimming yields an error, never an empty list.
  if (counts.empty()) return std::unexpected(fmt::format("could not count frames in {}", shown));
  return counts;
}

std::expected<std::vector<std::int64_t>, std::string> count_packets(const tools::ResolvedTools& tools,
                                                                    const std::string& file, std::string_view selector,
                                                                    const std::atomic<bool>* cancel) {
  const std::string shown = text::lossy_utf8(file);
  const auto output =
      process::run_capture(tools.ffprobe,
                           {"-v", "error", "-select_streams", std::string(selector), "-count_packets", "-show_entries",
                            "stream=nb_read_packets", "-of", "csv=p=0", process::file_argument(shown)},
                           cancel);
  if (!output) return std::unexpected(output.error());
  return packet_counts_from_output(*output, shown);
}

// Each line is "pts,duration"; times.end becomes the greatest pts plus duration among packets that
// have a length, so packets 0.00,0.04 and 0.04,0.04 give an end of 0.08.
std::expected<FrameTimes, std::string> frame_times_from_output(std::string_view output, const std::string& shown) {
  FrameTimes times;
  std::string_view rest = text::trim(output);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto comma = line.find(',');
    const auto pts = probe::number_text(line.substr(0, comma));
    if (!pts) return std::unexpected(fmt::format("could not count frames in {}", shown));
    times.pts.push_back(*pts);
    // "N/A" when the container keeps no length for the packet.
    const auto length = comma == std::string_view::npos ? std::nullopt : probe::number_text(line.substr(comma + 1));
    if (length && (!times.end || *pts + *length > *times.end)) times.end = *pts + *length;
  }
  if (times.pts.empty()) return std::unexpected(fmt::format("could not count frames in {}", shown));
  // Packets arrive in the order ffprobe reads them, which need not be presentation order; sorting
  // makes front() the first picture and back() the last, which is what on_grid and the overlay
  // stage read.
  std::sort(times.pts.begin(), times.pts.end());
  // An end not past the last picture, such as a last packet of zero length, is dropped so callers
  // see no end at all.
  if (times.end && *times.end <= times.pts.back()) times.end.reset();
  return times;
}

std::expected<FrameTimes, std::string> video_frame_times(const tools::ResolvedTools& tools, const std::string& file,
                                                         const std::atomic<bool>* cancel) {
  const std::string shown = text::lossy_utf8(file);
  const auto output = process::run_capture(tools.ffprobe,
                                           {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "packet=pts_time,duration_time", "-of", "csv=p=0", shown},
                                           cancel);
  if (!output) return std::unexpected(output.error());
  return frame_times_from_output(*output, shown);
}

std::vector<std::int64_t> packets_between_from_output(std::string_view output,
                                                      const std::vector<std::uint64_t>& streams, double from,
                                                      double to) {
  // counts[i] belongs to streams[i]; packets of streams not listed are ignored, and a stream
  // listed twice only fills its first entry.
  std::vector<std::int64_t> counts(streams.size(), 0);
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    const auto index = probe::integer_text(line.substr(0, comma));
    const auto time = probe::number_text(line.substr(comma + 1));  // "N/A" is none
    // The span is [from, to): a packet at exactly `to` belongs to the next piece. With `from` at 0
    // or below there is no lower bound, so packets with negative times count toward the first
    // piece.
    if (!index || !time || (from > 0 && *time < from) || *time >= to) continue;
    const auto at = std::find(streams.begin(), streams.end(), static_cast<std::uint64_t>(*index));
    if (at != streams.end()) ++counts[static_cast<std::size_t>(at - streams.begin())];
  }
  return counts;
}

std::expected<std::vector<std::int64_t>, std::string> packets_between(const tools::ResolvedTools& tools,
                                                                      const std::string& source,
                                                                      const std::vector<std::uint64_t>& streams,
                                                                      double from, double to,
                                                                      const std::atomic<bool>* cancel) {
  // Two seconds around the piece, so a packet the seek skips is outside it.
  // Near the start the file is read from its beginning: packets before 0
  // belong to the first piece.
  const std::string interval =
      from > 2.0 ? fmt::format("{:.6f}%{:.6f}", from - 2.0, to + 2.0) : fmt::format("%{:.6f}", to + 2.0);
  // For from 10 and to 20 the read covers 8 to 22 seconds; for from 1.5 and to 19.5 it runs from
  // the file's start to 21.5.
  const auto output = process::run_capture(
      tools.ffprobe,
      {"-v", "error", "-select_streams", "a", "-show_entries", "packet=stream_index,pts_time", "-of", "csv=p=0",
       "-read_intervals", interval, process::file_argument(text::lossy_utf8(source))},
      cancel);
  if (!output) return std::unexpected(output.error());
  return packets_between_from_output(*output, streams, from, to);
}

std::expected<AudioLayout, std::string> audio_layout_from_output(std::string_view output) {
  const auto duration = mkvmerge_duration_from_output(output);
  if (!duration) return std::unexpected(duration.error());
  AudioLayout layout{*duration, {}};
  // The duration read above proved the text to be an object.
  const json::Value root = json::Value::parse(output);
  // Output with no tracks array still yields the duration, with an empty track list rather than an
  // error.
  if (!root.contains("tracks") || !root["tracks"].is_array()) return layout;
  for (const auto& track : root["tracks"]) {
    // A type that is not a text is no audio track (value() would throw on it).
    if (!track.is_object() || !track.contains("type") || track["type"] != "audio") continue;
    AudioTrackStart start;
    // A missing or non-integer id or minimum_timestamp leaves that field of AudioTrackStart at its
    // default.
    if (track.contains("id") && track["id"].is_number_integer()) start.id = track["id"].get<std::int64_t>();
    if (track.contains("properties") && track["properties"].is_object()) {
      const auto& properties = track["properties"];
      // Absent for a track without packets; it then begins where the file does.
      if (properties.contains("minimum_timestamp") && properties["minimum_timestamp"].is_number_integer()) {
        start.start = properties["minimum_timestamp"].get<std::int64_t>();
      }
    }
    layout.tracks.push_back(start);
  }
  return layout;
}

std::expected<AudioLayout, std::string> audio_layout(const tools::ResolvedTools& tools, const std::string& file,
                                                     const std::atomic<bool>* cancel) {
  const auto output = mkvmerge_identify(tools, file, cancel);
  if (!output) return std::unexpected(output.error());
  return audio_layout_from_output(*output);
}

}  // namespace velkaro::pipeline
