#include "preview/preview.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <algorithm>
#include <cmath>

namespace velkaro::preview {

namespace {

// Not-a-number counts as the floor.
double at_least(double value, double floor) { return std::isnan(value) ? floor : std::max(value, floor); }

}  // namespace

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
  args.insert(args.end(), {"-ss", fmt::format("{:.3f}", at_least(time, 0.0)), "-i", process::file_argument(path),
                           "-map", "0:v:0", "-frames:v", "1", "-vf",
                           fmt::format("scale={}:-2:flags=fast_bilinear,format=yuv420p", std::max(width, 64u)), "-f",
                           "image2pipe", "-c:v", "mjpeg", "-q:v", "4", "-strict", "unofficial", "-"});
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
  const auto bytes = process::run_bytes(tools.ffmpeg, frame_args(path, time, width, accurate));
  if (!bytes) return std::unexpected(bytes.error());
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
