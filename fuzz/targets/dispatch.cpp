// The command dispatch with its argument readers. The input is a command name,
// a line break, and the argument JSON as the bridge receives it. The bodies are
// stubs (stub_bodies.cpp), so dispatch, table and readers are real while no
// input can start a program or touch a file.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "commands/table.hpp"
#include "fuzz_check.hpp"
#include "runtime/worker_pool.hpp"
#include "text/utf8.hpp"

namespace {

using namespace velkaro;

// Every call is answered exactly once, from whichever thread.
class Recorder final : public Responder {
 public:
  void resolve(std::string result_json) override { settle(true, std::move(result_json)); }
  void reject(std::string error) override { settle(false, std::move(error)); }

  // Waits for the answer; true when it resolved.
  bool wait(std::string& text) {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return answers_ > 0; });
    text = text_;
    return resolved_;
  }
  int answers() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  void settle(bool resolved, std::string text) {
    const std::lock_guard lock(mutex_);
    FUZZ_CHECK(answers_ == 0);
    ++answers_;
    resolved_ = resolved;
    text_ = std::move(text);
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  int answers_ = 0;
  bool resolved_ = false;
  std::string text_;
};

bool in_table(std::string_view name) {
  for (const auto& command : command_table()) {
    if (command.name == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Outlive every task; the pool's workers are never joined.
  static WorkerPool* pool = new WorkerPool;
  static auto* state = new std::shared_ptr<AppState>(
      std::make_shared<AppState>("/nonexistent/velkaro-fuzz/settings.json", default_settings()));

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string name(input.substr(0, newline));
  const std::string_view args_text = newline == std::string_view::npos ? "{}" : input.substr(newline + 1);
  auto args = json::Value::parse(args_text, nullptr, false);
  if (args.is_discarded()) return 0;

  auto recorder = std::make_shared<Recorder>();
  Shell shell{*state, [](std::string_view, std::string) {}, *pool};
  const bool known = invoke_handler(shell, Invocation{name, std::move(args), recorder});
  FUZZ_CHECK(known == in_table(name));
  if (!known) {
    FUZZ_CHECK(recorder->answers() == 0);
    return 0;
  }
  std::string text;
  const bool resolved = recorder->wait(text);
  if (resolved) {
    FUZZ_CHECK(!json::Value::parse(text, nullptr, false).is_discarded());
  } else {
    FUZZ_CHECK(!text.empty());
    // The page shows the error as it comes; a name it sent is valid UTF-8.
    if (text::is_valid_utf8(name)) FUZZ_CHECK(text::is_valid_utf8(text));
  }
  return 0;
}
