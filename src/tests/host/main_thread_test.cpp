#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace velkaro::host {
namespace {

// A task that throws must not unwind through GLib: it is reported on standard
// error and the main loop keeps delivering.
TEST(MainThread, AThrowingTaskIsReportedAndTheLoopGoesOn) {
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(on_main_thread([] { throw std::runtime_error("the view is gone"); }));
  bool delivered = false;
  std::thread([&] {
    on_main_thread([] { throw 7; });
    on_main_thread([&] { delivered = true; });
  }).join();
  for (int i = 0; i < 100 && !delivered; ++i) {
    EXPECT_NO_THROW(g_main_context_iteration(nullptr, FALSE));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(delivered);
  EXPECT_NE(err.find("the view is gone"), std::string::npos) << err;
}

}  // namespace
}  // namespace velkaro::host
