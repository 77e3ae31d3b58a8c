/*
 * Checks a Capability's lists: grants needs both the window label and the command listed exactly,
 * while url_in_scope accepts a URL equal to a pattern or, for a pattern ending in "*", one
 * starting with the rest.
 */
#include "capability.hpp"

#include <algorithm>

namespace velkaro::host {

bool grants(const Capability& capability, std::string_view window, std::string_view command) {
  const auto has = [](const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  return has(capability.windows, window) && has(capability.commands, command);
}

bool url_in_scope(const Capability& capability, std::string_view url) {
  return std::any_of(capability.url_scope.begin(), capability.url_scope.end(), [&](std::string_view pattern) {
    if (pattern.ends_with('*')) return url.starts_with(pattern.substr(0, pattern.size() - 1));
    return url == pattern;
  });
}

}  // namespace velkaro::host
