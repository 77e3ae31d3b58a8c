// The settings file reader. Whatever it accepts, saving and reading again
// gives the same settings back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = velkaro::settings_from_text(text);
  if (!settings) {
    FUZZ_CHECK(!settings.error().empty());
    return 0;
  }
  const auto again = velkaro::settings_from_text(velkaro::settings_to_pretty_json(*settings));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *settings);
  return 0;
}
