/*
 * Finds the keyframe times of a movie's first video stream by running ffprobe over a time interval
 * and parsing the CSV packet lines it prints. keyframes_between clamps the interval, runs ffprobe
 * once and hands the output to keyframes_from_packets, which keeps keyframe lines inside the
 * interval. find_nearest_keyframe calls keyframes_between with wider and wider windows around a
 * time, and each window is a fresh ffprobe run.
 */
#include "probe/keyframes.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "probe/json_rules.hpp"
#include "probe/movie_times.hpp"
#include "process/run.hpp"

namespace velkaro::probe {

namespace {

// Half of the millisecond the interval is written to, so a keyframe at a bound is still kept.
constexpr double kTolerance = 0.0005;
constexpr double kEarlyAnswer = 0.05;
constexpr double kSearchWindows[] = {15.0, 60.0, 300.0};

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::vector<double> keyframes_from_packets(std::string_view csv, double from, double to) {
  std::vector<double> times;
  while (!csv.empty()) {
    const auto end = csv.find('\n');
    std::string_view line = csv.substr(0, end);
    // Only a line ended by a newline loses its '\r'; a last line without a newline keeps it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);

    const auto fields = split(line, ',');
    // Fields are pts_time, dts_time, flags; only flags holding 'K' mark a keyframe, and a pts of
    // "N/A" falls back to the dts.
    if (fields.size() < 3 || fields[2].find('K') == std::string_view::npos) continue;
    auto time = number_text(fields[0]);
    if (!time) time = number_text(fields[1]);
    if (!time) continue;
    if (*time >= from - kTolerance && *time <= to + kTolerance) times.push_back(*time);
  }
  // Several packets can share one time, so repeats are dropped after sorting.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

std::expected<std::vector<double>, std::string> keyframes_between(const tools::ResolvedTools& tools,
                                                                  const std::string& path, double from, double to,
                                                                  const process::Cancel* cancel) {
  // A NaN or negative start reads from 0.
  from = std::isnan(from) ? 0.0 : std::max(from, 0.0);
  // Nothing lies beyond every movie, and ffprobe cannot read such a time.
  to = std::min(to, kLongestMovieSeconds);
  // An empty or reversed interval, or a NaN end (std::min returns its NaN first argument), yields
  // no keyframes and runs nothing.
  if (!(to > from)) return std::vector<double>{};
  const std::string interval = fmt::format("{:.3f}%{:.3f}", from, to);
  const auto output =
      process::run_capture(tools.ffprobe,
                           {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,flags",
                            "-read_intervals", interval, "-of", "csv=p=0", process::file_argument(path)},
                           cancel);
  if (!output) return std::unexpected(output.error());
  return keyframes_from_packets(*output, from, to);
}

std::expected<double, std::string> find_nearest_keyframe(const tools::ResolvedTools& tools, const std::string& path,
                                                         double time, double duration, const process::Cancel* cancel) {
  // Times at or before 0.05 s answer 0 without running ffprobe.
  if (time <= kEarlyAnswer) return 0.0;
  // Example: time 100 and duration 110 read [85, 110]; if that holds none, [40, 110], then [0,
  // 110] once keyframes_between clamps -200 to 0.
  for (const double window : kSearchWindows) {
    const double to = std::isnan(duration) ? time + window : std::min(time + window, duration);
    const auto list = keyframes_between(tools, path, time - window, to, cancel);
    if (!list) return std::unexpected(list.error());
    if (list->empty()) continue;
    // The list is ascending, so the first of equally near ones is the earliest.
    return *std::min_element(list->begin(), list->end(),
                             [&](double a, double b) { return std::abs(a - time) < std::abs(b - time); });
  }
  // Reached only when even the 300 s window held no keyframe.
  return std::unexpected(fmt::format("No keyframe found near {:.2f}s", time));
}

}  // namespace velkaro::probe
