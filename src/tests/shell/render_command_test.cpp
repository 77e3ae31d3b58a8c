/*
 * Checks that a render whose event sink throws still cleans up. The fixture's sink throws at the
 * first render-progress event, after the work folder has been made. Called directly,
 * commands::render lets the exception through, clears the running flag and removes the work
 * folder. Through invoke_handler the failure is answered as "Internal error:" plus the exception
 * text, on two runs in a row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "commands/bodies.hpp"
#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::FutureResponder;
using testing::TempFolder;

// The event sink is the seam: it fails at the render's first progress event,
// after the work folder exists.
class FailingRender : public ::testing::Test {
 protected:
  // shell_ is built from folder_ and pool_, which are declared before it and so exist first.
  FailingRender()
      : shell_{std::make_shared<AppState>(folder_ / "settings.json", default_settings()),
               [](std::string_view event, std::string) {
                 if (event == "render-progress") throw std::runtime_error("no room for events");
               },
               pool_} {}

  // Whether a work folder is left in the output folder.
  bool work_folder_left() const {
    // Work folders are entries of the output's folder whose names start with ".velkaro-work-".
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().filename().string().starts_with(".velkaro-work-")) return true;
    return false;
  }
  std::string request_json() const {
    return R"({"request":{"path":")" + folder_ / "movie.mkv" + R"(","edits":[],"output":")" + folder_ / "out.mkv" +
           R"(","container":"mkv","style":{"fontFile":"","fontSizeRatio":0.1,"textColor":"white",)"
           R"("backgroundColor":"navy","fade":0.2,"preset":"ultrafast"}}})";
  }

  TempFolder folder_;
  WorkerPool pool_;
  Shell shell_;
};

TEST_F(FailingRender, ReleasesTheRunningFlagAndTheWorkFolder) {
  pipeline::RenderRequest request{folder_ / "movie.mkv", {}, folder_ / "out.mkv", "mkv", {}, false};
  EXPECT_THROW((void)commands::render(shell_, request), std::runtime_error);
  EXPECT_FALSE(shell_.state->running.load()) << "the next render would be refused";
  EXPECT_FALSE(work_folder_left());
}

TEST_F(FailingRender, IsAnsweredWithTheErrorText) {
  // The second attempt gets past the running check only if the first one released the flag.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto responder = std::make_shared<FutureResponder>();
    auto answer = responder->future();
    ASSERT_TRUE(invoke_handler(shell_, Invocation{"render", json::Value::parse(request_json()), responder}));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto reply = answer.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Internal error: no room for events");
  }
  EXPECT_FALSE(work_folder_left());
}

}  // namespace
}  // namespace velkaro
