// The ASS retimer. Valid UTF-8 stays valid, and retiming its own output
// through an identity map changes nothing (for text without a CR: a bare CR
// stays part of its line, and the line break written after it makes a CRLF).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_check.hpp"
#include "map_input.hpp"
#include "subs/retime.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto map = map_from(input);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::string out = velkaro::subs::retime_ass(text, map);
  if (velkaro::text::is_valid_utf8(text)) FUZZ_CHECK(velkaro::text::is_valid_utf8(out));
  const auto identity = velkaro::pipeline::identity_time_map(std::numeric_limits<double>::max());
  if (text.find('\r') == std::string::npos) FUZZ_CHECK(velkaro::subs::retime_ass(out, identity) == out);
  return 0;
}
