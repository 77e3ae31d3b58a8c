// Finding ffmpeg, ffprobe and mkvmerge: where the user pointed, then along
// PATH, then in a few fixed folders. Nothing is cached.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::tools {

// Where the user put the programs (a program file or the folder holding it).
struct ToolPaths {
  std::optional<std::string> ffmpeg;
  std::optional<std::string> ffprobe;
  std::optional<std::string> mkvmerge;

  bool operator==(const ToolPaths&) const = default;
};

// The programs found for one command; never without ffmpeg and ffprobe.
struct ResolvedTools {
  std::string ffmpeg;
  std::string ffprobe;
  std::optional<std::string> mkvmerge;
};

inline constexpr std::array<std::string_view, 5> TOOL_FALLBACK_FOLDERS = {
    "/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/opt/local/bin", "/Applications/MKVToolNix.app/Contents/MacOS"};

// The PATH pieces in order; an empty piece means the working directory.
std::vector<std::string> path_folders();

// The first candidate that is a regular file (links followed), or nothing.
std::optional<std::string> find_tool(std::string_view name, const std::optional<std::string>& configured);

std::expected<ResolvedTools, std::string> resolve_tools(const ToolPaths& paths);

std::expected<std::string, std::string> require_mkvmerge(const ResolvedTools& tools);

// The tool_status answer as compact JSON; never fails.
std::string tool_status_json(const ToolPaths& paths);

}  // namespace velkaro::tools
