// Writers of the back end's JSON: keys in the order the record declares them
// (build the value as an `OrderedValue`), shortest round-trip doubles with ".0"
// on whole numbers, non-finite numbers as null, control characters as \u00xx,
// every other character as its UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "json/read.hpp"

namespace velkaro::json {

std::string to_compact(const OrderedValue& value);

// Two blanks per level; no line break after the closing brace.
std::string to_pretty(const OrderedValue& value);

// A number member: non-finite values become null.
OrderedValue number(double value);

// A string value written as JSON text, e.g. for answers that are one text.
std::string string_literal(std::string_view text);

// The same for a Base64 text, which never needs an escape.
std::string base64_literal(std::string_view base64);

// JSON text these writers wrote (an answer, an event's payload), as a value
// to put inside another: written again, its bytes come out as they were.
OrderedValue written_value(std::string_view json_text);

}  // namespace velkaro::json
