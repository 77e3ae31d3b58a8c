// Framework services ("plugins"): commands under "plugin:NAME|..." that the
// capability must grant, and a script placed in the page at every load.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/invocation.hpp"

namespace velkaro::host {

class App;

// Answers through call.responder, now or later. call.name is the short name
// ("open_url"), as argument errors quote it.
using FrameworkHandler = std::function<void(App& app, const Invocation& call)>;

struct FrameworkCommand {
  // The full name the page sends: "plugin:opener|open_url".
  std::string name;
  FrameworkHandler run;
};

struct Plugin {
  std::string name;
  std::vector<FrameworkCommand> commands;
  // Runs after the bridge and before the page's own scripts; may be empty.
  std::string page_script;
};

}  // namespace velkaro::host
