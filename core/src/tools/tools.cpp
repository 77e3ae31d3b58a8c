/*
 * Locates ffmpeg, ffprobe and mkvmerge and reports them. find_tool tries the configured value as a
 * file, then as a folder holding the program. After that it tries each PATH folder and then the
 * fixed fallback folders, returning the first regular file found. resolve_tools fails without
 * ffmpeg or ffprobe but leaves mkvmerge for require_mkvmerge to check. tool_status_json runs the
 * found programs for version text and writes null for anything absent.
 */
#include "tools/tools.hpp"

#include <cstdlib>

#include "fs/files.hpp"
#include "json/write.hpp"
#include "process/run.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::tools {

namespace {

using fs::is_regular_file;

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // Adds one '/' only when needed: join("/usr/bin", "ffmpeg") gives "/usr/bin/ffmpeg", and an
  // empty folder gives the bare name.
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

json::OrderedValue optional_text(const std::optional<std::string>& text) {
  // lossy_utf8 keeps invalid bytes in a path or in output from reaching the JSON text.
  return text ? json::OrderedValue(text::lossy_utf8(*text)) : json::OrderedValue(nullptr);
}

// The output's first line, trimmed; nothing when there is no line at all.
std::optional<std::string> first_line(const std::string& output) {
  // Empty output gives nothing; otherwise the text up to the first LF, which may trim to an empty
  // string.
  if (output.empty()) return std::nullopt;
  std::string_view line = std::string_view(output).substr(0, output.find('\n'));
  return std::string(text::trim(line));
}

}  // namespace

std::vector<std::string> path_folders() {
  const char* path = std::getenv("PATH");
  // An unset PATH, or one that is not valid UTF-8, yields no folders, and only the fallbacks are
  // searched.
  if (path == nullptr || !text::is_valid_utf8(path)) return {};
  std::vector<std::string> folders;
  std::string_view rest(path);
  for (;;) {
    const auto colon = rest.find(':');
    // Example: "a::b" gives "a", "" and "b"; a trailing colon adds a final empty piece.
    folders.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<std::string> find_tool(std::string_view name, const std::optional<std::string>& configured) {
  if (configured) {
    // A setting of only white space is ignored.
    const std::string value(text::trim(*configured));
    if (!value.empty()) {
      if (is_regular_file(value)) return value;
      if (const std::string inside = join(value, name); is_regular_file(inside)) return inside;
    }
  }
  std::vector<std::string> folders = path_folders();
  // Fallbacks come after PATH, so a PATH match wins.
  folders.insert(folders.end(), TOOL_FALLBACK_FOLDERS.begin(), TOOL_FALLBACK_FOLDERS.end());
  for (const auto& folder : folders) {
    if (std::string candidate = join(folder, name); is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<ResolvedTools, std::string> resolve_tools(const ToolPaths& paths) {
  auto ffmpeg = find_tool("ffmpeg", paths.ffmpeg);
  if (!ffmpeg) return std::unexpected(std::string("ffmpeg was not found. Install it or set its location in Settings."));
  auto ffprobe = find_tool("ffprobe", paths.ffprobe);
  if (!ffprobe) {
    return std::unexpected(std::string("ffprobe was not found. It ships with ffmpeg; set its location in Settings."));
  }
  return ResolvedTools{std::move(*ffmpeg), std::move(*ffprobe), find_tool("mkvmerge", paths.mkvmerge)};
}

std::expected<std::string, std::string> require_mkvmerge(const ResolvedTools& tools) {
  if (!tools.mkvmerge) {
    return std::unexpected(std::string(
        "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings."));
  }
  return *tools.mkvmerge;
}

std::string tool_status_json(const ToolPaths& paths) {
  const auto ffmpeg = find_tool("ffmpeg", paths.ffmpeg);
  const auto ffprobe = find_tool("ffprobe", paths.ffprobe);
  const auto mkvmerge = find_tool("mkvmerge", paths.mkvmerge);
  std::optional<std::string> ffmpeg_version;
  if (ffmpeg) {
    if (auto out = process::run_capture(*ffmpeg, {"-version"})) ffmpeg_version = first_line(*out);
  }
  std::optional<std::string> mkvmerge_version;
  if (mkvmerge) {
    // mkvmerge keeps all of its trimmed output, while ffmpeg keeps only its first line; a failed
    // run leaves the version null.
    if (auto out = process::run_capture(*mkvmerge, {"--version"})) mkvmerge_version = std::string(text::trim(*out));
  }
  const json::OrderedValue status = {
      {"ffmpeg", optional_text(ffmpeg)},
      {"ffprobe", optional_text(ffprobe)},
      {"mkvmerge", optional_text(mkvmerge)},
      {"ffmpegVersion", optional_text(ffmpeg_version)},
      {"mkvmergeVersion", optional_text(mkvmerge_version)},
  };
  return json::to_compact(status);
}

}  // namespace velkaro::tools
