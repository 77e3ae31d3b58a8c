/*
 * Runs a program from an absolute path with the requested environment, working folder and standard
 * input, and collects its standard output and error until it exits or its deadline passes. On
 * timeout its whole process group is killed. When asked, the child first gets its own mount
 * namespace in which /usr/bin lacks the named programs, and can_hide_programs probes once whether
 * this machine allows that. The rest are helpers for the tests: scanning /proc for command lines,
 * killing what matches, whole-file reads and writes, GLib Base64, and the tail of an error text.
 */
#include "spawn.hpp"

#include "guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Copied into the child's environment when the request gives none of its own.
extern char** environ;

namespace media_test {

namespace {

// The pointers point into `texts` and end with the null that execve needs, so `texts` must outlive
// them and must not grow; spawn keeps both lists as locals for the whole call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// errno is saved first because snprintf may change it. Only write and _exit are used, so the
// forked child runs none of this process's atexit handlers and flushes none of its stdio buffers.
// After the dup2 calls, fd 2 is the error pipe, so the message reaches SpawnResult::err.
[[noreturn]] void child_fail(const char* what, int code) {
  const int saved = errno;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "spawn: %s: %s\n", what, std::strerror(saved));
  if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
  ::_exit(code);
}

// Runs in the forked child, before exec: a /usr/bin that lacks the hidden names.
void hide_programs(const std::vector<std::string>& hidden, const std::string& stash) {
  // Exit code 125 marks a failure to set up the namespace; 127 marks chdir and exec failures.
  if (::unshare(CLONE_NEWNS) != 0) child_fail("unshare", 125);
  // Making every mount private stops the mounts below from reaching the parent's namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) child_fail("private /", 125);
  // The real /usr/bin stays reachable at `stash` before the empty tmpfs covers it; /usr/local/bin
  // is emptied outright.
  if (::mount("/usr/bin", stash.c_str(), nullptr, MS_BIND, nullptr) != 0) child_fail("bind /usr/bin", 125);
  if (::mount("tmpfs", "/usr/bin", "tmpfs", 0, "mode=0755") != 0) child_fail("tmpfs /usr/bin", 125);
  if (::mount("tmpfs", "/usr/local/bin", "tmpfs", 0, "mode=0755") != 0) child_fail("tmpfs /usr/local/bin", 125);
  DIR* dir = ::opendir(stash.c_str());
  if (dir == nullptr) child_fail("opendir", 125);
  // Each name that is not hidden becomes /usr/bin/NAME pointing to stash/NAME, so /usr/bin/sh
  // still works while /usr/bin/ffmpeg is absent.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::find(hidden.begin(), hidden.end(), name) != hidden.end()) continue;
    const std::string target = stash + "/" + name;
    const std::string link = "/usr/bin/" + name;
    if (::symlink(target.c_str(), link.c_str()) != 0) child_fail("symlink", 125);
  }
  ::closedir(dir);
}

}  // namespace

bool SpawnResult::exited_ok() const { return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

SpawnResult spawn(const SpawnRequest& request) {
  SpawnResult result;
  std::vector<std::string> argv_text = request.argv;
  std::vector<std::string> env_text;
  if (request.env) {
    env_text = *request.env;
  } else {
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  }
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);

  // A memfd holds the whole input up front, so no write can block as it could on a full pipe; it
  // is rewound so the child reads from the start.
  const int input = ::memfd_create("stdin", MFD_CLOEXEC);
  if (input < 0 ||
      ::write(input, request.input.data(), request.input.size()) != static_cast<ssize_t>(request.input.size())) {
    result.err = "spawn: cannot prepare standard input";
    return result;
  }
  ::lseek(input, 0, SEEK_SET);
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps only the copies made by dup2 onto 1 and 2 open across exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "spawn: pipe failed";
    return result;
  }

  const pid_t pid = ::fork();
  // setpgid is called in both the child and the parent, so the group exists whichever runs first,
  // and kill(-pid) on timeout reaches descendants.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(input, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // execve keeps ignored signals ignored, so SIGPIPE is reset to its default before the exec
    // below.
    if (!request.cwd.empty() && ::chdir(request.cwd.c_str()) != 0) child_fail("chdir", 127);
    if (request.hidden_programs) hide_programs(*request.hidden_programs, request.stash);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    child_fail(argv[0], 127);
  }
  ::close(input);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = "spawn: fork failed";
    return result;
  }
  ::setpgid(pid, pid);

  // Read both pipes until the child has ended; a descendant that keeps a pipe
  // open after that must not hold the test up (the leak scan reports it).
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(guard_seconds(request.timeout_seconds) * 1000));
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool ended = false;
  char buffer[65536];
  // Reads at most one chunk from each ready pipe. At end of file, or on an error other than EINTR,
  // it closes that pipe and sets its fd to -1, which poll then skips. It returns whether any bytes
  // arrived.
  auto drain = [&](int timeout_ms) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready <= 0) return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        any = true;
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    return any;
  };
  // Once both pipes are closed it sleeps 20 ms per round instead of polling; each round checks for
  // exit with WNOHANG.
  while (!ended) {
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      ::usleep(20000);
    } else {
      drain(50);
    }
    if (::waitpid(pid, &result.status, WNOHANG) == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &result.status, 0);
      ended = true;
    }
  }
  // Output still buffered after the exit is read with a zero timeout until a round yields nothing,
  // so a descendant that holds a pipe open cannot stall the loop.
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && drain(0)) {
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  return result;
}

std::vector<std::string> processes_mentioning(const std::string& token) {
  std::vector<std::string> found;
  const pid_t self = ::getpid();
  // Only directories with all-digit names are processes. This process is skipped, since its own
  // command line may contain the token.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (static_cast<pid_t>(std::stol(name)) == self) continue;
    // A process may end while it is read: a failed read just ends the text.
    std::string cmdline;
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) cmdline.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The arguments in cmdline are separated by NUL bytes; spaces make the text searchable and
    // printable.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(token) != std::string::npos) found.push_back(name + ": " + cmdline);
  }
  return found;
}

std::vector<std::string> kill_processes_mentioning(const std::string& token) {
  const auto found = processes_mentioning(token);
  // stol reads the PID at the front of "PID: CMDLINE" and stops at the colon.
  for (const auto& line : found) ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
  return found;
}

SpawnResult run_long(std::vector<std::string> argv) {
  SpawnRequest request;
  request.argv = std::move(argv);
  request.timeout_seconds = 120;
  return spawn(request);
}

bool can_hide_programs() {
  // The static is computed once per process. The probe passes only if ffmpeg is gone and sh is
  // still reachable through its link. The bind mount existed only in the child's namespace, so the
  // stash folder is empty again and rmdir can remove it.
  static const bool answer = [] {
    char pattern[] = "/tmp/velkaro-media-ns-XXXXXX";
    const std::string stash = ::mkdtemp(pattern);
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "test ! -e /usr/bin/ffmpeg && test -x /usr/bin/sh"};
    request.hidden_programs = std::vector<std::string>{"ffmpeg"};
    request.stash = stash;
    const bool ok = spawn(request).exited_ok();
    ::rmdir(stash.c_str());
    return ok;
  }();
  return answer;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string base64(const std::string& bytes) {
  // GLib allocates the encoded text; it is copied, then freed with g_free.
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// Splits on '\n', drops a trailing '\r', and keeps a last line that has no newline; a final
// newline adds no empty line. Example: "a\r\nb\nc\n" with count 2 gives the lines a, b, c and
// returns "b\nc". An empty error text gives "".
std::string stderr_tail(const std::string& err, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(err.substr(start));
      break;
    }
    std::string line = err.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace media_test
