/*
 * Runs ffprobe through media_test::run_long and turns its csv output into packets or sorted time
 * lists, from which the per-stream measures are taken: keyframes, where a stream ends and the
 * longest stretch no packet covers. number and fields parse the csv. map_interval works only on
 * the expected timeline: it walks the spans in order and adds up the lengths of the spans before
 * the one an interval starts in.
 */
#include "checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "spawn.hpp"

namespace render_test {

namespace {

// The whole text must be a number: "0.04" gives 0.04, while "", "N/A" and "1.5x" give none.
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// One time per line of ffprobe's csv for the first video stream, ascending.
std::vector<double> video_times(const std::string& path, const std::string& entries) {
  const auto result = media_test::run_long(
      {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0", path});
  std::vector<double> times;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    // A trailing comma is dropped so that the rest is just the number. Lines that are empty or
    // read "N/A" give no time.
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (line.empty() || line == "N/A") continue;
    times.push_back(std::stod(line));
  }
  std::sort(times.begin(), times.end());
  return times;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  // getline yields no empty last field after a trailing comma, so it is added here:
  // "0,1.0,1.0,0.04," gives five fields, the last one empty.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

}  // namespace

nlohmann::json video_stream(const nlohmann::json& probe) {
  const auto videos = streams_of_type(probe, "video");
  return videos.empty() ? nlohmann::json() : videos.front();
}

bool is_picture_subtitle(const std::string& codec) {
  return codec == "hdmv_pgs_subtitle" || codec == "dvd_subtitle" || codec == "dvb_subtitle" || codec == "xsub";
}

std::vector<Packet> packets(const std::string& path) {
  const auto result =
      media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                            "packet=stream_index,pts_time,dts_time,duration_time,flags", "-of", "csv=p=0", path});
  std::vector<Packet> out;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    const auto f = fields(line);
    if (f.size() < 5) continue;
    const auto index = number(f[0]);
    auto pts = number(f[1]);
    // When the presentation time is missing or "N/A", the decode time stands in.
    if (!pts) pts = number(f[2]);
    if (!index || !pts) continue;
    // A missing duration counts as 0. The packet is a keyframe when its flags hold 'K'.
    out.push_back({static_cast<int>(*index), *pts, number(f[3]).value_or(0), f[4].find('K') != std::string::npos});
  }
  return out;
}

std::vector<double> keyframe_times(const std::vector<Packet>& packets, int stream) {
  std::vector<double> times;
  for (const auto& p : packets)
    if (p.stream == stream && p.key) times.push_back(p.pts);
  std::sort(times.begin(), times.end());
  // Packets sharing a time count once.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double stream_end(const std::vector<Packet>& packets, int stream) {
  double end = NAN;
  for (const auto& p : packets)
    if (p.stream == stream && !(p.pts + p.duration <= end)) end = p.pts + p.duration;
  return end;
}

std::vector<double> picture_times(const std::string& path) { return video_times(path, "packet=pts_time"); }

std::vector<double> shown_picture_times(const std::string& path) {
  return video_times(path, "frame=best_effort_timestamp_time");
}

double longest_gap(const std::vector<Packet>& packets, int stream) {
  std::vector<std::pair<double, double>> spans;
  for (const auto& p : packets)
    if (p.stream == stream) spans.emplace_back(p.pts, p.pts + p.duration);
  std::sort(spans.begin(), spans.end());
  // The result is 0 for no packet, one packet, or spans that overlap or touch.
  double gap = 0;
  // Coverage starts at the end of the earliest span, so that span's own start yields no gap. Spans
  // [0,1), [0.5,1.2) and [2,3) give 2 − 1.2 = 0.8.
  double covered = spans.empty() ? 0 : spans.front().second;
  for (const auto& [from, to] : spans) {
    gap = std::max(gap, from - covered);
    covered = std::max(covered, to);
  }
  return gap;
}

std::optional<std::pair<double, double>> map_interval(const std::vector<Span>& spans, double a, double b) {
  // The output time where the current span begins: the summed measured lengths of every earlier
  // span, cards included.
  double offset = 0;
  for (const Span& p : spans) {
    if (!p.card && p.from <= a && a < p.to) {
      const double start = a - p.from + offset;
      // With spans kept [0,1) of length 1, a card of length 2 and kept [2,3) of length 1, the
      // interval [2.2, 5) starts at 3.2 and is cut at 3 − 2 + 3 = 4. When b ≤ a, start ≥ end and
      // the result is none.
      const double end = std::min(b, p.to) - p.from + offset;
      if (start >= end) return std::nullopt;
      return std::make_pair(start, end);
    }
    offset += p.length;
  }
  return std::nullopt;
}

}  // namespace render_test
