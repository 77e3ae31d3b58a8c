// What a render learns about its own work files: how many packets their
// streams hold and where mkvmerge sees their audio tracks begin.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matroska/frames.hpp"
#include "process/cancel.hpp"
#include "tools/tools.hpp"

namespace velkaro::pipeline {

// The packets of every stream `selector` picks ("v:0", "a"), in stream order,
// counted by ffprobe. "could not count frames in {}" when an answer is not a
// number. Stopped by the render's cancel (see process::run_capture).
std::expected<std::vector<std::int64_t>, std::string> count_packets(const tools::ResolvedTools& tools,
                                                                    const std::string& file, std::string_view selector,
                                                                    const process::Cancel* cancel);
std::expected<std::vector<std::int64_t>, std::string> packet_counts_from_output(std::string_view output,
                                                                                const std::string& shown);

// The presentation times (seconds, ascending) of the packets of the first
// video stream of `file`, and where the last one ends when ffprobe tells its
// length; read by ffprobe. "could not count frames in {}" when a time is not a
// number or there is none.
struct FrameTimes {
  std::vector<double> pts;
  std::optional<double> end;
};
std::expected<FrameTimes, std::string> video_frame_times(const tools::ResolvedTools& tools, const std::string& file,
                                                         const process::Cancel* cancel);
std::expected<FrameTimes, std::string> frame_times_from_output(std::string_view output, const std::string& shown);

// When the first picture of stream `stream` (its index) is shown, read from
// its first packets; none when it has no packet with a time.
std::expected<std::optional<double>, std::string> first_picture_time(const tools::ResolvedTools& tools,
                                                                     const std::string& file, std::uint64_t stream,
                                                                     const process::Cancel* cancel);
std::optional<double> first_picture_from_output(std::string_view output);

// A guess at the counts above for the piece that mkvmerge's split cuts from
// `source` between the split points `from` and `to` (seconds; a piece from 0
// takes everything before `to`): the source's own packets of each of
// `streams` (stream indexes) in that range, read by ffprobe around it only.
// Work can then start before the split has made the piece; the piece's own
// count decides.
std::expected<std::vector<std::int64_t>, std::string> packets_between(const tools::ResolvedTools& tools,
                                                                      const std::string& source,
                                                                      const std::vector<std::uint64_t>& streams,
                                                                      double from, double to,
                                                                      const process::Cancel* cancel);
// From ffprobe's "STREAM_INDEX,PTS_TIME" lines.
std::vector<std::int64_t> packets_between_from_output(std::string_view output,
                                                      const std::vector<std::uint64_t>& streams, double from,
                                                      double to);

// The start times (seconds, ascending, each once) of the packets of every
// stream of `streams` (stream indexes, answered in that order) that ffprobe
// reads in `windows` (from-to pairs, in any order) of `source`.
using PacketWindow = std::pair<double, double>;
std::expected<std::vector<std::vector<double>>, std::string> packet_times_in(const tools::ResolvedTools& tools,
                                                                             const std::string& source,
                                                                             const std::vector<std::uint64_t>& streams,
                                                                             std::vector<PacketWindow> windows,
                                                                             const process::Cancel* cancel);
std::vector<std::vector<double>> packet_times_from_output(std::string_view output,
                                                          const std::vector<std::uint64_t>& streams);

// One audio track as mkvmerge identifies it: its id in the file and the
// timestamp of its first packet, in nanoseconds.
struct AudioTrackStart {
  std::int64_t id = 0;
  std::int64_t start = 0;
};
struct AudioLayout {
  double duration = 0.0;  // seconds, the file's length as mkvmerge reports it
  std::vector<AudioTrackStart> tracks;
};
std::expected<AudioLayout, std::string> audio_layout(const tools::ResolvedTools& tools, const std::string& file,
                                                     const process::Cancel* cancel);
std::expected<AudioLayout, std::string> audio_layout_from_output(std::string_view output);

// A piece of a cut movie as the final mux appends it: its video track and its
// audio tracks, each with where mkvmerge sees it begin and how long it lasts
// (from its first packet's start to its last packet's end).
struct TrackSpan {
  std::int64_t id = 0;
  std::int64_t start = 0;   // nanoseconds, as mkvmerge reads the file
  double length = 0.0;      // seconds
  double last = 0.0;        // seconds the last packet lasts
  double last_start = 0.0;  // seconds from the first packet's start to the last one's
};
struct PieceTracks {
  TrackSpan video;
  std::vector<TrackSpan> audio;
  // mkvmerge's identification of the piece (piece_tracks), which the final
  // mux needs again.
  std::string identified;
};
// `expected_length` (seconds) is what the piece was planned to last.
std::expected<PieceTracks, std::string> piece_tracks(const tools::ResolvedTools& tools, const std::string& file,
                                                     double expected_length, const process::Cancel* cancel);
// From mkvmerge's identification and the piece's frames near its start and
// its end, as its blocks time them.
std::expected<PieceTracks, std::string> piece_tracks_from_output(std::string_view identified,
                                                                 const matroska::FramesByTrack& frames,
                                                                 const std::string& shown);

}  // namespace velkaro::pipeline
