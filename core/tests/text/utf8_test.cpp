#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include "text/os_error.hpp"

namespace velkaro::text {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST_P(Utf8, ValidatesAndReplacesInvalidSequences) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
  EXPECT_EQ(lossy_utf8(GetParam().bytes), GetParam().lossy);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8,
    ::testing::Values(Utf8Case{"", true, ""}, Utf8Case{"plain ASCII", true, "plain ASCII"},
                      Utf8Case{"é 映 🎬", true, "é 映 🎬"},
                      // Latin-1 é on its own.
                      Utf8Case{"caf\xe9", false, std::string("caf") + kReplacement},
                      // Truncated three-byte sequence: one replacement for the prefix.
                      Utf8Case{"a\xe6\x98z", false, std::string("a") + kReplacement + "z"},
                      // Overlong form and encoded surrogate are refused byte by byte.
                      Utf8Case{"\xc0\xaf", false, std::string(kReplacement) + kReplacement},
                      Utf8Case{"\xed\xa0\x80", false, std::string(kReplacement) + kReplacement + kReplacement},
                      Utf8Case{"\xf4\x90\x80\x80", false,
                               std::string(kReplacement) + kReplacement + kReplacement + kReplacement},
                      Utf8Case{"end\xf0\x9f\x8e", false, std::string("end") + kReplacement}));

// The lead byte alone tells how far to step, for every width of character.
TEST(Utf8Length, StepsOverWholeCharacters) {
  for (const std::string character : {"a", "\x7f", "é", "\u07ff", "映", "\uffff", "🎬", "\U0010FFFF"}) {
    EXPECT_EQ(utf8_length(static_cast<unsigned char>(character.front())), character.size()) << character;
  }
  // A byte that starts no sequence is stepped over alone.
  EXPECT_EQ(utf8_length(0x80), 1u);
  EXPECT_EQ(utf8_length(0xBF), 1u);
}

TEST(OsError, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace velkaro::text
