/*
 * Pulls one text subtitle stream out of a media file by running ffmpeg with its output on standard
 * output, and writes the text with its format as JSON. A codec rule decides whether the stream is
 * copied or converted to SubRip, and also names the answer's format.
 */
#include "subs/extract.hpp"

#include <fmt/format.h>

#include "json/write.hpp"
#include "process/run.hpp"

namespace velkaro::subs {

namespace {

struct CodecRule {
  std::string_view codec_argument;  // after "-c:s"
  std::string_view format;          // after "-f", and the answer's format
};

// ASS and SubRip are copied; the other text codecs are converted to SubRip.
CodecRule text_codec_rule(std::string_view codec) {
  if (codec == "ass" || codec == "ssa") return {"copy", "ass"};
  if (codec == "srt" || codec == "subrip") return {"copy", "srt"};
  // Any other codec that passed the text check is encoded anew as SubRip.
  return {"subrip", "srt"};
}

}  // namespace

std::expected<SubtitleText, std::string> extract_subtitle_text(const tools::ResolvedTools& tools,
                                                               const std::string& path,
                                                               const probe::SubtitleStream& stream,
                                                               const process::Cancel* cancel) {
  if (!probe::is_text_subtitle_codec(stream.codec)) {
    return std::unexpected(
        fmt::format("Subtitle format '{}' is not text based and cannot be previewed or retimed.", stream.codec));
  }
  const CodecRule rule = text_codec_rule(stream.codec);
  // The map "0:3" takes stream index 3 of the only input. file_argument keeps a relative path from
  // being read as a protocol, and "-" sends the subtitle to standard output, which run_capture
  // returns as text.
  auto output = process::run_capture(tools.ffmpeg,
                                     {"-hide_banner", "-loglevel", "error", "-i", process::file_argument(path), "-map",
                                      fmt::format("0:{}", stream.index), "-c:s", std::string(rule.codec_argument), "-f",
                                      std::string(rule.format), "-"},
                                     cancel);
  if (!output) return std::unexpected(output.error());
  return SubtitleText{std::string(rule.format), std::move(*output)};
}

std::string subtitle_text_to_json(const SubtitleText& subtitle) {
  return json::to_compact(json::OrderedValue{{"format", subtitle.format}, {"text", subtitle.text}});
}

}  // namespace velkaro::subs
