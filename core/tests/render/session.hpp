// velkaro-invoke in its lines mode, talked to while it runs: the way a test
// sends cancel_render (or a second render) in the middle of a render.
#pragma once

#include <sys/types.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace render_test {

using Json = nlohmann::ordered_json;

class Session {
 public:
  // The driver with this configuration home, working in `cwd`.
  Session(const std::string& config_home, const std::string& home, const std::string& cwd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  void send(int id, const std::string& command, const Json& args);
  // The next line the driver prints, or none when `seconds` pass first (or it has ended).
  std::optional<Json> next_line(double seconds);
  // Lines until the answer with this id; every line is handed to `seen` first.
  // None when the driver does not answer within `seconds`.
  std::optional<Json> answer(int id, double seconds, const std::function<void(const Json&)>& seen = {});
  // The answer with this id, among the lines read so far or the next ones.
  std::optional<Json> answered(int id, double seconds);
  // Closes standard input and waits for the driver to end; its wait status.
  int finish(double seconds = 30);

  // Every line read so far, in order.
  std::vector<Json> lines;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool ended_output_ = false;
};

// Processes whose parent is `pid`, as "PID: CMDLINE".
std::vector<std::string> children_of(pid_t pid);
// None once `pid` has no children left; those still there when `seconds`
// pass first. A killed child ends, and is reaped, a moment after the answer
// of whoever killed it: a test waits for that, as the user's next step would.
std::vector<std::string> children_once_gone(pid_t pid, double seconds = 20);

// A file of /proc, read whole; "" when it cannot be read. A process may end
// while it is read: a failed read just ends the text (a stream would throw).
std::string proc_file(const std::string& path);

}  // namespace render_test
