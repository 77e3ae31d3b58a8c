/*
 * Checks that the cancel_render command stops a running render child. Each test starts /bin/sleep
 * 60 through process::run_child on a std::async thread and waits on the started hook for the pid.
 * It then calls cancel_render with PATH either kept or pointed at an empty folder. The first test
 * ties the run to the state's render_cancel, while the second only publishes the pid in child_pid,
 * so its kill needs a program found on PATH. The last test shows that a triggered cancel also
 * refuses a later run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>

#include "process/run.hpp"
#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::ShellFixture;
using testing::TempFolder;

// One parameter row: the test name, and whether PATH is swapped for an empty folder during the
// call.
struct KillCase {
  const char* name;
  bool empty_path;  // no program of the search path can be started
};

class CancelRenderKills : public ::testing::TestWithParam<KillCase> {};

// A run that holds the render's cancel, as every run of a render does.
TEST_P(CancelRenderKills, TheRunningChildOfTheRendersCancel) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  // Holding the shared CancelPtr keeps the cancel object alive, because hooks.cancel stores only
  // its raw pointer.
  const process::CancelPtr cancel = shell.state().render_cancel.load();
  std::promise<pid_t> started;
  process::RunHooks hooks;
  hooks.cancel = cancel.get();
  hooks.started = [&](pid_t pid) { started.set_value(pid); };
  auto run = std::async(std::launch::async, [&] { return process::run_child("/bin/sleep", {"60"}, hooks); });
  // Blocks until the child has been spawned, so cancel_render always meets a live child and never
  // races its start.
  const pid_t child = started.get_future().get();

  const std::string old_path = std::getenv("PATH");
  // With an empty folder as PATH no program can be found, which shows the kill through the cancel
  // needs no outside program; PATH is restored right after the call.
  if (GetParam().empty_path) ::setenv("PATH", folder.path().c_str(), 1);
  const auto started_at = std::chrono::steady_clock::now();
  const auto reply = shell.call("cancel_render");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  const auto ended = run.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->cancelled);
  EXPECT_TRUE(WIFSIGNALED(ended->status));
  EXPECT_EQ(WTERMSIG(ended->status), SIGKILL);
  // The 30-second bound is half the 60-second sleep, so passing means the kill, not the sleep,
  // ended the child.
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(30));
  EXPECT_TRUE(cancel->triggered());
  // Signal 0 only probes the pid; a nonzero result means the child is gone.
  EXPECT_NE(::kill(child, 0), 0) << "the child is still there";
}

INSTANTIATE_TEST_SUITE_P(Paths, CancelRenderKills,
                         ::testing::Values(KillCase{"WithTheSearchPath", false},
                                           KillCase{"WithAnEmptySearchPath", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A published child whose run holds no cancel: only the kill of
// cancel_render can end it, and only where the kill program can be found.
TEST_P(CancelRenderKills, ThePublishedChildWithTheKillProgram) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  std::promise<pid_t> started;
  process::RunHooks hooks;
  hooks.started = [&](pid_t pid) {
    // Publishing the pid is what lets cancel_render see this child; hooks.cancel is left unset, so
    // the triggered cancel cannot reach this run.
    shell.state().child_pid->store(static_cast<std::uint32_t>(pid));
    started.set_value(pid);
  };
  // Clears the published pid when the run ends; the last check expects it back at 0.
  hooks.ended = [&] { shell.state().child_pid->store(0); };
  auto run = std::async(std::launch::async, [&] { return process::run_child("/bin/sleep", {"60"}, hooks); });
  const pid_t child = started.get_future().get();

  const std::string old_path = std::getenv("PATH");
  if (GetParam().empty_path) ::setenv("PATH", folder.path().c_str(), 1);
  const auto reply = shell.call("cancel_render");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(reply.text, "null");
  EXPECT_TRUE(shell.state().render_cancel.load()->triggered());
  // With no kill program the child must still be alive, and the test kills it itself so run.get()
  // does not wait out the sleep.
  if (GetParam().empty_path) {
    EXPECT_EQ(::kill(child, 0), 0) << "killed without a kill program";
    ::kill(child, SIGKILL);
  }
  const auto ended = run.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(WIFSIGNALED(ended->status));
  EXPECT_EQ(WTERMSIG(ended->status), SIGKILL);
  EXPECT_EQ(shell.state().child_pid->load(), 0u);
}

TEST(CancelRender, WithoutAChildOnlyTriggersTheCancel) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  EXPECT_EQ(shell.call("cancel_render").text, "null");
  EXPECT_TRUE(shell.state().render_cancel.load()->triggered());
  EXPECT_FALSE(shell.state().running.load());
  // A later run of that cancel never starts.
  process::RunHooks hooks;
  hooks.cancel = shell.state().render_cancel.load().get();
  // run_child sees the already triggered cancel and refuses before spawning, with the error text
  // "Cancelled".
  const auto refused = process::run_child("/bin/sleep", {"60"}, hooks);
  ASSERT_FALSE(refused) << "started although the cancel was triggered";
  EXPECT_EQ(refused.error(), "Cancelled");
}

}  // namespace
}  // namespace velkaro
