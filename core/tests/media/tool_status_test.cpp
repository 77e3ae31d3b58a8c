// tool_status and the search for the programs: settings, PATH, fixed folders.
#include <sys/stat.h>

#include <filesystem>

#include "media_test.hpp"

namespace media_test {
namespace {

// Strips spaces, tabs, CR and LF from both ends. Text made only of those characters gives an empty
// string, because find_first_not_of returns npos. For example, " v1\r\n" becomes "v1".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Keeps everything before the first line feed. With no line feed, find returns npos and substr
// keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The expected tool_status result. Json is an ordered_json, so the keys keep this order in dump().
// The tests compare whole answer lines as strings, so they pass only if the driver writes the keys
// in this same order.
Json status(Json ffmpeg, Json ffprobe, Json mkvmerge, Json ffmpeg_version, Json mkvmerge_version) {
  return {{"ffmpeg", ffmpeg},
          {"ffprobe", ffprobe},
          {"mkvmerge", mkvmerge},
          {"ffmpegVersion", ffmpeg_version},
          {"mkvmergeVersion", mkvmerge_version}};
}

// Expected versions come from running the real programs the same way the answer is judged: ffmpeg
// gives its first output line, trimmed, and mkvmerge gives its whole output, trimmed.
std::string real_ffmpeg_version() { return trimmed(first_line(run_tool({kFfmpeg, "-version"}).out)); }
std::string real_mkvmerge_version() { return trimmed(run_tool({kMkvmerge, "--version"}).out); }

class ToolStatus : public MediaTest {};

// With the default PATH and no settings, the driver should name the programs under /usr/bin and
// report their versions.
TEST_F(ToolStatus, NamesTheRealProgramsAndTheirVersions) {
  const auto answer = velkaro.call("tool_status");
  EXPECT_EQ(
      answer.line,
      "{\"ok\":" + status(kFfmpeg, kFfprobe, kMkvmerge, real_ffmpeg_version(), real_mkvmerge_version()).dump() + "}");
}

TEST_F(ToolStatus, TakesTheConfiguredLocationFirst) {
  const std::string d = velkaro.dir();
  // Each fake prints a text of its own, so the version in the answer shows which file was picked.
  velkaro.script("tools/ffmpeg", "echo 'ffmpeg from tools'\n");
  velkaro.script("tools/ffmpeg-6.1-static", "echo 'ffmpeg 6.1 static'\n");
  velkaro.script("tools/ffprobe", "exit 0\n");
  velkaro.script("tools/mkvmerge", "printf 'mkvmerge from tools\\n'\n");
  velkaro.script("path/ffmpeg", "echo 'ffmpeg from PATH'\n");
  std::filesystem::create_directories(d + "/empty folder");
  // PATH holds only the path folder, so every fallback for ffmpeg ends at path/ffmpeg.
  velkaro.path_variable = d + "/path";
  struct Case {
    std::string tool;  // which setting is given
    Json configured;
    std::string found;
  };
  // The setting may name the program or its folder, with or without a trailing slash or
  // surrounding white space. A file with another name is taken as it stands. A missing file, a
  // folder without the program, blank, empty or null all fall back to the PATH search.
  const std::vector<Case> cases = {
      {"ffmpeg", d + "/tools/ffmpeg", d + "/tools/ffmpeg"},
      {"ffmpeg", " \t" + d + "/tools/ffmpeg \n", d + "/tools/ffmpeg"},
      {"ffmpeg", d + "/tools", d + "/tools/ffmpeg"},
      {"ffmpeg", d + "/tools/", d + "/tools/ffmpeg"},
      {"ffmpeg", "  " + d + "/tools  ", d + "/tools/ffmpeg"},
      {"ffmpeg", d + "/tools/ffmpeg-6.1-static", d + "/tools/ffmpeg-6.1-static"},
      {"ffmpeg", d + "/nowhere/ffmpeg", d + "/path/ffmpeg"},
      {"ffmpeg", d + "/empty folder", d + "/path/ffmpeg"},
      {"ffmpeg", "   ", d + "/path/ffmpeg"},
      {"ffmpeg", "", d + "/path/ffmpeg"},
      {"ffmpeg", nullptr, d + "/path/ffmpeg"},
      {"ffprobe", d + "/tools", d + "/tools/ffprobe"},
      {"mkvmerge", d + "/tools/", d + "/tools/mkvmerge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " set to " + c.configured.dump());
    // Only the tool under test gets a setting; the other two are null, so they are searched for as
    // usual.
    const Json tools = {{"ffmpeg", c.tool == "ffmpeg" ? c.configured : Json(nullptr)},
                        {"ffprobe", c.tool == "ffprobe" ? c.configured : Json(nullptr)},
                        {"mkvmerge", c.tool == "mkvmerge" ? c.configured : Json(nullptr)}};
    // Rewritten for every case, so no setting carries over from the case before.
    write_file(velkaro.path("config/org.velkaro.Velkaro/settings.json"), Json{{"tools", tools}}.dump());
    const auto answer = velkaro.call("tool_status");
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value[c.tool], c.found);
    if (c.tool == "ffmpeg") {
      // The expected text comes from running whatever was found, so fallback cases expect "ffmpeg
      // from PATH".
      EXPECT_EQ(answer.value["ffmpegVersion"], trimmed(first_line(run_tool({c.found, "-version"}).out)));
    }
    if (c.tool == "mkvmerge") {
      // mkvmerge's printf ends in a line feed, which trimming removes.
      EXPECT_EQ(answer.value["mkvmergeVersion"], "mkvmerge from tools");
    }
  }
}

TEST_F(ToolStatus, SearchesPathInOrderThenTheFixedFolders) {
  const std::string d = velkaro.dir();
  velkaro.script("b/ffmpeg", "echo 'ffmpeg in b'\n");
  velkaro.script("cwd/ffmpeg", "echo 'ffmpeg in the working folder'\n");
  std::filesystem::create_directories(d + "/a");
  std::filesystem::create_directories(d + "/folder/ffmpeg");
  // One link points at a file that does not exist, and the other at the working fake in b.
  velkaro.link(d + "/gone/ffmpeg", "dangling/ffmpeg");
  velkaro.link(d + "/b/ffmpeg", "linked/ffmpeg");
  // Mode 0644 leaves this fake without execute permission.
  velkaro.script("noexec/ffmpeg", "echo 'never runs'\n", 0644);
  std::filesystem::create_directories(d + "/empty cwd");
  struct Case {
    std::string path;
    std::string cwd;
    Json found;
    Json version;
  };
  // An empty PATH entry (a doubled, leading or trailing colon) stands for the working folder: a
  // hit there is reported as the bare name, and an empty working folder lets the search go on. A
  // folder named ffmpeg and a dangling link are skipped. A link is reported by its own path. A
  // file that cannot run is still named, but its version is null. With no match on PATH, the fixed
  // folders give /usr/bin/ffmpeg.
  const std::vector<Case> cases = {
      {d + "/a::" + d + "/b", d + "/cwd", "ffmpeg", "ffmpeg in the working folder"},
      {d + "/a::" + d + "/b", d + "/empty cwd", d + "/b/ffmpeg", "ffmpeg in b"},
      {":" + d + "/b", d + "/cwd", "ffmpeg", "ffmpeg in the working folder"},
      {d + "/b:", d + "/cwd", d + "/b/ffmpeg", "ffmpeg in b"},
      {d + "/folder:" + d + "/b", d + "/cwd", d + "/b/ffmpeg", "ffmpeg in b"},
      {d + "/dangling:" + d + "/b", d + "/cwd", d + "/b/ffmpeg", "ffmpeg in b"},
      {d + "/linked:" + d + "/b", d + "/cwd", d + "/linked/ffmpeg", "ffmpeg in b"},
      {d + "/noexec:" + d + "/b", d + "/cwd", d + "/noexec/ffmpeg", nullptr},
      {d + "/b/", d + "/cwd", d + "/b/ffmpeg", "ffmpeg in b"},
      {d + "/a", d + "/cwd", kFfmpeg, real_ffmpeg_version()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " in " + c.cwd);
    velkaro.path_variable = c.path;
    velkaro.working_dir = c.cwd;
    const auto answer = velkaro.call("tool_status");
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value["ffmpeg"], c.found);
    EXPECT_EQ(answer.value["ffmpegVersion"], c.version);
    // No PATH used here contains ffprobe.
    EXPECT_EQ(answer.value["ffprobe"], kFfprobe);  // from the fixed folders
  }
}

TEST_F(ToolStatus, VersionTextsFromWhatTheProgramsPrint) {
  // Each fake answers only the one argument it should be run with.
  auto ffmpeg = [](const std::string& body) { return "[ $# = 1 ] && [ \"$1\" = -version ] || exit 9\n" + body; };
  auto mkvmerge = [](const std::string& body) { return "[ $# = 1 ] && [ \"$1\" = --version ] || exit 9\n" + body; };
  struct Case {
    std::string ffmpeg_body;
    std::string mkvmerge_body;
    Json ffmpeg_version;
    Json mkvmerge_version;
  };
  // ffmpeg's version is its first line trimmed, even when that line is blank. mkvmerge keeps every
  // line and is trimmed only at the ends. Empty or stderr-only output gives null for ffmpeg but ""
  // for mkvmerge. A nonzero exit or a killed run gives null for both.
  const std::vector<Case> cases = {
      {"printf 'ffmpeg version 9 \\r\\nbuilt with gcc\\n'", "printf '  mkvmerge v99\\n  second line\\n\\n'",
       "ffmpeg version 9", "mkvmerge v99\n  second line"},
      {"printf '   \\nffmpeg version 9\\n'", "printf 'mkvmerge v1'", "", "mkvmerge v1"},
      {"printf 'no line feed'", "printf ''", "no line feed", ""},
      {"printf ''", "echo broken >&2; exit 2", nullptr, nullptr},
      {"echo 'ffmpeg version 9'; exit 1", "kill -9 $$", nullptr, nullptr},
      {"echo 'only on stderr' >&2", "printf '\\t\\n'", nullptr, ""},
      {"kill -9 $$", "echo ok", nullptr, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ffmpeg_body + " / " + c.mkvmerge_body);
    const auto f = velkaro.script("fakes/ffmpeg", ffmpeg(c.ffmpeg_body) + "\n");
    const auto m = velkaro.script("fakes/mkvmerge", mkvmerge(c.mkvmerge_body) + "\n");
    // ffprobe's setting is null, so it is found in the fixed folders as kFfprobe.
    velkaro.set_tools(f, std::nullopt, m);
    const auto answer = velkaro.call("tool_status");
    EXPECT_EQ(answer.line, "{\"ok\":" + status(f, kFfprobe, m, c.ffmpeg_version, c.mkvmerge_version).dump() + "}");
  }
}

class WithoutPrograms : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // Skips the test before any case runs when the environment cannot hide programs.
    if (!can_hide_programs()) GTEST_SKIP() << "hiding /usr/bin needs root and mount namespaces";
  }
};

TEST_F(WithoutPrograms, ToolStatusGivesNullsForWhatIsMissing) {
  struct Case {
    std::vector<std::string> hidden;
    Json expected;
  };
  const std::vector<Case> cases = {
      {{"mkvmerge"}, status(kFfmpeg, kFfprobe, nullptr, real_ffmpeg_version(), nullptr)},
      {{"ffprobe"}, status(kFfmpeg, nullptr, kMkvmerge, real_ffmpeg_version(), real_mkvmerge_version())},
      {{"ffmpeg", "ffprobe", "mkvmerge"}, status(nullptr, nullptr, nullptr, nullptr, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hidden));
    // The hidden list goes to spawn for each run, so the named programs are missing only for that
    // driver call.
    velkaro.hidden = c.hidden;
    EXPECT_EQ(velkaro.call("tool_status").line, "{\"ok\":" + c.expected.dump() + "}");
  }
}

TEST_F(WithoutPrograms, MediaCommandsWorkWithoutMkvmerge) {
  velkaro.hidden = std::vector<std::string>{"mkvmerge"};
  // The movie is reached through a link in the scratch folder, so the driver works on paths inside
  // that folder.
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  EXPECT_EQ(velkaro.call("probe_media", {{"path", movie}}).line,
            "{\"ok\":" + expected_media_info(movie, ffprobe_json(movie)).dump() + "}");
  EXPECT_TRUE(velkaro.call("frame_at", {{"path", movie}, {"time", 1}, {"width", 160}, {"accurate", true}}).ok);
  EXPECT_TRUE(velkaro.call("subtitle_text", {{"path", movie}, {"streamIndex", 3}}).ok);
}

}  // namespace
}  // namespace media_test
