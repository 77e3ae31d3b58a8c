// Taking a command's arguments from the call, in table order: the first that
// cannot be taken is the command's answer and the body does not run.
#pragma once

#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "commands/invocation.hpp"

namespace velkaro {

template <class T>
struct Arg {
  std::string_view key;
  json::Read<T> (*read)(const json::Value&);
  // An optional value may be left out altogether.
  bool optional = false;
};

inline std::string argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

template <class T>
json::Read<T> take_argument(const Invocation& call, const Arg<T>& arg) {
  const json::Value* found = nullptr;
  if (call.args.is_object()) {
    const auto it = call.args.find(arg.key);
    if (it != call.args.end()) found = &*it;
  }
  if (found == nullptr) {
    if (arg.optional) return arg.read(json::Value(nullptr));
    return std::unexpected(
        argument_error(arg.key, call.name, fmt::format("command {} missing required key {}", call.name, arg.key)));
  }
  auto value = arg.read(*found);
  if (!value) return std::unexpected(argument_error(arg.key, call.name, value.error()));
  return value;
}

// Reads every argument left to right, then calls `body` with the values;
// gives what the body gives (an `Answer`, or an `Accepted` render).
template <class Body, class... Ts>
auto with_args(const Invocation& call, Body&& body, const Arg<Ts>&... args) -> decltype(body(std::declval<Ts>()...)) {
  std::optional<std::string> error;
  const auto take = [&]<class T>(const Arg<T>& arg) -> std::optional<T> {
    if (error) return std::nullopt;
    auto value = take_argument(call, arg);
    if (!value) {
      error = std::move(value.error());
      return std::nullopt;
    }
    return std::move(*value);
  };
  // A braced list is evaluated in order.
  std::tuple<std::optional<Ts>...> values{take(args)...};
  if (error) return std::unexpected(std::move(*error));
  return std::apply([&](auto&... v) { return body(std::move(*v)...); }, values);
}

}  // namespace velkaro
