/*
 * Checks the JSON writers. The tests cover how string_literal escapes text, how number formats
 * doubles through to_compact, and that compact and pretty output keep keys in the order they were
 * declared. They also check that written_value puts already written text into a larger value
 * unchanged.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velkaro::json {
namespace {

struct StringCase {
  std::string text;
  std::string json;
};

class StringEscapes : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringEscapes, AreTheStandardOnes) { EXPECT_EQ(string_literal(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(Characters, StringEscapes,
                         ::testing::Values(StringCase{"plain", "\"plain\""},
                                           StringCase{"say \"hi\"", R"("say \"hi\"")"},
                                           StringCase{"C:\\movies", R"("C:\\movies")"},
                                           StringCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                                           StringCase{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
                                           StringCase{"\x7f", "\"\x7f\""}, StringCase{"/", "\"/\""},
                                           StringCase{"Amélie — 映画 🎬", "\"Amélie — 映画 🎬\""},
                                           // A stray invalid byte must not abort an answer.
                                           StringCase{"bad\xff", "\"bad\xEF\xBF\xBD\""}));

struct NumberCase {
  double value;
  std::string json;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

// A double is written as the shortest text that reads back to the same value, and ".0" is kept on
// whole numbers, as 10.0 and -5.0 show. 0.1 + 0.2 needs all 17 digits. Non-finite values become
// null, so only finite ones are read back.
TEST_P(Numbers, AreShortestAndReadBack) {
  const std::string written = to_compact(number(GetParam().value));
  EXPECT_EQ(written, GetParam().json);
  if (std::isfinite(GetParam().value)) {
    EXPECT_EQ(OrderedValue::parse(written).get<double>(), GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(Doubles, Numbers,
                         ::testing::Values(NumberCase{10.0, "10.0"}, NumberCase{0.055, "0.055"},
                                           NumberCase{0.75, "0.75"}, NumberCase{-5.0, "-5.0"},
                                           NumberCase{0.1 + 0.2, "0.30000000000000004"}, NumberCase{596.47, "596.47"},
                                           NumberCase{1e300, "1e+300"}, NumberCase{5e-324, "5e-324"},
                                           NumberCase{std::numeric_limits<double>::infinity(), "null"},
                                           NumberCase{-std::numeric_limits<double>::infinity(), "null"},
                                           NumberCase{std::nan(""), "null"}));

// Keys keep their declared order, not sorted order. Pretty output indents by two spaces per level,
// puts ": " after each key and leaves an empty array as [] on one line.
TEST(Writers, KeepDeclaredOrderCompactAndPretty) {
  const OrderedValue value = {
      {"zeta", 1}, {"alpha", {{"b", nullptr}, {"a", OrderedValue::array({1, 2})}}}, {"empty", OrderedValue::array()}};
  EXPECT_EQ(to_compact(value), R"({"zeta":1,"alpha":{"b":null,"a":[1,2]},"empty":[]})");
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": {\n"
            "    \"b\": null,\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"empty\": []\n"
            "}");
}

// What the writers wrote comes out byte for byte when it is put in a line.
TEST(Writers, WrittenTextIsWrittenAgainUnchanged) {
  // Every text here is something a writer produced. written_value must splice it in as it stands,
  // so the compact object is exactly the text framed by {"ok": and }.
  const std::vector<std::string> texts = {
      "null",
      string_literal("tab\tquote\" \xC3\xA9 \x01"),
      base64_literal("iVBORw0KGgo="),
      to_compact(OrderedValue{{"stage", "cards"}, {"percent", number(65.0)}, {"message", ""}}),
      to_compact(OrderedValue{{"zeta", 0.1}, {"alpha", {{"b", -1e300}, {"a", OrderedValue::array({1, 2.5})}}}}),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(to_compact(OrderedValue{{"ok", written_value(text)}}), "{\"ok\":" + text + "}") << text;
  }
}

}  // namespace
}  // namespace velkaro::json
