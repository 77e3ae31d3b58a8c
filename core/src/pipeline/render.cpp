#include "pipeline/render.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "pipeline/card_font.hpp"
#include "pipeline/stages.hpp"
#include "process/run.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

std::string output_folder(const std::string& output) {
  std::string folder = fs::folder_of(output);
  // Work files inside it are handed to the programs as arguments.
  return folder == "." ? folder : process::file_argument(folder);
}

// The programs follow links in the work folder when they write, and whoever
// may write the output folder could have prepared one there: the folder is
// always a new one, made by this call alone (mode 0700, a random name).
std::expected<std::string, int> create_work_folder(const std::string& folder) {
  std::string path = folder + "/.velkaro-work-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(errno);
  return path;
}

// A work folder of this program whose process is gone: it was killed (no
// chance to clean up) and nothing else will ever remove the folder. Only a
// real folder (not a link to one), of this user, as mkdtemp made it (0700).
bool stale_work_folder(int folder_fd, const char* name) {
  constexpr std::string_view prefix = ".velkaro-work-";
  const std::string_view whole(name);
  if (!whole.starts_with(prefix)) return false;
  std::string_view rest = whole.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) return false;
  const std::string_view pid_text = rest.substr(0, dash);
  if (pid_text.size() > 9 || pid_text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
  if (pid <= 0 || pid == ::getpid()) return false;
  struct stat seen {};
  if (::fstatat(folder_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) ||
      seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != 0700)
    return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// What a render writes into the lock file it makes: a file named like a lock
// without it is someone else's, and is neither removed nor written.
constexpr std::string_view kLockMark = "A render of Velkaro holds this file while it writes the output beside it.\n";
constexpr std::string_view kLockPrefix = ".velkaro-lock-";

// Whether the open file holds exactly the mark.
bool marked_lock(int fd) {
  char bytes[kLockMark.size() + 1];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, bytes + got, sizeof bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof bytes) break;
  }
  return std::string_view(bytes, got) == kLockMark;
}

// Whether `fd`, held, is still the file `name` in the folder.
bool still_named(int folder_fd, const char* name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// An output's lock file that no render holds (its render was killed): removed
// while held here, so that a render opening it meanwhile tries a new one.
void remove_if_stale_lock(int folder_fd, const char* name) {
  if (!std::string_view(name).starts_with(kLockPrefix)) return;
  struct stat seen {};
  if (::fstatat(folder_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  // Only a holder of a lock file removes it, so once held here the name
  // still means this file if it did when the lock was taken.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(folder_fd, name, fd) && marked_lock(fd)) {
    ::unlinkat(folder_fd, name, 0);
  }
  ::close(fd);
}

// Removes what killed renders left in `folder`; whatever cannot be removed stays.
void remove_stale_work_folders(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    if (stale_work_folder(fd, entry->d_name)) stale.emplace_back(entry->d_name);
    remove_if_stale_lock(fd, entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    std::error_code ignored;
    // Links inside are removed, never followed.
    std::filesystem::remove_all(folder + "/" + name, ignored);
  }
}

// Removes the work folder however the pipeline ends, an exception included.
struct WorkFolder {
  const std::string& path;
  bool keep;
  ~WorkFolder() {
    if (keep) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The output's folders that the render made: those it leaves empty (it
// failed or was cancelled) go with it.
struct MadeFolders {
  const std::vector<std::string>& folders;
  ~MadeFolders() { fs::remove_empty_folders(folders); }
};

// One render at a time per output file, whichever process runs it: a lock
// file beside the output, named after it, held with flock for the whole
// render. Two renders of one output would otherwise both answer, one of them
// describing a movie the other has since replaced.
class OutputLock {
 public:
  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() {
    if (fd_ < 0) return;
    // Removed while still held: a render that opened it meanwhile finds it
    // gone once it gets the lock, and tries again with a new one. A file of
    // someone else's that served as the lock stays.
    if (ours_) ::unlink(path_.c_str());
    ::close(fd_);
  }

  // 0 when held, EWOULDBLOCK while another render holds it, else why not.
  int take(const std::string& folder, std::string_view output_name) {
    path_ = folder + "/" + lock_name(output_name);
    for (;;) {
      // Made here, or there already: a lock of a killed render, or a file of
      // the user's that only its name makes one (locked, never written).
      bool made = true;
      int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd < 0 && errno == EEXIST) {
        made = false;
        struct stat seen {};
        if (::lstat(path_.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode)) return fs::kNotRegularFile;
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
      }
      if (fd < 0) return errno;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
      }
      if (still_named(AT_FDCWD, path_.c_str(), fd)) {
        if (made) (void)!::pwrite(fd, kLockMark.data(), kLockMark.size(), 0);
        ours_ = made || marked_lock(fd);
        fd_ = fd;
        return 0;
      }
      ::close(fd);
    }
  }

 private:
  // ".velkaro-lock-" and the output's name; a name too long for that goes by
  // its 64-bit FNV-1a hash.
  static std::string lock_name(std::string_view output_name) {
    if (kLockPrefix.size() + output_name.size() <= NAME_MAX) return std::string(kLockPrefix) + std::string(output_name);
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : output_name) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    return fmt::format("{}{:016x}", kLockPrefix, hash);
  }

  std::string path_;
  int fd_ = -1;
  bool ours_ = false;
};

// What the render found when it began. The stages read the source and write
// the work folder by name, one program after another, so a source replaced
// or a folder removed in the meantime would mix two movies or lose pieces
// (mkvmerge even re-creates a missing folder for its output).
class Surroundings {
 public:
  Surroundings(std::string source, std::string output_folder, std::string work_folder)
      : source_(std::move(source)), output_folder_(std::move(output_folder)), work_folder_(std::move(work_folder)) {
    source_seen_ = ::stat(source_.c_str(), &source_stat_) == 0;
    output_fd_ = ::open(output_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    work_fd_ = ::open(work_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  Surroundings(const Surroundings&) = delete;
  Surroundings& operator=(const Surroundings&) = delete;
  // Runs after the work folder has been removed: an output folder that a
  // program re-created after the user removed it goes too, when empty.
  ~Surroundings() {
    if (removed(output_fd_)) ::rmdir(output_folder_.c_str());
    if (output_fd_ >= 0) ::close(output_fd_);
    if (work_fd_ >= 0) ::close(work_fd_);
  }

  std::optional<std::string> disturbed() const {
    struct stat now {};
    if (source_seen_ &&
        (::stat(source_.c_str(), &now) != 0 || now.st_dev != source_stat_.st_dev || now.st_ino != source_stat_.st_ino ||
         now.st_size != source_stat_.st_size || now.st_mtim.tv_sec != source_stat_.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != source_stat_.st_mtim.tv_nsec)) {
      return fmt::format("The source movie {} was changed or removed during the render, so nothing was written.",
                         text::lossy_utf8(source_));
    }
    struct stat held {};
    if (work_fd_ >= 0 &&
        (removed(work_fd_) || ::fstat(work_fd_, &held) != 0 || ::stat(work_folder_.c_str(), &now) != 0 ||
         now.st_dev != held.st_dev || now.st_ino != held.st_ino)) {
      return fmt::format("The work folder {} was removed or moved during the render, so nothing was written.",
                         text::lossy_utf8(work_folder_));
    }
    return std::nullopt;
  }

  // Whether the work folder's disk has no space left.
  bool disk_full() const {
    struct statvfs disk {};
    return work_fd_ >= 0 && ::fstatvfs(work_fd_, &disk) == 0 && disk.f_bavail == 0;
  }

 private:
  static bool removed(int fd) {
    struct stat held {};
    return fd >= 0 && ::fstat(fd, &held) == 0 && held.st_nlink == 0;
  }

  std::string source_;
  std::string output_folder_;
  std::string work_folder_;
  struct stat source_stat_ {};
  bool source_seen_ = false;
  int output_fd_ = -1;
  int work_fd_ = -1;
};

// A failed render names what went wrong around it before the text of the
// step that noticed.
std::string failure_text(const Surroundings& around, const std::string& folder, const std::string& error) {
  // The final check before the movie is put in place gives the text itself.
  if (auto why = around.disturbed()) return *why == error ? error : *why + "\n" + error;
  if (around.disk_full()) {
    return fmt::format(
        "There is no space left on the disk that holds {}. Free some space or choose another folder.\n{}",
        text::lossy_utf8(folder), error);
  }
  return error;
}

// The output is written at the very end, by a rename that would fail on a
// folder (after the whole render) or replace a link to one or a special
// file: what cannot be a movie file is refused before anything runs or is
// made.
std::optional<std::string> output_refusal(const std::string& output) {
  const std::string shown = text::lossy_utf8(output);
  struct stat info {};
  if (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return fmt::format("The output {} is a folder. Choose a file name for the movie.", shown);
  }
  // The rename would put the movie in the place of a device, a pipe or a
  // socket (the null device too, for root): refused in the file commands' words.
  if (const fs::Errno why = fs::not_a_file(output)) return fmt::format("{}: {}", shown, fs::failure_text(why));
  const std::string_view name = fs::split_path(output).name;
  if (name.empty() || name == "." || name == "..") {
    return fmt::format("The output {} names a folder, not a file. Choose a file name for the movie.", shown);
  }
  if (name.size() > NAME_MAX) {
    return fmt::format(
        "The output file name in {} is {} bytes long, longer than the {} bytes a file name may have. Choose a shorter "
        "name.",
        shown, name.size(), NAME_MAX);
  }
  return std::nullopt;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::expected<RenderResult, std::string> run_render(RenderSetup setup, const RenderRequest& request) {
  RenderContext context{std::move(setup.tools), "", std::move(setup.cancel), std::move(setup.progress),
                        std::move(setup.log)};
  context.child_pid = std::move(setup.child_pid);
  if (auto mkvmerge = tools::require_mkvmerge(context.resolved_tools); !mkvmerge) {
    return std::unexpected(mkvmerge.error());
  }
  // A pipe would keep the first ffprobe waiting for ever, and a folder, a
  // device or a socket is no movie: refused as the media commands refuse them.
  if (const fs::Errno why = fs::not_a_file(request.path)) {
    return std::unexpected(fmt::format("{}: {}", request.path, fs::failure_text(why)));
  }
  if (same_file(request.path, request.output)) {
    return std::unexpected(std::string(
        "The output file is the source movie itself. Choose another name so the original stays untouched."));
  }
  if (auto refused = output_refusal(request.output)) return std::unexpected(*refused);
  // A font that cannot be drawn with would fail only once the movie is
  // partly encoded, or not at all.
  if (std::any_of(request.edits.begin(), request.edits.end(), [](const Edit& e) {
        return e.enabled && (e.kind == EditKind::Replace || e.kind == EditKind::TextOverVideo);
      })) {
    if (auto font = card_font(request.style.font_file); !font) return std::unexpected(font.error());
  }
  std::vector<std::string> warnings;
  const std::string folder = output_folder(request.output);
  auto new_folders = fs::create_folders(folder);
  if (!new_folders) {
    return std::unexpected(fmt::format("cannot create output folder: {}", text::os_error_text(new_folders.error())));
  }
  // Destroyed last: once the work folder and the lock are gone, a render that
  // wrote nothing leaves no folder it made; the finished movie keeps them.
  const MadeFolders made_folders{*new_folders};
  remove_stale_work_folders(folder);
  auto made = create_work_folder(folder);
  if (!made) return std::unexpected(fmt::format("cannot create work folder: {}", text::os_error_text(made.error())));
  const std::string& work_folder = *made;
  // Let go only after the work folder is gone and the movie is in place.
  OutputLock lock;
  if (const int refused = lock.take(folder, fs::split_path(request.output).name)) {
    std::error_code ignored;
    std::filesystem::remove(work_folder, ignored);
    if (refused == EWOULDBLOCK) {
      return std::unexpected(
          fmt::format("Another render is writing {} right now; wait for it to finish or choose another file name.",
                      text::lossy_utf8(request.output)));
    }
    return std::unexpected(
        fmt::format("cannot lock the output {}: {}", text::lossy_utf8(request.output), fs::failure_text(refused)));
  }
  const Surroundings around(request.path, folder, work_folder);
  context.disturbed = [&around] { return around.disturbed(); };
  const WorkFolder removed_afterwards{work_folder, request.keep_temp};
  auto result = render_pipeline(context, request, work_folder, warnings);
  if (!result) return std::unexpected(failure_text(around, folder, result.error()));
  result->warnings = std::move(warnings);
  return result;
}

}  // namespace velkaro::pipeline
