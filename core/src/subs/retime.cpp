/*
 * Moves ASS and SRT subtitle cues and Matroska chapter starts from source time onto the edited
 * timeline, and formats and parses the timestamps involved. retime_ass rewrites only lines
 * beginning "Dialogue:": their second and third comma fields are parsed, passed through
 * timeline::map_interval and written back. retime_srt works block by block and renumbers the cues
 * it keeps. chapters_xml maps each chapter start alone through output_start. Times stay doubles of
 * seconds until units rounds them for writing.
 */
#include "subs/retime.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::subs {

namespace {

constexpr std::string_view kChaptersHeader =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters><EditionEntry>\n";
constexpr std::string_view kChaptersFooter = "</EditionEntry></Chapters>\n";

// Whole units of 1/scale second: negative and not-a-number count as 0, the
// rest rounded with halves away from zero and held at the 64-bit maximum.
std::int64_t units(double seconds, double scale) {
  // The negated test is also true for NaN. Example: units(1.2345, 1000.0) rounds 1234.5 up to
  // 1235.
  if (!(seconds > 0)) return 0;
  const double rounded = std::round(seconds * scale);
  // The literal is 2^63 as a double, the first value the cast could not hold.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(rounded);
}

std::string millisecond_time(double seconds, char separator) {
  const std::int64_t m = units(seconds, 1000.0);
  // Example: 3723.456 s gives m = 3723456, that is 1 h, 62 % 60 = 2 min, 3 s and 456 ms, written
  // "01:02:03,456" with ','.
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", m / 3600000, m / 60000 % 60, m / 1000 % 60, separator, m % 1000);
}

std::optional<double> parse_number(std::string_view piece) {
  // from_chars takes no '+', so one is dropped, but not before '-', so "+-1" still fails.
  if (piece.starts_with('+') && !piece.substr(1).starts_with('-')) piece.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A decimal number only: from_chars would also take "inf" and "nan".
  if (error != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Lines split at LF; a final empty piece is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto at = text.find(from);
    out += text.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += to;
    text.remove_prefix(at + from.size());
  }
}

// The position and byte length of the first white-space character (the set of
// text::trim), or npos.
std::pair<std::size_t, std::size_t> first_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // The lead-byte length is capped at the bytes left, so a cut-off sequence never reads past the
    // view; a character counts as space when trim leaves nothing of it.
    const std::size_t n = std::min(text::utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    if (text::trim(text.substr(i, n)).empty()) return {i, n};
    i += n;
  }
  return {std::string_view::npos, 0};
}

std::optional<std::string> retime_dialogue(std::string_view line, const timeline::TimeMap& map) {
  std::vector<std::string_view> fields;
  std::string_view rest = line.substr(std::string_view("Dialogue:").size());
  // At most nine commas split the line, so the tenth field, the ASS Text, keeps its own commas;
  // field 1 is Start and field 2 is End.
  while (fields.size() < 9) {
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  fields.push_back(rest);
  // Too few fields or unreadable times keep the line unchanged; only a readable cue that starts
  // outside every kept piece gives nothing, and retime_ass drops it.
  if (fields.size() < 3) return std::string(line);
  const auto start = parse_timestamp(fields[1]);
  const auto end = parse_timestamp(fields[2]);
  if (!start || !end) return std::string(line);
  const auto mapped = timeline::map_interval(map, *start, *end);
  if (!mapped) return std::nullopt;
  std::string out = "Dialogue:";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    if (i == 1) {
      out += ass_timestamp(mapped->first);
    } else if (i == 2) {
      out += ass_timestamp(mapped->second);
    } else {
      out += fields[i];
    }
  }
  return out;
}

// XML 1.0 allows no other control characters; one in a title would make
// mkvmerge reject the whole file.
std::string xml_text(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (const char c : title) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Bytes of 0x80 and up are not below 0x20 once unsigned, so UTF-8 sequences pass through
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "\uFFFD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Where a source time plays in the output; none inside a removed range or a
// card. A chapter has no end in the output, so only its start is mapped.
std::optional<double> output_start(const timeline::TimeMap& map, double time) {
  // The shorter vector bounds the walk, and the first kept piece holding the time wins. Example: a
  // piece of source [10, 20) at offset 5 puts time 12 at 7.
  const std::size_t count = std::min(map.output_pieces.size(), map.piece_offsets.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& piece = map.output_pieces[i];
    if (!piece.is_card && piece.source_start <= time && time < piece.source_end) {
      return time - piece.source_start + map.piece_offsets[i];
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ass_timestamp(double seconds) {
  // Example: 3723.456 s rounds to c = 372346, written "1:02:03.46"; hours are not padded.
  const std::int64_t c = units(seconds, 100.0);
  return fmt::format("{}:{:02}:{:02}.{:02}", c / 360000, c / 6000 % 60, c / 100 % 60, c % 100);
}

std::string srt_timestamp(double seconds) { return millisecond_time(seconds, ','); }

std::optional<double> parse_timestamp(std::string_view text) {
  // The decimal comma becomes a point, then each colon piece folds in as value * 60 + piece:
  // "1:02:03.5" is (1 * 60 + 2) * 60 + 3.5 = 3723.5. An empty piece fails the whole text.
  const std::string unified = replace_all(text::trim(text), ",", ".");
  std::string_view rest = unified;
  double value = 0;
  while (true) {
    const auto colon = rest.find(':');
    const auto piece = parse_number(text::trim(rest.substr(0, colon)));
    if (!piece) return std::nullopt;
    value = value * 60 + *piece;
    if (colon == std::string_view::npos) return value;
    rest.remove_prefix(colon + 1);
  }
}

std::string retime_ass(std::string_view text, const timeline::TimeMap& map) {
  // Only CRLF changes; every written line, the last one included, ends with one LF.
  const std::string unified = replace_all(text, "\r\n", "\n");
  std::string out;
  out.reserve(unified.size());
  for (const auto line : split_lines(unified)) {
    if (line.starts_with("Dialogue:")) {
      const auto retimed = retime_dialogue(line, map);
      if (!retimed) continue;
      out += *retimed;
    } else {
      out += line;
    }
    out += '\n';
  }
  return out;
}

std::string retime_srt(std::string_view text, const timeline::TimeMap& map) {
  // CRLF must go before lone CR; the other order would make each CRLF a blank line and split every
  // line into its own block.
  const std::string unified = replace_all(replace_all(text, "\r\n", "\n"), "\r", "\n");
  std::string out;
  out.reserve(unified.size());
  // Counts written cues only, so the numbers run from 1 without gaps.
  std::int64_t n = 0;
  std::string_view rest = unified;
  while (true) {
    const auto gap = rest.find("\n\n");
    const std::string_view block = rest.substr(0, gap);
    const auto lines = split_lines(block);
    std::size_t timing = 0;
    while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
    if (timing < lines.size()) {
      const std::string_view line = lines[timing];
      const auto arrow = line.find("-->");
      // The end time runs to the first white space, and the rest, such as position settings,
      // follows after one space: "00:00:02,500  X1:10" gives end "00:00:02,500" and remainder
      // "X1:10".
      const std::string_view after = text::trim(line.substr(arrow + 3));
      const auto [space, space_length] = first_space(after);
      const std::string_view end_text = after.substr(0, space);
      const std::string_view remainder =
          space == std::string_view::npos ? std::string_view() : text::trim(after.substr(space + space_length));
      const auto start = parse_timestamp(line.substr(0, arrow));
      const auto end = parse_timestamp(end_text);
      // Unlike an ASS line, a block with an unreadable time is dropped.
      const auto mapped = start && end ? timeline::map_interval(map, *start, *end) : std::nullopt;
      if (mapped) {
        ++n;
        out += fmt::format("{}\n{} --> {}{}\n", n, srt_timestamp(mapped->first), srt_timestamp(mapped->second),
                           remainder.empty() ? std::string() : " " + std::string(remainder));
        for (std::size_t i = timing + 1; i < lines.size(); ++i) {
          out += lines[i];
          out += '\n';
        }
        out += '\n';
      }
    }
    if (gap == std::string_view::npos) break;
    rest.remove_prefix(gap + 2);
  }
  return out;
}

std::optional<std::string> chapters_xml(const std::vector<probe::Chapter>& chapters, const timeline::TimeMap& map) {
  std::string xml(kChaptersHeader);
  bool any = false;
  for (const auto& chapter : chapters) {
    const auto start = output_start(map, chapter.start);
    if (!start) continue;
    any = true;
    xml += fmt::format(
        "<ChapterAtom><ChapterTimeStart>{}</ChapterTimeStart><ChapterDisplay><ChapterString>{}</ChapterString>"
        "<ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>\n",
        millisecond_time(*start, '.'), xml_text(chapter.title));
  }
  // When no chapter survives, the result is nothing rather than an empty Chapters element.
  if (!any) return std::nullopt;
  xml += kChaptersFooter;
  return xml;
}

}  // namespace velkaro::subs
