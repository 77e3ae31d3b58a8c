#include "pipeline/render.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "fs/files.hpp"
#include "fs/paths.hpp"
#include "pipeline/stages.hpp"
#include "text/os_error.hpp"

namespace velkaro::pipeline {

namespace {

std::string output_folder(const std::string& output) {
  std::string folder = fs::folder_of(output);
  // Work files inside it are handed to the programs as arguments.
  return folder.starts_with('-') ? "./" + folder : folder;
}

// The programs follow links in the work folder when they write, and whoever
// may write the output folder could have prepared one there: the folder is
// always a new one, made by this call alone (mode 0700, a random name).
std::expected<std::string, int> create_work_folder(const std::string& folder) {
  std::string path = folder + "/.velkaro-work-" + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::unexpected(errno);
  return path;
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

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::expected<RenderResult, std::string> run_render(RenderSetup setup, const RenderRequest& request) {
  RenderContext context{std::move(setup.tools),
                        "",
                        std::move(setup.cancel_requested),
                        std::move(setup.child_pid),
                        std::move(setup.progress),
                        std::move(setup.log)};
  if (auto mkvmerge = tools::require_mkvmerge(context.resolved_tools); !mkvmerge) {
    return std::unexpected(mkvmerge.error());
  }
  if (same_file(request.path, request.output)) {
    return std::unexpected(std::string(
        "The output file is the source movie itself. Choose another name so the original stays untouched."));
  }
  std::vector<std::string> warnings;
  const std::string folder = output_folder(request.output);
  if (auto made = fs::create_folders(folder); !made) {
    return std::unexpected(fmt::format("cannot create output folder: {}", text::os_error_text(made.error())));
  }
  auto made = create_work_folder(folder);
  if (!made) return std::unexpected(fmt::format("cannot create work folder: {}", text::os_error_text(made.error())));
  const std::string& work_folder = *made;
  const WorkFolder removed_afterwards{work_folder, request.keep_temp};
  auto result = render_pipeline(context, request, work_folder, warnings);
  if (!result) return std::unexpected(result.error());
  result->warnings = std::move(warnings);
  return result;
}

}  // namespace velkaro::pipeline
