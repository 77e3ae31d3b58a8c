// The test driver's output is what every later back-end test reads: keep it exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "json/read.hpp"
#include "test_support.hpp"

extern char** environ;

namespace velkaro {
namespace {

using testing::TempFolder;

// The driver's wait status and its standard output split into lines.
struct Run {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs the driver with `input` on standard input and XDG_CONFIG_HOME in `config`.
Run run_driver(const std::vector<std::string>& args, const std::string& input, const std::string& config) {
  // The scratch folder holds the input and output files and is removed when run_driver returns.
  TempFolder scratch;
  const std::string input_file = scratch / "stdin";
  std::ofstream(input_file, std::ios::binary) << input;
  const std::string output_file = scratch / "stdout";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input is the file holding input; its standard output goes to a new file,
  // created with mode 0600 or truncated.
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // VELKARO_INVOKE_PATH is both argv[0] and the program started, since posix_spawn does no PATH
  // lookup.
  std::vector<std::string> argv_text = {VELKARO_INVOKE_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into argv_text, and env into env_text, so both vectors must outlive the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets only these two variables: a config home chosen by the test and a fixed PATH, so
  // no settings come from the user's own config.
  std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + config, "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  Run run;
  pid_t pid = 0;
  // If the spawn fails, status stays -1 and lines stays empty, and the callers' checks fail on
  // that.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) ::waitpid(pid, &run.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream out(output_file);
  // Output is read only after waitpid, so the file is complete.
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  return run;
}

// The full settings JSON the driver prints when no settings file exists, in get_settings' field
// order.
constexpr const char* kDefaults =
    R"js({"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null},"card":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"},"previewWidth":1280,"csvExtension":"csv","outputSuffix":" (edited)","defaultCardSeconds":10.0})js";

TEST(InvokeDriver, OneCommandPrintsOneAnswerLineAndItsStatus) {
  TempFolder config;
  // One command name without argument text gives one line wrapping the answer in "ok" and exit
  // status 0.
  const auto ok = run_driver({"get_settings"}, "", config.path());
  EXPECT_EQ(WEXITSTATUS(ok.status), 0);
  EXPECT_EQ(ok.lines, std::vector<std::string>{std::string(R"({"ok":)") + kDefaults + "}"});

  // Refusals print one {"error":...} line and exit with 1; quotes in a path stay escaped in the
  // output.
  const auto unknown = run_driver({"Get_settings", "{}"}, "", config.path());
  EXPECT_EQ(WEXITSTATUS(unknown.status), 1);
  EXPECT_EQ(unknown.lines, std::vector<std::string>{R"({"error":"Command Get_settings not found"})"});

  const auto bad = run_driver({"read_text_file", R"({"path":"/nonexistent/\"q\""})"}, "", config.path());
  EXPECT_EQ(WEXITSTATUS(bad.status), 1);
  EXPECT_EQ(bad.lines,
            std::vector<std::string>{R"js({"error":"/nonexistent/\"q\": No such file or directory (os error 2)"})js"});
}

TEST(InvokeDriver, SavedSettingsAreThereForTheNextProcess) {
  TempFolder config;
  ASSERT_EQ(
      WEXITSTATUS(run_driver({"save_settings", R"({"settings":{"previewWidth":720}})"}, "", config.path()).status), 0);
  const auto next = run_driver({"get_settings"}, "", config.path());
  ASSERT_EQ(next.lines.size(), 1u);
  EXPECT_NE(next.lines[0].find(R"("previewWidth":720)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(config / "org.velkaro.Velkaro/settings.json"));
}

TEST(InvokeDriver, LinesModeAnswersEveryCallWithItsIdThenExits) {
  TempFolder config;
  // With no arguments the driver reads one request per line from standard input. A blank line gets
  // no answer, a line that is not a request object gets id null, and any other id is echoed as
  // sent, even a string.
  const std::string input = R"({"id":1,"cmd":"probe_media","args":{"path":"/nonexistent/m.mkv"}})"
                            "\n"
                            R"({"id":2,"cmd":"path_exists","args":{"path":"/"}})"
                            "\n"
                            "\n"
                            R"({"id":3,"cmd":"probe_media"})"
                            "\n"
                            "not json\n"
                            R"({"id":"x","cmd":"nope","args":{}})"
                            "\n"
                            R"({"id":5,"cmd":"frame_at","args":{"path":"/m","time":1,"width":2.5,"accurate":false}})"
                            "\n";
  const auto run = run_driver({}, input, config.path());
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  // Answers are compared as a set since async commands may finish in any order; the size check
  // then rules out duplicate or extra lines.
  std::set<std::string> lines(run.lines.begin(), run.lines.end());
  const std::set<std::string> expected = {
      R"({"id":1,"error":"ffprobe exited with exit status: 1:\n/nonexistent/m.mkv: No such file or directory"})",
      R"({"id":2,"ok":true})",
      R"({"id":3,"error":"invalid args `path` for command `probe_media`: command probe_media missing required key path"})",
      R"({"id":null,"error":"expected a line {\"id\":N,\"cmd\":NAME,\"args\":{...}}"})",
      R"({"id":"x","error":"Command nope not found"})",
      R"({"id":5,"error":"invalid args `width` for command `frame_at`: invalid type: floating point `2.5`, expected u32"})",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(run.lines.size(), expected.size());
}

// Wraps inner in depth brackets on each side: nested(2, "7") is "[[7]]".
std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

struct LimitCase {
  std::string name;
  std::string line;
  std::string answer;
};
// Prints only the case name, so a failure does not dump a multi-megabyte line.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DriverLimits : public ::testing::TestWithParam<LimitCase> {};

// A line beyond the bounds is answered at once and the driver goes on with the next.
TEST_P(DriverLimits, AnswersTheLineAndServesTheNext) {
  TempFolder config;
  const LimitCase& c = GetParam();
  const auto run =
      run_driver({}, c.line + "\n" + R"({"id":"next","cmd":"path_exists","args":{"path":"/"}})" + "\n", config.path());
  // Ending by a signal would mean the deep nesting crashed the driver instead of being answered.
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], c.answer);
  EXPECT_EQ(run.lines[1], R"({"id":"next","ok":true})");
}

constexpr const char* kTooDeep = R"({"id":null,"error":"request is nested deeper than 64 levels"})";
constexpr const char* kTooLong = R"({"id":null,"error":"request line is longer than 8 MiB"})";

// With the line object as level one, nested(63, "7") reaches 64 levels and is accepted, while
// nested(64, "7") reaches 65 and is refused. Brackets inside a string do not count. The 47 bytes
// of JSON around the size-limit path plus 8 MiB - 47 letters make a line of exactly 8,388,608
// bytes, which is still served, while ten million letters pass the limit.
INSTANTIATE_TEST_SUITE_P(
    Lines, DriverLimits,
    ::testing::Values(
        LimitCase{"deep_id", R"({"id":)" + nested(100000) + R"(,"cmd":"x"})", kTooDeep},
        LimitCase{"deep_args", R"({"id":1,"cmd":"path_exists","args":{"path":)" + nested(100000) + "}}", kTooDeep},
        LimitCase{"deep_command", R"({"id":1,"cmd":)" + nested(100000) + "}", kTooDeep},
        // The line's own object is the first level.
        LimitCase{"id_at_the_depth_limit", R"({"id":)" + nested(63, "7") + R"(,"cmd":"x"})",
                  R"({"id":)" + nested(63, "7") + R"(,"error":"Command x not found"})"},
        LimitCase{"id_just_beyond", R"({"id":)" + nested(64, "7") + R"(,"cmd":"x"})", kTooDeep},
        LimitCase{"brackets_inside_a_string",
                  R"({"id":1,"cmd":"path_exists","args":{"path":")" + std::string(100000, '[') + R"(\"{"}})",
                  R"({"id":1,"ok":false})"},
        LimitCase{"ten_megabyte_argument",
                  R"({"id":1,"cmd":"path_exists","args":{"path":")" + std::string(10'000'000, 'a') + R"("}})",
                  kTooLong},
        LimitCase{"line_at_the_size_limit",
                  R"({"id":1,"cmd":"path_exists","args":{"path":")" + std::string(8 * 1024 * 1024 - 47, 'a') + R"("}})",
                  R"({"id":1,"ok":false})"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace velkaro
