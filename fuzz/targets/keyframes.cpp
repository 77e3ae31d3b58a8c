// ffprobe's packet lines (pts_time,dts_time,flags) to keyframe times. The
// input is the interval, two numbers on the first line, then the lines.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "probe/json_rules.hpp"
#include "probe/keyframes.hpp"

// The first line must hold two numbers split at its first space, for example "10 20" giving from
// 10 and to 20; a second space stays in the second half, for number_text to accept or refuse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view interval = input.substr(0, newline);
  const auto space = interval.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto from = velkaro::probe::number_text(interval.substr(0, space));
  const auto to = velkaro::probe::number_text(interval.substr(space + 1));
  if (!from || !to) return 0;
  const auto times = velkaro::probe::keyframes_from_packets(input.substr(newline + 1), *from, *to);
  for (std::size_t i = 0; i < times.size(); ++i) {
    FUZZ_CHECK(!std::isnan(times[i]));
    // Each time lies in the interval widened by 0.0005 on each side: with from 10, a time of
    // 9.9996 passes and 9.999 fails.
    FUZZ_CHECK(times[i] >= *from - 0.0005 && times[i] <= *to + 0.0005);
    // Strictly rising order also rules out a repeated keyframe time.
    if (i > 0) FUZZ_CHECK(times[i - 1] < times[i]);
  }
  return 0;
}
