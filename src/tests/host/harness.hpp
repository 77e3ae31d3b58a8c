// Runs the host's programs for the tests: one Xvfb per test process, a fresh
// home per test, and velkaro-host-test with a scripted check.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::host_test {

using Json = nlohmann::json;

struct Finished {
  bool exited = false;
  int status = -1;  // exit status, or the signal when !exited
  std::string out;
  std::string err;
};

struct Child {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

// ":N" of the Xvfb this process started.
const std::string& display();

Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& folder);
// Kills the child if it has not ended in time.
Finished wait(const Child& child, std::chrono::seconds limit = std::chrono::seconds(90));

std::string read_file(const std::string& path);

// The mapped top-level X window titled `title`, once there is one; 0 when none
// comes within `limit`.
unsigned long wait_for_window_titled(const std::string& title, std::chrono::seconds limit);
// Where a window manager's frame around `window` is on the screen, and where
// the window sits in it; none when no window manager framed it.
struct Frame {
  int x, y, width, height;
  int client_left, client_top;
};
std::optional<Frame> frame_of(unsigned long window);
// What a check's script starts with: GUARD, the factor of every time limit
// (see guard.hpp), and the test page's `until` scaled by it.
std::string guard_prelude();
// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
void close_window(unsigned long window);
// The program's path in PATH; "" when none is there.
std::string program_in_path(const std::string& name);

struct PageRun {
  Finished finished;
  // What the check returned, when the page got that far.
  std::optional<Json> result;
};

// A home of its own (settings, WebKit's data, a runtime folder) for each test.
class HostTest : public ::testing::Test {
 protected:
  HostTest();
  ~HostTest() override;

  const std::string& home() const { return home_; }
  // The environment every program of the test runs in.
  std::vector<std::string> environment(bool with_display = true) const;
  // Runs `script` (an async function body) in the test page and returns its
  // result. `constants` become `const T = {...}` before the script; `options`
  // go to velkaro-host-test (--page editor, --outside URI).
  PageRun page(const std::string& script, const Json& constants = Json::object(),
               const std::vector<std::string>& options = {});
  // The same program, left running: for checks made on it from outside.
  Child start_page(const std::string& script, const Json& constants = Json::object(),
                   const std::vector<std::string>& options = {});
  // Asserts that the run ended normally with a result, and returns it.
  Json checked(const PageRun& run);
  // Starts openbox on the display, as a user's desktop has a window manager
  // that frames the windows and gives a new dialog the keyboard; it runs
  // until the test ends. Answers what went wrong, or the empty text.
  std::string start_window_manager();

 private:
  std::string home_;
  Child window_manager_;
};

}  // namespace velkaro::host_test
