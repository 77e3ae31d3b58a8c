// velkaro-invoke: the back end without the window, for tests and benchmarks.
// The same command table, state and settings location as the program; events
// and answers are written to standard output as JSON lines.
//
//   velkaro-invoke NAME [ARGS_JSON]   one command; exit status 0 or 1
//   velkaro-invoke                    lines {"id":N,"cmd":NAME,"args":{...}} from
//                                     standard input, each dispatched as it arrives
//                                     (a line of at most 8 MiB, nested at most 64 deep)
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_state.hpp"
#include "commands/bodies.hpp"
#include "commands/table.hpp"
#include "json/write.hpp"
#include "runtime/worker_pool.hpp"

namespace {

using velkaro::json::OrderedValue;
using velkaro::json::to_compact;
using velkaro::json::written_value;

// {"id":…,"error":…}, or without the id for a call from the command line.
std::string error_line(const std::optional<OrderedValue>& id, std::string_view error) {
  OrderedValue line = OrderedValue::object();
  if (id) line["id"] = *id;
  line["error"] = std::string(error);
  return to_compact(line);
}

// Bounds on a request: a longer line is not kept, a deeper one not parsed, so
// neither memory nor the recursive writer that echoes the id can be exhausted.
constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxNesting = 64;

// Whether the arrays and objects of JSON text nest deeper than `limit`
// (brackets inside strings do not count).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

enum class LineRead { Line, TooLong, End };

// One line without its line break, like std::getline, but never holding more
// than `limit` + 1 bytes of it: the rest of a longer line is read and dropped.
LineRead read_line(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  std::streambuf& buffer = *in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buffer.sbumpc();
    if (c == std::char_traits<char>::eof() && !any) return LineRead::End;
    if (c == std::char_traits<char>::eof() || c == '\n')
      return line.size() > limit ? LineRead::TooLong : LineRead::Line;
    any = true;
    if (line.size() <= limit) line.push_back(static_cast<char>(c));
  }
}

// Answers and events come from several threads; each line goes out whole.
class Output {
 public:
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  // No line after this one is written, and none is cut short.
  void close() { mutex_.lock(); }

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
  // `id` is none for a call from the command line, the request's for calls
  // read from standard input.
  LineResponder(Output& out, Outstanding& outstanding, std::optional<OrderedValue> id, bool& failed)
      : out_(out), outstanding_(outstanding), id_(std::move(id)), failed_(failed) {
    outstanding_.add();
  }
  void resolve(std::string result_json) override {
    OrderedValue line = OrderedValue::object();
    if (id_) line["id"] = *id_;
    line["ok"] = written_value(result_json);
    finish(to_compact(line));
  }
  void reject(std::string error) override {
    failed_ = true;
    finish(error_line(id_, error));
  }

 private:
  void finish(const std::string& line) {
    out_.line(line);
    outstanding_.done();
  }
  Output& out_;
  Outstanding& outstanding_;
  std::optional<OrderedValue> id_;
  bool& failed_;
};

void dispatch(velkaro::Shell& shell, Output& out, Outstanding& outstanding, std::string name, velkaro::json::Value args,
              std::optional<OrderedValue> id, bool& failed) {
  auto responder = std::make_shared<LineResponder>(out, outstanding, std::move(id), failed);
  velkaro::Invocation call{name, std::move(args), responder};
  if (!velkaro::invoke_handler(shell, std::move(call))) responder->reject(fmt::format("Command {} not found", name));
}

int run_one(velkaro::Shell& shell, Output& out, Outstanding& outstanding, const char* name, const char* args_text) {
  bool failed = false;
  auto args = velkaro::json::Value::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    out.line(error_line(std::nullopt, "ARGS_JSON is not valid JSON"));
    return 1;
  }
  dispatch(shell, out, outstanding, name, std::move(args), std::nullopt, failed);
  outstanding.wait();
  return failed ? 1 : 0;
}

int run_lines(velkaro::Shell& shell, Output& out, Outstanding& outstanding) {
  bool failed = false;
  std::string line;
  for (LineRead read; (read = read_line(std::cin, line, kMaxLineBytes)) != LineRead::End;) {
    if (read == LineRead::TooLong) {
      out.line(error_line(OrderedValue(), fmt::format("request line is longer than {} MiB", kMaxLineBytes >> 20)));
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (nests_deeper_than(line, kMaxNesting)) {
      out.line(error_line(OrderedValue(), fmt::format("request is nested deeper than {} levels", kMaxNesting)));
      continue;
    }
    auto request = velkaro::json::Value::parse(line, nullptr, false);
    const bool usable = request.is_object() && request.contains("cmd") && request["cmd"].is_string();
    const OrderedValue id = usable && request.contains("id") ? written_value(request["id"].dump()) : OrderedValue();
    if (!usable) {
      out.line(error_line(id, "expected a line {\"id\":N,\"cmd\":NAME,\"args\":{...}}"));
      continue;
    }
    auto args = request.contains("args") ? std::move(request["args"]) : velkaro::json::Value::object();
    dispatch(shell, out, outstanding, request["cmd"].get<std::string>(), std::move(args), id, failed);
  }
  outstanding.wait();
  return 0;
}

// SIGTERM during a render would leave its children and work folder behind:
// the signal is taken by a thread of its own, which cancels the render as
// cancel_render does, waits until it has cleaned up, and then lets the signal
// end the process. Blocked here, before any other thread exists, so that
// every thread started later leaves it to that one, which holds
// `terminating` from the signal on and never lets it go.
std::mutex terminating;

void stop_renders_on_sigterm(const std::shared_ptr<velkaro::AppState>& state, Output& out) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::thread([state, &out, term] {
    int signal = 0;
    while (sigwait(&term, &signal) != 0) {
    }
    terminating.lock();
    if (state != nullptr && state->running.load()) {
      velkaro::commands::cancel_render(*state);
      auto ended = std::make_shared<std::promise<void>>();
      state->when_no_render([ended] { ended->set_value(); });
      ended->get_future().wait();
    }
    out.close();
    std::signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    ::raise(SIGTERM);
    std::_Exit(128 + SIGTERM);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  Output out;
  Outstanding outstanding;
  auto state = velkaro::setup_hook();
  stop_renders_on_sigterm(state, out);
  velkaro::WorkerPool pool;
  velkaro::Shell shell{
      state,
      [&out](std::string_view event, std::string payload) {
        out.line(to_compact(OrderedValue{{"event", std::string(event)}, {"payload", written_value(payload)}}));
      },
      pool,
  };
  const int status = argc >= 2 ? run_one(shell, out, outstanding, argv[1], argc >= 3 ? argv[2] : "{}")
                               : run_lines(shell, out, outstanding);
  // After a signal, its thread ends the process once the render has cleaned
  // up: this then waits for ever.
  { const std::lock_guard wait(terminating); }
  return status;
}
