#include "pipeline/card_clip.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "fs/files.hpp"
#include "pipeline/encoder_args.hpp"
#include "probe/json_rules.hpp"
#include "render_run/progress_runs.hpp"
#include "text/os_error.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

constexpr std::int64_t kMinFontSize = 12;
constexpr std::int64_t kMinCharsPerLine = 10;
// Linux takes no argument over 128 KiB.
constexpr std::size_t kLongestFilterArgument = 64 * 1024;

// Rounded, halves away from zero, saturated to the 64-bit range; `fallback`
// for a value that is not a number.
std::int64_t saturating_round(double value, std::int64_t fallback) {
  if (std::isnan(value)) return fallback;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Shortest text that reads back to the same double, never in exponent form
// (ffmpeg's expressions are read by people in the log too): 10, 0.75.
std::string plain_decimal(double value) {
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

// The byte length of the character at the front when it is white space, else 0;
// the same set of white space as text::trim.
std::size_t space_at(std::string_view text) {
  if (text.empty()) return 0;
  const std::size_t n = std::min(text::utf8_length(static_cast<unsigned char>(text.front())), text.size());
  return text::trim(text.substr(0, n)).empty() ? n : 0;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (const std::size_t n = space_at(line.substr(i))) {
      if (i > start) words.push_back(line.substr(start, i - start));
      i += n;
      start = i;
    } else {
      i += text::utf8_length(static_cast<unsigned char>(line[i]));
    }
  }
  if (start < line.size()) words.push_back(line.substr(start));
  return words;
}

// Characters that ffmpeg's filter and option parsers never treat specially;
// every colour name and "#RRGGBB@0.5" form is made of them.
bool plain_filter_value(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("#@._+-()|").find(c) != std::string_view::npos;
  });
}

// A colour from the settings stays one option value whatever it holds; ffmpeg
// then rejects what it does not know.
std::string filter_value(std::string_view value) {
  return plain_filter_value(value) ? std::string(value) : filter_escape(value);
}

// Quarter turns of the display matrix, 0 to 3 (1 for 90 degrees).
int quarter_turns(const std::optional<double>& rotation) {
  if (!rotation || !std::isfinite(*rotation)) return 0;
  const long turns = std::lround(*rotation / 90.0) % 4;
  return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

std::expected<void, std::string> write_text(const std::string& path, std::string_view contents) {
  if (auto written = fs::replace_file(path, contents); !written) {
    return std::unexpected(text::os_error_text(written.error()));
  }
  return {};
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace

std::string filter_escape(std::string_view path) {
  // Two parsers read a filter description: the graph parser takes '...' as
  // literal (no escape works inside), then the option parser takes \x as x.
  // A quote therefore leaves the quoted run, comes as \' and opens a new run.
  std::string escaped = "'";
  for (const char c : path) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case ':':
        escaped += "\\:";
        break;
      case '\'':
        escaped += "\\'\\''";
        break;
      default:
        escaped += c;
    }
  }
  escaped += '\'';
  return escaped;
}

namespace {

// The code point at the front of valid UTF-8 `text`, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t n = std::min(text::utf8_length(lead), text.size());
  char32_t c = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, n};
}

// Unicode's default ignorable code points: never seen.
bool never_seen(char32_t c) {
  constexpr std::array<std::pair<char32_t, char32_t>, 17> kRanges = {{{0x00AD, 0x00AD},
                                                                      {0x034F, 0x034F},
                                                                      {0x061C, 0x061C},
                                                                      {0x115F, 0x1160},
                                                                      {0x17B4, 0x17B5},
                                                                      {0x180B, 0x180F},
                                                                      {0x200B, 0x200F},
                                                                      {0x202A, 0x202E},
                                                                      {0x2060, 0x206F},
                                                                      {0x3164, 0x3164},
                                                                      {0xFE00, 0xFE0F},
                                                                      {0xFEFF, 0xFEFF},
                                                                      {0xFFA0, 0xFFA0},
                                                                      {0xFFF0, 0xFFF8},
                                                                      {0x1BCA0, 0x1BCA3},
                                                                      {0x1D173, 0x1D17A},
                                                                      {0xE0000, 0xE0FFF}}};
  return std::any_of(kRanges.begin(), kRanges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Controls that are white space: the wrapping breaks lines and words at them.
bool control_space(char32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85; }
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Kept though never seen: the joiners, and the marks and embeddings of direction.
bool steers_letters(char32_t c) { return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E); }

bool dropped(char32_t c) { return (control(c) && !control_space(c)) || (never_seen(c) && !steers_letters(c)); }

}  // namespace

std::string drawn_card_text(std::string_view text) {
  std::string drawn;
  drawn.reserve(text.size());
  while (!text.empty()) {
    const auto [c, n] = code_point_at(text);
    if (!dropped(c)) drawn += text.substr(0, n);
    text.remove_prefix(n);
  }
  return drawn;
}

bool card_shows_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t space = space_at(text.substr(at))) {
      at += space;
      continue;
    }
    const auto [c, n] = code_point_at(text.substr(at));
    if (!control(c) && !never_seen(c)) return true;
    at += n;
  }
  return false;
}

std::vector<std::string> wrap_card_text(std::string_view text, std::int64_t chars_per_line) {
  const std::string drawn = drawn_card_text(text);
  std::string unified;
  unified.reserve(drawn.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i] == '\r' && i + 1 < drawn.size() && drawn[i + 1] == '\n') continue;
    unified += drawn[i];
  }
  const std::size_t limit = chars_per_line > 0 ? static_cast<std::size_t>(chars_per_line) : 0;
  std::vector<std::string> lines;
  std::string_view rest = unified;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const auto words = split_words(line);
    if (words.empty()) {
      lines.emplace_back();
    } else {
      std::string current(words.front());
      std::size_t length = char_count(words.front());
      for (std::size_t w = 1; w < words.size(); ++w) {
        const std::size_t word_length = char_count(words[w]);
        if (length + 1 + word_length <= limit) {
          current += ' ';
          current += words[w];
          length += 1 + word_length;
        } else {
          lines.push_back(std::move(current));
          current = std::string(words[w]);
          length = word_length;
        }
      }
      lines.push_back(std::move(current));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

// The sample aspect of pixels that are not square ("4:3"), else none.
std::optional<std::pair<std::int64_t, std::int64_t>> wide_pixels(const probe::VideoStream& video) {
  if (!video.sar) return std::nullopt;
  const auto colon = video.sar->find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto num = probe::integer_text(std::string_view(*video.sar).substr(0, colon));
  const auto den = probe::integer_text(std::string_view(*video.sar).substr(colon + 1));
  if (!num || !den || *num <= 0 || *den <= 0 || *num == *den) return std::nullopt;
  return std::pair{*num, *den};
}

// How a card is laid out on the picture the viewer sees: a turned movie is
// shown on its side and pixels that are not square are shown wider or
// narrower, so the card is drawn as seen, then turned back and scaled onto
// the coded frame, its pixels of the source's aspect.
struct CardLayout {
  int turns = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> sar;
  std::int64_t shown_width = 0;
  std::int64_t shown_height = 0;
  std::int64_t font_size = 0;
  std::int64_t chars_per_line = 0;
};

CardLayout card_layout(const probe::VideoStream& video, const CardStyle& style) {
  CardLayout layout;
  layout.turns = quarter_turns(video.rotation);
  layout.sar = wide_pixels(video);
  std::int64_t width = video.width;
  if (layout.sar) {
    const double wide = static_cast<double>(video.width) * static_cast<double>(layout.sar->first) /
                        static_cast<double>(layout.sar->second);
    width = std::max<std::int64_t>(2, 2 * saturating_round(wide / 2.0, 1));
  }
  layout.shown_width = layout.turns % 2 == 1 ? video.height : width;
  layout.shown_height = layout.turns % 2 == 1 ? width : video.height;
  layout.font_size = std::max(
      saturating_round(static_cast<double>(layout.shown_height) * style.font_size_ratio, kMinFontSize), kMinFontSize);
  const double per_line =
      std::floor(static_cast<double>(layout.shown_width) * 0.8 / (static_cast<double>(layout.font_size) * 0.52));
  layout.chars_per_line = std::max(saturating_round(per_line, kMinCharsPerLine), kMinCharsPerLine);
  return layout;
}

std::string whole_text_file(const CardText& text) { return text.stem + ".txt"; }

std::string line_text_file(const CardText& text, std::size_t k) { return fmt::format("{}-{}.txt", text.stem, k + 1); }

}  // namespace

CardText card_text(const probe::VideoStream& video, const CardStyle& style, std::string_view text, std::string stem) {
  return CardText{wrap_card_text(text, card_layout(video, style).chars_per_line), std::move(stem)};
}

std::expected<void, std::string> write_card_text(const CardText& text, bool text_align) {
  if (auto written = write_text(whole_text_file(text), join_lines(text.lines)); !written) return written;
  if (text_align) return {};
  for (std::size_t k = 0; k < text.lines.size(); ++k) {
    if (text.lines[k].empty()) continue;
    if (auto written = write_text(line_text_file(text, k), text.lines[k]); !written) return written;
  }
  return {};
}

namespace {

// The video filter: the text drawn centred, fading in and out, then the
// picture turned back onto the coded frame.
std::string card_filter(const probe::VideoStream& video, const CardStyle& style, const CardText& text,
                        const std::string& font, double seconds, bool text_align) {
  const CardLayout layout = card_layout(video, style);
  const int turns = layout.turns;
  const std::int64_t font_size = layout.font_size;
  const std::int64_t line_spacing = font_size / 4;
  const std::vector<std::string>& lines = text.lines;

  const double fade = std::fmin(seconds * 0.5, std::fmax(style.fade, 0.0));
  std::string alpha = "1";
  if (fade > 0) {
    const std::string f = plain_decimal(fade);
    const std::string d = plain_decimal(seconds);
    alpha = fmt::format("if(lt(t\\,{}),t/{},if(gt(t\\,{}-{}),({}-t)/{},1))", f, f, d, f, d, f);
  }
  const std::string pix_fmt = card_pixel_format(video);
  const std::string font_arg = filter_escape(font);
  const std::string colour = filter_value(style.text_color);

  std::string filter;
  if (text_align) {
    filter = fmt::format(
        "drawtext=fontfile={}:textfile={}:expansion=none:text_align=M+C:fontcolor={}:fontsize={}:line_spacing={}:"
        "x=(w-text_w)/2:y=(h-text_h)/2:alpha='{}',",
        font_arg, filter_escape(whole_text_file(text)), colour, font_size, line_spacing, alpha);
  } else {
    // Without text_align, drawtext left-aligns a multi-line text; one drawtext
    // per line centres each. The lines are stacked on a fixed pitch and their
    // baselines (ascent below each line's top) put at the same height in every
    // line, whatever letters a line holds.
    // A size beyond any picture only has to keep the sums below from overflowing.
    const std::int64_t size = std::min<std::int64_t>(font_size, std::int64_t{1} << 24);
    const std::int64_t spacing = size / 4;
    const auto count = static_cast<std::int64_t>(lines.size());
    const std::int64_t block_height = count * size + (count - 1) * spacing;
    const std::int64_t baseline = size * 4 / 5;
    const std::int64_t picture_top = (layout.shown_height - block_height) / 2;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (lines[k].empty()) continue;  // a blank line only keeps its place
      const std::int64_t top = static_cast<std::int64_t>(k) * (size + spacing);
      // A line wholly above or below the picture draws nothing; thousands of
      // them would each cost a drawtext with its font.
      if (picture_top + top + 2 * size < 0 || picture_top + top - size > layout.shown_height) continue;
      filter += fmt::format(
          "drawtext=fontfile={}:textfile={}:expansion=none:fontcolor={}:fontsize={}:x=(w-text_w)/2:"
          "y=(h-{})/2+{}-ascent:alpha='{}',",
          font_arg, filter_escape(line_text_file(text, k)), colour, font_size, block_height, top + baseline, alpha);
    }
  }
  static constexpr const char* kTurnBack[] = {"", "transpose=clock,", "hflip,vflip,", "transpose=cclock,"};
  filter += kTurnBack[turns];
  if (layout.sar) {
    filter += fmt::format("scale={}:{},setsar={}/{},format={}", video.width, video.height, layout.sar->first,
                          layout.sar->second, pix_fmt);
  } else {
    filter += fmt::format("setsar=1,format={}", pix_fmt);
  }
  return filter;
}

}  // namespace

std::expected<process::Args, std::string> card_clip_args(const probe::VideoStream& video,
                                                         const std::vector<probe::AudioStream>& audio,
                                                         const CardText& text, const CardStyle& style,
                                                         const std::string& output, std::int64_t frames,
                                                         bool text_align) {
  const double seconds = static_cast<double>(frames) / probe::frames_per_second(video);

  const auto chosen = card_font(style.font_file);
  if (!chosen) return std::unexpected(chosen.error());
  const std::string& font = *chosen;

  const CardLayout layout = card_layout(video, style);
  const std::string filter = card_filter(video, style, text, font, seconds, text_align);
  // A line per drawtext, or long paths in it, make a filter longer than one
  // argument may be; ffmpeg then reads it from a file.
  process::Args filter_args = {"-vf", filter};
  if (filter.size() > kLongestFilterArgument) {
    const std::string script = text.stem + "-filter.txt";
    if (auto written = write_text(script, filter); !written) return std::unexpected(written.error());
    filter_args = {"-filter_script:v", process::file_argument(text::lossy_utf8(script))};
  }
  const std::int64_t shown_width = layout.shown_width;
  const std::int64_t shown_height = layout.shown_height;

  const std::string rate = video.fps_den == 0   ? std::string("24")
                           : video.fps_den == 1 ? std::to_string(video.fps_num)
                                                : fmt::format("{}/{}", video.fps_num, video.fps_den);
  process::Args args = ffmpeg_head_args();
  args.insert(args.end(), {"-f", "lavfi", "-i",
                           fmt::format("color=c={}:s={}x{}:r={}", filter_value(style.background_color), shown_width,
                                       shown_height, rate)});
  for (const auto& stream : audio) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 fmt::format("anullsrc=r={}:cl={}", stream.sample_rate, filter_value(channel_layout_name(stream)))});
  }
  args.insert(args.end(), {"-map", "0:v"});
  for (std::size_t i = 1; i <= audio.size(); ++i) args.insert(args.end(), {"-map", fmt::format("{}:a", i)});
  // The length alone bounds the clip: it gives exactly `frames` pictures, and a
  // frame limit would end the output before the audio encoder has written its
  // last packets, leaving the card with less sound than picture.
  args.insert(args.end(), {"-t", fmt::format("{:.6f}", seconds)});
  args.insert(args.end(), filter_args.begin(), filter_args.end());

  auto video_args = card_video_encoder_args(video, style.preset);
  if (!video_args) return std::unexpected(video_args.error());
  args.insert(args.end(), video_args->begin(), video_args->end());
  for (std::size_t k = 0; k < audio.size(); ++k) {
    auto audio_args = audio_encoder_args(audio[k], k);
    if (!audio_args) return std::unexpected(audio_args.error());
    args.insert(args.end(), audio_args->begin(), audio_args->end());
    const process::Args layout_args = silence_layout_args(audio[k], k);
    args.insert(args.end(), layout_args.begin(), layout_args.end());
  }
  args.push_back(process::file_argument(output));
  return args;
}

bool drawtext_has_text_align(const std::string& ffmpeg, const process::Cancel* cancel) {
  const auto help = process::run_capture(ffmpeg, {"-hide_banner", "-h", "filter=drawtext"}, cancel);
  return help && help->find("text_align") != std::string::npos;
}

}  // namespace velkaro::pipeline
