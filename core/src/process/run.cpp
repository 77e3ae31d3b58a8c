/*
 * Runs a program as a child and turns how it ended into a result or an error text. run_child
 * starts the child, hands its pid to the hooks and reads both pipes with read_output until they
 * end or the cancel is triggered. It then tells the owner of the end and only after that reaps the
 * child, returning the wait status with what the child wrote. run_capture and run_bytes pass a
 * start failure or a cancel through as the error text, and turn any other exit than status 0 into
 * a message with the tail of standard error. The remaining functions format wait statuses, signals
 * and command lines for those messages and for logs.
 */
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

// At most this many trailing lines of standard error go into a failure message.
constexpr std::size_t kTailLines = 12;

// One name per signal number from 1 to 31, in order, so signal n sits at index n - 1.
constexpr std::array<const char*, 31> kSignalNames = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

std::string signal_text(int signal) {
  // Example: 9 gives "9 (SIGKILL)"; 0, or a number above 31 such as 34, is outside the table and
  // gives only the number.
  if (signal >= 1 && signal <= 31) return fmt::format("{} ({})", signal, kSignalNames[signal - 1]);
  return std::to_string(signal);
}

// The start failed, or the cancel stopped the run.
std::expected<void, std::string> started_and_not_cancelled(const std::expected<Ended, std::string>& ended) {
  if (!ended) return std::unexpected(ended.error());
  // Checked before the status, so a cancelled run fails even if the child exited with 0.
  if (ended->cancelled) return std::unexpected(std::string(kCancelledText));
  return {};
}

// The program's own failure (missing, not executable) in the system's words;
// a failure of the set-up before it names the step, since the program is
// then not at fault.
std::string start_failure_text(const std::string& program, const ToolCommand& command, const StartFailure& failure) {
  const std::string why = text::os_error_text(failure.error);
  std::string step;
  switch (failure.step) {
    case StartFailure::Step::null_input:
      step = fmt::format("cannot open /dev/null for its input: {}", why);
      break;
    case StartFailure::Step::working_folder:
      step = fmt::format("cannot enter its working folder {}: {}", text::lossy_utf8(command.working_dir), why);
      break;
    case StartFailure::Step::pipes:
      step = fmt::format("cannot connect its output to this program: {}", why);
      break;
    // For `start` the number comes from pipe2 or fork in this process, and nothing of the
    // program's own set-up is named.
    case StartFailure::Step::start:
    case StartFailure::Step::exec:
      step = why;
      break;
  }
  return fmt::format("could not start {}: {}", text::lossy_utf8(program), step);
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::expected<Ended, std::string> run_child(const std::string& program, const Args& args, const RunHooks& hooks) {
  if (hooks.cancel != nullptr) {
    // A cancel that is already triggered stops the run before any child is started.
    if (auto cancelled = check_cancel(*hooks.cancel); !cancelled) return std::unexpected(cancelled.error());
  }
  ToolCommand command = tool_command(program);
  command.args = args;
  command.working_dir = hooks.working_dir;
  auto child = Child::start(command);
  if (!child) return std::unexpected(start_failure_text(program, command, child.error()));
  // The pid goes out before the reading begins, so the owner can act on the child while it runs.
  if (hooks.started) hooks.started(child->pid());
  // Declared after the child, so that on every way out (an exception from a
  // line handler included) the owner hears of the end before the child's
  // destructor kills and reaps it.
  struct EndNotice {
    const std::function<void()>& ended;
    bool told = false;
    void tell() {
      if (!told && ended) ended();
      told = true;
    }
    ~EndNotice() { tell(); }
  } notice{hooks.ended};
  Output output = read_output(*child, hooks.stdout_line, hooks.cancel);
  // The child has ended but is not yet reaped, so its pid cannot belong to another process while
  // the ended hook runs.
  child->wait_ended();
  notice.tell();
  Ended ended;
  // wait kills the process group once more and takes it off the guardian's list before reaping.
  ended.status = child->wait();
  ended.out = std::move(output.out);
  ended.err = std::move(output.err);
  // A trigger that came while the child was dying counts as well: under
  // load the runner may wake only once the kill sent after the trigger has
  // closed the pipes, and then it reads an end, not a cancel.
  ended.cancelled = output.cancelled || (hooks.cancel != nullptr && hooks.cancel->triggered());
  return ended;
}

std::expected<std::string, std::string> run_capture(const std::string& program, const Args& args,
                                                    const Cancel* cancel) {
  RunHooks hooks;
  hooks.cancel = cancel;
  auto ended = run_child(program, args, hooks);
  if (auto ran = started_and_not_cancelled(ended); !ran) return std::unexpected(ran.error());
  // A child killed by a signal fails here too, since only a normal exit with status 0 succeeds.
  if (!succeeded(ended->status)) {
    return std::unexpected(fmt::format("{}:\n{}", exited_text(program, ended->status),
                                       stderr_tail(text::lossy_utf8(ended->err), kTailLines)));
  }
  return text::lossy_utf8(ended->out);
}

std::expected<std::string, std::string> run_bytes(const std::string& program, const Args& args) {
  auto ended = run_child(program, args, RunHooks{});
  if (auto ran = started_and_not_cancelled(ended); !ran) return std::unexpected(ran.error());
  if (!succeeded(ended->status)) {
    return std::unexpected(fmt::format("{} failed:\n{}", text::lossy_utf8(program),
                                       stderr_tail(text::lossy_utf8(ended->err), kTailLines)));
  }
  // No cancel is passed here, and the output stays as raw bytes without the lossy UTF-8
  // conversion.
  return std::move(ended->out);
}

std::string stderr_tail(std::string_view stderr_text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!stderr_text.empty()) {
    const auto end = stderr_text.find('\n');
    std::string_view line = stderr_text.substr(0, end);
    // Only a line that ended with a break loses its carriage return. Example: "a\r\nb\n" gives "a"
    // and "b", and the final break adds no empty line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    stderr_text.remove_prefix(end + 1);
  }
  return last_lines(lines, count);
}

std::string last_lines(const std::vector<std::string_view>& lines, std::size_t count) {
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

std::string exited_text(const std::string& program, int status) {
  return fmt::format("{} exited with {}", text::lossy_utf8(program_file_name(program)), exit_status_text(status));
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
    // The address test still puts a space before the second argument when the first one is empty.
    if (!line.empty() || &arg != &args.front()) line += ' ';
    const bool quote = arg.find(' ') != std::string::npos ||
                       (arg.find(':') != std::string::npos && arg.find('\\') != std::string::npos);
    line += quote ? "\"" + arg + "\"" : arg;
  }
  return line;
}

std::expected<void, std::string> check_cancel(const Cancel& cancel) { return cancel.check(); }

std::string file_argument(const std::string& path) {
  // Example: "-x.mkv" becomes "./-x.mkv", so a relative name that begins with '-' reads as a path.
  // Empty, absolute and dot-prefixed paths stay as they are.
  if (path.empty() || path.starts_with('/') || path.starts_with("./") || path.starts_with("../")) return path;
  return "./" + path;
}

}  // namespace velkaro::process
