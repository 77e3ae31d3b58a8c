#include "runtime/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace velkaro {
namespace {

TEST(WorkerPool, AThrowingTaskEndsNeitherTheProcessNorItsWorker) {
  ::testing::internal::CaptureStderr();
  {
    WorkerPool pool;
    pool.spawn([] { throw std::runtime_error("disk on fire"); });
    pool.spawn([] { throw 42; });
    std::promise<void> later;
    pool.spawn([&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("disk on fire"), std::string::npos) << err;
}

// The address space this process uses now, in bytes.
rlim_t address_space_in_use() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// A worker whose thread cannot start (no room for its stack) must not be
// counted: the destructor waits until the count is back at 0.
TEST(WorkerPool, AThreadThatCannotStartIsNotCounted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(10);  // a count left too high hangs the destructor
        bool dropped_ran = false;
        {
          WorkerPool pool;
          rlimit saved{};
          ::getrlimit(RLIMIT_AS, &saved);
          rlimit tight = saved;
          tight.rlim_cur = address_space_in_use() + 4 * 1024 * 1024;  // less than a thread's stack
          ::setrlimit(RLIMIT_AS, &tight);
          bool refused = false;
          try {
            pool.spawn([&] { dropped_ran = true; });
          } catch (const std::system_error&) {
            refused = true;
          }
          ::setrlimit(RLIMIT_AS, &saved);
          if (!refused) ::_exit(3);
          std::promise<void> next;
          pool.spawn([&] { next.set_value(); });
          next.get_future().wait();
        }
        // The refused task was handed back to the caller, not left queued.
        if (dropped_ran) ::_exit(4);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Past its bound the pool queues: no more tasks run at once than it has
// workers, and every queued task runs once one is free.
TEST(WorkerPool, RunsAtMostItsBoundAtOnceAndTheRestLater) {
  constexpr int kBound = 3;
  constexpr int kTasks = 40;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int done = 0;
  bool open = false;
  {
    WorkerPool pool(kBound);
    for (int i = 0; i < kTasks; ++i) {
      pool.spawn([&] {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
        ++done;
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return running == kBound; });
      open = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(done, kTasks);
  EXPECT_EQ(most, kBound);
}

}  // namespace
}  // namespace velkaro
