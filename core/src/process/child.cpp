#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "text/utf8.hpp"

namespace velkaro::process {

namespace {

// Only for a cancel the system gave no descriptor.
constexpr int kCancelPollMs = 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there; 0 at the end of the pipe or on an error (a pipe with
// nothing in it counts as ended once it no longer blocks).
std::size_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Cuts standard output into lines as the reads bring it, whatever the reads'
// boundaries.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& on_line) : on_line_(on_line) {}

  void add(std::string_view bytes) {
    // After an undecodable line the rest is only drained, so the child never
    // blocks on a full pipe.
    if (!decodable_) return;
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', scanned_)) != std::string::npos; start = scanned_ = end + 1) {
      std::string_view line(pending_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!text::is_valid_utf8(line)) {
        decodable_ = false;
        pending_.clear();
        return;
      }
      on_line_(line);
    }
    pending_.erase(0, start);
    // A long line is searched for its break only in what is new.
    scanned_ = pending_.size();
  }

  void finish() {
    if (decodable_ && !pending_.empty() && text::is_valid_utf8(pending_)) on_line_(pending_);
  }

 private:
  const std::function<void(std::string_view)>& on_line_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool decodable_ = true;
};

// Each child leads a process group of its own, so that whatever it starts
// (a launcher script runs the real program as its own child) goes with it.
// The death signal reaches only the child itself: when this process dies,
// even by SIGKILL, a guardian process kills the groups still registered with
// it. The guardian reads the groups from a socket whose other end only this
// process holds (children close it when they exec): its end of the socket is
// how it learns of this process's death.
constexpr std::size_t kMaxGuarded = 4096;
pid_t guarded[kMaxGuarded];  // the guardian's own copy, filled after the fork
int guard_fd = -1;           // this process's end; -1 without a guardian

// Writes its command line over this process's, so that nobody takes the
// guardian for the program itself.
void rename_guardian(char* args, std::size_t size) {
  static constexpr char kName[] = "velkaro-guardian";
  if (args == nullptr || size == 0) return;
  for (std::size_t i = 0; i < size; ++i) args[i] = '\0';
  for (std::size_t i = 0; i + 1 < size && kName[i] != '\0'; ++i) args[i] = kName[i];
}

// Where this process's command line lies in its memory (fields 48 and 49 of
// /proc/self/stat).
std::pair<char*, std::size_t> own_arguments() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, 0};
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return {nullptr, 0};
  buffer[n] = '\0';
  const char* rest = std::strrchr(buffer, ')');
  if (rest == nullptr) return {nullptr, 0};
  // Field 3 begins after ") ".
  unsigned long long start = 0;
  unsigned long long end = 0;
  int field = 2;
  for (const char* p = rest + 1; *p != '\0';) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    ++field;
    char* after = nullptr;
    const unsigned long long value = std::strtoull(p, &after, 10);
    if (field == 48) start = value;
    if (field == 49) end = value;
    while (*p != ' ' && *p != '\0') ++p;
  }
  if (start == 0 || end <= start) return {nullptr, 0};
  return {reinterpret_cast<char*>(start), static_cast<std::size_t>(end - start)};
}

void guard(int fd, char* args, std::size_t args_size) {
  // Detached from the terminal and its signals, and holding nothing of this
  // process's but its end of the socket: no pipe of a child stays open here.
  ::setsid();
  if (fd > 0) ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  rename_guardian(args, args_size);
  // Ready, and no longer named like the program: a test that looks for what
  // the program left running must not take the guardian for it.
  const std::int32_t ready = 0;
  (void)::send(fd, &ready, sizeof ready, MSG_NOSIGNAL);
  std::size_t count = 0;
  for (;;) {
    std::int32_t message = 0;
    const ssize_t n = ::recv(fd, &message, sizeof message, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program is gone
    if (n != sizeof message || message == 0) continue;
    if (message > 0) {
      if (count < kMaxGuarded) guarded[count++] = message;
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        if (guarded[i] != -message) continue;
        guarded[i] = guarded[--count];
        break;
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-guarded[i], SIGKILL);
  ::_exit(0);
}

// Started once, before the first child: by two forks, so that the guardian is
// no child of this process (nothing here waits for it) and outlives it.
void start_guardian() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
  const auto [args, args_size] = own_arguments();
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) guard(ends[1], args, args_size);
    ::_exit(0);
  }
  ::close(ends[1]);
  if (middle < 0) {
    ::close(ends[0]);
    return;
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  std::int32_t ready = -1;
  ssize_t n;
  while ((n = ::recv(ends[0], &ready, sizeof ready, 0)) < 0 && errno == EINTR) {
  }
  if (n != sizeof ready || ready != 0) {
    ::close(ends[0]);
    return;
  }
  guard_fd = ends[0];
}

// Tells the guardian of a group; never blocks, never raises SIGPIPE.
void tell_guardian(std::int32_t message) {
  if (guard_fd >= 0) (void)::send(guard_fd, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The child and whatever it started and left behind.
void kill_group(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

ToolCommand tool_command(std::string program) { return ToolCommand{std::move(program), {}, {}}; }

std::expected<Child, StartFailure> Child::start(const ToolCommand& command) {
  static std::once_flag guardian;
  std::call_once(guardian, start_guardian);
  int out[2];
  int err[2];
  int report[2];  // the child's failed step and errno; closed by a successful exec
  using Step = StartFailure::Step;
  const auto failed = [](Step step, int error) { return std::unexpected(StartFailure{step, error}); };
  if (::pipe2(out, O_CLOEXEC) != 0) return failed(Step::start, errno);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out[0]);
    ::close(out[1]);
    return failed(Step::start, error);
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return failed(Step::start, error);
  }

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec. The child is killed when
    // the program dies, even by SIGKILL (strictly: when the thread that started
    // it ends; every run waits for its child on that thread). A parent already
    // gone before the request was made is seen as a changed parent id.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // From here on the guardian knows the group: the socket closes with exec.
    ::setpgid(0, 0);
    tell_guardian(static_cast<std::int32_t>(::getpid()));
    // A signal the program blocks for a thread of its own to take (SIGTERM in
    // the driver) must reach the child as it would any program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The step that failed goes back with its errno: a working folder or a
    // null device that cannot be opened is no fault of the program.
    StartFailure failure{Step::null_input, 0};
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) {
      ::dup2(null_fd, 0);
      ::close(null_fd);
    }
    if (null_fd >= 0) {
      failure.step = Step::working_folder;
      if (command.working_dir.empty() || ::chdir(command.working_dir.c_str()) == 0) {
        failure.step = Step::pipes;
        if (::dup2(out[1], 1) >= 0 && ::dup2(err[1], 2) >= 0) {
          failure.step = Step::exec;
          ::execv(command.program.c_str(), argv.data());
        }
      }
    }
    failure.error = errno;
    (void)!::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  const int fork_error = errno;
  if (pid > 0) ::setpgid(pid, pid);  // whichever of the two runs first
  ::close(out[1]);
  ::close(err[1]);
  ::close(report[1]);
  StartFailure failure;
  if (pid > 0) {
    ssize_t n;
    while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof failure)) failure.error = 0;
  }
  ::close(report[0]);
  if (pid < 0 || failure.error != 0) {
    ::close(out[0]);
    ::close(err[0]);
    if (pid < 0) return failed(Step::start, fork_error);
    tell_guardian(-static_cast<std::int32_t>(pid));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(failure);
  }
  return Child(pid, out[0], err[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), stdout_fd_(other.stdout_fd_), stderr_fd_(other.stderr_fd_), reaped_(other.reaped_) {
  other.pid_ = -1;
  other.stdout_fd_ = -1;
  other.stderr_fd_ = -1;
  other.reaped_ = true;
}

Child::~Child() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  if (pid_ > 0 && !reaped_) {
    kill_group(pid_);
    tell_guardian(-static_cast<std::int32_t>(pid_));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::wait_ended() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

int Child::wait() {
  // What the child left running goes with it, and its group id is given back
  // only once the guardian has let go of it.
  kill_group(pid_);
  tell_guardian(-static_cast<std::int32_t>(pid_));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  reaped_ = true;
  return status;
}

Output read_output(Child& child, const std::function<void(std::string_view)>& stdout_line, const Cancel* cancel) {
  Output output;
  std::optional<LineSplitter> lines;
  if (stdout_line) lines.emplace(stdout_line);
  char buffer[8192];
  // The cancel's descriptor wakes the poll the moment it is triggered.
  const int cancel_fd = cancel != nullptr ? cancel->fd() : -1;
  const int timeout = cancel != nullptr && cancel_fd < 0 ? kCancelPollMs : -1;
  pollfd fds[3] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  // Whether the pipe still has something to give; false once it has ended.
  const auto read_into = [&](int i) {
    const std::size_t n = read_some(fds[i].fd, buffer, sizeof buffer);
    if (n == 0) return false;
    const std::string_view bytes(buffer, n);
    if (i == 0 && lines) {
      lines->add(bytes);
    } else {
      (i == 0 ? output.out : output.err).append(bytes);
    }
    return true;
  };
  int open = 2;
  while (open > 0) {
    if (cancel != nullptr && cancel->triggered()) {
      output.cancelled = true;
      break;
    }
    if (::poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_into(i)) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  if (output.cancelled) {
    kill_group(child.pid());
    child.wait_ended();
    // What the child wrote before it died is still in the pipes; a process it
    // started may hold them open, so the rest is taken without waiting.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0) continue;
      ::fcntl(fds[i].fd, F_SETFL, ::fcntl(fds[i].fd, F_GETFL) | O_NONBLOCK);
      while (read_into(i)) {
      }
    }
  }
  if (lines) lines->finish();
  return output;
}

}  // namespace velkaro::process
