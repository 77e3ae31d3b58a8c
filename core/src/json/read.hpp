// Readers from parsed JSON values into typed fields, with the error texts the
// page sees inside argument errors ("invalid type: ..., expected ...").
//
// Two value types reach the readers: `Value` (keys in ascending byte order, as
// the page's arguments are parsed) and `OrderedValue` (keys in the order they
// were written, duplicates kept, as settings.json is parsed). Every reader is a
// template over both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velkaro::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

template <class T>
using Read = std::expected<T, std::string>;

// "unit value", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "sequence" or "map".
template <class J>
std::string describe(const J& value);

std::string invalid_type(std::string_view found, std::string_view expected);

// A double in its plain shortest form: 10, 0.75 (no ".0" on whole numbers).
std::string plain_number(double value);

template <class J>
Read<std::string> read_string(const J& value);
template <class J>
Read<std::optional<std::string>> read_optional_string(const J& value);
template <class J>
Read<double> read_f64(const J& value);
template <class J>
Read<bool> read_bool(const J& value);
template <class J>
Read<std::int64_t> read_i64(const J& value);
template <class J>
Read<std::uint32_t> read_u32(const J& value);
template <class J>
Read<std::uint64_t> read_usize(const J& value);
template <class J>
Read<std::optional<std::uint64_t>> read_optional_usize(const J& value);

}  // namespace velkaro::json
