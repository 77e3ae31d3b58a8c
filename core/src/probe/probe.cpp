#include "probe/probe.hpp"

#include <algorithm>
#include <cmath>

#include "probe/json_rules.hpp"
#include "process/run.hpp"
#include "text/utf8.hpp"

namespace velkaro::probe {

namespace {

// Without the reader's "[json.exception...] " tag: the rest names line and column.
std::string parse_error_text(const std::string& what) {
  const auto tag_end = what.find("] ");
  return tag_end == std::string::npos ? what : what.substr(tag_end + 2);
}

std::pair<std::int64_t, std::int64_t> frame_rate(const Value& stream) {
  const auto read = [&](std::string_view key) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    const auto text = json_string(stream, key);
    return text ? json_fraction(*text) : std::nullopt;
  };
  const auto average = read("avg_frame_rate");
  if (average && average->first > 0) return *average;
  if (const auto base = read("r_frame_rate")) return *base;
  return {24, 1};
}

VideoStream video_stream(const Value& s, std::uint64_t index, std::string codec) {
  VideoStream v;
  v.index = index;
  v.codec = std::move(codec);
  v.profile = json_string(s, "profile");
  v.level = json_i64(s, "level");
  v.width = json_i64(s, "width").value_or(0);
  v.height = json_i64(s, "height").value_or(0);
  std::tie(v.fps_num, v.fps_den) = frame_rate(s);
  v.pix_fmt = json_string(s, "pix_fmt");
  v.color_range = json_string(s, "color_range");
  v.color_space = json_string(s, "color_space");
  v.color_transfer = json_string(s, "color_transfer");
  v.color_primaries = json_string(s, "color_primaries");
  v.chroma_location = json_string(s, "chroma_location");
  v.sar = json_string(s, "sample_aspect_ratio");
  v.field_order = json_string(s, "field_order");
  v.bit_rate = json_i64(s, "bit_rate");
  v.nb_frames = json_i64(s, "nb_frames");
  if (!v.nb_frames) {
    if (const auto tag = json_tag(s, "NUMBER_OF_FRAMES")) v.nb_frames = integer_text(*tag);
  }
  v.language = json_tag(s, "language");
  v.title = json_track_title(s);
  v.is_default = json_disposition(s, "default");
  v.start = json_f64(s, "start_time");
  v.alpha = json_tag(s, "alpha_mode") == std::optional<std::string>("1");
  v.reorder = std::max<std::int64_t>(json_i64(s, "has_b_frames").value_or(0), 0);
  if (s.is_object() && s.contains("side_data_list") && s["side_data_list"].is_array()) {
    for (const auto& side : s["side_data_list"]) {
      if (const auto degrees = json_f64(side, "rotation"); degrees && *degrees != 0) {
        v.rotation = degrees;
        break;
      }
    }
  }
  return v;
}

AudioStream audio_stream(const Value& s, std::uint64_t index, std::string codec) {
  AudioStream a;
  a.index = index;
  a.codec = std::move(codec);
  a.profile = json_string(s, "profile");
  a.channels = json_i64(s, "channels").value_or(2);
  a.channel_layout = json_string(s, "channel_layout");
  a.sample_rate = json_i64(s, "sample_rate").value_or(48000);
  a.bit_rate = json_i64(s, "bit_rate");
  a.language = json_tag(s, "language");
  a.title = json_track_title(s);
  a.is_default = json_disposition(s, "default");
  a.start = json_f64(s, "start_time");
  return a;
}

SubtitleStream subtitle_stream(const Value& s, std::uint64_t index, std::string codec) {
  SubtitleStream sub;
  sub.index = index;
  sub.text = is_text_subtitle_codec(codec);
  sub.codec = std::move(codec);
  sub.language = json_tag(s, "language");
  sub.title = json_track_title(s);
  sub.is_default = json_disposition(s, "default");
  sub.forced = json_disposition(s, "forced");
  return sub;
}

std::uint64_t non_negative(std::optional<std::int64_t> value) {
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// Whether the stream's tag `name` is one of the statistics mkvmerge writes,
// which _STATISTICS_TAGS lists.
bool statistics_tag(const Value& stream, std::string_view name) {
  const auto listed = json_tag(stream, "_STATISTICS_TAGS");
  if (!listed) return false;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto blank = rest.find(' ');
    if (rest.substr(0, blank) == name) return true;
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return false;
}

// Where a stream ends on the clock its start time is read on. Most containers
// give a stream's start and length. Matroska gives no length: ffmpeg's writer
// tags each stream with the time its last packet ends (DURATION), while
// mkvmerge's statistics give as DURATION the stretch from the stream's first
// packet to that end. ASF gives every stream the time the whole file ends as
// its duration, however late the streams start.
std::optional<double> stream_end(const Value& stream, std::string_view container) {
  const auto start = json_f64(stream, "start_time");
  const auto length = json_f64(stream, "duration");
  if (container == "asf") return length;
  if (start && length) return *start + *length;
  if (!container.starts_with("matroska")) return std::nullopt;
  const auto tag = json_tag(stream, "DURATION");
  const auto time = tag ? clock_text(*tag) : std::nullopt;
  if (!time || !statistics_tag(stream, "DURATION")) return time;
  if (!start) return std::nullopt;
  return *start + *time;
}

// Where the latest of the movie's own streams (its picture, sounds and
// subtitles: a second picture, a cover or a data stream is not written)
// ends, from the streams that tell.
std::optional<double> streams_end(const Value& root, std::string_view container, const MediaInfo& info) {
  if (!root.is_object() || !root.contains("streams") || !root["streams"].is_array()) return std::nullopt;
  std::vector<std::uint64_t> own_streams;
  if (info.video) own_streams.push_back(info.video->index);
  for (const auto& a : info.audio) own_streams.push_back(a.index);
  for (const auto& t : info.subtitles) own_streams.push_back(t.index);
  std::optional<double> end;
  for (const auto& stream : root["streams"]) {
    const std::uint64_t index = non_negative(json_i64(stream, "index"));
    if (std::find(own_streams.begin(), own_streams.end(), index) == own_streams.end()) continue;
    const auto own = stream_end(stream, container);
    if (own && std::isfinite(*own)) end = std::max(end.value_or(*own), *own);
  }
  return end;
}

// Stills, clips and renders count time from the start time, yet ffprobe's
// duration counts from zero in some files: an MP4 whose edit list opens with
// an empty stretch, a Matroska file ffmpeg wrote with a late start (its
// segment lasts from zero), an ASF one. The movie then lasts only from the
// start time to where its streams end. Differences of rounding are left alone,
// and so is a duration ffprobe already counts from the start time (MPEG-TS,
// Matroska from mkvmerge).
constexpr double kCountedTwice = 0.05;

double playing_length(double duration, std::optional<double> start, std::optional<double> end) {
  if (!start || !end) return duration;
  const double length = *end - *start;
  return length > 0 && length < duration - kCountedTwice ? length : duration;
}

}  // namespace

std::expected<MediaInfo, std::string> media_info_from_output(const std::string& path, std::string_view output) {
  Value root;
  try {
    root = Value::parse(output);
  } catch (const Value::exception& e) {
    // Not only a parse error: a number too large for a double is out of range.
    return std::unexpected("ffprobe output could not be parsed: " + parse_error_text(e.what()));
  }
  static const Value kNothing;
  const Value& format = root.is_object() && root.contains("format") ? root["format"] : kNothing;

  MediaInfo info;
  info.path = text::lossy_utf8(path);
  info.file_name = text::lossy_utf8(process::program_file_name(path));
  info.container = json_string(format, "format_name").value_or("");
  info.duration = json_f64(format, "duration").value_or(0.0);
  info.start_time = json_f64(format, "start_time");
  info.size = non_negative(json_i64(format, "size"));
  info.title = json_tag(format, "title");

  if (root.is_object() && root.contains("streams") && root["streams"].is_array()) {
    std::uint64_t tracks = 0;
    for (const auto& stream : root["streams"]) {
      const std::uint64_t index = non_negative(json_i64(stream, "index"));
      std::string codec = json_string(stream, "codec_name").value_or("unknown");
      const auto type = json_string(stream, "codec_type");
      const bool cover = type == "video" && json_disposition(stream, "attached_pic");
      // mkvmerge reads no data streams (a phone's timed metadata) either.
      if (!cover && type != "attachment" && type != "data") ++tracks;
      if (type == "video") {
        if (cover) {
          info.has_cover = true;
          info.cover_streams.push_back(index);
        } else if (info.video) {
          ++info.other_video_streams;
        } else {
          info.video = video_stream(stream, index, std::move(codec));
          info.video_track_id = tracks - 1;
        }
      } else if (type == "audio") {
        info.audio.push_back(audio_stream(stream, index, std::move(codec)));
      } else if (type == "subtitle") {
        info.subtitles.push_back(subtitle_stream(stream, index, std::move(codec)));
      }
    }
  }
  if (root.is_object() && root.contains("chapters") && root["chapters"].is_array()) {
    for (const auto& chapter : root["chapters"]) {
      info.chapters.push_back({json_f64(chapter, "start_time").value_or(0.0),
                               json_f64(chapter, "end_time").value_or(0.0), json_tag(chapter, "title").value_or("")});
    }
  }
  info.duration = playing_length(info.duration, info.start_time, streams_end(root, info.container, info));
  // Not-a-number counts as no duration too.
  if (!(info.duration > 0)) return std::unexpected(std::string("Could not determine the duration of this file."));
  return info;
}

std::expected<MediaInfo, std::string> probe_file(const tools::ResolvedTools& tools, const std::string& path,
                                                 const process::Cancel* cancel) {
  const auto output = process::run_capture(tools.ffprobe,
                                           {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                            "-show_chapters", process::file_argument(path)},
                                           cancel);
  if (!output) return std::unexpected(output.error());
  return media_info_from_output(path, *output);
}

}  // namespace velkaro::probe
