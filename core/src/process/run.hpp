// Short runs of the media programs, and the texts by which a failed run
// reaches the user.
#pragma once

#include <sys/types.h>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "process/cancel.hpp"

namespace velkaro::process {

using Args = std::vector<std::string>;

// What the owner of a run hooks into it; everything is optional.
struct RunHooks {
  // A render's cancel, or its job group's: the run fails with "Cancelled"
  // when it is triggered before the start, and a running child's process
  // group is killed the moment it is triggered.
  const Cancel* cancel = nullptr;
  std::function<void(pid_t)> started;
  // The child has ended, or is about to be killed on the way out of the run,
  // and is not reaped yet: its id is still its own.
  std::function<void()> ended;
  // Each line of standard output as it arrives (see read_output); standard
  // output is then not kept.
  std::function<void(std::string_view)> stdout_line;
  // The child's working folder; empty for this process's own.
  std::string working_dir;
};

struct Ended {
  int status = 0;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
  // The cancel was triggered before the child was reaped: the run killed
  // it, or it died of the kill that follows a cancel before the run looked.
  bool cancelled = false;
};

// The runner of every media program the back end starts (ffmpeg, ffprobe,
// mkvmerge): starts it, reads both pipes through one loop, reaps it. The
// other children start elsewhere: cancel_render's `kill` and the guardian
// (process/child.cpp). Fails with "Cancelled" or "could not start {}: {}".
std::expected<Ended, std::string> run_child(const std::string& program, const Args& args, const RunHooks& hooks);

// Runs to the end; gives standard output decoded as text (invalid UTF-8
// replaced). Fails with "could not start {}: {}" or "{} exited with {}:\n{}";
// with a cancel also with "Cancelled" (see RunHooks).
std::expected<std::string, std::string> run_capture(const std::string& program, const Args& args,
                                                    const Cancel* cancel = nullptr);

// The same run giving the raw bytes. Fails with "could not start {}: {}" or
// "{} failed:\n{}".
std::expected<std::string, std::string> run_bytes(const std::string& program, const Args& args);

// The last `count` lines of a decoded standard error, joined with "\n".
std::string stderr_tail(std::string_view stderr_text, std::size_t count);

// The last `count` of the lines, joined with "\n".
std::string last_lines(const std::vector<std::string_view>& lines, std::size_t count);

// "ffmpeg exited with exit status: 1": the program's file name and how it ended.
std::string exited_text(const std::string& program, int wait_status);

// "exit status: 1", "signal: 9 (SIGKILL)", ...
std::string exit_status_text(int wait_status);

// The last component of a path ("" for "..", "/" or an empty path).
std::string program_file_name(std::string_view path);

// The arguments as one line for the log: an argument with a blank, or with
// both ":" and a backslash, stands in double quotes.
std::string log_command_line(const Args& args);

// Fails with "Cancelled" once the cancel is triggered.
std::expected<void, std::string> check_cancel(const Cancel& cancel);

// A path as a program argument, always read as a plain file: a relative one
// goes as "./" + path, since ffmpeg takes "name:" at its start for a protocol
// ("concat:", "file:", "pipe:") and mkvmerge takes "@", "+", "(" or "-" there
// for an option file, an append or an option.
std::string file_argument(const std::string& path);

}  // namespace velkaro::process
