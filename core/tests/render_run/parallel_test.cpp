/*
 * Tests JobGroup and Recording. JobGroup runs queued jobs side by side up to its limit, which is
 * further capped by the process's slots. A job's failure reaches only that job's future, and
 * destroying the group cancels the running job and breaks the futures of queued ones. Recording
 * holds one job's log and progress events until attach, replays them to the render's own callbacks
 * in attach order, and passes later events straight through. Told collects those callbacks under a
 * mutex because they are called from job threads.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "render_run/parallel.hpp"

namespace velkaro::pipeline {
namespace {

// What reaches the render's own callbacks, in order: "log:…" or "bar:stage:percent".
struct Told {
  std::mutex mutex;
  std::vector<std::string> events;

  // Each context gets a fresh Cancel. A progress event is recorded with its percent truncated, so
  // 65.9 becomes "bar:cards:65".
  RenderContext context() {
    RenderContext c;
    c.cancel = std::make_shared<process::Cancel>();
    c.progress_callback =
        std::make_shared<const std::function<void(const RenderProgress&)>>([this](const RenderProgress& p) {
          const std::lock_guard lock(mutex);
          events.push_back("bar:" + p.stage + ":" + std::to_string(static_cast<int>(p.percent)));
        });
    c.log_callback = std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view l) {
      const std::lock_guard lock(mutex);
      events.push_back("log:" + std::string(l));
    });
    return c;
  }
  // Returns a copy taken under the lock, so the caller can compare it while jobs may still be
  // adding events.
  std::vector<std::string> taken() {
    const std::lock_guard lock(mutex);
    return events;
  }
};

// Jobs that each wait until `batch` of them run at once: the group must run
// that many side by side, and the most seen at once tells whether it ran more.
struct Batches {
  explicit Batches(unsigned at_once) : size(at_once) {}
  unsigned size;
  std::mutex mutex;
  std::condition_variable changed;
  unsigned arrived = 0;
  unsigned running = 0;
  unsigned most = 0;

  void job() {
    std::unique_lock lock(mutex);
    // Jobs are counted into consecutive batches. With size 2, the first two arrivals (0 and 1)
    // wait for 2 arrivals, and the next two wait for 4. A group that ran fewer than size jobs at
    // once would never finish a batch and would hang. One that ran more would let running, and so
    // most, climb past size.
    const unsigned batch_end = (arrived / size + 1) * size;
    ++arrived;
    ++running;
    most = std::max(most, running);
    // Wakes the earlier members of the batch so they can check whether the batch is now complete.
    changed.notify_all();
    changed.wait(lock, [&] { return arrived >= batch_end; });
    --running;
  }
};

// The jobs of every group also share the process's slots.
unsigned slots_for_jobs() { return std::max(2u, std::thread::hardware_concurrency()) - 1; }

TEST(JobGroup, RunsAsManyJobsAtOnceAsItsLimitAndNoMore) {
  for (const unsigned limit : {1u, 2u, 3u}) {
    // slots_for_jobs caps the limit: 8 hardware threads give 7 slots, and an unknown count (0)
    // gives 1. So limit 3 on a one-slot machine expects 1 job at a time.
    const unsigned at_once = std::min(limit, slots_for_jobs());
    Batches batches(at_once);
    std::vector<std::future<void>> done;
    {
      JobGroup group(std::make_shared<process::Cancel>(), limit);
      // Four full batches. The job ignores the stop argument the group passes in.
      for (unsigned k = 0; k < at_once * 4; ++k) done.push_back(group.add([&](const auto&) { batches.job(); }));
      // All futures are waited on while the group still exists, so its destruction drops nothing.
      for (auto& d : done) d.get();
    }
    EXPECT_EQ(batches.most, at_once) << "limit " << limit;
    EXPECT_EQ(batches.arrived, at_once * 4) << "limit " << limit;
  }
}

TEST(JobGroup, AFailedJobReachesOnlyItsOwnFuture) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case& c : {Case{"exception", true}, Case{"error", false}}) {
    // With a limit of 1 the three jobs run one after another. The failing job's exception or error
    // must not stop the third.
    JobGroup group(std::make_shared<process::Cancel>(), 1);
    auto first = group.add([](const auto&) -> std::expected<int, std::string> { return 1; });
    auto failing = group.add([&](const auto&) -> std::expected<int, std::string> {
      if (c.throws) throw std::runtime_error("job broke");
      return std::unexpected(std::string("job failed"));
    });
    auto after = group.add([](const auto&) -> std::expected<int, std::string> { return 3; });
    EXPECT_EQ(first.get().value(), 1) << c.name;
    if (c.throws) {
      EXPECT_THROW(failing.get(), std::runtime_error) << c.name;
    } else {
      EXPECT_EQ(failing.get().error(), "job failed") << c.name;
    }
    EXPECT_EQ(after.get().value(), 3) << c.name;
  }
}

TEST(JobGroup, GoingAwayStopsTheRunningJobAndDropsTheQueuedOnes) {
  // Limit 1: the first job takes the only slot, so the second stays queued.
  auto group = std::make_unique<JobGroup>(std::make_shared<process::Cancel>(), 1);
  std::promise<void> started;
  std::promise<void> gate;
  auto gate_open = gate.get_future().share();
  auto running = group->add([&, gate_open](const auto& stop) {
    started.set_value();
    gate_open.wait();
    // This is true only if the group's cancel was triggered while the job waited at the gate.
    return stop->triggered();
  });
  std::atomic<bool> queued_ran = false;
  auto queued = group->add([&](const auto&) { queued_ran = true; });
  started.get_future().wait();

  // The group is destroyed on another thread because its destructor waits for the running job,
  // which is blocked on the gate. Doing it here would deadlock.
  std::jthread dropping([&] { group.reset(); });
  // The queued job's future breaks when the group throws the job away.
  queued.wait();
  // The gate opens only after the queued job has been dropped, so the running job checks stop
  // after the cancel.
  gate.set_value();
  dropping.join();

  EXPECT_TRUE(running.get()) << "the running job sees its group's cancel";
  EXPECT_FALSE(queued_ran);
  try {
    queued.get();
    ADD_FAILURE() << "a dropped job has no result";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(Recording, TellsEachJobsEventsInTheRendersOrderWhateverFinishedFirst) {
  constexpr int kJobs = 3;
  Told told;
  const RenderContext render = told.context();
  std::vector<std::shared_ptr<Recording>> recordings;
  for (int k = 0; k < kJobs; ++k) recordings.push_back(std::make_shared<Recording>());

  // Job k finishes only after job k + 1: the last finishes first.
  std::vector<std::promise<void>> finished(kJobs);
  std::vector<std::jthread> jobs;
  for (int k = 0; k < kJobs; ++k) {
    // Job k waits for job k + 1 to finish, so job 2 records first and job 0 last. The last job
    // gets an empty future, whose valid() is false.
    auto later = k + 1 < kJobs ? finished[k + 1].get_future() : std::future<void>();
    jobs.emplace_back([&, k, later = std::move(later)]() mutable {
      if (later.valid()) later.wait();
      RenderContext job = recording_context(render, recordings[k], {});
      job.stage = "cards";
      job.log(fmt::format("job {} starts", k));
      (*job.progress_callback)(RenderProgress{"cards", 10.0 * (k + 1), ""});
      job.log(fmt::format("job {} ends", k));
      finished[k].set_value();
    });
  }
  for (auto& job : jobs) job.join();
  // Until attach, every event stays in its job's recording.
  EXPECT_TRUE(told.taken().empty()) << "nothing is told before its turn";

  // Attaching in index order replays each job's whole buffer in turn, whatever order the jobs
  // finished in.
  for (auto& recording : recordings) recording->attach(render);
  EXPECT_EQ(told.taken(), (std::vector<std::string>{"log:job 0 starts", "bar:cards:10", "log:job 0 ends",
                                                    "log:job 1 starts", "bar:cards:20", "log:job 1 ends",
                                                    "log:job 2 starts", "bar:cards:30", "log:job 2 ends"}));
}

TEST(Recording, PassesEventsStraightThroughOnceAttached) {
  Told told;
  const RenderContext render = told.context();
  auto recording = std::make_shared<Recording>();
  const RenderContext job = recording_context(render, recording, {});
  // Logged before attach, so it is held until attach delivers it.
  job.log("before");
  recording->attach(render);
  EXPECT_EQ(told.taken(), std::vector<std::string>{"log:before"});

  // Once attached, events from another thread reach the callbacks directly, after the replayed
  // ones.
  std::jthread later([&] {
    job.log("after");
    (*job.progress_callback)(RenderProgress{"join", 50.0, ""});
  });
  later.join();
  EXPECT_EQ(told.taken(), (std::vector<std::string>{"log:before", "log:after", "bar:join:50"}));
}

}  // namespace
}  // namespace velkaro::pipeline
