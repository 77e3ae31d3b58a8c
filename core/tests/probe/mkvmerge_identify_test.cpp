/*
 * Tests how mkvmerge's JSON identification output becomes a duration or an error text, and how a
 * failed mkvmerge run is reported. Duration parsing and error collection are checked on literal
 * output strings; the identify call itself runs the program on a missing file and on a folder
 * inside a fresh temporary folder, and compares the whole error message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "probe/mkvmerge_identify.hpp"

namespace velkaro::probe {
namespace {

// The duration is in nanoseconds under container.properties, so 90000000000 gives 90 seconds and
// 1.5e9 gives 1.5; a string, a missing key or the wrong shape all give one fixed message, while
// non-JSON text or a number too large for a double gives the parser's own message.
TEST(MkvmergeDuration, ReadsNanosecondsOrSaysWhatIsMissing) {
  EXPECT_EQ(mkvmerge_duration_from_output(R"({"container":{"properties":{"duration":90000000000}}})").value(), 90.0);
  EXPECT_EQ(mkvmerge_duration_from_output(R"({"container":{"properties":{"duration":1.5e9}}})").value(), 1.5);
  for (const char* output : {R"({"container":{"properties":{}}})", R"({"container":{"properties":{"duration":"9"}}})",
                             R"({"container":[]})", "[]"}) {
    EXPECT_EQ(mkvmerge_duration_from_output(output).error(), "mkvmerge did not report a duration") << output;
  }
  EXPECT_FALSE(mkvmerge_duration_from_output("not json").error().empty());
  EXPECT_EQ(mkvmerge_duration_from_output(R"({"container":{"properties":{"duration":1e999}}})").error(),
            "number overflow parsing '1e999'");
}

struct IdentifyCase {
  const char* name;
  const char* file;  // in a fresh folder; "" for the folder itself
  const char* error;
};

class MkvmergeIdentify : public ::testing::TestWithParam<IdentifyCase> {};

// mkvmerge -J tells why it cannot read a file on standard output only.
TEST_P(MkvmergeIdentify, FailsWithMkvmergesOwnReason) {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/velkaro-identify-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  // An empty file name makes the path the fresh folder itself.
  const std::string path = dir + (*GetParam().file ? "/" + std::string(GetParam().file) : "");
  // The test needs mkvmerge installed at this path.
  const tools::ResolvedTools tools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/mkvmerge"};
  const auto identified = mkvmerge_identify(tools, path, nullptr);
  // The folder is removed before the asserts, so a failing assert does not leave it behind.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(identified);
  // The expected text is a format string with the path in place of {}; fmt::runtime is needed
  // because it is not a compile-time constant.
  EXPECT_EQ(identified.error(), fmt::format(fmt::runtime(GetParam().error), path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, MkvmergeIdentify,
    ::testing::Values(IdentifyCase{"Missing", "gone.mkv",
                                   "mkvmerge exited with exit status: 2:\nThe file '{}' could not be opened for "
                                   "reading: open file error."},
                      IdentifyCase{"Folder", "",
                                   "mkvmerge exited with exit status: 2:\nThe file '{}' could not be opened for "
                                   "reading: open file error."}),
    [](const auto& param_info) { return param_info.param.name; });

// Only string entries of the errors array count, each stripped of surrounding blanks and line
// breaks, empty ones dropped, joined by one line break; warnings and non-string entries are
// ignored, and any other shape gives an empty string.
TEST(MkvmergeIdentifyErrors, AreTheErrorsOfTheAnswerOneALine) {
  EXPECT_EQ(mkvmerge_identify_errors(R"({"errors":["First.\n","  Second.\n",3,""],"warnings":["not this"]})"),
            "First.\nSecond.");
  for (const char* output : {R"({"errors":[]})", R"({"errors":"x"})", "[]", "not json", ""})
    EXPECT_EQ(mkvmerge_identify_errors(output), "") << output;
}

}  // namespace
}  // namespace velkaro::probe
