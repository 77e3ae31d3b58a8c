/*
 * Runs ffprobe, ffmpeg and mkvmerge on a test movie through run_long and turns their output into
 * plain values: parsed probe JSON, durations, frame rates, keyframe times, subtitle cues and error
 * text. Where the shown checks find a failed tool or a missing field, the readers answer NaN, JSON
 * null, an empty list or the empty text, so a test sees a mismatch in its comparison. fraction and
 * srt_time are the local parsers the public readers lean on.
 */
#include "inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "spawn.hpp"

namespace media_test {

namespace {

// Parses ffprobe's "num/den" rates: "24000/1001" gives about 23.976, while "0/0", a bare "25" or
// any other text gives 0, which frames_per_second takes as no rate.
double fraction(const std::string& text) {
  double num = 0, den = 0;
  if (std::sscanf(text.c_str(), "%lf/%lf", &num, &den) != 2 || den == 0) return 0;
  return num / den;
}

// Reads a SubRip clock: "00:00:01,500" gives 1.5; fewer than four fields give NaN, so a broken cue
// time shows up in the comparison.
double srt_time(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms) != 4) return NAN;
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

}  // namespace

// strtod stops at the first character that is not part of a number, so "4.500000" gives 4.5, while
// "N/A" consumes nothing and gives NaN.
double number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? NAN : value;
}

nlohmann::json ffprobe(const std::string& path) {
  const auto result = run_long({"/usr/bin/ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                                "-show_streams", "-show_chapters", path});
  // A failing run answers JSON null, which format_duration and streams_of_type read as no object;
  // parsing with exceptions off turns bad output into a discarded value instead of throwing.
  if (!result.exited_ok()) return nullptr;
  return nlohmann::json::parse(result.out, nullptr, false);
}

double format_duration(const nlohmann::json& probe) {
  if (!probe.is_object() || !probe.contains("format")) return NAN;
  // ffprobe prints the duration as a string; a missing one defaults to "nan", which stod turns
  // into NaN.
  return std::stod(probe["format"].value("duration", "nan"));
}

std::vector<nlohmann::json> streams_of_type(const nlohmann::json& probe, const std::string& type) {
  std::vector<nlohmann::json> out;
  if (!probe.is_object() || !probe.contains("streams")) return out;
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) out.push_back(s);
  return out;
}

double frames_per_second(const nlohmann::json& video) {
  const double average = fraction(video.value("avg_frame_rate", ""));
  // Some streams report avg_frame_rate as 0/0, which fraction reads as 0, so the base rate
  // r_frame_rate is used instead.
  return average > 0 ? average : fraction(video.value("r_frame_rate", ""));
}

std::vector<double> keyframe_times(const std::string& path) {
  // JSON, since the CSV form breaks a packet's line around its side data.
  const auto result = run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "packet=pts_time,dts_time,flags", "-of", "json", path});
  const auto parsed = nlohmann::json::parse(result.out, nullptr, false);
  std::vector<double> times;
  // The exit status is not checked; empty or unparsable output simply gives an empty list.
  if (!parsed.is_object() || !parsed.contains("packets")) return times;
  for (const auto& p : parsed["packets"]) {
    // Any K in the flags marks a keyframe, so both "K_" and "_K" count.
    if (p.value("flags", "").find('K') == std::string::npos) continue;
    double t = number(p.value("pts_time", "nan"));
    if (std::isnan(t)) t = number(p.value("dts_time", "nan"));
    if (!std::isnan(t)) times.push_back(t);
  }
  // Packets arrive in decode order, so presentation times can be out of order; sorting and
  // removing equal neighbours gives an ascending list without repeats.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double nearest_keyframe(const std::vector<double>& keyframes, double time) {
  // Times up to 0.05 s snap to 0 whatever the list holds, even when it is empty.
  if (time <= 0.05) return 0;
  double best = NAN;
  for (double k : keyframes)
    if (std::isnan(best) || std::abs(k - time) < std::abs(best - time)) best = k;
  return best;
}

std::string decode_errors(const std::string& path) {
  // -vsync vfr: the null muxer would otherwise complain about the B-frame
  // timestamps of any Matroska file, ffmpeg's own included.
  const auto result = run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-map", "0:a?",
                                "-vsync", "vfr", "-f", "null", "-"});
  // The error output is kept even on success, so any complaint makes the answer non-empty.
  std::string text = result.err;
  if (!result.exited_ok()) text += fmt::format("(ffmpeg ended with status {})", result.status);
  return text;
}

std::vector<Cue> subtitle_cues(const std::string& path, int k) {
  const auto result = run_long(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", fmt::format("0:s:{}", k), "-f", "srt", "-"});
  std::string text = result.out;
  // Carriage returns are removed so cue text compares the same whatever line endings ffmpeg
  // writes.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::vector<Cue> cues;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    // Lines without an arrow, such as cue numbers, are skipped above; the 12 characters after the
    // arrow are exactly HH:MM:SS,mmm.
    Cue cue{srt_time(line.substr(0, arrow)), srt_time(line.substr(arrow + 5, 12)), ""};
    while (std::getline(in, line) && !line.empty()) cue.text += (cue.text.empty() ? "" : "\n") + line;
    cues.push_back(cue);
  }
  return cues;
}

double mkvmerge_seconds(const std::string& path) {
  const auto result = run_long({"/usr/bin/mkvmerge", "-J", path});
  const auto info = nlohmann::json::parse(result.out, nullptr, false);
  try {
    // mkvmerge reports the duration in nanoseconds; a missing key, a discarded parse or a
    // non-number makes at or get throw, and the catch answers NaN.
    return info.at("container").at("properties").at("duration").get<double>() / 1e9;
  } catch (const std::exception&) {
    return NAN;
  }
}

}  // namespace media_test
