// The chapters file written for mkvmerge: every title comes out as XML text
// that reads back as the title (control characters replaced), and the file
// stays valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "map_input.hpp"
#include "subs/retime.hpp"
#include "text/utf8.hpp"

namespace {

// The XML text between the tags back to characters; nothing when a markup
// character stands unescaped or an entity is unknown.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '>') return std::nullopt;
    if (c != '&') {
      out += c;
      continue;
    }
    const auto semicolon = text.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view entity = text.substr(i, semicolon - i + 1);
    if (entity == "&amp;") {
      out += '&';
    } else if (entity == "&lt;") {
      out += '<';
    } else if (entity == "&gt;") {
      out += '>';
    } else if (entity == "&quot;") {
      out += '"';
    } else {
      return std::nullopt;
    }
    i = semicolon;
  }
  return out;
}

std::string without_controls(std::string_view title) {
  std::string out;
  for (const char c : title) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "\uFFFD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto map = map_from(input);
  std::vector<velkaro::probe::Chapter> chapters;
  const int count = input.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count; ++i) {
    const double start = input.ConsumeFloatingPointInRange<double>(-10.0, 1000.0);
    chapters.push_back({start, start + 1.0, input.ConsumeRandomLengthString(64)});
  }
  const auto xml = velkaro::subs::chapters_xml(chapters, map);
  if (!xml) return 0;
  bool valid = true;
  for (const auto& chapter : chapters) valid = valid && velkaro::text::is_valid_utf8(chapter.title);
  if (valid) FUZZ_CHECK(velkaro::text::is_valid_utf8(*xml));

  // Each surviving title, in order, between its tags.
  constexpr std::string_view kOpen = "<ChapterString>";
  constexpr std::string_view kClose = "</ChapterString>";
  std::vector<std::string> titles;
  for (std::size_t at = xml->find(kOpen); at != std::string::npos; at = xml->find(kOpen, at)) {
    at += kOpen.size();
    const auto end = xml->find(kClose, at);
    FUZZ_CHECK(end != std::string::npos);
    const auto title = unescape(std::string_view(*xml).substr(at, end - at));
    FUZZ_CHECK(title.has_value());
    titles.push_back(*title);
    at = end;
  }
  FUZZ_CHECK(!titles.empty() && titles.size() <= chapters.size());
  std::size_t next = 0;
  for (const auto& chapter : chapters) {
    if (next < titles.size() && titles[next] == without_controls(chapter.title)) ++next;
  }
  FUZZ_CHECK(next == titles.size());
  return 0;
}
