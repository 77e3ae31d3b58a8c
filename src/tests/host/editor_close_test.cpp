// Closing the window from outside, as the window manager does when the user
// clicks its close button, while the editor holds an edit list: asked first
// when the changes are not saved, closed at once when they are.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "editor_movies.hpp"
#include "editor_page.hpp"
#include "fixtures.hpp"
#include "harness.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velkaro::host_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReady = "Velkaro is ready to be closed";
constexpr const char* kKept = "Velkaro was kept open";

// A movie opened, one edit added with the key N, saved with Ctrl+S when asked
// to; then the title tells the test that it may close the window.
constexpr const char* kScript = R"js(
  if (!(await until(welcomeShown))) return { welcome: false, body: document.body.innerText };
  pressCtrlO();
  if (!(await chooseFile(T.movie))) return { chosen: false };
  if (!(await until(() => fileInfo() && !$(".busy")))) return { opened: false };
  const press = (key, ctrlKey = false) =>
    window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true, cancelable: true }));
  press("n");
  if (!(await until(() => rows().length === 1))) return { edited: false };
  if (T.save) {
    press("s", true);
    if (!(await chooseFile(T.list))) return { saveDialog: false };
    if (!(await until(() => shown.toasts.some((toast) => toast.startsWith("Saved 1 edit."))))) return { saved: false };
  }
  const before = rows();
  await bridge.invoke("plugin:window|set_title", { title: T.ready });
  const seen = await answerCloseQuestions({
    answers: T.answers, log: T.log, kept: T.kept,
    afterNo: async () => ({ rows: rows(), before, file: fileInfo()?.name ?? null, welcome: welcomeShown(),
                            visible: await bridge.invoke("plugin:window|is_visible", {}) }),
  });
  // The window is closed from outside meanwhile; getting here is the failure.
  await until(() => false, 60000);
  return { closed: false, seen };
)js";

struct CloseCase {
  const char* name;
  bool save;
  // What the user answers to each question asked; the test closes the window once per answer.
  std::vector<std::string> answers;
  std::size_t questions;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class EditorClose : public HostTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  void SetUp() override { ASSERT_EQ(short_movie().error, ""); }
};

TEST_P(EditorClose, TheWindowAsksBeforeUnsavedEditsAreLost) {
  const auto& c = GetParam();
  const std::string movie_path = home() + "/Sommer am See.mkv";
  fs::copy_file(short_movie().path, movie_path);
  const std::string log = home() + "/questions.json";
  const Json constants = {{"movie", movie_path}, {"list", home() + "/Sommer am See.csv"},
                          {"save", c.save},      {"answers", c.answers},
                          {"log", log},          {"ready", kReady},
                          {"kept", kKept}};
  const auto program = start_page(std::string(kEditorHelpers) + kCloseHelpers + kScript, constants,
                                  {"--page", "editor", "--timeout", "100"});
  // A failed assertion must not leave the program running.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{program.pid};

  const unsigned long ready = wait_for_window_titled(kReady, std::chrono::seconds(70));
  if (ready == 0) {
    const auto finished = wait(program, std::chrono::seconds(1));
    FAIL() << "the page did not get ready\nstdout:\n" << finished.out << "\nstderr:\n" << finished.err;
  }
  close_window(ready);
  if (c.answers.front() == "no") {
    // After No the window stays, and is closed once more.
    const unsigned long kept = wait_for_window_titled(kKept, std::chrono::seconds(60));
    ASSERT_NE(kept, 0u) << read_file(log);
    close_window(kept);
  }
  const auto finished = wait(program, std::chrono::seconds(60));
  EXPECT_TRUE(finished.exited && finished.status == 0) << "exit " << finished.status << "\n" << finished.err;
  EXPECT_EQ(finished.out.find("RESULT "), std::string::npos) << finished.out;

  const auto questions = fs::exists(log) ? Json::parse(read_file(log)) : Json::array();
  ASSERT_EQ(questions.size(), c.questions) << questions.dump(2);
  for (const auto& question : questions) {
    EXPECT_EQ(question["text"], "The edit list has changes that are not saved. Close Velkaro anyway and lose them?");
    EXPECT_EQ(question["title"], "Close Velkaro");
    EXPECT_EQ(question["type"], "question");
    EXPECT_EQ(question["modal"], true);
    EXPECT_EQ(question["transientForMain"], true);
  }
  if (c.questions > 0 && c.answers.front() == "no") {
    // No keeps the window, the movie and its edit.
    const auto& after = questions[0]["afterNo"];
    ASSERT_EQ(after["before"].size(), 1u) << after.dump(2);
    EXPECT_EQ(after["rows"], after["before"]);
    EXPECT_EQ(after["file"], "Sommer am See.mkv");
    EXPECT_EQ(after["welcome"], false);
    EXPECT_EQ(after["visible"], true);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorClose,
                         ::testing::Values(CloseCase{"not_saved", false, {"no", "yes"}, 2},
                                           // A question would be answered Yes, so the run still ends.
                                           CloseCase{"saved", true, {"yes"}, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// The same question, however the user closes the window through a real window
// manager: its title-bar button, its close key, or a tool that destroys the
// window outright.
struct WmCloseCase {
  const char* name;
  // Closes the window as the user would; answers what went wrong, or the empty text.
  std::function<std::string(HostTest&, unsigned long)> close;
};

void PrintTo(const WmCloseCase& c, std::ostream* out) { *out << c.name; }

class EditorCloseThroughWindowManager : public HostTest, public ::testing::WithParamInterface<WmCloseCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(short_movie().error, "");
    ASSERT_NE(program_in_path("xdotool"), "") << "xdotool is not installed (scripts/setup.sh installs it)";
    ASSERT_EQ(start_window_manager(), "");
  }

 public:
  // Runs xdotool with these arguments; answers its complaint when it failed.
  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), program_in_path("xdotool"));
    const auto done = wait(start(args, environment(), home() + "/work"), std::chrono::seconds(60));
    return done.exited && done.status == 0 ? "" : "xdotool failed: " + done.err;
  }
};

TEST_P(EditorCloseThroughWindowManager, AsksBeforeUnsavedEditsAreLost) {
  const auto& c = GetParam();
  const std::string movie_path = home() + "/Sommer am See.mkv";
  fs::copy_file(short_movie().path, movie_path);
  const std::string log = home() + "/questions.json";
  const Json constants = {{"movie", movie_path}, {"list", home() + "/Sommer am See.csv"},
                          {"save", false},       {"answers", {"no", "yes"}},
                          {"log", log},          {"ready", kReady},
                          {"kept", kKept}};
  const auto program = start_page(std::string(kEditorHelpers) + kCloseHelpers + kScript, constants,
                                  {"--page", "editor", "--timeout", "100"});
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{program.pid};

  const unsigned long ready = wait_for_window_titled(kReady, std::chrono::seconds(70));
  if (ready == 0) {
    const auto finished = wait(program, std::chrono::seconds(1));
    FAIL() << "the page did not get ready\nstdout:\n" << finished.out << "\nstderr:\n" << finished.err;
  }
  ASSERT_TRUE(frame_of(ready).has_value()) << "openbox did not frame the window";
  ASSERT_EQ(c.close(*this, ready), "");
  // After No the window stays (or comes back), and is closed once more.
  const unsigned long kept = wait_for_window_titled(kKept, std::chrono::seconds(60));
  ASSERT_NE(kept, 0u) << "the window went without asking: " << read_file(log);
  ASSERT_EQ(c.close(*this, kept), "");
  const auto finished = wait(program, std::chrono::seconds(60));
  EXPECT_TRUE(finished.exited && finished.status == 0) << "exit " << finished.status << "\n" << finished.err;

  const auto questions = fs::exists(log) ? Json::parse(read_file(log)) : Json::array();
  ASSERT_EQ(questions.size(), 2u) << questions.dump(2);
  for (const auto& question : questions)
    EXPECT_EQ(question["text"], "The edit list has changes that are not saved. Close Velkaro anyway and lose them?");
  const auto& after = questions[0]["afterNo"];
  ASSERT_EQ(after["before"].size(), 1u) << after.dump(2);
  EXPECT_EQ(after["rows"], after["before"]);
  EXPECT_EQ(after["file"], "Sommer am See.mkv");
  EXPECT_EQ(after["visible"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EditorCloseThroughWindowManager,
    ::testing::Values(WmCloseCase{"title_bar_button",
                                  [](HostTest& test, unsigned long window) {
                                    const auto frame = frame_of(window);
                                    if (!frame) return std::string("the window has no frame");
                                    // Openbox's close button ends the title bar on the right.
                                    const int x = frame->x + frame->width - frame->client_left - 10;
                                    const int y = frame->y + frame->client_top / 2;
                                    return static_cast<EditorCloseThroughWindowManager&>(test).xdotool(
                                        {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
                                  }},
                      WmCloseCase{"close_key",
                                  [](HostTest& test, unsigned long window) {
                                    return static_cast<EditorCloseThroughWindowManager&>(test).xdotool(
                                        {"windowactivate", "--sync", std::to_string(window), "key", "--clearmodifiers",
                                         "alt+F4"});
                                  }},
                      WmCloseCase{"xdotool_windowclose",
                                  [](HostTest& test, unsigned long window) {
                                    return static_cast<EditorCloseThroughWindowManager&>(test).xdotool(
                                        {"windowclose", std::to_string(window)});
                                  }}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace velkaro::host_test
