/*
 * Checks that lines splits text at each LF into views of the original buffer. A trailing newline
 * ends the last line without starting an empty one, and CR is left in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/lines.hpp"

namespace velkaro::text {
namespace {

// "\n" yields one empty line and "" yields none, so a count of lines equals the count of newlines,
// plus one if text follows the last newline.
TEST(Lines, SplitAtEachNewlineAndStartNoneAfterTheLast) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"\n\na\n\n", {"", "", "a", ""}},
      {"a\r\nb\r", {"a\r", "b\r"}},
      {" x , y \n", {" x , y "}},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> walked;
    for (const std::string_view line : lines(c.text)) walked.push_back(line);
    EXPECT_EQ(walked, c.lines) << "text: " << std::string(c.text);
  }
}

TEST(Lines, AreViewsIntoTheText) {
  const std::string text = "first\nsecond";
  auto it = lines(text).begin();
  EXPECT_EQ(it->data(), text.data());
  ++it;
  // The second line starts just past "first\n", at offset 6, and incrementing past the last line
  // reaches end().
  EXPECT_EQ(it->data(), text.data() + 6);
  EXPECT_EQ(++it, lines(text).end());
}

}  // namespace
}  // namespace velkaro::text
