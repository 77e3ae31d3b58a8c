// Sources and outputs named relative to the working folder with what ffmpeg
// or mkvmerge would read as a protocol, an option file, an append or an
// option: each is the file of that name, read and written as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "checks.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  std::string source;  // relative to the scratch folder, where the driver runs
  std::string output;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RelativeNames : public RenderTest, public ::testing::WithParamInterface<NameCase> {};

// A different, shorter movie lies under the name a protocol would read
// ("q.mkv" for "concat:q.mkv"), so the lengths tell which one was cut.
TEST_P(RelativeNames, AreReadAndWrittenAsPlainFiles) {
  const NameCase& c = GetParam();
  fs::copy_file(movies().theora_mkv, home.path("q.mkv"));
  fs::copy_file(movies().theora_mkv, home.path("y.mkv"));
  const std::string source = home.path(c.source);
  fs::create_directories(fs::path(source).parent_path());
  fs::copy_file(movies().h264_mkv, source);
  const double original = format_duration(ffprobe(movies().h264_mkv));

  // A cut and a mute: the split, the keyframe searches and the sound's
  // packet counts all read the source.
  Edit mute = cut("m", 3.0, 4.0);
  mute.kind = "mute";
  const Outcome outcome = render_once(home, render_request(c.source, {cut("a", 0.9, 2.1), mute}, c.output, "mkv"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_NEAR(outcome.value["originalDuration"].get<double>(), original, 1e-6);
  EXPECT_EQ(outcome.value["output"], c.output);
  const std::string written = home.path(c.output);
  ASSERT_TRUE(exists(written));
  // The cut snaps to the keyframes at 1 and 2 s.
  EXPECT_NEAR(format_duration(ffprobe(written)), original - 1.0, 0.05);
  EXPECT_NEAR(outcome.value["duration"].get<double>(), original - 1.0, 0.05);
  EXPECT_EQ(decode_errors(written), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RelativeNames,
    ::testing::Values(NameCase{"concat", "concat:q.mkv", "ofile:q.mkv"}, NameCase{"file", "file:q.mkv", "file:out.mkv"},
                      NameCase{"pipe", "pipe:0", "pipe:1"}, NameCase{"unknown_protocol", "x:y.mkv", "x:z.mkv"},
                      NameCase{"colon_folders", "a:b/src.mkv", "c:d/out.mkv"},
                      NameCase{"option_file", "@src.mkv", "@out.mkv"}, NameCase{"append", "+src.mkv", "+out.mkv"},
                      NameCase{"group", "(src.mkv", "(out.mkv"}, NameCase{"dash", "-src.mkv", "-out/out.mkv"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace render_test
