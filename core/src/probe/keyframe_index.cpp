#include "probe/keyframe_index.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "probe/keyframes.hpp"
#include "process/run.hpp"

namespace velkaro::probe {

namespace {

constexpr double kEarlyAnswer = 0.05;
constexpr double kSearchWindows[] = {15.0, 60.0, 300.0};
// Seconds read at least by the first run: the packets of ten minutes list in
// well under a second, and the cut points of most renders lie in one such
// window. Each later run reads twice as far, so searches spread over a long
// movie cost a few runs.
constexpr double kReadAhead = 600.0;
// Read past a window's end, so a keyframe right at it is not lost to ffprobe
// stopping at the first packet after the end.
constexpr double kOverlap = 1.0;
constexpr double kTolerance = 0.0005;

}  // namespace

KeyframeIndex::KeyframeIndex(tools::ResolvedTools tools, std::string path, double duration,
                             const std::atomic<bool>* cancel)
    : tools_(std::move(tools)), path_(std::move(path)), duration_(duration), cancel_(cancel) {}

std::vector<std::string> KeyframeIndex::packet_args(const std::string& path, double from, double to) {
  // Outward to the millisecond, so the window holds the times asked for.
  const std::string interval =
      fmt::format("{:.3f}%{:.3f}", std::floor(from * 1000.0) / 1000.0, std::ceil(to * 1000.0) / 1000.0);
  // The container's own flags: no parser, and no times filled in by guess.
  return {"-v",
          "error",
          "-fflags",
          "+noparse+nofillin",
          "-select_streams",
          "v:0",
          "-show_entries",
          "packet=pts_time,dts_time,flags",
          "-read_intervals",
          interval,
          "-of",
          "csv=p=0",
          process::file_argument(path)};
}

std::expected<void, std::string> KeyframeIndex::read_window(double from, double to) {
  const auto output = process::run_capture(tools_.ffprobe, packet_args(path_, from, to + kOverlap), cancel_);
  if (!output) return std::unexpected(output.error());
  const std::vector<double> found = keyframes_from_packets(*output, from, to + kOverlap);
  std::vector<double> merged;
  merged.reserve(keyframes_.size() + found.size());
  std::merge(keyframes_.begin(), keyframes_.end(), found.begin(), found.end(), std::back_inserter(merged));
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  keyframes_ = std::move(merged);
  read_.emplace_back(from, to);
  std::sort(read_.begin(), read_.end());
  return {};
}

std::expected<void, std::string> KeyframeIndex::cover(double from, double to) {
  // The stretches of [from, to] no run has read yet, each read with what
  // follows it up to the next read stretch.
  double at = from;
  while (at < to) {
    const auto next = std::find_if(read_.begin(), read_.end(), [&](const auto& r) { return r.second > at; });
    if (next != read_.end() && next->first <= at) {
      at = next->second;
      continue;
    }
    double end = std::max(to, at + kReadAhead * static_cast<double>(1u << std::min<std::size_t>(read_.size(), 8)));
    if (next != read_.end()) end = std::min(end, next->first);
    if (!std::isnan(duration_)) end = std::min(end, duration_);
    if (auto read = read_window(at, end); !read) return read;
    at = end;
  }
  return {};
}

std::expected<double, std::string> KeyframeIndex::nearest(double time) {
  if (time <= kEarlyAnswer) return 0.0;
  const std::lock_guard lock(mutex_);
  for (const double window : kSearchWindows) {
    const double from = std::max(time - window, 0.0);
    const double to = std::isnan(duration_) ? time + window : std::min(time + window, duration_);
    if (!(to > from)) continue;
    if (auto covered = cover(from, to); !covered) return std::unexpected(covered.error());
    const auto first = std::lower_bound(keyframes_.begin(), keyframes_.end(), from - kTolerance);
    const auto last = std::upper_bound(keyframes_.begin(), keyframes_.end(), to + kTolerance);
    if (first == last) continue;
    // Ascending, so the first of equally near ones is the earlier.
    return *std::min_element(first, last, [&](double a, double b) { return std::abs(a - time) < std::abs(b - time); });
  }
  return std::unexpected(fmt::format("No keyframe found near {:.2f}s", time));
}

}  // namespace velkaro::probe
