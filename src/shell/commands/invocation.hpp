// What a command call looks like from the shell's side: a name, the argument
// object, one responder and the way to emit events. The host (window) and the
// test driver each provide their own responder and event sink.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/read.hpp"

namespace velkaro {

class AppState;
class WorkerPool;

// Exactly one of the two is called, once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string result_json) = 0;
  virtual void reject(std::string error) = 0;
};

struct Invocation {
  std::string name;
  json::Value args;
  std::shared_ptr<Responder> responder;
};

// Emits an event to every listener; callable from any thread.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

// What the commands share: the state, the event sink and the worker pool.
struct Shell {
  std::shared_ptr<AppState> state;
  EventSink events;
  WorkerPool& pool;
};

// A command's answer: its result as compact JSON text, or the error text.
using Answer = std::expected<std::string, std::string>;

// A call taken on the calling thread: the work left for its task, or the
// answer at once.
using Accepted = std::expected<std::function<Answer()>, std::string>;

}  // namespace velkaro
