// File operations that must never leave a half-written file behind. Failures
// carry the error number; callers turn it into the user's text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::fs {

using Errno = int;

// Refusals of our own, beside the system's error numbers: the file is a
// pipe, a device or a socket; the file holds more than the reader's limit.
inline constexpr Errno kNotRegularFile = -1;
inline constexpr Errno kFileTooLarge = -2;

// A replacement whose folder would not take the temporary file (the system's
// error number `error` says why), and that could not overwrite the file in
// place either: its own refusal, so the text says which step failed.
constexpr Errno no_temporary_file(Errno error) { return -1000 - error; }

// The user's text for a failure of this module: the system error text, or
// the refusal's own. `limit` is the one given to read_file.
std::string failure_text(Errno error, std::size_t limit = 0);

// Whether the path, links followed, names a regular file.
bool is_regular_file(const std::string& path);

// Why a path that exists, links followed, is no file to read: EISDIR for a
// folder, kNotRegularFile for a pipe, a device or a socket; 0 for a regular
// file and for a path that cannot be looked at (its reader says why).
Errno not_a_file(const std::string& path);

// Reads the whole of a regular file of at most `limit` bytes. Anything else
// is refused before a byte is read, and never waited for: a pipe or a device
// would block or never end.
std::expected<std::string, Errno> read_file(const std::string& path, std::size_t limit);

// Replaces the content of a regular file whole: the new bytes go to a
// temporary file in the same folder, which is then renamed over the target,
// so a crash leaves either the old content or the new. A symbolic link is
// followed to its target; an existing file keeps its permissions (a new one
// gets 0666 less the file-creation mask). Missing folders are not created.
// Where the folder refuses new files, the file is overwritten in place, but
// only once the space for the new bytes is reserved; without that the file
// is left alone.
std::expected<void, Errno> replace_file(const std::string& path, std::string_view contents);

// Creates the folder and every missing ancestor (0777 less the mask); answers
// the folders it made, outermost first. On failure none of them is left.
std::expected<std::vector<std::string>, Errno> create_folders(const std::string& path);

// Removes the folders, innermost first, while they are empty: what
// `create_folders` made and nothing has been put into since.
void remove_empty_folders(const std::vector<std::string>& folders);

}  // namespace velkaro::fs
