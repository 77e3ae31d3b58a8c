#include "json/write.hpp"

#include <cmath>

namespace velkaro::json {

namespace {

// Texts reaching the writer are UTF-8 already (outside bytes are decoded
// lossily first); "replace" keeps a stray invalid byte from aborting an answer.
constexpr auto kOnInvalidUtf8 = OrderedValue::error_handler_t::replace;

}  // namespace

std::string to_compact(const OrderedValue& value) { return value.dump(-1, ' ', false, kOnInvalidUtf8); }

std::string to_pretty(const OrderedValue& value) { return value.dump(2, ' ', false, kOnInvalidUtf8); }

OrderedValue number(double value) { return std::isfinite(value) ? OrderedValue(value) : OrderedValue(nullptr); }

std::string string_literal(std::string_view text) { return to_compact(OrderedValue(std::string(text))); }

std::string base64_literal(std::string_view base64) {
  std::string literal;
  literal.reserve(base64.size() + 2);
  literal += '"';
  literal += base64;
  literal += '"';
  return literal;
}

OrderedValue written_value(std::string_view json_text) { return OrderedValue::parse(json_text, nullptr, false); }

}  // namespace velkaro::json
