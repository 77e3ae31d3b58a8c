// What the page may call beyond the application's own commands: every
// "plugin:" command must be granted here for the window that sends it, and
// the opener's URLs must match the scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro::host {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> commands;
  // Patterns for plugin:opener|open_url; a trailing "*" matches any rest.
  std::vector<std::string> url_scope;
};

bool grants(const Capability& capability, std::string_view window, std::string_view command);

// Case as given: "HTTPS://x" does not match "https://*".
bool url_in_scope(const Capability& capability, std::string_view url);

}  // namespace velkaro::host
