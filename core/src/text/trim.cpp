/*
 * Trims white space from both ends of a view without copying. ASCII spaces are single bytes; the
 * wider Unicode spaces are matched as whole UTF-8 sequences. trim removes one character at a time
 * from the front until space_at_start finds none, then does the same from the back.
 */
#include "text/trim.hpp"

#include <array>

namespace velkaro::text {

namespace {

// The white space characters beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 18> kWideSpaces = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                          "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                          "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F"};
constexpr std::string_view kIdeographicSpace = "\u3000";

// The range '\t' to '\r' covers tab, LF, VT, FF and CR.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_at_start(std::string_view s) {
  if (!s.empty() && ascii_space(s.front())) return 1;
  for (const auto wide : kWideSpaces) {
    if (s.starts_with(wide)) return wide.size();
  }
  return s.starts_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

std::size_t space_at_end(std::string_view s) {
  if (!s.empty() && ascii_space(s.back())) return 1;
  for (const auto wide : kWideSpaces) {
    if (s.ends_with(wide)) return wide.size();
  }
  return s.ends_with(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

}  // namespace

// An all-space input is emptied by the front loop, and the back loop then finds nothing.
std::string_view trim(std::string_view text) {
  while (const std::size_t n = space_at_start(text)) text.remove_prefix(n);
  while (const std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace velkaro::text
