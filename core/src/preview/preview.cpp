#include "preview/preview.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "text/lines.hpp"
#include "text/trim.hpp"

namespace velkaro::preview {

namespace {

// Not-a-number counts as the floor.
double at_least(double value, double floor) { return std::isnan(value) ? floor : std::max(value, floor); }

// How far before the end a still past the last picture looks for it.
constexpr const char* kEndWindow = "-1.000";

// The arguments after the seek: one picture (or, for the end, every picture of
// the window), written as JPEG. Passthrough keeps the picture a fast seek
// lands on before the asked time: its timestamp is negative, and the default
// frame-rate handling drops such pictures, so a clip with one keyframe gave none.
void add_still_output(process::Args& args, const std::string& path, std::uint32_t width, bool one,
                      std::optional<double> skip = std::nullopt) {
  args.insert(args.end(), {"-i", process::file_argument(path)});
  if (skip) args.insert(args.end(), {"-ss", fmt::format("{:.6f}", *skip)});
  args.insert(args.end(), {"-map", "0:v:0"});
  if (one) args.insert(args.end(), {"-frames:v", "1"});
  args.insert(args.end(), {"-fps_mode", "passthrough", "-vf",
                           fmt::format("scale={}:-2:flags=fast_bilinear,format=yuv420p", std::max(width, 64u)), "-f",
                           "image2pipe", "-c:v", "mjpeg", "-q:v", "4", "-strict", "unofficial", "-"});
}

// Where the JPEG that starts at `at` ends, walking its markers; npos when the
// bytes are no whole JPEG. Inside the coded data a 0xFF byte is followed by 0
// or a restart marker, so the next other marker ends the scan.
std::size_t jpeg_end(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (at + 1 >= bytes.size() || byte(at) != 0xFF || byte(at + 1) != 0xD8) return std::string_view::npos;
  std::size_t p = at + 2;
  for (;;) {
    while (p < bytes.size() && byte(p) == 0xFF && p + 1 < bytes.size() && byte(p + 1) == 0xFF) ++p;
    if (p + 1 >= bytes.size() || byte(p) != 0xFF) return std::string_view::npos;
    const unsigned marker = byte(p + 1);
    if (marker == 0xD9) return p + 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    if (p + 3 >= bytes.size()) return std::string_view::npos;
    const std::size_t length = (byte(p + 2) << 8) | byte(p + 3);
    p += 2 + length;
    if (marker != 0xDA) continue;
    while (p + 1 < bytes.size() &&
           !(byte(p) == 0xFF && byte(p + 1) != 0x00 && !(byte(p + 1) >= 0xD0 && byte(p + 1) <= 0xD7)))
      ++p;
  }
}

// How far before the time the packets are read for the keyframe to decode
// from, each window tried when the one before holds none.
constexpr double kKeyframeWindows[] = {15.0, 60.0, 300.0};

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The value of `key=` in ffprobe's default output.
std::optional<double> entry(std::string_view text, std::string_view key) {
  for (const std::string_view line : text::Lines(text)) {
    if (line.starts_with(key) && line.substr(key.size()).starts_with('='))
      return number(text::trim(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

// A packet line "pts,dts,flags": its first time known, and whether it is a keyframe.
struct Packet {
  double pts = 0;
  double dts = 0;
  bool key = false;
};
std::optional<Packet> packet(std::string_view line) {
  std::array<std::string_view, 3> fields;
  for (auto& field : fields) {
    const auto comma = line.find(',');
    field = text::trim(line.substr(0, comma));
    line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
  }
  const auto pts = number(fields[0]);
  const auto dts = number(fields[1]);
  if (!pts && !dts) return std::nullopt;
  return Packet{pts.value_or(*dts), dts.value_or(*pts), fields[2].find('K') != std::string_view::npos};
}

}  // namespace

std::expected<std::optional<StillStart>, std::string> still_start(const tools::ResolvedTools& tools,
                                                                  const std::string& path, double time) {
  const auto format = process::run_capture(tools.ffprobe, {"-v", "error", "-show_entries", "format=start_time,duration",
                                                           "-of", "default=nw=1", process::file_argument(path)});
  if (!format) return std::unexpected(format.error());
  // Packet times are the container's; the editor's count from its start.
  const double start = entry(*format, "start_time").value_or(0.0);
  const auto duration = entry(*format, "duration");
  // The exact still's own time, to the millisecond below (see frame_args).
  const double asked = std::floor(at_least(time, 0.0) * 1000) / 1000;
  const double until = duration ? std::min(asked, *duration) : asked;
  std::vector<double> windows(std::begin(kKeyframeWindows), std::end(kKeyframeWindows));
  windows.push_back(until);  // the whole movie up to the time
  for (const double window : windows) {
    const double from = std::max(until - window, 0.0);
    // A second on, for the first picture at or after the time.
    const auto packets = process::run_capture(
        tools.ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,flags",
                        "-read_intervals", fmt::format("{:.3f}%{:.3f}", start + from, start + until + 1.0), "-of",
                        "csv=p=0", process::file_argument(path)});
    if (!packets) return std::unexpected(packets.error());
    std::vector<Packet> read;
    for (const std::string_view line : text::Lines(*packets))
      if (const auto p = packet(line)) read.push_back({p->pts - start, p->dts - start, p->key});
    // The picture an exact still shows: the first at or after the time, else the last.
    std::optional<double> after;
    std::optional<double> last;
    for (const Packet& p : read) {
      if (p.pts >= until - 0.0005) after = std::min(after.value_or(p.pts), p.pts);
      last = std::max(last.value_or(p.pts), p.pts);
    }
    const std::optional<double> picture = after ? after : last;
    const Packet* keyframe = nullptr;
    for (const Packet& p : read)
      if (picture && p.key && p.pts <= *picture + 0.0005 && (!keyframe || p.pts > keyframe->pts)) keyframe = &p;
    if (keyframe) {
      // Before the keyframe's packet, whose decoding time may come before its picture's.
      const double seek = std::max(std::min(keyframe->pts, keyframe->dts) - 0.1, 0.0);
      return StillStart{seek, std::max(*picture, seek)};
    }
    if (from == 0.0) break;
  }
  return std::nullopt;
}

process::Args still_from_args(const std::string& path, const StillStart& from, std::uint32_t width) {
  process::Args args = {"-hide_banner", "-loglevel", "error", "-threads", "8", "-ss", fmt::format("{:.6f}", from.seek)};
  // Every picture before the one asked for is decoded and dropped.
  add_still_output(args, path, width, true, std::max(from.picture - from.seek - 0.0005, 0.0));
  return args;
}

std::string_view last_jpeg(std::string_view bytes) {
  std::string_view last;
  for (std::size_t at = 0;;) {
    const auto end = jpeg_end(bytes, at);
    if (end == std::string_view::npos) return last;
    last = bytes.substr(at, end - at);
    at = end;
  }
}

std::string base64(const std::string& bytes) {
  // Encoded straight into the answer's buffer: stills and clips are large,
  // and every extra copy of them shows in the latency.
  std::string text((bytes.size() / 3 + 2) * 4, '\0');
  gint state = 0;
  gint save = 0;
  auto* out = reinterpret_cast<gchar*>(text.data());
  gsize written =
      g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE, out, &state, &save);
  written += g_base64_encode_close(FALSE, out + written, &state, &save);
  text.resize(written);
  return text;
}

process::Args frame_args(const std::string& path, double time, std::uint32_t width, bool accurate) {
  process::Args args = {"-hide_banner", "-loglevel", "error", "-threads", "8"};
  if (!accurate) args.insert(args.end(), {"-noaccurate_seek", "-skip_frame", "nokey"});
  // Rounded down: an exact seek drops every picture before the time, and a
  // picture's time is seldom a whole millisecond (1/24 s is 0.041666…), so
  // rounding up skipped the picture asked for.
  args.insert(args.end(), {"-ss", fmt::format("{:.3f}", std::floor(at_least(time, 0.0) * 1000) / 1000)});
  add_still_output(args, path, width, true);
  return args;
}

process::Args end_frame_args(const std::string& path, std::uint32_t width) {
  process::Args args = {"-hide_banner", "-loglevel", "error", "-threads", "8", "-sseof", kEndWindow};
  add_still_output(args, path, width, false);
  return args;
}

process::Args last_frame_args(const std::string& path, double time, std::uint32_t width) {
  process::Args args = {"-hide_banner",
                        "-loglevel",
                        "error",
                        "-threads",
                        "8",
                        "-noaccurate_seek",
                        "-ss",
                        fmt::format("{:.3f}", at_least(time, 0.0))};
  add_still_output(args, path, width, false);
  return args;
}

process::Args clip_args(const std::string& path, double start, double duration, std::uint32_t height,
                        std::optional<std::uint64_t> audio_index) {
  process::Args args = {"-hide_banner",
                        "-loglevel",
                        "error",
                        "-ss",
                        fmt::format("{:.3f}", at_least(start, 0.0)),
                        "-i",
                        process::file_argument(path),
                        "-t",
                        fmt::format("{:.3f}", at_least(duration, 0.5)),
                        "-map",
                        "0:v:0"};
  if (audio_index) args.insert(args.end(), {"-map", fmt::format("0:{}", *audio_index)});
  args.insert(args.end(),
              {"-sn",       "-dn",
               "-vf",       fmt::format("scale=-2:{}:flags=fast_bilinear,format=yuv420p", std::max(height, 144u)),
               "-c:v",      "libx264",
               "-preset",   "ultrafast",
               "-tune",     "zerolatency",
               "-crf",      "27",
               "-g",        "48",
               "-c:a",      "aac",
               "-b:a",      "128k",
               "-ac",       "2",
               "-movflags", "frag_keyframe+empty_moov+default_base_moof",
               "-f",        "mp4",
               "-"});
  return args;
}

std::expected<std::string, std::string> grab_frame(const tools::ResolvedTools& tools, const std::string& path,
                                                   double time, std::uint32_t width, bool accurate) {
  auto bytes = process::run_bytes(tools.ffmpeg, frame_args(path, time, width, accurate));
  if (!bytes) return std::unexpected(bytes.error());
  // A fast seek in a file without an index (MPEG-TS) can land past the
  // keyframe before the time and find no keyframe after it: the exact still
  // stands in.
  if (bytes->empty() && !accurate) {
    bytes = process::run_bytes(tools.ffmpeg, frame_args(path, time, width, true));
    if (!bytes) return std::unexpected(bytes.error());
  }
  // An exact still at or past the last picture (the end of the movie, as the
  // page asks when playback reaches it) finds none there: the last picture is
  // the one to show.
  if (bytes->empty()) {
    for (const auto& args : {end_frame_args(path, width), last_frame_args(path, time, width)}) {
      bytes = process::run_bytes(tools.ffmpeg, args);
      if (!bytes) return std::unexpected(bytes.error());
      *bytes = std::string(last_jpeg(*bytes));
      if (!bytes->empty()) break;
    }
  }
  // Where a seek lands on any packet (MPEG-TS has no index), none of those
  // runs may decode a keyframe: the still is decoded from the keyframe the
  // packets tell of.
  if (bytes->empty()) {
    const auto from = still_start(tools, path, time);
    if (!from) return std::unexpected(from.error());
    if (*from) {
      bytes = process::run_bytes(tools.ffmpeg, still_from_args(path, **from, width));
      if (!bytes) return std::unexpected(bytes.error());
    }
  }
  if (bytes->empty()) return std::unexpected(std::string("ffmpeg produced no frame at that position"));
  return base64(*bytes);
}

std::expected<std::string, std::string> make_preview_clip(const tools::ResolvedTools& tools, const std::string& path,
                                                          double start, double duration, std::uint32_t height,
                                                          std::optional<std::uint64_t> audio_index) {
  const auto bytes = process::run_bytes(tools.ffmpeg, clip_args(path, start, duration, height, audio_index));
  if (!bytes) return std::unexpected(bytes.error());
  return base64(*bytes);
}

}  // namespace velkaro::preview
