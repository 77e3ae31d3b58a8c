#include "pipeline/card_font.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "fs/files.hpp"
#include "text/os_error.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace velkaro::pipeline {

namespace {

// How the font files FreeType reads begin: TrueType and OpenType (with their
// collections and web forms), Type 1 in its binary and text forms, and the
// bitmap formats PCF and BDF.
constexpr std::array<std::string_view, 12> kFontStarts = {
    std::string_view("\x00\x01\x00\x00", 4),
    "true",
    "typ1",
    "OTTO",
    "ttcf",
    "wOFF",
    "wOF2",
    "\x80\x01",
    "%!PS-AdobeFont",
    "%!FontType1",
    "\x01"
    "fcp",
    "STARTFONT",
};

// The first bytes of a regular file, or why they cannot be read.
std::expected<std::string, fs::Errno> first_bytes(const std::string& path) {
  // Opened without blocking and looked at again, as the file readers do.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes(16, '\0');
  struct stat info {};
  fs::Errno error = 0;
  ssize_t n = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : fs::kNotRegularFile;
  } else {
    while ((n = ::read(fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    if (n < 0) error = errno;
  }
  ::close(fd);
  if (error != 0) return std::unexpected(error);
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

std::optional<std::string> first_existing_font(std::span<const std::string_view> candidates) {
  for (const auto candidate : candidates) {
    if (std::string path(candidate); fs::is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> card_font(std::string_view font_file) {
  std::string font(text::trim(font_file));
  if (font.empty()) {
    auto found = first_existing_font(CARD_FONT_CANDIDATES);
    if (!found) return std::unexpected(std::string("No font found for the title card. Set a font file in Settings."));
    return std::move(*found);
  }
  const std::string shown = text::lossy_utf8(font);
  const auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("The font file {} {}. Set a font file in Settings.", shown, why));
  };
  // Looked at before it is opened, since opening a device can itself act.
  if (const fs::Errno kind = fs::not_a_file(font))
    return refused(kind == EISDIR ? "is a folder" : "is not a regular file");
  const auto bytes = first_bytes(font);
  if (!bytes) {
    if (bytes.error() == EISDIR) return refused("is a folder");
    if (bytes.error() == fs::kNotRegularFile) return refused("is not a regular file");
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return refused("does not exist");
    return refused(fmt::format("cannot be read ({})", fs::failure_text(bytes.error())));
  }
  const bool font_like = std::any_of(kFontStarts.begin(), kFontStarts.end(),
                                     [&](std::string_view start) { return bytes->starts_with(start); });
  if (!font_like) return refused("is not a font (TrueType, OpenType or Type 1)");
  return font;
}

}  // namespace velkaro::pipeline
