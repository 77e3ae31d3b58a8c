// The back end as the tests see it: velkaro-invoke in a folder of its own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "spawn.hpp"

namespace media_test {

using Json = nlohmann::ordered_json;

struct Answer {
  std::string line;  // the one line the driver printed
  bool ok = false;
  Json value;         // the result, when ok
  std::string error;  // the error text, when not
};
void PrintTo(const Answer& answer, std::ostream* os);

// One test's back end: a scratch folder (removed afterwards) with the
// configuration home, fake programs and links to the movies.
class Velkaro {
 public:
  Velkaro();
  ~Velkaro();
  Velkaro(const Velkaro&) = delete;
  Velkaro& operator=(const Velkaro&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // settings.json with these tool locations (null when absent).
  void set_tools(std::optional<std::string> ffmpeg, std::optional<std::string> ffprobe,
                 std::optional<std::string> mkvmerge);
  // A link named `name` in the scratch folder to `target`; answers its path.
  std::string link(const std::string& target, const std::string& name);
  // A /bin/sh script at `relative` (folders made as needed); answers its path.
  std::string script(const std::string& relative, const std::string& body, unsigned mode = 0755);
  // A script that writes its arguments to `log` (one a line, then "--") and runs `real`.
  std::string logging_wrapper(const std::string& relative, const std::string& real, const std::string& log);
  // The argument lists that a logging wrapper saw, run by run.
  std::vector<std::vector<std::string>> logged_runs(const std::string& log) const;

  // One command: `velkaro-invoke NAME ARGS`. Fails the test when the driver
  // hangs, prints other than one line, or leaves a child running.
  Answer call(const std::string& name, const Json& args = Json::object());
  // Lines mode: every line of `input` at once; answers by id.
  std::vector<Json> call_lines(const std::string& input);

  std::string path_variable = "/usr/bin:/bin";
  std::string working_dir;                         // empty: the scratch folder
  std::optional<std::vector<std::string>> hidden;  // programs taken out of /usr/bin

 private:
  SpawnResult run_driver(std::vector<std::string> args, const std::string& input);
  std::string dir_;
};

// The real programs, run directly.
inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kFfprobe = "/usr/bin/ffprobe";
inline constexpr const char* kMkvmerge = "/usr/bin/mkvmerge";
SpawnResult run_tool(std::vector<std::string> argv, const std::string& cwd = "");

}  // namespace media_test
