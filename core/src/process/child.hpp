// One child process of ffmpeg, ffprobe or mkvmerge: standard input from the
// null device, standard output and error on pipes, never through a shell.
// The owner kills and reaps a child that is still running when it goes away;
// a child also dies when the program does.
#pragma once

#include <sys/types.h>
#include <expected>
#include <string>
#include <vector>

namespace velkaro::process {

// A program and its arguments, ready to start.
struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; empty: this process's.
  std::string working_dir;
};

ToolCommand tool_command(std::string program);

class Child {
 public:
  // Fails with the error number of the failed start.
  static std::expected<Child, int> start(const ToolCommand& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The read ends; the caller may take them over (the child then no longer
  // closes them).
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  int take_stderr();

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

// Reads the pipe until it ends; a read error ends the reading quietly.
std::string read_all(int fd);

// Reads both pipes at the same time until both end, so that a child filling
// one never stalls while the other is read.
void drain_both(int out_fd, std::string& out, int err_fd, std::string& err);

}  // namespace velkaro::process
