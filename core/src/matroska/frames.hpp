// The frames of a Matroska file as its blocks time them, read from the file
// itself. A render measures every piece it appends; starting ffprobe to list
// a few hundred packet times cost more than the mkvmerge run beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matroska/ebml.hpp"

namespace velkaro::matroska {

struct Frame {
  double time = 0.0;      // seconds, the block's timestamp (a laced frame's: after the frames before it)
  double duration = 0.0;  // seconds; 0 where the file gives none
};

// Which frames are read: those of the first clusters until `first` frames
// are read, and, when `tail_from` (seconds) is given, every frame from the
// cluster where that time falls to the end of the file. With no `tail_from`
// every frame is read.
struct Window {
  std::size_t first = 200;
  std::optional<double> tail_from;
};

// Frames by the track's place among the file's tracks, counted from 0 as
// mkvmerge's ids and ffprobe's stream indexes count them; in file order.
using FramesByTrack = std::map<std::int64_t, std::vector<Frame>>;

struct Frames {
  FramesByTrack tracks;
  // Laced frames whose time the file cannot tell (no block or default
  // duration: Opus and Vorbis as mkvmerge writes them) are left out and
  // counted here; the block's first frame then has no duration.
  std::size_t untimed = 0;
};

// "could not count frames in {shown}" when the data is not Matroska as
// mkvmerge and ffmpeg write it, or ends inside an element; a read error is
// the system's text.
std::expected<Frames, std::string> read_frames(const ReadAt& read, Window window, const std::string& shown);
std::expected<Frames, std::string> read_frames(const std::string& path, Window window);
std::expected<Frames, std::string> frames_from_bytes(std::string_view bytes, Window window);

// Shortens, in place, the block of a file's last picture so that it ends at
// `end` (seconds), and the segment's length with it: mkvmerge may give that
// picture a block longer than the movie lasts (two of its frames, where the
// source gave the picture none). A picture that ends by then, begins after
// it or has no length of its own in its block is left alone. Answers whether
// the file was changed; the errors of read_frames.
std::expected<bool, std::string> end_picture_by(const std::string& path, double end);

}  // namespace velkaro::matroska
