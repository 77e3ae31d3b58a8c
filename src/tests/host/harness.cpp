/*
 * Starts one Xvfb server for the whole test process as a gtest global environment, and gives each
 * HostTest a fresh temporary home with config, data, cache, runtime and work folders. Programs run
 * through start as forked children whose stdout and stderr go to numbered files in a folder. wait
 * polls them against a limit scaled by guard_seconds, then reads those files back. page writes a
 * check script behind guard_prelude and the constants, runs velkaro-host-test with a scaled
 * --timeout and parses the last "RESULT " line of its stdout. The X helpers each open their own
 * connection to the Xvfb display to find titled windows, read a window manager's frame or send
 * WM_DELETE_WINDOW.
 */
#include "harness.hpp"

#include "guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velkaro::host_test {

namespace {

namespace fs = std::filesystem;

class Xvfb : public ::testing::Environment {
 public:
  // Xvfb's -displayfd makes it write its display number and a newline to the pipe's write end,
  // which the child keeps open across exec. If exec fails, _exit(127) closes that end, the read
  // sees end of file, and the number stays empty.
  void SetUp() override {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // Gone with the test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(pipe_ends[0]);
      const std::string fd = std::to_string(pipe_ends[1]);
      // Xvfb's own output is discarded so it does not mix with the test's.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               nullptr);
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (::read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_ends[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is the xvfb package installed?)";
    // A written "0" gives the display name ":0".
    display_ = ":" + number;
  }
  void TearDown() override {
    // pid_ stays -1 unless SetUp got past fork in the parent, so a failed start kills nothing.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Registered during static initialization; gtest owns the object and runs SetUp before any test,
// so display() is only meaningful once tests run.
Xvfb* const g_xvfb = static_cast<Xvfb*>(::testing::AddGlobalTestEnvironment(new Xvfb));

std::chrono::seconds scaled(std::chrono::seconds limit) {
  // The cast to long drops any fraction of the scaled seconds.
  return std::chrono::seconds(static_cast<long>(media_test::guard_seconds(static_cast<double>(limit.count()))));
}

// The pointers point into `list`'s strings, so `list` must outlive the result and stay unchanged.
// The trailing null ends the array as execve requires.
std::vector<char*> pointers(const std::vector<std::string>& list) {
  std::vector<char*> out;
  for (const auto& item : list) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

const std::string& display() { return g_xvfb->name(); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& folder) {
  // The counter is shared by every call in the process, so the first run writes run1.out and
  // run1.err, the next run2, and no two runs share a file.
  static int serial = 0;
  Child child;
  const auto stem = folder + "/run" + std::to_string(++serial);
  child.out_path = stem + ".out";
  child.err_path = stem + ".err";
  // Both arrays are built before fork, so the child only makes system calls before execve.
  auto args = pointers(argv);
  auto vars = pointers(env);
  child.pid = ::fork();
  if (child.pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The files are created by the child, so they may not exist yet when start returns; each run
    // truncates its own.
    const int out = ::open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // A folder with nothing in it: the programs must need no file of their own.
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(127);
  }
  return child;
}

Finished wait(const Child& child, std::chrono::seconds limit) {
  Finished finished;
  int status = 0;
  limit = scaled(limit);
  const auto end = std::chrono::steady_clock::now() + limit;
  // waitpid with WNOHANG answers 0 while the child runs; the loop polls every 10 ms until it ends
  // or the deadline passes.
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      // The failure is recorded, but the killed run's status and output are still returned.
      ADD_FAILURE() << "the program did not end within " << limit.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  finished.exited = WIFEXITED(status);
  // A child killed at the deadline gives exited false and status 9, the number of SIGKILL.
  finished.status = finished.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  finished.out = read_file(child.out_path);
  finished.err = read_file(child.err_path);
  return finished;
}

namespace {

// The mapped window titled `title` below `parent`: a top-level one, or one a
// window manager has put into its frame.
::Window find_titled(Display* x, ::Window parent, const std::string& title, int depth) {
  ::Window root = 0, up = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Searches depth first; with depth 2 from the root it looks at three levels below it, enough to
  // reach a client window inside a frame.
  if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
  ::Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(x, children[i], &name) && name != nullptr && name == title &&
        XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (name != nullptr) XFree(name);
    if (found == 0 && depth > 0) found = find_titled(x, children[i], title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

unsigned long wait_for_window_titled(const std::string& title, std::chrono::seconds limit) {
  Display* x = XOpenDisplay(display().c_str());
  if (x == nullptr) return 0;
  // Windows come and go while the tree is read; one that has just gone is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ::Window found = 0;
  // One connection serves every poll, 50 ms apart; the error handler installed above stays
  // installed for the whole process after return.
  for (const auto end = std::chrono::steady_clock::now() + scaled(limit);
       found == 0 && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    found = find_titled(x, DefaultRootWindow(x), title, 2);
  XCloseDisplay(x);
  return found;
}

std::optional<Frame> frame_of(unsigned long window) {
  Display* x = XOpenDisplay(display().c_str());
  if (x == nullptr) return std::nullopt;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Frame> frame;
  // The frame is the window manager's window that holds ours, a child of the root.
  ::Window at = window;
  // Climbs parent by parent until the window whose parent is the root; a failed query, such as for
  // a window already gone, leaves no frame.
  for (;;) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, at, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == root) {
      XWindowAttributes outer, inner;
      int left = 0, top = 0;
      ::Window child = 0;
      // When the window itself is a child of the root, at equals window and no frame is reported.
      // Otherwise translating the window's (0, 0) into the frame gives its offset, for example 4
      // and 20 for a 4-pixel border under a 20-pixel title bar.
      if (at != window && XGetWindowAttributes(x, at, &outer) && XGetWindowAttributes(x, window, &inner) &&
          XTranslateCoordinates(x, window, at, 0, 0, &left, &top, &child))
        frame = Frame{outer.x, outer.y, outer.width, outer.height, left, top};
      break;
    }
    at = parent;
  }
  XCloseDisplay(x);
  return frame;
}

void close_window(unsigned long window) {
  Display* x = XOpenDisplay(display().c_str());
  if (x == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, XSendEvent delivers the message to the client that created the
  // window; XCloseDisplay flushes it.
  XSendEvent(x, window, False, NoEventMask, &event);
  XCloseDisplay(x);
}

std::string program_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // Tries each colon-separated folder in turn. For "/a:/b" it checks "/a/name" (at 0, end 2), then
  // "/b/name" (at 3, end 5), and stops at 6. The last entry has no colon, so find gives npos and
  // min clamps it to the size.
  for (std::size_t at = 0; at <= folders.size();) {
    const auto end = std::min(folders.find(':', at), folders.size());
    const auto candidate = folders.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

namespace {

// Whether a window manager has said on the root window that it runs.
bool window_manager_runs() {
  Display* x = XOpenDisplay(display().c_str());
  if (x == nullptr) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  // Asks for one WINDOW-typed item; exactly one back means the property is set.
  const bool found = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                        1, False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
                     count == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(x);
  return found;
}

}  // namespace

std::string HostTest::start_window_manager() {
  const auto openbox = program_in_path("openbox");
  if (openbox.empty()) return "openbox is not installed (scripts/setup.sh installs it)";
  window_manager_ = start({openbox, "--sm-disable"}, environment(), home_ + "/work");
  const auto end = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
  // Polls every 10 ms for up to a scaled 60 s, then checks once more so a start right at the
  // deadline still counts.
  while (!window_manager_runs() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return window_manager_runs() ? "" : "openbox did not start\n" + read_file(window_manager_.err_path);
}

HostTest::HostTest() {
  char pattern[] = "/tmp/velkaro-host-test-XXXXXX";
  // mkdtemp fills in the XXXXXX of `pattern` in place and creates that folder.
  home_ = ::mkdtemp(pattern);
  for (const char* sub : {"config", "data", "cache", "runtime", "work"}) fs::create_directories(home_ + "/" + sub);
  // The runtime folder is made owner-only, as XDG_RUNTIME_DIR requires.
  fs::permissions(home_ + "/runtime", fs::perms::owner_all);
}

HostTest::~HostTest() {
  // kill succeeds only while the process exists, and waitpid then reaps it; errors from removing
  // the home are ignored.
  if (window_manager_.pid > 0 && ::kill(window_manager_.pid, SIGTERM) == 0) ::waitpid(window_manager_.pid, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(home_, ignored);
}

std::vector<std::string> HostTest::environment(bool with_display) const {
  const char* path = std::getenv("PATH");
  // Only these variables reach the programs; nothing else of the test process's environment is
  // passed on.
  std::vector<std::string> env = {
      "HOME=" + home_,
      "XDG_CONFIG_HOME=" + home_ + "/config",
      "XDG_DATA_HOME=" + home_ + "/data",
      "XDG_CACHE_HOME=" + home_ + "/cache",
      "XDG_RUNTIME_DIR=" + home_ + "/runtime",
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      // No session bus, and none started on the tests' behalf.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_ + "/no-bus",
      "NO_AT_BRIDGE=1",
      // The file chooser keeps its settings in memory, not in dconf.
      "GSETTINGS_BACKEND=memory",
      "LANG=C.UTF-8",
  };
  if (with_display) env.push_back("DISPLAY=" + display());
  // A sanitized build's programs report as the tests were told to.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::string guard_prelude() {
  // The checks' own limits (`until`) are guards too, scaled alike.
  return "const GUARD = " + std::to_string(media_test::guard_scale()) +
         ";\nif (window.until && !window.until.scaled) {\n"
         "  const base = window.until;\n"
         "  window.until = (check, ms = 10000) => base(check, ms * GUARD);\n"
         "  window.until.scaled = true;\n}\n";
}

Child HostTest::start_page(const std::string& script, const Json& constants, const std::vector<std::string>& options) {
  static int serial = 0;
  const auto script_path = home_ + "/check" + std::to_string(++serial) + ".js";
  // The temporary stream is flushed and closed at the end of this statement, before the program
  // starts and reads the file.
  std::ofstream(script_path) << guard_prelude() << "const T = " << constants.dump() << ";\n" << script;
  std::vector<std::string> argv = {VELKARO_HOST_TEST_PATH, "--script", script_path};
  argv.insert(argv.end(), options.begin(), options.end());
  // The program's own limit is a guard as well.
  const auto timeout = std::find(argv.begin(), argv.end(), "--timeout");
  if (timeout == argv.end()) argv.insert(argv.end(), {"--timeout", "60"});
  // The value is looked up again because the insert above may have moved the vector's elements.
  // Only the first --timeout's value is scaled.
  auto& seconds = *(std::find(argv.begin(), argv.end(), "--timeout") + 1);
  seconds = std::to_string(static_cast<long>(media_test::guard_seconds(std::stod(seconds))));
  return start(argv, environment(), home_ + "/work");
}

PageRun HostTest::page(const std::string& script, const Json& constants, const std::vector<std::string>& options) {
  PageRun run;
  run.finished = wait(start_page(script, constants, options));
  const auto& out = run.finished.out;
  const auto at = out.rfind("RESULT ");
  // Takes the last "RESULT " that begins a line, so earlier console output cannot be mistaken for
  // the result.
  if (at != std::string::npos && (at == 0 || out[at - 1] == '\n')) {
    const auto end = out.find('\n', at);
    // 7 is the length of "RESULT ". For "RESULT {\"a\":1}\n" at 0, the newline is at 14, so 7
    // characters from 7 are parsed. Json::parse throws on malformed text.
    run.result = Json::parse(out.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7));
  }
  return run;
}

Json HostTest::checked(const PageRun& run) {
  // EXPECT rather than ASSERT, so the test goes on; a missing result yields a null Json.
  EXPECT_TRUE(run.finished.exited && run.finished.status == 0) << "exit " << run.finished.status << "\nstdout:\n"
                                                               << run.finished.out << "\nstderr:\n"
                                                               << run.finished.err;
  EXPECT_TRUE(run.result.has_value()) << "no result\nstdout:\n"
                                      << run.finished.out << "\nstderr:\n"
                                      << run.finished.err;
  return run.result.value_or(Json());
}

}  // namespace velkaro::host_test
