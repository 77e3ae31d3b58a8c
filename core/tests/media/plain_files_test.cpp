// The media commands read what they are given as a plain file: a relative
// name that looks like a protocol of ffmpeg's is the file of that name, and
// what is no regular file is refused before a program could wait on it.
#include <sys/stat.h>

#include <filesystem>

#include "media_test.hpp"

namespace media_test {
namespace {

namespace stdfs = std::filesystem;

class PlainFiles : public MediaTest {};

// Beside each name lies a different movie that the protocol would read
// instead (or standard input, for pipe:), so the duration tells which was read.
TEST_F(PlainFiles, ARelativeNameWithAColonIsTheFileOfThatName) {
  velkaro.link(movies().sparse_mkv, "q.mkv");
  velkaro.link(movies().sparse_mkv, "y.mkv");
  const double own =
      std::stod(Json::parse(ffprobe_json(movies().keyframes_mkv))["format"]["duration"].get<std::string>());
  const Json near = {{"time", 6.0}, {"window", 1.0}};
  Json own_near = near;
  own_near["path"] = movies().keyframes_mkv;
  const std::string own_keyframes = velkaro.call("keyframes_near", own_near).line;
  ASSERT_NE(own_keyframes, R"({"ok":[]})");
  for (const std::string name : {"concat:q.mkv", "file:q.mkv", "pipe:0", "x:y.mkv", "@q.mkv", "+q.mkv", "-q.mkv"}) {
    SCOPED_TRACE(name);
    velkaro.link(movies().keyframes_mkv, name);
    const auto probed = velkaro.call("probe_media", {{"path", name}});
    ASSERT_TRUE(probed.ok) << probed.error;
    EXPECT_NEAR(probed.value["duration"].get<double>(), own, 1e-6);
    EXPECT_EQ(probed.value["path"], name);
    Json args = near;
    args["path"] = name;
    EXPECT_EQ(velkaro.call("keyframes_near", args).line, own_keyframes);
    const auto still = velkaro.call("frame_at", {{"path", name}, {"time", 11.5}, {"width", 64}, {"accurate", true}});
    EXPECT_TRUE(still.ok) << still.error;
  }
}

struct NotAFileCase {
  const char* name;
  const char* command;
  Json args;  // besides the path
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotAFile : public MediaTest, public ::testing::WithParamInterface<NotAFileCase> {};

// A pipe used to leave the command unanswered for ever, with its child
// blocked on the pipe; a folder went to the program as a movie.
TEST_P(NotAFile, IsRefusedBeforeAnyProgramRuns) {
  const NotAFileCase& c = GetParam();
  const std::string pipe = velkaro.path("movie.mkv");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  stdfs::create_directory(velkaro.path("folder.mkv"));
  velkaro.link("folder.mkv", "link.mkv");
  const std::pair<std::string, std::string> refusals[] = {
      {pipe, pipe + ": not a regular file"},
      {velkaro.path("folder.mkv"), velkaro.path("folder.mkv") + ": Is a directory (os error 21)"},
      {"link.mkv", "link.mkv: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : refusals) {
    Json args = c.args;
    args["path"] = path;
    const auto answer = velkaro.call(c.command, args);
    EXPECT_EQ(answer.error, error) << answer.line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NotAFile,
    ::testing::Values(NotAFileCase{"probe_media", "probe_media", Json::object()},
                      NotAFileCase{"frame_at", "frame_at", {{"time", 1.0}, {"width", 64}, {"accurate", false}}},
                      NotAFileCase{"subtitle_text", "subtitle_text", {{"streamIndex", 3}}},
                      NotAFileCase{"keyframes_near", "keyframes_near", {{"time", 1.0}, {"window", 2.0}}},
                      NotAFileCase{"nearest_keyframe", "nearest_keyframe", {{"time", 1.0}, {"duration", 4.0}}},
                      NotAFileCase{"preview_clip",
                                   "preview_clip",
                                   {{"start", 0.0}, {"duration", 1.0}, {"height", 144}, {"audioIndex", nullptr}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace media_test
