// Still frames and short preview clips for the page, as Base64 of the bytes
// ffmpeg writes to standard output. Nothing is written to disk.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/run.hpp"
#include "tools/tools.hpp"

namespace velkaro::preview {

// One JPEG of the first video stream at `time`, `width` pixels wide.
std::expected<std::string, std::string> grab_frame(const tools::ResolvedTools& tools, const std::string& path,
                                                   double time, std::uint32_t width, bool accurate);

// A fragmented MP4: H.264 at `height`, and the audio stream of that ffmpeg
// index as AAC stereo when one is given.
std::expected<std::string, std::string> make_preview_clip(const tools::ResolvedTools& tools, const std::string& path,
                                                          double start, double duration, std::uint32_t height,
                                                          std::optional<std::uint64_t> audio_index);

// The ffmpeg arguments of both runs.
process::Args frame_args(const std::string& path, double time, std::uint32_t width, bool accurate);
// When an exact still finds no picture at or after its time: every picture of
// the movie's last second, then every one from the keyframe before the time.
process::Args end_frame_args(const std::string& path, std::uint32_t width);
process::Args last_frame_args(const std::string& path, double time, std::uint32_t width);
// When none of those finds a picture either: the keyframe at or before the
// time (or the movie's end) to decode from, and the picture to show, the last
// one up to the time; both on the movie's timeline, read from the packets.
// None when the video has no keyframe up to the time.
struct StillStart {
  double seek = 0.0;     // a little before the keyframe
  double picture = 0.0;  // the picture's start
};
std::expected<std::optional<StillStart>, std::string> still_start(const tools::ResolvedTools& tools,
                                                                  const std::string& path, double time);
process::Args still_from_args(const std::string& path, const StillStart& from, std::uint32_t width);
// The last whole JPEG of pictures written one after another; empty when none is whole.
std::string_view last_jpeg(std::string_view bytes);
process::Args clip_args(const std::string& path, double start, double duration, std::uint32_t height,
                        std::optional<std::uint64_t> audio_index);

std::string base64(const std::string& bytes);

}  // namespace velkaro::preview
