/*
 * Splits a path at its last slash by a plain byte search. split_path answers views into its
 * argument, while folder_of copies and maps the no-slash and root-only cases.
 */
#include "fs/paths.hpp"

namespace velkaro::fs {

PathParts split_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace velkaro::fs
