#include "fs/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "fs/paths.hpp"
#include "text/os_error.hpp"

namespace velkaro::fs {

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The path that a write through `path` lands on: links followed one by one,
// relative targets taken from the link's own folder.
std::expected<std::string, Errno> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(errno);
    std::string target(buffer, static_cast<std::size_t>(n));
    path = target.starts_with('/') ? target : folder_of(path) + "/" + target;
  }
  return std::unexpected(ELOOP);
}

std::expected<void, Errno> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Where the folder refuses a temporary file (`refused` says why), the file
// itself is overwritten, and only once the file system has reserved room for
// every new byte: the old content is never cut before the new one fits.
std::expected<void, Errno> write_in_place(const std::string& path, std::string_view contents, Errno refused) {
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(kNotRegularFile);
  const auto size = static_cast<off_t>(contents.size());
  if (size > 0 && ::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    const Errno error = errno;
    (void)::ftruncate(file.fd, info.st_size);  // gives back what was reserved past the end
    // No room is the user's to know; a file system that cannot reserve
    // leaves the folder's refusal as the reason.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return std::unexpected(error);
    return std::unexpected(no_temporary_file(refused));
  }
  if (auto written = write_all(file.fd, contents); !written) return written;
  if (::ftruncate(file.fd, size) != 0) return std::unexpected(errno);
  if (::fsync(file.fd) != 0) return std::unexpected(errno);
  return {};
}

Errno kind_refusal(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return kNotRegularFile;
  return 0;
}

unsigned next_suffix() {
  static std::atomic<unsigned> counter{0};
  return counter.fetch_add(1);
}

}  // namespace

std::string failure_text(Errno error, std::size_t limit) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error <= no_temporary_file(0)) {
    return fmt::format(
        "cannot create the temporary file that replaces it whole in its folder ({}), and it cannot be overwritten in "
        "place with room reserved for the new content",
        text::os_error_text(no_temporary_file(0) - error));
  }
  if (error == kFileTooLarge) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (limit > 0 && limit % mebibyte == 0) return fmt::format("file is larger than {} MiB", limit / mebibyte);
    return fmt::format("file is larger than {} bytes", limit);
  }
  return text::os_error_text(error);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Errno not_a_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return kind_refusal(info);
}

std::expected<std::string, Errno> read_file(const std::string& path, std::size_t limit) {
  const auto refusal = [limit](const struct stat& info) -> Errno {
    if (const Errno refused = kind_refusal(info)) return refused;
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return kFileTooLarge;
    return 0;
  };
  // Looked at before it is opened, since opening a device can itself act;
  // then the opened file is looked at again, since it may have been swapped.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  if (const Errno refused = refusal(info)) return std::unexpected(refused);
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(errno);
  if (::fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (const Errno refused = refusal(info)) return std::unexpected(refused);

  std::string out;
  out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // One byte past the limit shows a file that grew, or that tells no size
    // (as under /proc), to be too large.
    const std::size_t room = limit - out.size() + 1;
    const ssize_t n = ::read(file.fd, buffer, std::min(sizeof buffer, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::unexpected(kFileTooLarge);
  }
}

std::expected<void, Errno> replace_file(const std::string& path, std::string_view contents) {
  const auto target = final_target(path);
  if (!target) return std::unexpected(target.error());

  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(EISDIR);
  // A pipe would block, a device is no file to keep; a rename cannot replace either.
  if (exists && !S_ISREG(existing.st_mode)) return std::unexpected(kNotRegularFile);

  // A new file opened with 0666 gets the creation mask applied by the kernel.
  std::string temporary;
  Descriptor file;
  for (int attempt = 0; file.fd < 0; ++attempt) {
    temporary = folder_of(*target) + "/.velkaro-write-" + std::to_string(::getpid()) + "-" +
                std::to_string(next_suffix()) + ".tmp";
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0) break;
    const Errno error = errno;
    if (error == EEXIST && attempt < 100) continue;
    // The file is there, so its folder is too: whatever keeps the folder
    // from taking a new file (a locked folder, a read-only mount, /proc)
    // leaves the overwrite in place.
    if (exists && error != EEXIST) return write_in_place(*target, contents, error);
    return std::unexpected(error);
  }
  const auto abandon = [&](Errno error) -> std::expected<void, Errno> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };

  if (exists) {
    mode_t mode = existing.st_mode & 07777;
    // Keep the owner too where we may (running as another user we cannot).
    if (::fchown(file.fd, existing.st_uid, existing.st_gid) != 0) mode &= ~static_cast<mode_t>(06000);
    if (::fchmod(file.fd, mode) != 0) return abandon(errno);
  }
  if (auto written = write_all(file.fd, contents); !written) return abandon(written.error());
  if (::fsync(file.fd) != 0) return abandon(errno);
  if (::rename(temporary.c_str(), target->c_str()) != 0) return abandon(errno);
  return {};
}

namespace {

std::expected<void, Errno> create_folders_into(const std::string& path, std::vector<std::string>& made) {
  if (path.empty() || path == "/" || path == ".") return {};
  const auto make = [&] {
    if (::mkdir(path.c_str(), 0777) != 0) return false;
    made.push_back(path);
    return true;
  };
  if (make()) return {};
  Errno error = errno;
  if (error == ENOENT) {
    if (auto parent = create_folders_into(folder_of(path), made); !parent) return parent;
    if (make()) return {};
    error = errno;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(error);
}

}  // namespace

std::expected<std::vector<std::string>, Errno> create_folders(const std::string& path) {
  std::vector<std::string> made;
  if (auto done = create_folders_into(path, made); !done) {
    remove_empty_folders(made);
    return std::unexpected(done.error());
  }
  return made;
}

void remove_empty_folders(const std::vector<std::string>& folders) {
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (::rmdir(folder->c_str()) != 0) return;
  }
}

}  // namespace velkaro::fs
