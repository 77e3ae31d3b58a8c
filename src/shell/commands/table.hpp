// The commands of the page and their dispatch.
#pragma once

#include <span>
#include <string_view>

#include "commands/invocation.hpp"

namespace velkaro {

enum class Kind { Sync, Async };

struct Command {
  std::string_view name;
  Kind kind;
  // Takes the arguments and runs the body.
  Answer (*run)(Shell& shell, const Invocation& call);
  // Async only, in place of `run`: takes the arguments on the calling thread,
  // before the task is queued, and gives the task's work.
  Accepted (*accept)(Shell& shell, const Invocation& call) = nullptr;
};

std::span<const Command> command_table();

// False when the name is not in the table: the caller then answers
// "Command {} not found". Sync commands have answered when it returns; async
// ones answer later from a worker thread.
bool invoke_handler(Shell& shell, Invocation call);

// Sends an answer through the call's responder.
void respond(Responder& responder, Answer answer);

}  // namespace velkaro
