// The page's web process dies under the editor (a crash in WebKit's media or
// GL code, say): the user is told, the page comes back with the movie that
// was open, and edits that were not saved are there, still not saved.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "editor_movies.hpp"
#include "editor_page.hpp"
#include "fixtures.hpp"
#include "harness.hpp"

namespace velkaro::host_test {
namespace {

namespace fs = std::filesystem;

// The window title the first script sets once its unsaved edit is logged; the test polls for this
// title as its sign that it may now kill the web processes.
constexpr const char* kReady = "Velkaro is ready for its page to die";

// Opens the movie, adds one edit with N and leaves it unsaved; then waits for
// its end, which comes from outside.
constexpr const char* kBefore = R"js(
  if (!(await until(welcomeShown))) return { welcome: false };
  pressCtrlO();
  if (!(await chooseFile(T.movie))) return { chosen: false };
  if (!(await until(() => fileInfo() && !$(".busy")))) return { opened: false };
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", bubbles: true, cancelable: true }));
  if (!(await until(() => rows().length === 1))) return { edited: false };
  await bridge.invoke("write_text_file", { path: T.rowsLog, contents: JSON.stringify(rows()) });
  await bridge.invoke("plugin:window|set_title", { title: T.ready });
  await until(() => false, 600000);
  return { died: false };
)js";

// The page loaded again: what the user is told, and what came back.
constexpr const char* kAfter = R"js(
  const told = await until(async () => { const d = await describe(); return d && "text" in d ? d : null; }, 60000);
  if (told) await bridge.invoke("test_answer_dialog", { response: "ok" });
  const back = await until(() => fileInfo()?.name === T.name && rows().length > 0 && !$(".busy"), 60000);
  const toast = await until(() => shown.toasts.find((t) => t.startsWith("The movie was opened again")), 20000);
  return { told, back, file: fileInfo()?.name ?? null, rows: rows(), toast: toast ?? shown.toasts,
           title: await windowTitle() };
)js";

// The web processes among the descendants of `pid` (WebKit may start them through a sandbox).
std::vector<pid_t> web_processes_of(pid_t pid) {
  // Both maps are keyed by pid and filled from /proc/<pid>/stat: the parent pid and the command
  // name of every process seen in one pass.
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> names;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
      const pid_t id = static_cast<pid_t>(std::atoi(entry->d_name));
      if (id <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The name sits in parentheses and may itself hold ')' or blanks, so the last ')' ends it; a
      // process gone before its stat file is read leaves an empty line and is skipped here.
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      names[id] = line.substr(line.find('(') + 1, close - line.find('(') - 1);
      // After ") " come the state letter and then the parent pid, read in that order.
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      parents[id] = parent;
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found;
  for (const auto& [id, name] : names) {
    // Climbs the parent chain from each process; the climb ends at pid 1, or at 0 when an ancestor
    // was not seen in /proc.
    for (pid_t up = parents[id]; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == pid) {
        // The kernel keeps at most 15 characters of a command name, so "WebKitWebProcess" reads as
        // "WebKitWebProces".
        if (name.starts_with("WebKitWebProces")) found.push_back(id);
        // The climb stops the first time pid is met, whatever the name, so nothing is counted
        // twice.
        break;
      }
    }
  }
  return found;
}

class EditorRecovery : public HostTest {
 protected:
  // Every test here needs the short movie; an error text from making it fails the test before the
  // program starts.
  void SetUp() override { ASSERT_EQ(short_movie().error, ""); }
};

TEST_F(EditorRecovery, AfterTheWebProcessDiesTheMovieAndItsUnsavedEditsComeBack) {
  const std::string movie_path = home() + "/Sommer am See.mkv";
  fs::copy_file(short_movie().path, movie_path);
  const std::string rows_log = home() + "/rows.json";
  const Json constants = {
      {"movie", movie_path}, {"name", "Sommer am See.mkv"}, {"rowsLog", rows_log}, {"ready", kReady}};
  const std::string after = home() + "/after.js";
  // The script run after the page reloads: the guard prelude, the same constants as T, the editor
  // helpers and kAfter; its path reaches the program through --after-reload.
  std::ofstream(after) << guard_prelude() << "const T = " << constants.dump() << ";\n" << kEditorHelpers << kAfter;
  const auto program = start_page(std::string(kEditorHelpers) + kBefore, constants,
                                  {"--page", "editor", "--timeout", "140", "--after-reload", after});
  // Kills and reaps the program on every way out of the test, including an ASSERT that returns
  // early; kill succeeds only while the process still exists, and waitpid then collects it.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{program.pid};

  // A zero from the wait is taken as the title never showing; the program then gets one second so
  // its output can go into the failure.
  if (wait_for_window_titled(kReady, std::chrono::seconds(120)) == 0) {
    const auto finished = wait(program, std::chrono::seconds(1));
    FAIL() << "the page did not get ready\nstdout:\n" << finished.out << "\nstderr:\n" << finished.err;
  }
  const auto web = web_processes_of(program.pid);
  ASSERT_FALSE(web.empty()) << "no web process found";
  // SIGKILL gives the web processes no chance to clean up, as a crash would.
  for (const pid_t id : web) ::kill(id, SIGKILL);

  // The program must end by itself with status 0 once the reload script has returned its result.
  const auto finished = wait(program, std::chrono::seconds(180));
  ASSERT_TRUE(finished.exited && finished.status == 0) << "exit " << finished.status << "\nstdout:\n"
                                                       << finished.out << "\nstderr:\n"
                                                       << finished.err;
  // The last "RESULT " line holds the reload script's JSON; 7 is the length of that prefix, and
  // without a newline the huge count makes substr take the rest.
  const auto at = finished.out.rfind("RESULT ");
  ASSERT_NE(at, std::string::npos) << finished.out;
  const auto result = Json::parse(finished.out.substr(at + 7, finished.out.find('\n', at) - at - 7));
  EXPECT_EQ(result["told"]["text"],
            "The editor stopped working because it crashed and was started again. The movie that was open is opened "
            "again, with the edits that were not saved.")
      << result.dump(2);
  EXPECT_EQ(result["told"]["type"], "warning");
  EXPECT_EQ(result["told"]["transientForMain"], true);
  EXPECT_EQ(result["file"], "Sommer am See.mkv");
  EXPECT_EQ(result["title"], "Sommer am See.mkv — Velkaro");
  // The rows after the reload must equal the rows the first script logged before the kill.
  EXPECT_EQ(result["rows"], Json::parse(read_file(rows_log))) << result.dump(2);
  EXPECT_EQ(result["toast"], "The movie was opened again with its 1 edit; the changes are not saved yet.");
}

}  // namespace
}  // namespace velkaro::host_test
