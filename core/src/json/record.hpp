// Reading records from JSON: as an object (unknown keys skipped, each known key
// once) or as an array of the field values in declared order. Enumerations are
// read as a name or as a one-entry object whose value is null.
#pragma once

#include <fmt/format.h>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "json/read.hpp"

namespace velkaro::json {

using Status = std::expected<void, std::string>;

// What happens when a field is absent: `Required` fails in both forms;
// `Defaulted` keeps the default in both; `NullInObject` keeps the default
// (none) when its key is absent from an object but is required in an array.
enum class Presence { Required, Defaulted, NullInObject };

template <class R, class J>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(const J& value, R& record);
};

// Stores a successful read into a member, or passes the error on.
template <class T, class U>
Status assign(std::expected<T, std::string> result, U& member) {
  if (!result) return std::unexpected(std::move(result.error()));
  member = std::move(*result);
  return {};
}

// `record` starts out holding the defaults of every optional field.
template <class R, class J, std::size_t N>
Status read_record(const J& value, std::string_view struct_name, const std::array<Field<R, J>, N>& fields, R& record) {
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, member] : value.items()) {
      std::size_t i = 0;
      while (i < N && fields[i].key != key) ++i;
      if (i == N) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].key));
      if (auto read = fields[i].read(member, record); !read) return read;
      seen[i] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required)
        return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    }
    return {};
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i < count) {
        if (auto read = fields[i].read(value[i], record); !read) return read;
      } else if (fields[i].presence != Presence::Defaulted) {
        return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", count, struct_name, N));
      }
    }
    if (count > N) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", count));
    return {};
  }
  return std::unexpected(invalid_type(describe(value), struct_name));
}

// The index of the name among `names`; `expected` is the list of names as the
// error text gives it ("one of `a`, `b`" or "`a` or `b`").
template <class J, std::size_t N>
Read<std::size_t> read_variant(const J& value, const std::array<std::string_view, N>& names,
                               std::string_view expected) {
  const auto lookup = [&](std::string_view name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected));
  };
  if (value.is_string()) return lookup(value.template get_ref<const typename J::string_t&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto entry = value.items().begin();
    auto index = lookup(entry.key());
    if (index && !entry.value().is_null()) return std::unexpected(invalid_type(describe(entry.value()), "unit"));
    return index;
  }
  return std::unexpected(invalid_type(describe(value), "string or map"));
}

}  // namespace velkaro::json
