// The description of a movie, made from one ffprobe run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::probe {

struct VideoStream {
  std::uint64_t index = 0;
  std::string codec;
  std::optional<std::string> profile;
  std::optional<std::int64_t> level;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps_num = 24;
  std::int64_t fps_den = 1;
  std::optional<std::string> pix_fmt;
  std::optional<std::string> color_range;
  std::optional<std::string> color_space;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::string> chroma_location;
  std::optional<std::string> sar;
  std::optional<std::string> field_order;
  std::optional<std::int64_t> bit_rate;
  std::optional<std::int64_t> nb_frames;
  // Degrees of the display matrix, as ffprobe gives them (90: the picture is
  // turned a quarter counter-clockwise to be shown); the page shows the size
  // as displayed.
  std::optional<double> rotation;
  // What the track is called, kept on the output's track; not shown to the page.
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default = false;
  // When its first picture shows, as ffprobe gives it; not shown to the page.
  std::optional<double> start;
  // VP8 and VP9 in Matroska carry an alpha channel beside each picture, which
  // ffprobe's own decoder leaves out of `pix_fmt`; not shown to the page.
  bool alpha = false;
  // How many pictures a decoder holds back before it shows one (ffprobe's
  // has_b_frames): B-frames reorder by one, a pyramid of them by two. Not
  // shown to the page.
  std::int64_t reorder = 0;
};

struct AudioStream {
  std::uint64_t index = 0;
  std::string codec;
  std::optional<std::string> profile;
  std::int64_t channels = 2;
  std::optional<std::string> channel_layout;
  std::int64_t sample_rate = 48000;
  std::optional<std::int64_t> bit_rate;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default = false;
  // When its first sound plays, as ffprobe gives it; not shown to the page.
  std::optional<double> start;
};

struct SubtitleStream {
  std::uint64_t index = 0;
  std::string codec;
  std::optional<std::string> language;
  std::optional<std::string> title;
  bool is_default = false;
  bool forced = false;
  bool text = false;
};

struct Chapter {
  double start = 0.0;
  double end = 0.0;
  std::string title;
};

struct MediaInfo {
  std::string path;
  std::string file_name;
  std::string container;
  double duration = 0.0;
  // The container's start time, when ffprobe gives one; not shown to the page.
  std::optional<double> start_time;
  std::uint64_t size = 0;
  std::optional<std::string> title;
  std::optional<VideoStream> video;
  std::vector<AudioStream> audio;
  std::vector<SubtitleStream> subtitles;
  std::vector<Chapter> chapters;
  // Not shown to the page. mkvmerge numbers tracks without the cover
  // pictures, so the chosen video's track ID there can differ from `index`.
  std::uint64_t video_track_id = 0;
  std::size_t other_video_streams = 0;       // besides `video`, cover pictures not counted
  bool has_cover = false;                    // a picture stream or attachment that is a cover
  std::vector<std::uint64_t> cover_streams;  // their stream indexes
};

// The subtitle codecs that are text (exact names).
bool is_text_subtitle_codec(std::string_view codec);

// fps_num / fps_den; 24 when the denominator is 0.
double frames_per_second(const VideoStream& video);

std::string media_info_to_json(const MediaInfo& info);

}  // namespace velkaro::probe
