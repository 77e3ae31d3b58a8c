// Running programs from the tests: the driver, the real tools, fakes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace media_test {

struct SpawnRequest {
  std::vector<std::string> argv;                // argv[0] is a path, never searched
  std::optional<std::vector<std::string>> env;  // absent: this process's environment
  std::string cwd;                              // empty: this process's
  std::string input;                            // standard input
  double timeout_seconds = 60;
  // Names to take out of /usr/bin (and everything out of /usr/local/bin) for
  // this child only, in a private mount namespace: the one way to show a
  // machine without ffmpeg or mkvmerge when the real ones are installed.
  std::optional<std::vector<std::string>> hidden_programs;
  std::string stash;  // an empty folder that holds the real /usr/bin meanwhile
};

struct SpawnResult {
  int status = -1;  // as from waitpid
  std::string out;
  std::string err;
  bool timed_out = false;
  bool exited_ok() const;
};

SpawnResult spawn(const SpawnRequest& request);
// A real tool over a whole movie, in this process's environment, with time
// enough for a busy machine.
SpawnResult run_long(std::vector<std::string> argv);

// Processes whose command line contains `token`, as "PID: CMDLINE".
std::vector<std::string> processes_mentioning(const std::string& token);
// The same, killed, since a test that finds one has already failed.
std::vector<std::string> kill_processes_mentioning(const std::string& token);

// Whether this machine lets a test hide programs (root and mount namespaces).
bool can_hide_programs();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

std::string base64(const std::string& bytes);

// The last `count` lines of a program's standard error, as error texts quote it.
std::string stderr_tail(const std::string& err, std::size_t count = 12);

}  // namespace media_test
