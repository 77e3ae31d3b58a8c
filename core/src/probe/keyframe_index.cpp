#include "probe/keyframe_index.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "probe/keyframes.hpp"
#include "process/run.hpp"

namespace velkaro::probe {

namespace {

constexpr double kEarlyAnswer = 0.05;
constexpr double kSearchWindows[] = {KeyframeIndex::kNarrowestWindow, 60.0, 300.0};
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
                             const process::Cancel* cancel)
    : tools_(std::move(tools)), path_(std::move(path)), duration_(duration), cancel_(cancel) {}

std::vector<std::string> KeyframeIndex::packet_args(const std::string& path, double from, double to) {
  return packet_args(path, std::vector<std::pair<double, double>>{{from, to}});
}

std::vector<std::string> KeyframeIndex::packet_args(const std::string& path,
                                                    const std::vector<std::pair<double, double>>& stretches) {
  // Outward to the millisecond, so each window holds the times asked for.
  std::string interval;
  for (const auto& [from, to] : stretches)
    interval += fmt::format("{}{:.3f}%{:.3f}", interval.empty() ? "" : ",", std::floor(from * 1000.0) / 1000.0,
                            std::ceil(to * 1000.0) / 1000.0);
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
  merge_keyframes(keyframes_from_packets(*output, from, to + kOverlap));
  read_.emplace_back(from, to);
  std::sort(read_.begin(), read_.end());
  return {};
}

void KeyframeIndex::expect(const std::vector<Around>& points) {
  std::vector<std::pair<double, double>> wanted;
  for (const Around& p : points) {
    if (p.time <= kEarlyAnswer) continue;
    const double reach = kSearchWindows[0] + std::max(p.margin, 0.0);
    const double from = std::max(p.time - reach, 0.0);
    const double to = std::isnan(duration_) ? p.time + reach : std::min(p.time + reach, duration_);
    if (to > from) wanted.emplace_back(from, to);
  }
  std::sort(wanted.begin(), wanted.end());
  const std::lock_guard lock(mutex_);
  pending_.clear();
  // Stretches closer than a window are read as one.
  for (const auto& w : wanted) {
    if (!pending_.empty() && w.first <= pending_.back().second + kSearchWindows[0]) {
      pending_.back().second = std::max(pending_.back().second, w.second);
    } else {
      pending_.push_back(w);
    }
  }
}

std::expected<void, std::string> KeyframeIndex::read_pending() {
  std::vector<std::pair<double, double>> stretches = std::move(pending_);
  pending_.clear();
  std::vector<std::pair<double, double>> read_to;
  for (const auto& [from, to] : stretches) read_to.emplace_back(from, to + kOverlap);
  const auto output = process::run_capture(tools_.ffprobe, packet_args(path_, read_to), cancel_);
  if (!output) return std::unexpected(output.error());
  std::vector<double> found;
  for (const auto& [from, to] : read_to) {
    const std::vector<double> within = keyframes_from_packets(*output, from, to);
    found.insert(found.end(), within.begin(), within.end());
  }
  std::sort(found.begin(), found.end());
  merge_keyframes(found);
  read_.insert(read_.end(), stretches.begin(), stretches.end());
  std::sort(read_.begin(), read_.end());
  std::vector<std::pair<double, double>> disjoint;
  for (const auto& r : read_) {
    if (!disjoint.empty() && r.first <= disjoint.back().second) {
      disjoint.back().second = std::max(disjoint.back().second, r.second);
    } else {
      disjoint.push_back(r);
    }
  }
  read_ = std::move(disjoint);
  return {};
}

void KeyframeIndex::merge_keyframes(const std::vector<double>& found) {
  std::vector<double> merged;
  merged.reserve(keyframes_.size() + found.size());
  std::merge(keyframes_.begin(), keyframes_.end(), found.begin(), found.end(), std::back_inserter(merged));
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  keyframes_ = std::move(merged);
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
    if (!pending_.empty()) {
      // The first read reads every window the render said it will search.
      if (auto read = read_pending(); !read) return read;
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
