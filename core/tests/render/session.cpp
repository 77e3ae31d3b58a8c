/*
 * Starts the driver as a child process with a fixed environment, writes one JSON command per line
 * to its standard input, and reads JSON lines back from its standard output. The constructor opens
 * the pipes and forks. next_line keeps raw output in pending_ and records each parsed line in
 * lines. answer and answered wait on next_line for the reply that carries a given id. finish
 * closes input, reaps the child and parses any complete lines still buffered, and the destructor
 * kills the child's whole process group. The free functions scan /proc to list the children of a
 * process.
 */
#include "session.hpp"

#include "guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace render_test {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds: 0.05 gives 50 ms, and 0.0004 gives 0 ms, a deadline that has
// already passed.
Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

}  // namespace

Session::Session(const std::string& config_home, const std::string& home, const std::string& cwd) {
  // A driver that has died must fail the test, not kill it with SIGPIPE on the next send.
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  // If a pipe cannot be made, the object stays with pid_, in_ and out_ at -1, so send writes
  // nothing and next_line returns none. O_CLOEXEC keeps these descriptors out of the driver, while
  // the dup2 copies on 0 and 1 do not carry the flag and survive execve.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
  // Built before the fork: the child only calls what is safe there.
  const std::string config = "XDG_CONFIG_HOME=" + config_home;
  // envp points into these strings, so they must stay alive until execve; the forked child has its
  // own copy of this frame.
  const std::string home_var = "HOME=" + home;
  char* envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>(home_var.c_str()),
                  const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  char* argv[] = {const_cast<char*>(VELKARO_INVOKE_PATH), nullptr};
  const pid_t pid = ::fork();
  // The child leads its own process group, so kill(-pid_) reaches the driver and everything it
  // starts. The parent makes the same setpgid call below, so the group exists whichever process
  // runs first.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    // Standard error goes to /dev/null: only standard output is parsed as lines.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // Exit status 127 marks both a bad working folder and a failed exec, and finish reports it as
    // an ordinary exit.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // An ignored signal stays ignored across execve, which is why the child resets SIGPIPE before it
  // execs.
  pid_ = pid;
  ::setpgid(pid, pid);
  in_ = to_child[1];
  out_ = from_child[0];
}

Session::~Session() {
  // The group kill and the direct kill are followed by a reap, so no zombie is left behind. After
  // finish, pid_ is -1 and this is skipped.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

void Session::send(int id, const std::string& command, const Json& args) {
  const std::string line = Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
  // The result of write is dropped. With SIGPIPE ignored, a write to a dead driver fails with
  // EPIPE instead of ending the test.
  if (in_ >= 0) (void)!::write(in_, line.data(), line.size());
}

std::optional<Json> Session::next_line(double seconds) {
  const auto deadline = after(seconds);
  for (;;) {
    // A complete buffered line is returned before the deadline is checked, so a call with zero
    // seconds still drains what has already been read.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      // Parsing with exceptions off turns a malformed line into a discarded value, and that value
      // is still recorded in lines.
      Json line = Json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      lines.push_back(line);
      return line;
    }
    if (ended_output_ || out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round the loop again, where the remaining time is
    // recomputed.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      ended_output_ = true;
    }
  }
}

std::optional<Json> Session::answer(int id, double seconds, const std::function<void(const Json&)>& seen) {
  // One deadline covers the whole wait, and each next_line call gets only the time that is left.
  const auto deadline = after(media_test::guard_seconds(seconds));
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    auto line = next_line(left);
    if (!line) return std::nullopt;
    if (seen) seen(*line);
    // Lines that are not objects, or that have no id, are passed over after `seen` gets them.
    if (line->is_object() && line->contains("id") && (*line)["id"] == id) return line;
  }
}

// answer only reads new output, so an answer already consumed while waiting for another id is
// found here in lines.
std::optional<Json> Session::answered(int id, double seconds) {
  for (const auto& line : lines) {
    if (line.is_object() && line.contains("id") && line["id"] == id) return line;
  }
  return answer(id, seconds);
}

int Session::finish(double seconds) {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  const auto deadline = after(media_test::guard_seconds(seconds));
  int status = -1;
  while (pid_ > 0) {
    // Reading in 50 ms slices keeps the output pipe drained while the driver finishes.
    next_line(0.05);
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    // On timeout the group is killed and reaped, and -1 is returned in place of the real status.
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      status = -1;
    }
  }
  while (next_line(0)) {
  }
  return status;
}

std::string proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  // A read error just ends the text, and whatever was read so far is returned.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

std::vector<std::string> children_of(pid_t pid) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only entries with an all-digit name are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string text = proc_file(entry.path() / "stat");
    // "PID (COMM) STATE PPID ...": the command name may hold blanks and parentheses.
    const auto close = text.rfind(')');
    // A process that ends between listing and reading gives an empty text, which has no ')' and is
    // skipped.
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // For a stat of "12 (a) b) S 45 …", the last ')' leaves " S 45", which gives state S and
    // parent 45.
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != pid) continue;
    std::string cmdline = proc_file(entry.path() / "cmdline");
    // The arguments in cmdline are separated by NULs, so the trailing NUL becomes a trailing
    // blank.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    found.push_back(name + ": " + cmdline);
  }
  return found;
}

std::vector<std::string> children_once_gone(pid_t pid, double seconds) {
  const auto deadline = after(media_test::guard_seconds(seconds));
  for (;;) {
    auto left = children_of(pid);
    // The list is polled every 10 ms. It comes back empty as soon as no children remain, or holds
    // those still present at the deadline.
    if (left.empty() || Clock::now() > deadline) return left;
    ::usleep(10'000);
  }
}

}  // namespace render_test
