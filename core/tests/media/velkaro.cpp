/*
 * Gives each test a back end of its own. A Velkaro makes a temporary scratch folder with a
 * configuration home and a stash folder, plus any fake scripts, links and settings.json a test
 * adds, and removes it when destroyed. call and call_lines both go through run_driver. run_driver
 * starts velkaro-invoke via spawn, with an environment built from the scratch folder and the
 * public fields path_variable, working_dir and hidden. Afterwards it kills any process still
 * mentioning the folder. call then parses the single output line into an Answer, checking that the
 * exit status matches an ok or error answer.
 */
#include "velkaro.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace media_test {

namespace fs = std::filesystem;

void PrintTo(const Answer& answer, std::ostream* os) { *os << answer.line; }

Velkaro::Velkaro() {
  char pattern[] = "/tmp/velkaro-media-XXXXXX";
  // mkdtemp fills in the X's in place, which is why the pattern is a writable array.
  dir_ = ::mkdtemp(pattern);
  // This is the folder under XDG_CONFIG_HOME that run_driver passes to the driver, and where
  // set_tools writes settings.json.
  fs::create_directories(dir_ + "/config/org.velkaro.Velkaro");
  fs::create_directories(dir_ + "/stash");
}

Velkaro::~Velkaro() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

void Velkaro::set_tools(std::optional<std::string> ffmpeg, std::optional<std::string> ffprobe,
                        std::optional<std::string> mkvmerge) {
  // An absent location becomes JSON null.
  auto value = [](const std::optional<std::string>& p) { return p ? Json(*p) : Json(nullptr); };
  const Json settings = {
      {"tools", {{"ffmpeg", value(ffmpeg)}, {"ffprobe", value(ffprobe)}, {"mkvmerge", value(mkvmerge)}}}};
  write_file(dir_ + "/config/org.velkaro.Velkaro/settings.json", settings.dump(2));
}

std::string Velkaro::link(const std::string& target, const std::string& name) {
  const std::string at = path(name);
  fs::create_directories(fs::path(at).parent_path());
  fs::create_symlink(target, at);
  return at;
}

std::string Velkaro::script(const std::string& relative, const std::string& body, unsigned mode) {
  const std::string at = path(relative);
  fs::create_directories(fs::path(at).parent_path());
  // The shebang is prepended, so callers give only the shell body.
  write_file(at, "#!/bin/sh\n" + body);
  ::chmod(at.c_str(), static_cast<mode_t>(mode));
  return at;
}

std::string Velkaro::logging_wrapper(const std::string& relative, const std::string& real, const std::string& log) {
  // Each argument is appended to the log on a line of its own, followed by a "--" line. exec then
  // replaces the shell with the real program, so the caller sees the real program's output and
  // exit status.
  return script(relative, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >>'" + log + "'\necho -- >>'" + log +
                              "'\nexec '" + real + "' \"$@\"\n");
}

std::vector<std::vector<std::string>> Velkaro::logged_runs(const std::string& log) const {
  // Starts with one open run. Each "--" closes it and opens the next, and pop_back drops the run
  // opened after the last "--". For example, "a\nb\n--\nc\n--\n" gives [[a,b],[c],[]] and then
  // [[a,b],[c]]; an empty log gives no runs.
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

SpawnResult Velkaro::run_driver(std::vector<std::string> args, const std::string& input) {
  SpawnRequest request;
  request.argv = {VELKARO_INVOKE_PATH};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  // The driver sees only these three variables, so HOME and the configuration both point into the
  // scratch folder.
  request.env =
      std::vector<std::string>{"XDG_CONFIG_HOME=" + dir_ + "/config", "HOME=" + dir_, "PATH=" + path_variable};
  request.cwd = working_dir.empty() ? dir_ : working_dir;
  request.input = input;
  request.timeout_seconds = 60;
  request.hidden_programs = hidden;
  request.stash = dir_ + "/stash";
  auto result = spawn(request);
  EXPECT_FALSE(result.timed_out) << "velkaro-invoke " << (args.empty() ? "" : args[0]) << " did not end";
  // Every child of the driver works on files in the scratch folder, so one
  // that is still alive mentions it.
  const auto left = kill_processes_mentioning(dir_);
  EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
  return result;
}

Answer Velkaro::call(const std::string& name, const Json& args) {
  // The command's arguments travel as a single JSON text argument.
  const auto result = run_driver({name, args.dump()}, "");
  Answer answer;
  answer.line = result.out;
  if (!answer.line.empty() && answer.line.back() == '\n') answer.line.pop_back();
  EXPECT_EQ(answer.line.find('\n'), std::string::npos) << "more than one line: " << result.out;
  // Parsing without exceptions: invalid text yields a discarded value, which fails both object
  // checks and reaches ADD_FAILURE.
  const Json parsed = Json::parse(answer.line, nullptr, false);
  if (parsed.is_object() && parsed.contains("ok")) {
    answer.ok = true;
    answer.value = parsed["ok"];
    // An ok answer must come with exit status 0, and an error answer with exit status 1.
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << answer.line;
  } else if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
    answer.error = parsed["error"].get<std::string>();
    EXPECT_EQ(WEXITSTATUS(result.status), 1) << answer.line;
  } else {
    ADD_FAILURE() << "not an answer: " << result.out << result.err;
  }
  return answer;
}

std::vector<Json> Velkaro::call_lines(const std::string& input) {
  const auto result = run_driver({}, input);
  std::vector<Json> answers;
  std::istringstream in(result.out);
  // Each line is parsed on its own, and a line that fails to parse becomes a discarded value
  // instead of throwing.
  for (std::string line; std::getline(in, line);) answers.push_back(Json::parse(line, nullptr, false));
  return answers;
}

// Used to derive expected outputs from the real programs. The working folder is left empty unless
// one is given.
SpawnResult run_tool(std::vector<std::string> argv, const std::string& cwd) {
  SpawnRequest request;
  request.argv = std::move(argv);
  request.cwd = cwd;
  return spawn(request);
}

}  // namespace media_test
