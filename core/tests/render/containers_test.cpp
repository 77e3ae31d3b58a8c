// What each container can hold, and that the container asked for is the one
// written: the output's name never decides it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>

#include "checks.hpp"
#include "spawn.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

class ContainerTest : public RenderTest {};

// The format ffprobe reads, and for Matroska whether its header calls it
// WebM (ffprobe names both "matroska,webm").
std::string written_format(const std::string& path) {
  const auto probe = ffprobe(path);
  if (!probe.contains("format")) return "unreadable";
  const std::string name = probe["format"].value("format_name", "");
  if (!name.starts_with("matroska")) return name;
  const std::string head = media_test::read_file(path).substr(0, 64);
  return head.find("webm") != std::string::npos ? "webm" : "matroska";
}

struct NamedOutputRow {
  const char* name;
  std::string RenderFixtures::*movie;
  const char* container;
  const char* output;  // in the scratch folder
  const char* format;  // as written_format gives it
  int subtitles;       // subtitle streams written
};
void PrintTo(const NamedOutputRow& row, std::ostream* os) { *os << row.name; }

class NamedOutput : public ContainerTest, public ::testing::WithParamInterface<NamedOutputRow> {};

TEST_P(NamedOutput, IsWrittenInTheContainerAskedFor) {
  const NamedOutputRow& row = GetParam();
  const std::string output = home.path(row.output);
  const Outcome outcome =
      render_once(home, render_request(movies().*row.movie, {cut("a", 0.9, 2.1)}, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.value["output"], output);
  std::vector<std::string> names = {"config", row.output, "stash"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder_names(home.dir()), names) << "nothing but the movie is left";
  EXPECT_EQ(written_format(output), row.format);
  const auto written = ffprobe(output);
  EXPECT_EQ(streams_of_type(written, "subtitle").size(), static_cast<std::size_t>(row.subtitles));
  EXPECT_NEAR(format_duration(written), format_duration(ffprobe(movies().*row.movie)) - 1.0, 0.1);
  EXPECT_EQ(decode_errors(output), "");
}

using F = RenderFixtures;

INSTANTIATE_TEST_SUITE_P(
    Names, NamedOutput,
    ::testing::Values(
        // The retimed mov_text subtitle goes along as mov_text.
        NamedOutputRow{"mp4_named_mkv", &F::hevc_mp4, "mp4", "x.mkv", "mov,mp4,m4a,3gp,3g2,mj2", 1},
        NamedOutputRow{"mp4_without_extension", &F::hevc_mp4, "mp4", "movie", "mov,mp4,m4a,3gp,3g2,mj2", 1},
        NamedOutputRow{"matroska_named_mp4", &F::hevc_mp4, "mkv", "x.mp4", "matroska", 1},
        // WebM could not hold the H.264 picture. The picture subtitle cannot
        // follow the cut.
        NamedOutputRow{"matroska_named_webm", &F::h264_mkv, "mkv", "x.webm", "matroska", 2},
        NamedOutputRow{"matroska_without_extension", &F::h264_mkv, "mkv", "movie", "matroska", 2}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace render_test
