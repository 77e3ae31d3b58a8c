// Shared by the media tests: the movies and a back end of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <regex>

#include "fixtures.hpp"
#include "media_rules.hpp"
#include "spawn.hpp"
#include "velkaro.hpp"

namespace media_test {

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fixtures().error.empty()) << fixtures().error; }
  static const Fixtures& movies() { return fixtures(); }
  Velkaro velkaro;
};

// ffmpeg's messages name the address of their context ("[mov @ 0x55d0...]"),
// which differs from run to run.
inline std::string without_addresses(const std::string& text) {
  return std::regex_replace(text, std::regex("@ 0x[0-9a-f]+\\]"), "@ 0x?]");
}

// The decoded picture or clip, described by ffprobe.
inline nlohmann::json describe_bytes(const std::string& bytes, const std::string& scratch, const std::string& name) {
  const std::string file = scratch + "/" + name;
  write_file(file, bytes);
  const auto run = run_tool({kFfprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", file});
  return nlohmann::json::parse(run.out, nullptr, false);
}

}  // namespace media_test
