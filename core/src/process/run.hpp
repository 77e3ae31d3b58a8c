// Short runs of the media programs, and the texts by which a failed run
// reaches the user.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::process {

using Args = std::vector<std::string>;

// Runs to the end; gives standard output decoded as text (invalid UTF-8
// replaced). Fails with "could not start {}: {}" or "{} exited with {}:\n{}".
std::expected<std::string, std::string> run_capture(const std::string& program, const Args& args);

// The same run giving the raw bytes. Fails with "could not start {}: {}" or
// "{} failed:\n{}".
std::expected<std::string, std::string> run_bytes(const std::string& program, const Args& args);

// The last `count` lines of a decoded standard error, joined with "\n".
std::string stderr_tail(std::string_view stderr_text, std::size_t count);

// "exit status: 1", "signal: 9 (SIGKILL)", ...
std::string exit_status_text(int wait_status);

// The last component of a path ("" for "..", "/" or an empty path).
std::string program_file_name(std::string_view path);

// The arguments as one line for the log: an argument with a blank, or with
// both ":" and a backslash, stands in double quotes.
std::string log_command_line(const Args& args);

// Fails with "Cancelled" while the flag is set; never clears it.
std::expected<void, std::string> check_cancel(const std::atomic<bool>& cancel_requested);

// Reads the pipe to its end, closes it and gives what was read as text; used
// for standard error of the long runs, which read it beside their output.
std::string read_pipe_task(int fd);

// A movie path as a program argument: a relative path that begins with "-"
// would be taken for an option, so it goes as "./" + path.
std::string file_argument(const std::string& path);

}  // namespace velkaro::process
