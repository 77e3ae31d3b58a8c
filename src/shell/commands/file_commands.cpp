/*
 * Implements the page's plain file commands: reading and replacing text files, testing whether a
 * path exists, and finding a card font; each answers compact JSON text or an error prefixed with
 * the path.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "commands/bodies.hpp"
#include "fs/files.hpp"
#include "json/write.hpp"
#include "pipeline/card_font.hpp"
#include "text/utf8.hpp"

namespace velkaro::commands {

namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
// An edit list is kilobytes; this bounds what one read may cost the window.
constexpr std::size_t kMaxTextFileBytes = std::size_t{8} * 1024 * 1024;

std::unexpected<std::string> file_error(const std::string& path, std::string_view reason) {
  return std::unexpected(fmt::format("{}: {}", path, reason));
}

// A path with an embedded NUL would be cut short once passed as a C string, so it is refused
// instead.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

Answer read_text_file(const std::string& path) {
  if (holds_nul(path)) return file_error(path, kNulInPath);
  const auto bytes = fs::read_file(path, kMaxTextFileBytes);
  if (!bytes) return file_error(path, fs::failure_text(bytes.error(), kMaxTextFileBytes));
  // Contents are refused unless valid UTF-8, before being quoted as a JSON string.
  if (!text::is_valid_utf8(*bytes)) return file_error(path, "stream did not contain valid UTF-8");
  return json::string_literal(*bytes);
}

Answer write_text_file(const std::string& path, const std::string& contents) {
  if (holds_nul(path)) return file_error(path, kNulInPath);
  if (auto written = fs::replace_file(path, contents); !written)
    return file_error(path, fs::failure_text(written.error()));
  return "null";
}

Answer path_exists(const std::string& path) {
  struct stat info {};
  // An empty or NUL-holding path answers false without calling stat; any stat failure, a
  // permission error included, also answers false.
  const bool exists = !path.empty() && !holds_nul(path) && ::stat(path.c_str(), &info) == 0;
  return exists ? "true" : "false";
}

Answer default_font() {
  const auto font = pipeline::first_existing_font(pipeline::CARD_FONT_CANDIDATES);
  // When no candidate font exists on disk the answer is JSON null.
  return font ? json::string_literal(*font) : "null";
}

}  // namespace velkaro::commands
