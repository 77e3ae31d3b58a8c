/*
 * Computes, from ffprobe's JSON, the media-info object the tests expect the program to answer, and
 * runs ffprobe both for that JSON and for the keyframes of a time interval. The readers in the
 * anonymous namespace turn one probe field into an optional value, taking numbers as JSON numbers
 * or number-shaped strings and treating empty or "unknown" text as absent, so expected_media_info
 * can apply fixed defaults or null. expected_media_info first derives a possibly shorter duration
 * from the streams' ends, then builds one video entry, the audio, subtitle and chapter entries,
 * all in the probe's order.
 */
#include "media_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>

namespace media_test {

namespace {

using Plain = nlohmann::json;

// Only an optional sign followed by digits passes, so "12.0", " 7" or "" give nothing; strtoll
// sets ERANGE beyond the int64 range, as for "9223372036854775808", which also gives nothing.
std::optional<std::int64_t> i64_text(const std::string& text) {
  static const std::regex digits("[+-]?[0-9]+");
  if (!std::regex_match(text, digits)) return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// Takes JSON numbers and number-shaped strings such as "3.000000", ".5" or "1e3"; "N/A" fails the
// pattern and gives nothing, so stod is never handed it.
std::optional<double> f64(const Plain& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  const auto& v = object[key];
  if (v.is_number()) return v.get<double>();
  static const std::regex number("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
  if (v.is_string() && std::regex_match(v.get<std::string>(), number)) return std::stod(v.get<std::string>());
  return std::nullopt;
}

// Unsigned values above the int64 maximum give nothing rather than wrapping to a negative; a float
// such as 2.5 is neither integer kind nor string and gives nothing.
std::optional<std::int64_t> i64(const Plain& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  const auto& v = object[key];
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return i64_text(v.get<std::string>());
  return std::nullopt;
}

// Empty text and "unknown" both count as absent, so the callers' defaults and nulls apply to
// either.
std::optional<std::string> text(const Plain& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  auto s = object[key].get<std::string>();
  if (s.empty() || s == "unknown") return std::nullopt;
  return s;
}

// Looks the key up as given, then upper-cased, so "language" also finds "LANGUAGE"; a key present
// with a non-string value ends the search without trying the upper-cased form.
std::optional<std::string> tag(const Plain& object, const std::string& key) {
  if (!object.is_object() || !object.contains("tags") || !object["tags"].is_object()) return std::nullopt;
  const auto& tags = object["tags"];
  if (tags.contains(key)) {
    if (tags[key].is_string()) return tags[key].get<std::string>();
    return std::nullopt;
  }
  std::string upper = key;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (tags.contains(upper) && tags[upper].is_string()) return tags[upper].get<std::string>();
  return std::nullopt;
}

// True only when the flag is the integer 1; a missing disposition object or flag reads as false.
bool disposition(const Plain& object, const char* key) {
  if (!object.is_object() || !object.contains("disposition") || !object["disposition"].is_object()) return false;
  const auto& d = object["disposition"];
  return d.contains(key) && d[key].is_number_integer() && d[key].get<std::int64_t>() == 1;
}

// Splits at the first slash and ignores anything after a second one: "30000/1001" gives {30000,
// 1001}, while "25", "1/0" or non-digit parts give nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> fraction(const std::optional<std::string>& rate) {
  if (!rate) return std::nullopt;
  const auto slash = rate->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto num = i64_text(rate->substr(0, slash));
  std::string rest = rate->substr(slash + 1);
  rest = rest.substr(0, rest.find('/'));
  const auto den = i64_text(rest);
  if (!num || !den || *den == 0) return std::nullopt;
  return std::pair{*num, *den};
}

// An absent value becomes JSON null, so each key is still written when ffprobe lacks the field.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json expected_media_info(const std::string& path, const std::string& ffprobe_json_text) {
  // Unlike the field readers, this parse throws on malformed JSON.
  const Plain root = Plain::parse(ffprobe_json_text);
  const Plain format = root.is_object() && root.contains("format") ? root["format"] : Plain();
  Json info = Json::object();
  info["path"] = path;
  info["fileName"] = std::filesystem::path(path).filename().string();
  info["container"] = text(format, "format_name").value_or("");
  info["duration"] = f64(format, "duration").value_or(0.0);
  // A movie lasts from its start time to where its last stream ends, when
  // ffprobe's duration counts more than that (an empty stretch of an edit
  // list, a duration counted from zero). A stream of ASF lasts to where the
  // file ends; in Matroska, ffmpeg's DURATION tag is where the stream ends,
  // mkvmerge's (a statistic) how long it lasts from its first packet. Only
  // the streams the movie is written from count: its first picture (no
  // cover), its sounds and subtitles.
  const std::string container = info["container"].get<std::string>();
  // end holds the latest stream end seen; picture_counted lets only the first video stream that is
  // not a cover count.
  std::optional<double> end;
  bool picture_counted = false;
  for (const auto& s : root.value("streams", Plain::array())) {
    const auto kind = text(s, "codec_type");
    if (kind == "video") {
      if (disposition(s, "attached_pic") || picture_counted) continue;
      picture_counted = true;
    } else if (kind != "audio" && kind != "subtitle") {
      continue;
    }
    const auto from = f64(s, "start_time");
    const auto length = f64(s, "duration");
    std::optional<double> own;
    // For ASF the stream's duration alone is its end, with no start added.
    if (container == "asf") {
      own = length;
    } else if (from && length) {
      own = *from + *length;
    } else if (container.starts_with("matroska")) {
      static const std::regex clock("([0-9]{1,9}):([0-5][0-9]):([0-5][0-9](\\.[0-9]+)?)");
      std::smatch time;
      const std::string written = tag(s, "DURATION").value_or("");
      if (std::regex_match(written, time, clock)) {
        own = std::stod(time[1]) * 3600 + std::stod(time[2]) * 60 + std::stod(time[3]);
        const std::string statistics = " " + tag(s, "_STATISTICS_TAGS").value_or("") + " ";
        // When the statistics list names DURATION, the start is added to the tag's value, and a
        // stream without a start gives no end at all; the padding spaces make the name match only
        // as a whole word.
        if (statistics.find(" DURATION ") != std::string::npos) own = from ? std::optional(*from + *own) : std::nullopt;
      }
    }
    // value_or(*own) seeds end with the first stream's end, after which the larger one wins.
    if (own) end = std::max(end.value_or(*own), *own);
  }
  // Trims only when the span is positive and more than 0.05 s shorter than ffprobe's duration:
  // start 0, streams ending at 3.0 and a probe duration of 3.5 give 3.0, while a probe duration of
  // 3.03 stays.
  if (const auto start = f64(format, "start_time");
      start && end && *end - *start > 0 && *end - *start < info["duration"].get<double>() - 0.05)
    info["duration"] = *end - *start;
  // A missing or unreadable size becomes 0.
  info["size"] = static_cast<std::uint64_t>(i64(format, "size").value_or(0));
  info["title"] = optional_json(tag(format, "title"));
  info["video"] = nullptr;
  info["audio"] = Json::array();
  info["subtitles"] = Json::array();
  info["chapters"] = Json::array();
  bool have_video = false;
  for (const auto& s : root.value("streams", Plain::array())) {
    const auto index = static_cast<std::uint64_t>(i64(s, "index").value_or(0));
    const std::string codec = text(s, "codec_name").value_or("unknown");
    const auto type = text(s, "codec_type");
    if (type == "video") {
      // Cover pictures and every video stream after the first are skipped, so info.video describes
      // one stream or stays null.
      if (disposition(s, "attached_pic") || have_video) continue;
      have_video = true;
      std::optional<std::int64_t> frames = i64(s, "nb_frames");
      // Without nb_frames, the NUMBER_OF_FRAMES tag that mkvmerge writes gives the frame count.
      if (!frames) {
        const auto t = tag(s, "NUMBER_OF_FRAMES");
        if (t) frames = i64_text(*t);
      }
      auto rate = fraction(text(s, "avg_frame_rate"));
      // A 0/0 average rate gives nothing and a 0/1 rate has a zero numerator; both fall back to
      // r_frame_rate, and then to 24/1.
      if (!rate || rate->first <= 0) rate = fraction(text(s, "r_frame_rate"));
      if (!rate) rate = std::pair<std::int64_t, std::int64_t>{24, 1};
      Json v = Json::object();
      v["index"] = index;
      v["codec"] = codec;
      v["profile"] = optional_json(text(s, "profile"));
      v["level"] = optional_json(i64(s, "level"));
      v["width"] = i64(s, "width").value_or(0);
      v["height"] = i64(s, "height").value_or(0);
      v["fpsNum"] = rate->first;
      v["fpsDen"] = rate->second;
      v["pixFmt"] = optional_json(text(s, "pix_fmt"));
      v["colorRange"] = optional_json(text(s, "color_range"));
      v["colorSpace"] = optional_json(text(s, "color_space"));
      v["colorTransfer"] = optional_json(text(s, "color_transfer"));
      v["colorPrimaries"] = optional_json(text(s, "color_primaries"));
      v["chromaLocation"] = optional_json(text(s, "chroma_location"));
      v["sar"] = optional_json(text(s, "sample_aspect_ratio"));
      v["fieldOrder"] = optional_json(text(s, "field_order"));
      v["bitRate"] = optional_json(i64(s, "bit_rate"));
      v["nbFrames"] = optional_json(frames);
      std::optional<double> rotation;
      // A later side-data entry with a non-zero rotation replaces an earlier one; zero rotations
      // leave the field null.
      if (s.contains("side_data_list") && s["side_data_list"].is_array())
        for (const auto& side : s["side_data_list"])
          if (side.contains("rotation") && side["rotation"].is_number() && side["rotation"].get<double>() != 0)
            rotation = side["rotation"].get<double>();
      v["rotation"] = optional_json(rotation);
      info["video"] = v;
    } else if (type == "audio") {
      Json a = Json::object();
      a["index"] = index;
      a["codec"] = codec;
      a["profile"] = optional_json(text(s, "profile"));
      // Missing channel counts and sample rates default to 2 and 48000.
      a["channels"] = i64(s, "channels").value_or(2);
      a["channelLayout"] = optional_json(text(s, "channel_layout"));
      a["sampleRate"] = i64(s, "sample_rate").value_or(48000);
      a["bitRate"] = optional_json(i64(s, "bit_rate"));
      a["language"] = optional_json(tag(s, "language"));
      a["title"] = optional_json(tag(s, "title"));
      a["default"] = disposition(s, "default");
      info["audio"].push_back(a);
    } else if (type == "subtitle") {
      // text is true only for codec names in this list; any other name gives false.
      static const std::vector<std::string> text_codecs = {"srt", "ass", "ssa", "text", "subrip", "webvtt", "mov_text"};
      Json t = Json::object();
      t["index"] = index;
      t["codec"] = codec;
      t["language"] = optional_json(tag(s, "language"));
      t["title"] = optional_json(tag(s, "title"));
      t["default"] = disposition(s, "default");
      t["forced"] = disposition(s, "forced");
      t["text"] = std::find(text_codecs.begin(), text_codecs.end(), codec) != text_codecs.end();
      info["subtitles"].push_back(t);
    }
  }
  for (const auto& c : root.value("chapters", Plain::array())) {
    Json chapter = Json::object();
    // Chapters missing a time get 0 for it, and a missing title becomes the empty string.
    chapter["start"] = f64(c, "start_time").value_or(0.0);
    chapter["end"] = f64(c, "end_time").value_or(0.0);
    chapter["title"] = tag(c, "title").value_or("");
    info["chapters"].push_back(chapter);
  }
  return info;
}

// Only the standard output is kept; the run's status is not looked at.
std::string ffprobe_json(const std::string& file, const std::string& cwd) {
  return run_tool({kFfprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters",
                   file},
                  cwd)
      .out;
}

// Formats a -read_intervals span with three decimals: 1.25 and 4.75 give "1.250%4.750".
std::string interval_text(double from, double to) { return fmt::format("{:.3f}%{:.3f}", from, to); }

std::vector<double> ffprobe_keyframes(const std::string& file, double from, double to) {
  const auto run =
      run_tool({kFfprobe, "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                "-read_intervals", interval_text(from, to), "-of", "csv=p=0", file});
  std::vector<double> times;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    const auto comma = line.find(',');
    // Skips lines without a comma and lines with no K after the first comma; the field before that
    // comma is the presentation time.
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    const double t = std::stod(line.substr(0, comma));
    // The 0.0005 s margin allows for the rounding of ffprobe's six printed decimals and drops
    // packets it read outside the interval, such as the keyframe at 0 it starts reading from.
    if (t >= from - 0.0005 && t <= to + 0.0005) times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

}  // namespace media_test
