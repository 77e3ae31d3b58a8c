// velkaro-invoke: the back end without the window, for tests and benchmarks.
// The same command table, state and settings location as the program; events
// and answers are written to standard output as JSON lines.
//
//   velkaro-invoke NAME [ARGS_JSON]   one command; exit status 0 or 1
//   velkaro-invoke                    lines {"id":N,"cmd":NAME,"args":{...}} from
//                                     standard input, each dispatched as it arrives
#include <fmt/format.h>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app_state.hpp"
#include "commands/table.hpp"
#include "json/write.hpp"
#include "runtime/worker_pool.hpp"

namespace {

using velkaro::json::string_literal;

// Answers and events come from several threads; each line goes out whole.
class Output {
 public:
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Counts answers still to come, so the driver exits only when all are out.
class Outstanding {
 public:
  void add() {
    const std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    const std::lock_guard lock(mutex_);
    --count_;
    if (count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

class LineResponder final : public velkaro::Responder {
 public:
  // `prefix` is empty, or `"id":N,` for calls read from standard input.
  LineResponder(Output& out, Outstanding& outstanding, std::string prefix, bool& failed)
      : out_(out), outstanding_(outstanding), prefix_(std::move(prefix)), failed_(failed) {
    outstanding_.add();
  }
  void resolve(std::string result_json) override { finish(fmt::format("{{{}\"ok\":{}}}", prefix_, result_json)); }
  void reject(std::string error) override {
    failed_ = true;
    finish(fmt::format("{{{}\"error\":{}}}", prefix_, string_literal(error)));
  }

 private:
  void finish(const std::string& line) {
    out_.line(line);
    outstanding_.done();
  }
  Output& out_;
  Outstanding& outstanding_;
  std::string prefix_;
  bool& failed_;
};

void dispatch(velkaro::Shell& shell, Output& out, Outstanding& outstanding, std::string name, velkaro::json::Value args,
              std::string prefix, bool& failed) {
  auto responder = std::make_shared<LineResponder>(out, outstanding, std::move(prefix), failed);
  velkaro::Invocation call{name, std::move(args), responder};
  if (!velkaro::invoke_handler(shell, std::move(call))) responder->reject(fmt::format("Command {} not found", name));
}

int run_one(velkaro::Shell& shell, Output& out, Outstanding& outstanding, const char* name, const char* args_text) {
  bool failed = false;
  auto args = velkaro::json::Value::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    out.line(fmt::format("{{\"error\":{}}}", string_literal("ARGS_JSON is not valid JSON")));
    return 1;
  }
  dispatch(shell, out, outstanding, name, std::move(args), "", failed);
  outstanding.wait();
  return failed ? 1 : 0;
}

int run_lines(velkaro::Shell& shell, Output& out, Outstanding& outstanding) {
  bool failed = false;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = velkaro::json::Value::parse(line, nullptr, false);
    const bool usable = request.is_object() && request.contains("cmd") && request["cmd"].is_string();
    const std::string id = usable && request.contains("id") ? request["id"].dump() : "null";
    if (!usable) {
      out.line(fmt::format("{{\"id\":{},\"error\":{}}}", id,
                           string_literal("expected a line {\"id\":N,\"cmd\":NAME,\"args\":{...}}")));
      continue;
    }
    auto args = request.contains("args") ? std::move(request["args"]) : velkaro::json::Value::object();
    dispatch(shell, out, outstanding, request["cmd"].get<std::string>(), std::move(args), fmt::format("\"id\":{},", id),
             failed);
  }
  outstanding.wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Output out;
  Outstanding outstanding;
  velkaro::WorkerPool pool;
  velkaro::Shell shell{
      velkaro::setup_hook(),
      [&out](std::string_view event, std::string payload) {
        out.line(fmt::format("{{\"event\":{},\"payload\":{}}}", string_literal(event), payload));
      },
      pool,
  };
  if (argc >= 2) return run_one(shell, out, outstanding, argv[1], argc >= 3 ? argv[2] : "{}");
  return run_lines(shell, out, outstanding);
}
