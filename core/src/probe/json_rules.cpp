/*
 * Reads single fields of ffprobe JSON into optionals, treating missing keys, wrong types and text
 * that does not parse as absent. integer_text, number_text and clock_text check the whole input by
 * hand before converting, so partial input never yields a value. clock_text relies on the other
 * two, calling them only after its own checks make them succeed. The json_ accessors find a member
 * through member(), then accept either a JSON number or its text form.
 */
#include "probe/json_rules.hpp"

#include <glib.h>
#include <cctype>
#include <charconv>
#include <limits>

#include "text/trim.hpp"

namespace velkaro::probe {

namespace {

// Null both for a missing key and for a value that is not an object, so lookups into "tags" or
// "disposition" need no type check first.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Moves i past a run of ASCII digits and reports whether at least one was read; with none, i stays
// where it was.
bool digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return i > start;
}

}  // namespace

// Optional sign then one or more digits: "+42" gives 42 and "-7" gives -7, while "", "+" and "4.0"
// give none; values beyond int64 fail through from_chars' range error.
std::optional<std::int64_t> integer_text(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  for (const char c : body) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // from_chars takes a leading minus but not a plus.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Either side of the point is enough, so ".5" and "5." both pass, but "." does not; an exponent
// needs digits, so "1e" fails. Every character must be consumed, which rejects spaces, "nan" and
// "inf".
std::optional<double> number_text(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const bool whole = digits(text, i);
  bool fraction = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits(text, i);
  }
  if (!whole && !fraction) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits(text, i)) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // Locale-independent, and out-of-range values become infinity or zero the
  // way a float parser gives them.
  const std::string copy(text);
  // The copy supplies the terminating NUL that g_ascii_strtod needs and a string_view lacks.
  return g_ascii_strtod(copy.c_str(), nullptr);
}

// Example: "01:02:03.5" gives 1 * 3600 + 2 * 60 + 3 + 0.5 = 3723.5.
std::optional<double> clock_text(std::string_view text) {
  // The hours at most nine digits, so that they fit.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon > 9) return std::nullopt;
  std::size_t i = 0;
  // The hours must be unsigned digits ending exactly at the colon, so ":00:00" and "+1:00:00"
  // fail; this also makes the final integer_text call succeed.
  if (!digits(text, i) || i != colon) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  // Reads two digits at rest[at]; 60 or more fails, so "0:60:00" is rejected.
  const auto below_sixty = [&](std::size_t at) -> std::optional<int> {
    if (rest.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(rest[at])) ||
        !std::isdigit(static_cast<unsigned char>(rest[at + 1])))
      return std::nullopt;
    const int value = (rest[at] - '0') * 10 + (rest[at + 1] - '0');
    return value < 60 ? std::optional<int>(value) : std::nullopt;
  };
  const auto minutes = below_sixty(0);
  const auto seconds = below_sixty(3);
  // The seconds check already proved rest holds at least five characters, so rest[2] is in range.
  if (!minutes || !seconds || rest[2] != ':') return std::nullopt;
  double fraction = 0.0;
  // Anything after the seconds must be '.' and digits up to the end, so "0:00:01." fails;
  // number_text on ".500" then cannot fail.
  if (rest.size() > 5) {
    std::size_t j = 6;
    if (rest[5] != '.' || !digits(rest, j) || j != rest.size()) return std::nullopt;
    fraction = *number_text(rest.substr(5));
  }
  return static_cast<double>(*integer_text(text.substr(0, colon))) * 3600.0 + *minutes * 60.0 + *seconds + fraction;
}

std::optional<double> json_f64(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // A JSON number is read as double whether stored as integer or float; for a string, "25.0"
  // parses but "N/A" is absent.
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return number_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // Unsigned values above the int64 maximum would wrap, so they count as absent.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // Text must be a plain integer: "1.0" is absent.
  if (v->is_string()) return integer_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> json_string(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const auto& text = v->get_ref<const std::string&>();
  if (text.empty() || text == "unknown") return std::nullopt;
  return text;
}

std::optional<std::string> json_tag(const Value& object, std::string_view key) {
  const Value* tags = member(object, "tags");
  if (tags == nullptr) return std::nullopt;
  // A key in its exact case wins even when its value is no string, and then the upper-case form is
  // not tried.
  if (const Value* v = member(*tags, key)) {
    if (v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
  // Otherwise the upper-case key is tried: "title" falls back to "TITLE".
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const Value* v = member(*tags, upper); v != nullptr && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool json_disposition(const Value& object, std::string_view key) {
  const Value* disposition = member(object, "disposition");
  if (disposition == nullptr) return false;
  const Value* v = member(*disposition, key);
  if (v == nullptr) return false;
  // Only exactly 1 counts as set; other numbers, strings and booleans give false.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 1;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  return false;
}

bool generic_handler_name(std::string_view name) {
  // Compared trimmed and lower-case, so " SoundHandler " matches through "handler"; a blank name
  // counts as generic too.
  std::string lower(text::trim(name));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view n = lower;
  // ffmpeg's "SoundHandler", Apple's "Apple Sound Media Handler", GPAC's,
  // L-SMASH's, Bento4's and MainConcept's alike, Android's "SoundHandle".
  if (n.empty() || n.find("handler") != std::string_view::npos || n.ends_with("handle")) return true;
  constexpr std::string_view kMakers[] = {"core media ", "iso media file produced by", "gopro ", "dji.",
                                          "imported with "};
  for (const std::string_view maker : kMakers)
    if (n.starts_with(maker)) return true;
  // These must equal the whole name: "Audio" is generic, "Audio commentary" is not.
  constexpr std::string_view kKinds[] = {"video", "audio",    "sound",    "subtitle",  "subtitles", "text",
                                         "data",  "metadata", "timecode", "time code", "hint"};
  for (const std::string_view kind : kKinds)
    if (n == kind) return true;
  return false;
}

std::optional<std::string> json_track_title(const Value& stream) {
  // Text of only spaces counts as missing, so a blank title falls through to the handler name.
  const auto blank = [](const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); };
  if (auto title = json_tag(stream, "title"); !blank(title)) return title;
  if (auto handler = json_tag(stream, "handler_name"); !blank(handler) && !generic_handler_name(*handler))
    return handler;
  return std::nullopt;
}

// Splits at the first slash: "30000/1001" gives {30000, 1001}. Anything from a second slash is
// ignored, so "1/2/3" gives {1, 2}; a zero denominator, as in "0/0", gives none.
std::optional<std::pair<std::int64_t, std::int64_t>> json_fraction(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(slash + 1);
  const auto num = integer_text(text.substr(0, slash));
  const auto den = integer_text(rest.substr(0, rest.find('/')));
  if (!num || !den || *den == 0) return std::nullopt;
  return std::pair{*num, *den};
}

}  // namespace velkaro::probe
