// The SRT retimer. Valid UTF-8 stays valid, and once its output has been
// retimed through an identity map, doing so again changes nothing. (Only
// once: the first pass drops the cues that rounding their times to the
// millisecond left empty.)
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
  const std::string out = velkaro::subs::retime_srt(text, map);
  if (velkaro::text::is_valid_utf8(text)) FUZZ_CHECK(velkaro::text::is_valid_utf8(out));
  const auto identity = velkaro::timeline::identity_time_map(std::numeric_limits<double>::max());
  const std::string once = velkaro::subs::retime_srt(out, identity);
  FUZZ_CHECK(velkaro::subs::retime_srt(once, identity) == once);
  return 0;
}
