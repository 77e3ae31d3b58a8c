// Argument readers for framework commands, with the same error texts as the
// application's commands.
#pragma once

#include <optional>
#include <string>

#include "commands/args.hpp"

namespace velkaro::host {

inline Arg<std::string> text_arg(std::string_view key) { return {key, &json::read_string<json::Value>}; }
inline Arg<std::uint32_t> u32_arg(std::string_view key) { return {key, &json::read_u32<json::Value>}; }
inline Arg<std::optional<std::string>> optional_text_arg(std::string_view key) {
  return {key, &json::read_optional_string<json::Value>, true};
}

// Reads the arguments and runs `body`, or rejects the call with the first
// argument error.
template <class Body, class... Ts>
void with_framework_args(const Invocation& call, Body&& body, const Arg<Ts>&... args) {
  const auto taken = velkaro::with_args(
      call,
      [&](Ts... values) -> Answer {
        body(std::move(values)...);
        return "null";
      },
      args...);
  if (!taken) call.responder->reject(taken.error());
}

}  // namespace velkaro::host
