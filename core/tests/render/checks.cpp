#include "checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "spawn.hpp"

namespace render_test {

namespace {

media_test::SpawnResult run(std::vector<std::string> argv) {
  media_test::SpawnRequest request;
  request.argv = std::move(argv);
  request.timeout_seconds = 120;
  return media_test::spawn(request);
}

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

double srt_time(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms) != 4) return NAN;
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

double fraction(const std::string& text) {
  int num = 0, den = 0;
  if (std::sscanf(text.c_str(), "%d/%d", &num, &den) != 2 || den == 0) return 0;
  return static_cast<double>(num) / den;
}

}  // namespace

nlohmann::json ffprobe(const std::string& path) {
  const auto result = run({"/usr/bin/ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                           "-show_chapters", path});
  if (!result.exited_ok()) return nullptr;
  return nlohmann::json::parse(result.out, nullptr, false);
}

double format_duration(const nlohmann::json& probe) {
  if (!probe.is_object() || !probe.contains("format")) return NAN;
  return std::stod(probe["format"].value("duration", "nan"));
}

std::vector<nlohmann::json> streams_of_type(const nlohmann::json& probe, const std::string& type) {
  std::vector<nlohmann::json> out;
  if (!probe.is_object() || !probe.contains("streams")) return out;
  for (const auto& s : probe["streams"])
    if (s.value("codec_type", "") == type) out.push_back(s);
  return out;
}

nlohmann::json video_stream(const nlohmann::json& probe) {
  const auto videos = streams_of_type(probe, "video");
  return videos.empty() ? nlohmann::json() : videos.front();
}

double frames_per_second(const nlohmann::json& video) {
  const double average = fraction(video.value("avg_frame_rate", ""));
  return average > 0 ? average : fraction(video.value("r_frame_rate", ""));
}

bool is_picture_subtitle(const std::string& codec) {
  return codec == "hdmv_pgs_subtitle" || codec == "dvd_subtitle" || codec == "dvb_subtitle" || codec == "xsub";
}

std::vector<double> keyframe_times(const std::string& path) {
  const auto result = run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "packet=pts_time,dts_time,flags", "-of", "csv=p=0", path});
  std::vector<double> times;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    const auto f = fields(line);
    if (f.size() < 3 || f[2].find('K') == std::string::npos) continue;
    auto t = number(f[0]);
    if (!t) t = number(f[1]);
    if (t) times.push_back(*t);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double nearest_keyframe(const std::vector<double>& keyframes, double time) {
  if (time <= 0.05) return 0;
  double best = NAN;
  for (double k : keyframes)
    if (std::isnan(best) || std::abs(k - time) < std::abs(best - time)) best = k;
  return best;
}

std::vector<Packet> packets(const std::string& path) {
  const auto result = run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                           "packet=stream_index,pts_time,dts_time,duration_time,flags", "-of", "csv=p=0", path});
  std::vector<Packet> out;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    const auto f = fields(line);
    if (f.size() < 5) continue;
    const auto index = number(f[0]);
    auto pts = number(f[1]);
    if (!pts) pts = number(f[2]);
    if (!index || !pts) continue;
    out.push_back({static_cast<int>(*index), *pts, number(f[3]).value_or(0), f[4].find('K') != std::string::npos});
  }
  return out;
}

std::vector<double> keyframe_times(const std::vector<Packet>& packets, int stream) {
  std::vector<double> times;
  for (const auto& p : packets)
    if (p.stream == stream && p.key) times.push_back(p.pts);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

double stream_end(const std::vector<Packet>& packets, int stream) {
  double end = NAN;
  for (const auto& p : packets)
    if (p.stream == stream && !(p.pts + p.duration <= end)) end = p.pts + p.duration;
  return end;
}

double longest_gap(const std::vector<Packet>& packets, int stream) {
  std::vector<std::pair<double, double>> spans;
  for (const auto& p : packets)
    if (p.stream == stream) spans.emplace_back(p.pts, p.pts + p.duration);
  std::sort(spans.begin(), spans.end());
  double gap = 0;
  double covered = spans.empty() ? 0 : spans.front().second;
  for (const auto& [from, to] : spans) {
    gap = std::max(gap, from - covered);
    covered = std::max(covered, to);
  }
  return gap;
}

std::vector<Cue> subtitle_cues(const std::string& path, int k) {
  const auto result = run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:s:" + std::to_string(k),
                           "-f", "srt", "-"});
  std::vector<Cue> cues;
  std::string text = result.out;
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    Cue cue{srt_time(line.substr(0, arrow)), srt_time(line.substr(arrow + 5, 12)), ""};
    while (std::getline(in, line) && !line.empty()) cue.text += (cue.text.empty() ? "" : "\n") + line;
    cues.push_back(cue);
  }
  return cues;
}

double mkvmerge_seconds(const std::string& path) {
  const auto result = run({"/usr/bin/mkvmerge", "-J", path});
  const auto info = nlohmann::json::parse(result.out, nullptr, false);
  try {
    return info.at("container").at("properties").at("duration").get<double>() / 1e9;
  } catch (const std::exception&) {
    return NAN;
  }
}

std::optional<std::pair<double, double>> map_interval(const std::vector<Span>& spans, double a, double b) {
  double offset = 0;
  for (const Span& p : spans) {
    if (!p.card && p.from <= a && a < p.to) {
      const double start = a - p.from + offset;
      const double end = std::min(b, p.to) - p.from + offset;
      if (start >= end) return std::nullopt;
      return std::make_pair(start, end);
    }
    offset += p.length;
  }
  return std::nullopt;
}

}  // namespace render_test
