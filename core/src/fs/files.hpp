// File operations that must never leave a half-written file behind. Failures
// carry the error number; callers turn it into the user's text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velkaro::fs {

using Errno = int;

// Reads the whole file.
std::expected<std::string, Errno> read_file(const std::string& path);

// Replaces the file's content whole: the new bytes go to a temporary file in
// the same folder, which is then renamed over the target, so a crash leaves
// either the old content or the new. A symbolic link is followed to its
// target; an existing file keeps its permissions (a new one gets 0666 less
// the file-creation mask). Missing folders are not created.
std::expected<void, Errno> replace_file(const std::string& path, std::string_view contents);

// Creates the folder and every missing ancestor (0777 less the mask).
std::expected<void, Errno> create_folders(const std::string& path);

}  // namespace velkaro::fs
