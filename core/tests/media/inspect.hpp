// What the end-to-end tests read from the movies, with ffprobe, ffmpeg and
// mkvmerge themselves.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace media_test {

// A number as ffprobe prints it; NaN for "N/A" or nothing.
double number(const std::string& text);

// ffprobe -show_format -show_streams -show_chapters; null when ffprobe fails.
nlohmann::json ffprobe(const std::string& path);
// The format's duration in a probe; NaN when there is none.
double format_duration(const nlohmann::json& probe);
std::vector<nlohmann::json> streams_of_type(const nlohmann::json& probe, const std::string& type);
// Of one video stream, as the render reads it: the average rate, else the base rate.
double frames_per_second(const nlohmann::json& video);

// Keyframe times of the first video stream (presentation time, else decode
// time), ascending.
std::vector<double> keyframe_times(const std::string& path);
// The nearest keyframe, the earlier one on a tie; 0 for times up to 0.05 s,
// as the render snaps.
double nearest_keyframe(const std::vector<double>& keyframes, double time);

// ffmpeg's decoding of every video and audio stream to nothing: its error
// output and, when it failed, its status (empty when clean).
std::string decode_errors(const std::string& path);

struct Cue {
  double start = 0;
  double end = 0;
  std::string text;
};
// Subtitle stream `k` (among the subtitle streams) as ffmpeg converts it to SubRip.
std::vector<Cue> subtitle_cues(const std::string& path, int k);

// The length mkvmerge reports for a Matroska file; NaN when it reports none.
double mkvmerge_seconds(const std::string& path);

}  // namespace media_test
