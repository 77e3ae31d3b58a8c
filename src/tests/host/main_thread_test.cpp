#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::host {
namespace {

// Runs the main loop on this thread until a task quits it; false when none
// does within a limit far beyond any machine's delay.
bool run_main_loop(GMainLoop* loop) {
  struct Guard {
    GMainLoop* loop;
    bool timed_out;
  } guard{loop, false};
  const guint limit = g_timeout_add_seconds(
      20,
      [](gpointer data) -> gboolean {
        auto* g = static_cast<Guard*>(data);
        g->timed_out = true;
        g_main_loop_quit(g->loop);
        return G_SOURCE_REMOVE;
      },
      &guard);
  g_main_loop_run(loop);
  if (!guard.timed_out) g_source_remove(limit);
  return !guard.timed_out;
}

// Nobody owns the main context before the loop runs (nor after it returns):
// a task must wait for the loop all the same, and run on its thread, in the
// order it was handed over.
TEST(MainThread, ATaskWaitsForTheLoopWhoeverHandsItOver) {
  const struct {
    const char* caller;
    bool from_worker;
  } cases[] = {{"the main thread", false}, {"a worker", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    const auto hand_over = [&] {
      for (const char* name : {"first", "second", "third"}) {
        on_main_thread([&, name] {
          ran.push_back(name);
          threads.push_back(std::this_thread::get_id());
          if (ran.size() == 3) g_main_loop_quit(loop);
        });
      }
    };
    if (c.from_worker) {
      std::thread(hand_over).join();
    } else {
      hand_over();
    }
    EXPECT_EQ(ran, std::vector<std::string>{}) << "ran within the call";
    EXPECT_TRUE(run_main_loop(loop));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
    for (const auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    g_main_loop_unref(loop);
  }
}

// While the loop runs, a worker's tasks run on the loop's thread; one that
// throws must not unwind through GLib: it is reported on standard error and
// the loop goes on to the next.
TEST(MainThread, WhileTheLoopRunsAThrowingTaskIsReportedAndTheNextRuns) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id last_ran_on;
  std::thread worker;
  ::testing::internal::CaptureStderr();
  // The worker starts from within the running loop.
  on_main_thread([&] {
    worker = std::thread([&] {
      on_main_thread([] { throw std::runtime_error("the view is gone"); });
      on_main_thread([] { throw 7; });
      on_main_thread([&] {
        last_ran_on = std::this_thread::get_id();
        g_main_loop_quit(loop);
      });
    });
  });
  const bool quit = run_main_loop(loop);
  if (worker.joinable()) worker.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  g_main_loop_unref(loop);
  ASSERT_TRUE(quit);
  EXPECT_EQ(last_ran_on, std::this_thread::get_id());
  EXPECT_NE(err.find("velkaro: a main-thread task failed: the view is gone\n"), std::string::npos) << err;
  EXPECT_NE(err.find("velkaro: a main-thread task failed\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace velkaro::host
