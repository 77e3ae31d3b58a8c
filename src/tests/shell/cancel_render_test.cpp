#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>

#include "test_support.hpp"

extern char** environ;

namespace velkaro {
namespace {

using testing::ShellFixture;
using testing::TempFolder;

TEST(CancelRender, KillsTheChildInChildPidAndSetsTheFlag) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  pid_t child = 0;
  char sleep_program[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_program, seconds, nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  shell.state().child_pid->store(static_cast<std::uint32_t>(child));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.call("cancel_render").text, "null");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(shell.state().cancel_requested->load());
  // The render's own run clears child_pid, not the cancel.
  EXPECT_EQ(shell.state().child_pid->load(), static_cast<std::uint32_t>(child));
}

TEST(CancelRender, WithoutAChildOnlySetsTheFlag) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  EXPECT_EQ(shell.call("cancel_render").text, "null");
  EXPECT_TRUE(shell.state().cancel_requested->load());
  EXPECT_FALSE(shell.state().running.load());
}

TEST(CancelRender, MissingKillProgramIsIgnored) {
  TempFolder folder;
  ShellFixture shell(folder / "settings.json");
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", folder.path().c_str(), 1);
  shell.state().child_pid->store(999999);
  const auto reply = shell.call("cancel_render");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
}

}  // namespace
}  // namespace velkaro
