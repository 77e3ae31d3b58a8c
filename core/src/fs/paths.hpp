// A path split at its last "/", byte by byte: "/" never occurs inside a UTF-8
// sequence, so names in any script split the same. Nothing is looked up on
// disk and nothing is normalised.
#pragma once

#include <string>
#include <string_view>

namespace velkaro::fs {

struct PathParts {
  std::string_view folder;  // up to and with the last "/"; "" when there is none
  std::string_view name;    // after the last "/"; "" when the path ends with one
};

// Views into `path`, which must outlive them; folder + name is path.
PathParts split_path(std::string_view path);

// The folder that holds `path`: the text before its last "/", "." when there
// is none, "/" when only the root is before it.
std::string folder_of(std::string_view path);

}  // namespace velkaro::fs
