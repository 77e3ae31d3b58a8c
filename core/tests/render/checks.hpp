// What the tests measure in the written movies, with ffprobe, ffmpeg and
// mkvmerge themselves, and the timeline they expect from the applied edits.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render_test {

// ffprobe -show_format -show_streams -show_chapters; null when ffprobe fails.
nlohmann::json ffprobe(const std::string& path);
double format_duration(const nlohmann::json& probe);
// The first video stream; null when there is none.
nlohmann::json video_stream(const nlohmann::json& probe);
std::vector<nlohmann::json> streams_of_type(const nlohmann::json& probe, const std::string& type);
// As the render reads it: the average rate, else the base rate.
double frames_per_second(const nlohmann::json& video);
bool is_picture_subtitle(const std::string& codec);

// Keyframe times of the first video stream (presentation time, else decode
// time), ascending.
std::vector<double> keyframe_times(const std::string& path);
// The nearest keyframe, the earlier one on a tie; 0 for times up to 0.05 s.
double nearest_keyframe(const std::vector<double>& keyframes, double time);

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
// The longest stretch of the stream that no packet covers, between its first and last packet.
double longest_gap(const std::vector<Packet>& packets, int stream);

struct Cue {
  double start = 0;
  double end = 0;
  std::string text;
};
// Subtitle stream `k` (among the subtitle streams) converted to SubRip by ffmpeg.
std::vector<Cue> subtitle_cues(const std::string& path, int k);

// The length mkvmerge reports for a Matroska file; NaN when it reports none.
double mkvmerge_seconds(const std::string& path);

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
