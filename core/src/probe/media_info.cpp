/*
 * Turns a MediaInfo into compact JSON with camelCase keys in a fixed order, writing null for each
 * absent optional and for a missing video stream, and arrays for audio, subtitles and chapters.
 * Fields the header marks as not shown to the page are not written. It also tells text subtitle
 * codecs apart and computes a stream's frame rate.
 */
#include "probe/media_info.hpp"

#include <array>

#include "json/write.hpp"

namespace velkaro::probe {

namespace {

using json::OrderedValue;

// An empty optional is written as null, so its key always appears in the output.
template <class T>
OrderedValue optional(const std::optional<T>& value) {
  return value ? OrderedValue(*value) : OrderedValue(nullptr);
}

// The video's language, title, default flag, start, alpha and reorder are not written.
OrderedValue video_value(const VideoStream& v) {
  return {
      {"index", v.index},
      {"codec", v.codec},
      {"profile", optional(v.profile)},
      {"level", optional(v.level)},
      {"width", v.width},
      {"height", v.height},
      {"fpsNum", v.fps_num},
      {"fpsDen", v.fps_den},
      {"pixFmt", optional(v.pix_fmt)},
      {"colorRange", optional(v.color_range)},
      {"colorSpace", optional(v.color_space)},
      {"colorTransfer", optional(v.color_transfer)},
      {"colorPrimaries", optional(v.color_primaries)},
      {"chromaLocation", optional(v.chroma_location)},
      {"sar", optional(v.sar)},
      {"fieldOrder", optional(v.field_order)},
      {"bitRate", optional(v.bit_rate)},
      {"nbFrames", optional(v.nb_frames)},
      {"rotation", optional(v.rotation)},
  };
}

// The audio start time is not written.
OrderedValue audio_value(const AudioStream& a) {
  return {
      {"index", a.index},
      {"codec", a.codec},
      {"profile", optional(a.profile)},
      {"channels", a.channels},
      {"channelLayout", optional(a.channel_layout)},
      {"sampleRate", a.sample_rate},
      {"bitRate", optional(a.bit_rate)},
      {"language", optional(a.language)},
      {"title", optional(a.title)},
      {"default", a.is_default},
  };
}

OrderedValue subtitle_value(const SubtitleStream& s) {
  return {
      {"index", s.index},
      {"codec", s.codec},
      {"language", optional(s.language)},
      {"title", optional(s.title)},
      {"default", s.is_default},
      {"forced", s.forced},
      {"text", s.text},
  };
}

OrderedValue chapter_value(const Chapter& c) {
  return {{"start", json::number(c.start)}, {"end", json::number(c.end)}, {"title", c.title}};
}

// Keeps the items' order; an empty vector becomes an empty array, never null.
template <class T, class F>
OrderedValue list(const std::vector<T>& items, F&& to_value) {
  OrderedValue out = OrderedValue::array();
  for (const auto& item : items) out.push_back(to_value(item));
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "SRT" gives false.
bool is_text_subtitle_codec(std::string_view codec) {
  constexpr std::array<std::string_view, 7> kText = {"srt", "ass", "ssa", "text", "subrip", "webvtt", "mov_text"};
  for (const auto name : kText) {
    if (codec == name) return true;
  }
  return false;
}

double frames_per_second(const VideoStream& video) {
  // Example: 30000/1001 gives about 29.97; a zero denominator skips the division and gives 24.
  return video.fps_den == 0 ? 24.0 : static_cast<double>(video.fps_num) / static_cast<double>(video.fps_den);
}

// start_time, video_track_id, other_video_streams, has_cover and cover_streams are not written.
std::string media_info_to_json(const MediaInfo& info) {
  const OrderedValue value = {
      {"path", info.path},
      {"fileName", info.file_name},
      {"container", info.container},
      {"duration", json::number(info.duration)},
      {"size", info.size},
      {"title", optional(info.title)},
      {"video", info.video ? video_value(*info.video) : OrderedValue(nullptr)},
      {"audio", list(info.audio, audio_value)},
      {"subtitles", list(info.subtitles, subtitle_value)},
      {"chapters", list(info.chapters, chapter_value)},
  };
  return json::to_compact(value);
}

}  // namespace velkaro::probe
