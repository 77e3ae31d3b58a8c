/*
 * Maps each command name the page can send to a body, reads that body's arguments by key from the
 * call's JSON, and sends the result or the error through the call's responder. invoke_handler
 * looks the name up in a fixed table. Sync commands run on the calling thread, and async ones are
 * queued on the shell's worker pool. An async entry with an accept function reads its arguments
 * before queueing, so the worker only runs the work it returns; the other async entries run wholly
 * on a worker with a copy of the shell. Every path catches exceptions and turns them into a
 * rejection, so a throwing body still answers its call.
 */
#include "commands/table.hpp"

#include <fmt/format.h>
#include <array>
#include <exception>

#include "app_state.hpp"
#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "runtime/worker_pool.hpp"

namespace velkaro {

namespace {

namespace c = commands;
using json::Value;

// Each helper pairs a key of the arguments object with the json reader for its type; the table's
// entries build their argument lists from these.
constexpr Arg<std::string> text(std::string_view key) { return {key, &json::read_string<Value>}; }
constexpr Arg<double> number(std::string_view key) { return {key, &json::read_f64<Value>}; }
constexpr Arg<bool> boolean(std::string_view key) { return {key, &json::read_bool<Value>}; }
constexpr Arg<std::uint32_t> u32(std::string_view key) { return {key, &json::read_u32<Value>}; }
constexpr Arg<std::uint64_t> usize(std::string_view key) { return {key, &json::read_usize<Value>}; }
constexpr Arg<std::optional<std::uint64_t>> optional_usize(std::string_view key) {
  return {key, &json::read_optional_usize<Value>, true};
}

// Bodies that take the state assume the shell holds one, since this dereferences the pointer
// without a check.
AppState& state(Shell& shell) { return *shell.state; }

// The array size must equal the number of entries. find_command compares names in order, so if a
// name were listed twice the first entry would win.
constexpr std::array<Command, 15> kCommands = {{
    {"tool_status", Kind::Async, [](Shell& s, const Invocation&) { return c::tool_status(state(s)); }},
    {"probe_media", Kind::Async,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call, [&](std::string path) { return c::probe_media(state(s), path); }, text("path"));
     }},
    {"keyframes_near", Kind::Async,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call,
           [&](std::string path, double time, double window) {
             return c::keyframes_near(state(s), path, time, window);
           },
           text("path"), number("time"), number("window"));
     }},
    {"nearest_keyframe", Kind::Async,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call,
           [&](std::string path, double time, double duration) {
             return c::nearest_keyframe(state(s), path, time, duration);
           },
           text("path"), number("time"), number("duration"));
     }},
    {"frame_at", Kind::Async,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call,
           [&](std::string path, double time, std::uint32_t width, bool accurate) {
             return c::frame_at(state(s), path, time, width, accurate);
           },
           text("path"), number("time"), u32("width"), boolean("accurate"));
     }},
    {"preview_clip", Kind::Async,
     [](Shell& s, const Invocation& call) {
       // The audio argument reaches the body as a std::optional, read under the key "audioIndex"
       // rather than the parameter's name.
       return with_args(
           call,
           [&](std::string path, double start, double duration, std::uint32_t height,
               std::optional<std::uint64_t> audio) {
             return c::preview_clip(state(s), path, start, duration, height, audio);
           },
           text("path"), number("start"), number("duration"), u32("height"), optional_usize("audioIndex"));
     }},
    {"subtitle_text", Kind::Async,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call, [&](std::string path, std::uint64_t stream) { return c::subtitle_text(state(s), path, stream); },
           text("path"), usize("streamIndex"));
     }},
    // Accepted at once, so a cancel_render sent right after it finds this render.
    {"render", Kind::Async, nullptr,
     [](Shell& s, const Invocation& call) {
       // run is null for this entry, and invoke_handler takes its accept path instead: the request
       // is read on the calling thread, and accept_render gets the whole shell rather than only
       // the state.
       return with_args(
           call, [&](pipeline::RenderRequest request) { return c::accept_render(s, std::move(request)); },
           Arg<pipeline::RenderRequest>{"request", &pipeline::render_request_from_value<Value>});
     }},
    {"get_settings", Kind::Sync, [](Shell& s, const Invocation&) { return c::get_settings(state(s)); }},
    {"save_settings", Kind::Sync,
     [](Shell& s, const Invocation& call) {
       return with_args(
           call, [&](Settings settings) { return c::save_settings(state(s), std::move(settings)); },
           Arg<Settings>{"settings", &settings_from_value});
     }},
    {"read_text_file", Kind::Sync,
     [](Shell&, const Invocation& call) {
       // The file commands take no state, so their lambdas ignore the shell.
       return with_args(
           call, [](std::string path) { return c::read_text_file(path); }, text("path"));
     }},
    {"write_text_file", Kind::Sync,
     [](Shell&, const Invocation& call) {
       return with_args(
           call, [](std::string path, std::string contents) { return c::write_text_file(path, contents); },
           text("path"), text("contents"));
     }},
    {"path_exists", Kind::Sync,
     [](Shell&, const Invocation& call) {
       return with_args(
           call, [](std::string path) { return c::path_exists(path); }, text("path"));
     }},
    {"cancel_render", Kind::Sync, [](Shell& s, const Invocation&) { return c::cancel_render(state(s)); }},
    {"default_font", Kind::Sync, [](Shell&, const Invocation&) { return c::default_font(); }},
}};

// The answer to a body that threw: nothing above the dispatch (a worker, a
// GLib callback) may see an exception.
std::string internal_error() {
  // Valid only inside a catch handler, because the bare throw rethrows the exception being
  // handled; with none active it would call std::terminate.
  try {
    throw;
  } catch (const std::exception& e) {
    return fmt::format("Internal error: {}", e.what());
  } catch (...) {
    return "Internal error: unknown exception";
  }
}

// An exception from the body or from the responder ends in a rejection carrying the message built
// by internal_error.
void run_and_respond(Shell& shell, const Command& command, const Invocation& call) {
  try {
    respond(*call.responder, command.run(shell, call));
  } catch (...) {
    call.responder->reject(internal_error());
  }
}

// A linear search over the table, giving nullptr when no entry has the name.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

// The span views the static array, so it stays valid for the whole run of the program.
std::span<const Command> command_table() { return kCommands; }

// Answer holds either a value or an error: a value resolves the call and an error rejects it, and
// either one is moved out of the answer.
void respond(Responder& responder, Answer answer) {
  if (answer) {
    responder.resolve(std::move(*answer));
  } else {
    responder.reject(std::move(answer.error()));
  }
}

// The invocation is taken by value so that the generic async branch can move it into its task.
bool invoke_handler(Shell& shell, Invocation call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  if (command->kind == Kind::Sync) {
    run_and_respond(shell, *command, call);
    return true;
  }
  // The task owns the call and its own copy of the shell, so the state and the event sink
  // live until it ends, however soon whoever called goes away; nobody waits for it or cancels it.
  const std::shared_ptr<Responder> responder = call.responder;
  try {
    if (command->accept != nullptr) {
      // accept runs on this thread. If it fails, the call is rejected at once and no task is
      // queued.
      Accepted work = command->accept(shell, call);
      if (!work) {
        responder->reject(std::move(work.error()));
        return true;
      }
      // The task captures only the work and the responder, not the call, so the argument JSON is
      // not kept alive while the work runs.
      shell.pool.spawn([work = std::move(*work), responder] {
        try {
          respond(*responder, work());
        } catch (...) {
          responder->reject(internal_error());
        }
      });
      return true;
    }
    // Copying the shell into the lambda needs mutable, because run_and_respond takes a non-const
    // Shell&.
    shell.pool.spawn([task_shell = shell, command, call = std::move(call)]() mutable {
      run_and_respond(task_shell, *command, call);
    });
  } catch (...) {
    // No worker could start: the task is gone, the call is answered here.
    responder->reject(internal_error());
  }
  // True for any name found in the table, even when the call has already been rejected.
  return true;
}

}  // namespace velkaro
