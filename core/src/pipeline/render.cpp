#include "pipeline/render.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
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
  const std::string work_folder = folder + "/.velkaro-work-" + std::to_string(::getpid());
  if (auto made = fs::create_folders(work_folder); !made) {
    return std::unexpected(fmt::format("cannot create work folder: {}", text::os_error_text(made.error())));
  }
  const WorkFolder removed_afterwards{work_folder, request.keep_temp};
  auto result = render_pipeline(context, request, work_folder, warnings);
  if (!result) return std::unexpected(result.error());
  result->warnings = std::move(warnings);
  return result;
}

}  // namespace velkaro::pipeline
