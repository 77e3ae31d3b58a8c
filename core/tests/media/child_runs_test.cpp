// How failed and odd runs of the programs reach the user, shown with small
// fake programs where a real ffmpeg or ffprobe cannot behave that way.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "media_test.hpp"

namespace media_test {
namespace {

// Expected texts of the "error" field when a program cannot be found. Answers must match them
// exactly, so any change to the wording must be made here too.
constexpr const char* kNoFfmpeg = "ffmpeg was not found. Install it or set its location in Settings.";
constexpr const char* kNoFfprobe = "ffprobe was not found. It ships with ffmpeg; set its location in Settings.";

// Adds builders for fake-program script bodies and for the standard-error tail that the answers
// are expected to quote.
class ChildRuns : public MediaTest {
 protected:
  std::string twenty_crlf_lines() {
    std::string body;
    for (int i = 1; i <= 20; ++i) body += "printf 'line %d\\r\\n' " + std::to_string(i) + " >&2\n";
    return body;
  }
  std::string lines_9_to_20() {
    std::string out;
    for (int i = 9; i <= 20; ++i) out += (i > 9 ? "\n" : "") + std::string("line ") + std::to_string(i);
    return out;
  }
};

// Every media command but tool_status needs both programs before it does anything.
TEST_F(ChildRuns, MissingProgramsAreNamedByEveryMediaCommand) {
  // Hiding programs under /usr/bin needs privileges the test cannot always get, so it is skipped
  // rather than failed.
  if (!can_hide_programs()) GTEST_SKIP() << "hiding /usr/bin needs root and mount namespaces";
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  // These cover every media command, including a negative window and a time close to zero. Each
  // answer is compared to the same missing-program text whatever the arguments are.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"probe_media", {{"path", movie}}},
      {"keyframes_near", {{"path", movie}, {"time", 2}, {"window", 1}}},
      {"keyframes_near", {{"path", movie}, {"time", 2}, {"window", -1}}},
      {"nearest_keyframe", {{"path", movie}, {"time", 0.01}, {"duration", 4}}},
      {"nearest_keyframe", {{"path", movie}, {"time", 2}, {"duration", 4}}},
      {"frame_at", {{"path", movie}, {"time", 1}, {"width", 320}, {"accurate", false}}},
      {"preview_clip", {{"path", movie}, {"start", 0}, {"duration", 1}, {"height", 144}, {"audioIndex", nullptr}}},
      {"subtitle_text", {{"path", movie}, {"streamIndex", 3}}},
  };
  // Each call becomes one JSON line whose id is its index. All of them go through a single
  // call_lines run, which must give back exactly one answer per line.
  std::string input;
  for (std::size_t i = 0; i < calls.size(); ++i)
    input += Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump() + "\n";
  struct Case {
    std::vector<std::string> hidden;
    std::optional<std::string> configured_ffmpeg;
    std::string error;
  };
  // When both programs are hidden, the ffmpeg text is expected, so ffmpeg is reported first. In
  // the last case a configured ffmpeg path that does not exist gives the same not-found text as a
  // hidden one.
  const std::vector<Case> cases = {
      {{"ffmpeg", "ffprobe"}, std::nullopt, kNoFfmpeg},
      {{"ffmpeg"}, std::nullopt, kNoFfmpeg},    // even where only ffprobe would run
      {{"ffprobe"}, std::nullopt, kNoFfprobe},  // even where only ffmpeg would run
      {{"ffmpeg", "ffprobe"}, velkaro.path("nowhere/ffmpeg"), kNoFfmpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hidden));
    // set_tools is called with nullopt for the settings that are not under test, so values from an
    // earlier case do not carry over.
    velkaro.hidden = c.hidden;
    velkaro.set_tools(c.configured_ffmpeg, std::nullopt, std::nullopt);
    const auto answers = velkaro.call_lines(input);
    ASSERT_EQ(answers.size(), calls.size());
    for (const auto& answer : answers) {
      SCOPED_TRACE(answer.dump());
      EXPECT_EQ(answer.value("error", ""), c.error);
    }
    // The check runs inside each case, so tool_status still answers ok whichever programs are
    // missing.
    EXPECT_TRUE(velkaro.call("tool_status").ok);
  }
}

// run_capture's texts: the program's file name, how it ended, the end of its standard error.
TEST_F(ChildRuns, FailedQueriesQuoteTheEndOfStandardError) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  struct Case {
    std::string name;  // the fake ffprobe's file name
    std::string body;
    std::string error;
  };
  // Walking the cases: an empty standard error leaves nothing after ":\n". Twenty CRLF lines keep
  // the last twelve. Inner blank lines and a lone \r inside a line survive. The byte \377 becomes
  // U+FFFD. A signal is given as its number and name. Only the fake's file name starts the text,
  // as "probe-7.0" shows. Output that is not JSON, or no output at all, gives a parse error. A
  // zero duration, or JSON that is not an object, gives the duration error.
  const std::vector<Case> cases = {
      {"ffprobe", "echo first >&2\necho second >&2\nexit 3\n", "ffprobe exited with exit status: 3:\nfirst\nsecond"},
      {"ffprobe", "exit 1\n", "ffprobe exited with exit status: 1:\n"},
      {"ffprobe", twenty_crlf_lines() + "exit 1\n", "ffprobe exited with exit status: 1:\n" + lines_9_to_20()},
      {"ffprobe", "printf 'a\\n\\n\\nb' >&2\nexit 2\n", "ffprobe exited with exit status: 2:\na\n\n\nb"},
      {"ffprobe", "printf 'half\\rway\\n' >&2\nexit 2\n", "ffprobe exited with exit status: 2:\nhalf\rway"},
      {"ffprobe", "printf 'bad \\377 byte\\n' >&2\nexit 2\n", "ffprobe exited with exit status: 2:\nbad \uFFFD byte"},
      {"ffprobe", "echo dying >&2\nkill -9 $$\n", "ffprobe exited with signal: 9 (SIGKILL):\ndying"},
      {"ffprobe", "kill -TERM $$\n", "ffprobe exited with signal: 15 (SIGTERM):\n"},
      {"probe-7.0", "echo nope >&2\nexit 4\n", "probe-7.0 exited with exit status: 4:\nnope"},
      {"ffprobe", "echo 'not JSON at all'\n", "ffprobe output could not be parsed: "},
      {"ffprobe", "exit 0\n", "ffprobe output could not be parsed: "},
      {"ffprobe", "echo '{\"format\":{\"duration\":\"0.000000\"}}'\n",
       "Could not determine the duration of this file."},
      {"ffprobe", "echo '[1,2]'\n", "Could not determine the duration of this file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto fake = velkaro.script("fakes/" + c.name, c.body);
    velkaro.set_tools(std::nullopt, fake, std::nullopt);
    const auto answer = velkaro.call("probe_media", {{"path", movie}});
    // A parse error ends with the parser's own detail, so for those cases only the prefix is
    // checked, plus the fact that some text follows it.
    if (c.error.ends_with(": ") && c.error.starts_with("ffprobe output")) {
      EXPECT_TRUE(answer.error.starts_with(c.error) && answer.error.size() > c.error.size()) << answer.error;
    } else {
      EXPECT_EQ(answer.error, c.error);
    }
    // The fake is deleted before the next case writes its own.
    std::filesystem::remove(fake);
  }
}

// One failing fake ffprobe is shared by every command that queries it. Each of them must give back
// the run_capture text exactly as probe_media does, with no prefix added.
TEST_F(ChildRuns, QueryFailuresReachEveryCommandUnchanged) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  velkaro.set_tools(std::nullopt, velkaro.script("fakes/ffprobe", twenty_crlf_lines() + "exit 5\n"), std::nullopt);
  const std::string expected = "ffprobe exited with exit status: 5:\n" + lines_9_to_20();
  const std::vector<std::pair<std::string, Json>> calls = {
      {"probe_media", {{"path", movie}}},
      {"keyframes_near", {{"path", movie}, {"time", 2}, {"window", 1}}},
      {"nearest_keyframe", {{"path", movie}, {"time", 2}, {"duration", 4}}},
      {"subtitle_text", {{"path", movie}, {"streamIndex", 3}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(velkaro.call(name, args).error, expected);
  }
}

// The fake writes a warning and then execs the real ffprobe with the same arguments. The answer
// must equal the real result byte for byte, so standard error from a successful run never reaches
// the answer.
TEST_F(ChildRuns, FfprobeNoiseOnStandardErrorIsDropped) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  velkaro.set_tools(
      std::nullopt,
      velkaro.script("fakes/ffprobe", "echo 'some warning' >&2\nexec " + std::string(kFfprobe) + " \"$@\"\n"),
      std::nullopt);
  EXPECT_EQ(velkaro.call("probe_media", {{"path", movie}}).line,
            "{\"ok\":" + expected_media_info(movie, ffprobe_json(movie)).dump() + "}");
}

// The printf octal escape \351 puts one byte that is not valid UTF-8 into the title. The duration
// of 2.5 lets the probe pass its duration check, so the title gets decoded.
TEST_F(ChildRuns, InvalidUtf8InOutputBecomesReplacementCharacters) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  velkaro.set_tools(
      std::nullopt,
      velkaro.script(
          "fakes/ffprobe",
          "printf '{\"format\":{\"duration\":\"2.5\",\"size\":\"10\",\"tags\":{\"title\":\"caf\\351\"}}}'\n"),
      std::nullopt);
  const auto answer = velkaro.call("probe_media", {{"path", movie}});
  ASSERT_TRUE(answer.ok) << answer.line;
  EXPECT_EQ(answer.value["title"], "caf\uFFFD");
}

// run_bytes' texts name the whole path instead, and stills want bytes.
TEST_F(ChildRuns, FailedStillsAndClipsNameTheProgramsPath) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  const Json still = {{"path", movie}, {"time", 1}, {"width", 320}, {"accurate", true}};
  const Json clip = {{"path", movie}, {"start", 0}, {"duration", 1}, {"height", 144}, {"audioIndex", 1}};
  const std::string fake = velkaro.path("opt/ff/bin/ffmpeg");
  struct Case {
    std::string body;
    std::string still_answer;  // the whole line
    std::string clip_answer;
  };
  // Builds the whole expected answer line. Json::dump escapes the path and the tail just as the
  // answer must.
  const auto failed = [&](const std::string& tail) {
    return "{\"error\":" + Json(fake + " failed:\n" + tail).dump() + "}";
  };
  // Nine bytes including a zero byte and bytes that are not valid UTF-8. The last case's printf
  // writes these same bytes, and both answers must carry them unchanged in base64.
  const std::string bytes = std::string("\xff\xd8\xff\x00raw\n\xfe", 9);
  // A run that exits 0 with nothing on standard output is an error for the still ("no frame") but
  // gives an empty ok for the clip.
  const std::vector<Case> cases = {
      {"echo 'bad input' >&2\nexit 1\n", failed("bad input"), failed("bad input")},
      {"exit 1\n", failed(""), failed("")},
      {twenty_crlf_lines() + "exit 69\n", failed(lines_9_to_20()), failed(lines_9_to_20())},
      {"echo dying >&2\nkill -9 $$\n", failed("dying"), failed("dying")},
      {"echo 'only a warning' >&2\nexit 0\n", R"({"error":"ffmpeg produced no frame at that position"})",
       R"({"ok":""})"},
      {"printf '\\377\\330\\377\\000raw\\n\\376'\n", "{\"ok\":\"" + base64(bytes) + "\"}",
       "{\"ok\":\"" + base64(bytes) + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    velkaro.set_tools(velkaro.script("opt/ff/bin/ffmpeg", c.body), std::nullopt, std::nullopt);
    EXPECT_EQ(velkaro.call("frame_at", still).line, c.still_answer);
    EXPECT_EQ(velkaro.call("preview_clip", clip).line, c.clip_answer);
  }
}

// Each case makes exec fail differently, and the error is expected as "could not start <full
// path>: <system message> (os error N)".
TEST_F(ChildRuns, ProgramsThatCannotStart) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  // Mode 0644 leaves out the execute bit, which gives error 13.
  const std::string noexec = velkaro.script("fakes/ffprobe", "exit 0\n", 0644);
  const std::string noexec_ffmpeg = velkaro.script("fakes/ffmpeg", "exit 0\n", 0644);
  const std::string no_interpreter = velkaro.path("fakes/bad-interpreter");
  // A missing interpreter reports error 2 against the script's own path, not the interpreter's
  // path.
  write_file(no_interpreter, "#!/nonexistent/sh\nexit 0\n");
  ::chmod(no_interpreter.c_str(), 0755);
  const std::string not_a_program = velkaro.path("fakes/garbage");
  // The literal is split after "\x7f" because otherwise the hex escape would also take in the E.
  // The 26 bytes are an ELF-looking header followed by text, which exec rejects with error 8.
  write_file(not_a_program, std::string("\x7f"
                                        "ELF\x01\x02 this is no program\n",
                                        26));
  ::chmod(not_a_program.c_str(), 0755);
  struct Case {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::string command;
    Json args;
    std::string error;
  };
  const Json still = {{"path", movie}, {"time", 1}, {"width", 320}, {"accurate", false}};
  const std::vector<Case> cases = {
      {std::nullopt,
       noexec,
       "probe_media",
       {{"path", movie}},
       "could not start " + noexec + ": Permission denied (os error 13)"},
      {std::nullopt,
       noexec,
       "keyframes_near",
       {{"path", movie}, {"time", 1}, {"window", 1}},
       "could not start " + noexec + ": Permission denied (os error 13)"},
      {noexec_ffmpeg, std::nullopt, "frame_at", still,
       "could not start " + noexec_ffmpeg + ": Permission denied (os error 13)"},
      {noexec_ffmpeg,
       std::nullopt,
       "subtitle_text",
       {{"path", movie}, {"streamIndex", 3}},
       "could not start " + noexec_ffmpeg + ": Permission denied (os error 13)"},
      {std::nullopt,
       no_interpreter,
       "probe_media",
       {{"path", movie}},
       "could not start " + no_interpreter + ": No such file or directory (os error 2)"},
      {not_a_program, std::nullopt, "frame_at", still,
       "could not start " + not_a_program + ": Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.error);
    velkaro.set_tools(c.ffmpeg, c.ffprobe, std::nullopt);
    EXPECT_EQ(velkaro.call(c.command, c.args).error, c.error);
  }
}

}  // namespace
}  // namespace media_test
