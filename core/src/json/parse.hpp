// Parsing JSON text for record readers that must see the text as written.
#pragma once

#include <string_view>

#include "json/read.hpp"

namespace velkaro::json {

// Exactly one JSON value with nothing but white space around it (a byte-order
// mark is refused). Object members keep their written order, and a key that
// occurs twice is kept twice so that the record reader can report it.
Read<OrderedValue> parse_document(std::string_view text);

}  // namespace velkaro::json
