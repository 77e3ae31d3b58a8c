// In-process calls of the command table, answered into a future.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "commands/table.hpp"
#include "runtime/worker_pool.hpp"

namespace velkaro::testing {

// ok is true only when the command resolved.
struct Reply {
  bool ok = false;
  std::string text;  // the result JSON, or the error text
};

// Backed by one std::promise, so only the first resolve or reject can be delivered; a second one
// throws std::future_error.
class FutureResponder final : public Responder {
 public:
  void resolve(std::string result) override { promise_.set_value({true, std::move(result)}); }
  void reject(std::string error) override { promise_.set_value({false, std::move(error)}); }
  // Call this once, and before handing the responder to a command, so the answer cannot be missed.
  std::future<Reply> future() { return promise_.get_future(); }

 private:
  std::promise<Reply> promise_;
};

// A folder of its own under /tmp, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/velkaro-test-XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder under that unique name.
    path_ = ::mkdtemp(pattern);
  }
  // Deletes the folder and everything a test wrote into it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// pool_ is declared before shell_ so it is built first and destroyed last, since shell_ holds a
// reference to it.
class ShellFixture {
 public:
  explicit ShellFixture(std::string settings_path)
      : shell_{std::make_shared<AppState>(std::move(settings_path), default_settings()),
               [](std::string_view, std::string) {}, pool_} {}

  Reply call(const std::string& name, const std::string& args_json = "{}") {
    auto responder = std::make_shared<FutureResponder>();
    auto future = responder->future();
    // A false return means no command has that name, and no answer will come.
    if (!invoke_handler(shell_, Invocation{name, json::Value::parse(args_json), responder})) {
      return {false, "Command " + name + " not found"};
    }
    // The 30-second bound makes a command that never answers fail the test instead of hanging it.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  AppState& state() { return *shell_.state; }

 private:
  WorkerPool pool_;
  Shell shell_;
};

}  // namespace velkaro::testing
