// What the tests measure in the written movies, with ffprobe, ffmpeg and
// mkvmerge themselves (beyond the measures every end-to-end suite shares), and
// the timeline they expect from the applied edits.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inspect.hpp"

namespace render_test {

// The shared measures, under the names these tests use.
using media_test::Cue;
using media_test::decode_errors;
using media_test::ffprobe;
using media_test::format_duration;
using media_test::frames_per_second;
using media_test::keyframe_times;
using media_test::mkvmerge_seconds;
using media_test::nearest_keyframe;
using media_test::streams_of_type;
using media_test::subtitle_cues;

// The first video stream; null when there is none.
nlohmann::json video_stream(const nlohmann::json& probe);
bool is_picture_subtitle(const std::string& codec);

struct Packet {
  int stream = 0;
  double pts = 0;  // presentation time, else decode time
  double duration = 0;
  bool key = false;
};
// Every packet of every stream, in file order.
std::vector<Packet> packets(const std::string& path);
// The times of the stream's keyframes, ascending.
std::vector<double> keyframe_times(const std::vector<Packet>& packets, int stream);
// Where the stream's last packet ends (pts + duration); NaN when it has none.
double stream_end(const std::vector<Packet>& packets, int stream);
// The times of the first video stream's packets, ascending.
std::vector<double> picture_times(const std::string& path);
// The times of the pictures ffmpeg decodes and shows from the first video
// stream, ascending.
std::vector<double> shown_picture_times(const std::string& path);
// The longest stretch of the stream that no packet covers, between its first and last packet.
double longest_gap(const std::vector<Packet>& packets, int stream);

// One span of the output timeline.
struct Span {
  bool card = false;
  double from = 0;  // kept span: the source range
  double to = 0;
  double length = 0;  // as measured in the span's file
};
// The output interval of the source interval [a, b): it keeps its start and
// is cut at the end of the kept span it starts in; none when it starts in a
// removed range.
std::optional<std::pair<double, double>> map_interval(const std::vector<Span>& spans, double a, double b);

}  // namespace render_test
