// ffprobe's JSON to the media description, and the description to the
// probe_media answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/read.hpp"
#include "probe/probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  // The fixed path holds a raw \xff byte, so the answer built from the description still has to
  // parse as JSON with that byte in it.
  const auto info = velkaro::probe::media_info_from_output("/tmp/movie \xff.mkv", output);
  if (!info) {
    FUZZ_CHECK(!info.error().empty());
    return 0;
  }
  // An accepted description must have a positive duration, and a refusal must carry a message.
  FUZZ_CHECK(info->duration > 0);
  const auto answer = velkaro::probe::media_info_to_json(*info);
  FUZZ_CHECK(!velkaro::json::Value::parse(answer, nullptr, false).is_discarded());
  return 0;
}
