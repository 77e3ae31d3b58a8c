// An asynchronous command keeps what it works with until it has answered, even when
// whoever called drops the shell at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::FutureResponder;
using testing::TempFolder;

// A stand-in ffprobe that takes a while and then fails, as a slow probe of a bad file would.
std::string slow_program(const TempFolder& folder, const std::string& name) {
  const std::string path = folder / name;
  std::ofstream(path) << "#!/bin/sh\nsleep 1\necho 'not a movie' >&2\nexit 1\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(TaskLifetime, TheStateOutlivesTheShellUntilTheTaskHasAnswered) {
  TempFolder folder;
  Settings settings = default_settings();
  settings.tools.ffmpeg = slow_program(folder, "ffmpeg");
  settings.tools.ffprobe = slow_program(folder, "ffprobe");
  WorkerPool pool;
  auto state = std::make_shared<AppState>(folder / "settings.json", settings);
  const std::weak_ptr<AppState> watched = state;
  auto shell = std::make_unique<Shell>(Shell{std::move(state), [](std::string_view, std::string) {}, pool});

  auto responder = std::make_shared<FutureResponder>();
  auto answer = responder->future();
  ASSERT_TRUE(invoke_handler(*shell, Invocation{"probe_media", json::Value::parse(R"({"path":"/x.mkv"})"), responder}));
  shell.reset();
  EXPECT_FALSE(watched.expired()) << "the task's state went with the shell";

  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto reply = answer.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.text.find("not a movie"), std::string::npos) << reply.text;
  // Once answered, the task lets go of it.
  for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace velkaro
