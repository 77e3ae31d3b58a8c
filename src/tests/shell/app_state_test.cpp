/*
 * Tests how the shell's state finds its settings file, reads it at start and tells waiters that a
 * render has ended. settings_location is checked against combinations of XDG_CONFIG_HOME and HOME,
 * which an Environment guard sets and puts back, and against a forked root-only child whose user
 * id has no password entry. setup_hook is checked against many file contents: only a well-formed
 * file changes a setting, every other one falls back to the defaults, and none is created or
 * rewritten. The render-end test sets running and calls end_render by hand to count when_no_render
 * callbacks.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <optional>

#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::TempFolder;

// Sets or removes environment variables for one test and puts them back.
class Environment {
 public:
  // Saves the old value before changing it, including an absence, so the destructor can put back
  // either.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // Copied into a string now, since the pointer getenv returns may not stay valid after a later
    // setenv or unsetenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    // Restores in reverse, so a variable set twice in one test ends at its value from before the
    // first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The home from the password database, expected when neither variable gives a folder.
std::string password_home() { return ::getpwuid(::getuid())->pw_dir; }

struct LocationCase {
  const char* name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string expected_folder;  // "<pw>" stands for the password-database home
};

class SettingsLocation : public ::testing::TestWithParam<LocationCase> {};

// An absolute XDG_CONFIG_HOME is used as is; a relative or empty one gives way to HOME plus
// "/.config"; an empty or missing HOME gives way to the password-database home. NoHome expects
// "<pw>/.config", which becomes password_home() + "/.config".
TEST_P(SettingsLocation, FollowsTheConfigurationFolderRule) {
  Environment env;
  env.set("XDG_CONFIG_HOME", GetParam().xdg);
  env.set("HOME", GetParam().home);
  std::string folder = GetParam().expected_folder;
  // substr(4) drops the four characters of "<pw>".
  if (folder.starts_with("<pw>")) folder = password_home() + folder.substr(4);
  EXPECT_EQ(settings_location(), folder + "/org.velkaro.Velkaro/settings.json");
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsLocation,
                         ::testing::Values(LocationCase{"Xdg", "/cfg", "/home/u", "/cfg"},
                                           LocationCase{"XdgRelative", "cfg", "/home/u", "/home/u/.config"},
                                           LocationCase{"XdgEmpty", "", "/home/u", "/home/u/.config"},
                                           LocationCase{"NoXdg", std::nullopt, "/home/u", "/home/u/.config"},
                                           LocationCase{"HomeEmpty", std::nullopt, "", "<pw>/.config"},
                                           LocationCase{"NoHome", std::nullopt, std::nullopt, "<pw>/.config"}),
                         [](const auto& param_info) { return param_info.param.name; });

// Runs in a forked child so that taking an id with no password entry leaves the test process
// alone; exit code 2 means that setup failed, 1 that the location was wrong.
TEST(SettingsLocationFallback, WorkingDirectoryWhenNoHomeCanBeFound) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to take a user id without a password entry";
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // No password-database entry for this id.
    if (::setuid(54321) != 0 || ::getpwuid(54321) != nullptr) ::_exit(2);
    ::_exit(settings_location() == "./settings.json" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct StartupCase {
  const char* name;
  std::string file;  // empty with `absent` set: no file
  bool absent;
  std::int64_t preview_width;
};

class Startup : public ::testing::TestWithParam<StartupCase> {};

// Each case writes its bytes under a fresh XDG_CONFIG_HOME, or nothing when absent; only Good
// expects 640, every other case the 1280 that Absent shows is used when no file is read.
TEST_P(Startup, ReadsTheFileOrFallsBackSilentlyWithoutTouchingIt) {
  TempFolder folder;
  Environment env;
  env.set("XDG_CONFIG_HOME", folder.path());
  const std::string path = folder / "org.velkaro.Velkaro/settings.json";
  if (!GetParam().absent) {
    std::filesystem::create_directories(folder / "org.velkaro.Velkaro");
    std::ofstream(path, std::ios::binary) << GetParam().file;
  }
  const auto state = setup_hook();
  EXPECT_EQ(state->settings_path, path);
  Settings expected = default_settings();
  expected.preview_width = GetParam().preview_width;
  EXPECT_EQ(state->settings_snapshot(), expected);
  // A fresh state has no triggered cancel and no render running, whatever the file held.
  EXPECT_FALSE(state->render_cancel.load()->triggered());
  EXPECT_FALSE(state->running.load());
  // Without a file even the folder is left uncreated; with one, its contents stay byte for byte,
  // bad ones included.
  if (GetParam().absent) {
    EXPECT_FALSE(std::filesystem::exists(folder / "org.velkaro.Velkaro"));
  } else {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().file);
  }
}

// A byte order mark, a fraction, a null where a value is expected, a repeated key, a second
// top-level value, a string that is not UTF-8 and a file over 1 << 20 bytes each reject the whole
// file, even though previewWidth 640 could be read.
INSTANTIATE_TEST_SUITE_P(
    Files, Startup,
    ::testing::Values(StartupCase{"Absent", "", true, 1280},
                      StartupCase{"Good", R"({"previewWidth": 640})", false, 640},
                      StartupCase{"Empty", "", false, 1280},
                      StartupCase{"Truncated", R"({"previewWidth": 640, "card": {"fontF)", false, 1280},
                      StartupCase{"NotJson", "<settings/>", false, 1280},
                      StartupCase{"ByteOrderMark", "\xEF\xBB\xBF{\"previewWidth\": 640}", false, 1280},
                      StartupCase{"Fraction", R"({"previewWidth": 640.5})", false, 1280},
                      StartupCase{"NullTools", R"({"previewWidth": 640, "tools": null})", false, 1280},
                      StartupCase{"RepeatedKey", R"({"previewWidth": 640, "previewWidth": 641})", false, 1280},
                      StartupCase{"SecondValue", R"({"previewWidth": 640} {})", false, 1280},
                      StartupCase{"NotUtf8", "{\"outputSuffix\": \"caf\xe9\", \"previewWidth\": 640}", false, 1280},
                      // Readable, but far beyond what the program writes: not worth the start time.
                      StartupCase{"OverTheLimit", "{\"previewWidth\": 640}" + std::string(1 << 20, ' '), false, 1280}),
    [](const auto& param_info) { return param_info.param.name; });

// Who waits for a render's end is told once, at its end, or at once when
// none runs; a render accepted after the end is not waited for.
TEST(RenderEnd, WaitersAreToldOnceWhenNoRenderRuns) {
  // The path is not read here; the state is built straight from the defaults.
  AppState state("settings.json", default_settings());
  int idle = 0;
  // With running false the callback runs within the call itself.
  state.when_no_render([&] { ++idle; });
  EXPECT_EQ(idle, 1) << "no render ran";

  // Sets running by hand instead of starting a render, so end_render alone decides when the
  // waiters run.
  state.running.store(true);
  int first = 0;
  int second = 0;
  state.when_no_render([&] { ++first; });
  state.when_no_render([&] { ++second; });
  EXPECT_EQ(first + second, 0) << "told while the render runs";
  // end_render clears running and runs both waiters queued so far.
  state.end_render();
  EXPECT_FALSE(state.running.load());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  // A later render's end must not run the earlier waiters again: the total stays at 2, so each
  // waiter is told only once.
  state.running.store(true);
  state.end_render();
  EXPECT_EQ(first + second, 2) << "told again at a later render's end";
}

}  // namespace
}  // namespace velkaro
