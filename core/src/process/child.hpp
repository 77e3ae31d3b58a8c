// One child process of ffmpeg, ffprobe or mkvmerge: standard input from the
// null device, standard output and error on pipes, never through a shell.
// The owner kills and reaps a child that is still running when it goes away;
// a child, with whatever it started in its process group, also dies when the
// program does.
#pragma once

#include <sys/types.h>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/cancel.hpp"

namespace velkaro::process {

// A program and its arguments, ready to start.
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; empty: this process's.
  std::string working_dir;
};

ToolCommand tool_command(std::string program);

// Why a child did not start: the step that failed and the system's error
// number. Only `exec` is about the program itself.
struct StartFailure {
  enum class Step { start, null_input, working_folder, pipes, exec };
  Step step = Step::start;
  int error = 0;
};

class Child {
 public:
  static std::expected<Child, StartFailure> start(const ToolCommand& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The read ends, closed by the child.
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // Waits for the end but leaves the child unreaped: until wait(), its id
  // stays taken and cannot be given to another process.
  void wait_ended();
  // Waits for the end, reaps the child and gives the wait status.
  int wait();

 private:
  Child(pid_t pid, int out, int err) : pid_(pid), stdout_fd_(out), stderr_fd_(err) {}

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool reaped_ = false;
};

struct Output {
  std::string out;  // empty when the lines went to a line handler
  std::string err;
  bool cancelled = false;  // killed because the cancel was triggered
};

// Reads both pipes at the same time until both end, so that a child filling
// one never stalls while the other is read; a read error ends a pipe quietly.
// `stdout_line`, when given, gets each complete line of standard output as it
// arrives, without its line break (and a carriage return before it), and at
// the end what follows the last break; from the first line that is not valid
// UTF-8 on, standard output is only drained. `cancel`, when given, is waited
// on with the pipes: once it is triggered the child's process group is killed
// and the reading ends with what the pipes still hold. The child is left
// unreaped.
Output read_output(Child& child, const std::function<void(std::string_view)>& stdout_line, const Cancel* cancel);

}  // namespace velkaro::process
