#include "process/run.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>

#include "fs/paths.hpp"
#include "process/child.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace velkaro::process {

namespace {

constexpr std::size_t kTailLines = 12;

constexpr std::array<const char*, 31> kSignalNames = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

std::string signal_text(int signal) {
  if (signal >= 1 && signal <= 31) return fmt::format("{} ({})", signal, kSignalNames[signal - 1]);
  return std::to_string(signal);
}

struct Finished {
  int status = 0;
  std::string out;
  std::string err;
};

std::expected<Finished, std::string> run_to_end(const std::string& program, const Args& args) {
  ToolCommand command = tool_command(program);
  command.args = args;
  auto child = Child::start(command);
  if (!child) {
    return std::unexpected(
        fmt::format("could not start {}: {}", text::lossy_utf8(program), text::os_error_text(child.error())));
  }
  Finished finished;
  drain_both(child->stdout_fd(), finished.out, child->stderr_fd(), finished.err);
  finished.status = child->wait();
  return finished;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::expected<std::string, std::string> run_capture(const std::string& program, const Args& args) {
  auto finished = run_to_end(program, args);
  if (!finished) return std::unexpected(finished.error());
  if (!succeeded(finished->status)) {
    return std::unexpected(fmt::format("{} exited with {}:\n{}", text::lossy_utf8(program_file_name(program)),
                                       exit_status_text(finished->status),
                                       stderr_tail(text::lossy_utf8(finished->err), kTailLines)));
  }
  return text::lossy_utf8(finished->out);
}

std::expected<std::string, std::string> run_bytes(const std::string& program, const Args& args) {
  auto finished = run_to_end(program, args);
  if (!finished) return std::unexpected(finished.error());
  if (!succeeded(finished->status)) {
    return std::unexpected(fmt::format("{} failed:\n{}", text::lossy_utf8(program),
                                       stderr_tail(text::lossy_utf8(finished->err), kTailLines)));
  }
  return std::move(finished->out);
}

std::string stderr_tail(std::string_view stderr_text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!stderr_text.empty()) {
    const auto end = stderr_text.find('\n');
    std::string_view line = stderr_text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    stderr_text.remove_prefix(end + 1);
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

std::string exit_status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return fmt::format("signal: {}{}", signal_text(WTERMSIG(status)), WCOREDUMP(status) ? " (core dumped)" : "");
  }
  if (WIFSTOPPED(status)) return fmt::format("stopped (not terminated) by signal: {}", signal_text(WSTOPSIG(status)));
  if (WIFCONTINUED(status)) return "continued (WIFCONTINUED)";
  return fmt::format("unrecognised wait status: {} {:#x}", status, status);
}

std::string program_file_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::string_view last = fs::split_path(path).name;
  if (last == ".." || last == "/") return "";
  return std::string(last);
}

std::string log_command_line(const Args& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty() || &arg != &args.front()) line += ' ';
    const bool quote = arg.find(' ') != std::string::npos ||
                       (arg.find(':') != std::string::npos && arg.find('\\') != std::string::npos);
    line += quote ? "\"" + arg + "\"" : arg;
  }
  return line;
}

std::expected<void, std::string> check_cancel(const std::atomic<bool>& cancel_requested) {
  if (cancel_requested.load()) return std::unexpected(std::string("Cancelled"));
  return {};
}

std::string read_pipe_task(int fd) {
  std::string text = text::lossy_utf8(read_all(fd));
  ::close(fd);
  return text;
}

std::string file_argument(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

}  // namespace velkaro::process
