// The frames of a Matroska file, as the render reads its pieces: whole, and
// its first frames with a tail from a time the input's first byte gives.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "matroska/frames.hpp"

namespace {

void check(const std::expected<velkaro::matroska::Frames, std::string>& frames) {
  if (!frames) {
    FUZZ_CHECK(frames.error() == "could not count frames in the data");
    return;
  }
  for (const auto& [track, list] : frames->tracks) {
    FUZZ_CHECK(track >= 0);
    for (const auto& frame : list) FUZZ_CHECK(std::isfinite(frame.time) && frame.duration >= 0.0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(velkaro::matroska::frames_from_bytes(bytes, {}));
  check(velkaro::matroska::frames_from_bytes(bytes, {20, size > 0 ? data[0] / 10.0 : 0.0}));
  return 0;
}
