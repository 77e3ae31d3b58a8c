#include "pipeline/mkvmerge_args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "render_run/progress_runs.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

std::string split_number(double t) { return fmt::format("{:.4f}", t > 0.001 ? t - 0.0005 : 0.0); }

std::string split_time(double t) { return split_number(t) + "s"; }

}  // namespace

double split_point(double t) {
  // The decimal text itself, whatever the locale's decimal sign.
  const std::string number = split_number(t);
  double value = 0.0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}

std::string split_output_argument(const std::string& base) {
  return "./" + text::lossy_utf8(base.substr(base.rfind('/') + 1));
}

std::string split_input_argument(const std::string& path) { return text::lossy_utf8(absolute_path(path)); }

process::Args source_track_options(const probe::MediaInfo& media) {
  process::Args args;
  if (media.video && media.other_video_streams > 0)
    args.insert(args.end(), {"--video-tracks", std::to_string(media.video_track_id)});
  if (media.has_cover) args.push_back("--no-attachments");
  return args;
}

namespace {

process::Args moved_to_own_start(const probe::MediaInfo& media, const std::vector<std::optional<double>>& starts) {
  if (media.container.starts_with("matroska")) return {};
  std::optional<double> first;
  for (const auto& start : starts)
    if (start) first = std::min(first.value_or(*start), *start);
  if (!first) return {};
  const auto ms = std::llround((*first - media.start_time.value_or(0.0)) * 1000.0);
  if (ms == 0) return {};
  return {"--sync", fmt::format("-1:{}", ms)};
}

}  // namespace

process::Args picture_alone_options(const probe::MediaInfo& media) {
  process::Args args = source_track_options(media);
  if (!media.video) return args;
  const process::Args moved = moved_to_own_start(media, {media.video->start});
  args.insert(args.end(), moved.begin(), moved.end());
  return args;
}

process::Args sound_alone_options(const probe::MediaInfo& media) {
  std::vector<std::optional<double>> starts;
  for (const probe::AudioStream& a : media.audio) starts.push_back(a.start);
  return moved_to_own_start(media, starts);
}

std::string mkvmerge_split_parts(const std::vector<SplitSegment>& segments) {
  std::string text = "parts:";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text += ',';
    text += split_time(segments[i].from) + "-";
    if (segments[i].to) text += split_time(*segments[i].to);
  }
  return text;
}

process::Args mkvmerge_append_args(const std::string& output, const std::vector<std::string>& inputs) {
  process::Args args = {"-o", text::lossy_utf8(output)};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) args.push_back("+");
    args.push_back(inputs[i]);
  }
  return args;
}

process::Args track_append_inputs(const std::vector<AppendInput>& inputs, const process::Args& options) {
  process::Args args;
  // --sync takes whole milliseconds; the shift still owed is carried on, so
  // rounding never adds up over many pieces. mkvmerge appends a track where
  // the one before ends to the nanosecond, which a frame of a fraction of a
  // millisecond leaves between two, and writes whole ones: of the shifts as
  // near, the one whose first time it writes nearest to where it should be.
  constexpr std::int64_t kMs = 1'000'000;
  std::vector<std::int64_t> owed_ns;
  std::vector<std::int64_t> applied_ms;
  std::vector<std::int64_t> between_ns;  // where within a millisecond each track's end falls
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    const AppendInput& input = inputs[j];
    if (j > 0) args.push_back("+");
    args.insert(args.end(), options.begin(), options.end());
    const auto& tracks = input.layout.tracks;
    owed_ns.resize(std::max(owed_ns.size(), tracks.size()), 0);
    applied_ms.resize(owed_ns.size(), 0);
    between_ns.resize(owed_ns.size(), 0);
    // mkvmerge appends each track of a later file after the end of the same
    // track in the file before, at its distance from the file's earliest track.
    std::int64_t earliest = 0;
    for (std::size_t k = 0; k < tracks.size(); ++k)
      earliest = k == 0 ? tracks[k].start : std::min(earliest, tracks[k].start);
    if (j == 0) earliest = 0;
    for (std::size_t k = 0; k < tracks.size() && k < input.wanted_starts.size(); ++k) {
      owed_ns[k] += input.wanted_starts[k] - (tracks[k].start - earliest);
      if (k < input.last_lengths.size()) between_ns[k] = (between_ns[k] + input.last_lengths[k] % kMs) % kMs;
      const std::int64_t part = between_ns[k];
      const std::int64_t rounded_up = part >= kMs / 2 ? 1 : 0;
      const auto due = static_cast<double>(owed_ns[k] - applied_ms[k] * kMs + part) / 1e6;
      const std::int64_t shift = static_cast<std::int64_t>(std::llround(due)) - rounded_up;
      applied_ms[k] += shift;
      if (shift != 0) args.insert(args.end(), {"--sync", fmt::format("{}:{}", tracks[k].id, shift)});
    }
    args.push_back(input.shown);
  }
  return args;
}

process::Args mkvmerge_track_append_args(const std::string& output, const std::vector<AppendInput>& inputs) {
  process::Args args = {"-o", text::lossy_utf8(output), "--append-mode", "track"};
  const process::Args joined = track_append_inputs(inputs);
  args.insert(args.end(), joined.begin(), joined.end());
  return args;
}

}  // namespace velkaro::pipeline
