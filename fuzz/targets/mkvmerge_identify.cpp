// mkvmerge's identification JSON (-J) to a file's duration and the starts of
// its audio tracks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "probe/mkvmerge_identify.hpp"
#include "probe/pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const auto duration = velkaro::probe::mkvmerge_duration_from_output(output);
  const auto layout = velkaro::pipeline::audio_layout_from_output(output);
  FUZZ_CHECK(duration.has_value() == layout.has_value());
  if (!duration) {
    FUZZ_CHECK(!duration.error().empty());
    return 0;
  }
  FUZZ_CHECK(layout->duration == *duration || (layout->duration != layout->duration && *duration != *duration));
  return 0;
}
