/*
 * Turns parsed JSON values into typed fields, or into error texts such as "invalid type: string
 * \"x\", expected f64" or "invalid value: integer `-1`, expected u32". Each reader checks the
 * value's kind and, on a mismatch, has describe render what was found. Strings are shown quoted
 * through debug_quoted, integers through integer_text and floats through plain_number. The
 * templates are defined here and explicitly instantiated at the end for Value and OrderedValue.
 */
#include "json/read.hpp"

#include <fmt/format.h>
#include <array>
#include <charconv>
#include <limits>

namespace velkaro::json {

namespace {

// Strings are shown the way a debugging print of the text would show them:
// quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

template <class J>
std::string integer_text(const J& value) {
  // Branching on how the number is stored keeps unsigned values above the int64 range exact, for
  // example 18446744073709551615.
  return value.is_number_unsigned() ? std::to_string(value.template get<std::uint64_t>())
                                    : std::to_string(value.template get<std::int64_t>());
}

template <class J>
std::string invalid_integer(const J& value, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", integer_text(value), expected);
}

}  // namespace

std::string plain_number(double value) {
  std::array<char, 64> buffer{};
  // to_chars with no format gives the shortest text that reads back to the same double, so 10.0
  // gives "10" and 0.75 gives "0.75".
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

template <class J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null:
      return "unit value";
    case J::value_t::boolean:
      return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return fmt::format("integer `{}`", integer_text(value));
    case J::value_t::number_float:
      return fmt::format("floating point `{}`", plain_number(value.template get<double>()));
    case J::value_t::string:
      return "string " + debug_quoted(value.template get_ref<const typename J::string_t&>());
    case J::value_t::array:
      return "sequence";
    case J::value_t::object:
      return "map";
    // Reached for kinds not listed above, such as binary.
    default:
      return "value";
  }
}

template <class J>
Read<std::string> read_string(const J& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(describe(value), "a string"));
  return value.template get<std::string>();
}

template <class J>
Read<std::optional<std::string>> read_optional_string(const J& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

template <class J>
Read<double> read_f64(const J& value) {
  // is_number also accepts integers, so an integer 5 reads as 5.0.
  if (!value.is_number()) return std::unexpected(invalid_type(describe(value), "f64"));
  return value.template get<double>();
}

template <class J>
Read<bool> read_bool(const J& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(describe(value), "a boolean"));
  return value.template get<bool>();
}

template <class J>
Read<std::int64_t> read_i64(const J& value) {
  // nlohmann counts unsigned storage as integer too, so this first test takes only signed storage.
  // An unsigned value above the int64 maximum, such as 9223372036854775808, is an invalid value
  // for i64, not an invalid type.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.template get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.template get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(invalid_integer(value, "i64"));
    return static_cast<std::int64_t>(n);
  }
  // Floats, strings and every other kind end here.
  return std::unexpected(invalid_type(describe(value), "i64"));
}

template <class J>
Read<std::uint64_t> read_unsigned(const J& value, std::uint64_t max, std::string_view name) {
  // Parsed text stores non-negative integers as unsigned. An integer with signed storage, such as
  // -1 from text, falls to the next check and is reported as an invalid value rather than an
  // invalid type.
  if (value.is_number_unsigned()) {
    const auto n = value.template get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_integer(value, name));
    return n;
  }
  if (value.is_number_integer()) return std::unexpected(invalid_integer(value, name));
  return std::unexpected(invalid_type(describe(value), name));
}

template <class J>
Read<std::uint32_t> read_u32(const J& value) {
  // 4294967296 exceeds the maximum and fails with "expected u32", so the cast below never
  // truncates.
  auto n = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint32_t>(*n);
}

template <class J>
Read<std::uint64_t> read_usize(const J& value) {
  // With the full uint64 range as the maximum, only the kind checks can fail.
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "usize");
}

template <class J>
Read<std::optional<std::uint64_t>> read_optional_usize(const J& value) {
  // Null is an absent value here, as in read_optional_string; any other kind goes through the
  // plain reader and keeps its error.
  if (value.is_null()) return std::optional<std::uint64_t>{};
  auto n = read_usize(value);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint64_t>{*n};
}

// Instantiates every reader template for one value type. plain_number and invalid_type are not
// templates and need no instantiation.
#define VELKARO_JSON_READERS(J)                                                \
  template std::string describe<J>(const J&);                                  \
  template Read<std::string> read_string<J>(const J&);                         \
  template Read<std::optional<std::string>> read_optional_string<J>(const J&); \
  template Read<double> read_f64<J>(const J&);                                 \
  template Read<bool> read_bool<J>(const J&);                                  \
  template Read<std::int64_t> read_i64<J>(const J&);                           \
  template Read<std::uint32_t> read_u32<J>(const J&);                          \
  template Read<std::uint64_t> read_usize<J>(const J&);                        \
  template Read<std::optional<std::uint64_t>> read_optional_usize<J>(const J&);

VELKARO_JSON_READERS(Value)
VELKARO_JSON_READERS(OrderedValue)

}  // namespace velkaro::json
