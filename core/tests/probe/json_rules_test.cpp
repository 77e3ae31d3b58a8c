/*
 * Checks the rules for reading typed values out of parsed JSON: one key read as a double, a 64-bit
 * integer and a string; tag lookups that try the key as given before its upper-case form;
 * clock-style durations; integer-only disposition flags; and numerator/denominator fractions. Most
 * cases are tables of input and expected optional result, so a new edge case is one more row, and
 * a failing row shows its input through the streamed message or the parameter name.
 */
#include "probe/json_rules.hpp"

#include <gtest/gtest.h>

namespace velkaro::probe {
namespace {

// One row of the field table: the JSON text to parse and what each of the three readers must
// return for the key "v"; an empty optional means that reader must decline.
struct FieldCase {
  const char* name;
  const char* object;
  std::optional<double> f64;
  std::optional<std::int64_t> i64;
  std::optional<std::string> string;
};

// Value-parameterised fixture, so each row runs as its own test named after the row.
class Fields : public ::testing::TestWithParam<FieldCase> {};

// All three readers see the same parsed object, so a row pins down how their rules differ on one
// input, e.g. {"v":2.5} gives 2.5 as a double but no integer.
TEST_P(Fields, ReadTheKeyByEachRule) {
  const Value object = Value::parse(GetParam().object);
  EXPECT_EQ(json_f64(object, "v"), GetParam().f64);
  EXPECT_EQ(json_i64(object, "v"), GetParam().i64);
  EXPECT_EQ(json_string(object, "v"), GetParam().string);
}

// Short name for std::nullopt that keeps table rows on one line; it converts to an empty optional
// of each of the three field types.
const std::nullopt_t none = std::nullopt;

// The rows show the rules: a JSON number gives an integer only when written without a fraction
// ("3.0" gives none), and 9223372036854775808, one past the largest int64, still reads as a
// double; a string is read as a number only when all of it is one, so " 12", "-" and "N/A" stay
// text only; "unknown" and "" count as absent even for the string reader, as do null, a missing
// key and a top level that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Values, Fields,
    ::testing::Values(
        FieldCase{"Integer", R"({"v":42})", 42.0, 42, none}, FieldCase{"Negative", R"({"v":-7})", -7.0, -7, none},
        FieldCase{"Fraction", R"({"v":2.5})", 2.5, none, none},
        FieldCase{"WholeFloat", R"({"v":3.0})", 3.0, none, none},
        FieldCase{"TooBig", R"({"v":9223372036854775808})", 9223372036854775808.0, none, none},
        FieldCase{"DigitsText", R"({"v":"1234"})", 1234.0, 1234, "1234"},
        FieldCase{"SignedText", R"({"v":"+12"})", 12.0, 12, "+12"},
        FieldCase{"DecimalText", R"({"v":"5400.123000"})", 5400.123, none, "5400.123000"},
        FieldCase{"ExponentText", R"({"v":"1e3"})", 1000.0, none, "1e3"},
        FieldCase{"LeadingBlank", R"({"v":" 12"})", none, none, " 12"},
        FieldCase{"LoneSign", R"({"v":"-"})", none, none, "-"},
        FieldCase{"NotAvailable", R"({"v":"N/A"})", none, none, "N/A"},
        FieldCase{"Unknown", R"({"v":"unknown"})", none, none, none},
        FieldCase{"Empty", R"({"v":""})", none, none, none}, FieldCase{"Null", R"({"v":null})", none, none, none},
        FieldCase{"Missing", R"({"w":1})", none, none, none}, FieldCase{"NotAnObject", R"([1])", none, none, none}),
    [](const auto& param_info) { return param_info.param.name; });

// A tag is taken from the key as given and falls back to the upper-case key only when the
// lower-case one is absent; a lower-case key that is present but not a string gives nothing
// instead of falling back, and an empty string is a valid result.
TEST(Tags, LowerCaseKeyWinsThenUpperCase) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"tags":{"title":"low","TITLE":"up"}})", "low"},
      {R"({"tags":{"TITLE":"up"}})", "up"},
      {R"({"tags":{"title":""}})", ""},
      {R"({"tags":{"title":5,"TITLE":"up"}})", std::nullopt},
      {R"({"tags":{"TITLE":5}})", std::nullopt},
      {R"({"tags":"title"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [object, expected] : cases) EXPECT_EQ(json_tag(Value::parse(object), "title"), expected) << object;
}

// Clock text is hours, a colon, two minute digits, a colon, two second digits and an optional dot
// with at least one fraction digit; minutes and seconds must stay below 60, so "01:02:03.25" is
// 3600 + 120 + 3.25 = 3723.25. A comma, an exponent, trailing text, a sign, a missing field or a
// ten-digit hours field all give nothing.
TEST(ClockText, HoursThenMinutesAndSecondsBelowSixty) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"00:00:05.500000000", 5.5},
      {"01:02:03.25", 3723.25},
      {"123:59:59", 123 * 3600.0 + 59 * 60 + 59},
      {"0:00:00.5", 0.5},
      {"00:60:00", std::nullopt},
      {"00:00:60", std::nullopt},
      {"00:00:5", std::nullopt},
      {"00:00", std::nullopt},
      {":00:05", std::nullopt},
      {"-1:00:05", std::nullopt},
      {"00:00:05.", std::nullopt},
      {"00:00:05,5", std::nullopt},
      {"00:00:05.5x", std::nullopt},
      {"00:00:05.5e3", std::nullopt},
      {"1234567890:00:00", std::nullopt},
      {"5.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clock_text(text), expected) << text;
}

// Only the JSON integer 1 counts as set: 1.0, the string "1" and true are all false, as is a
// missing disposition object.
TEST(Disposition, OnlyTheIntegerOneIsTrue) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"disposition":{"default":1}})", true},     {R"({"disposition":{"default":0}})", false},
      {R"({"disposition":{"default":1.0}})", false},  {R"({"disposition":{"default":"1"}})", false},
      {R"({"disposition":{"default":true}})", false}, {R"({})", false},
  };
  for (const auto& [object, expected] : cases)
    EXPECT_EQ(json_disposition(Value::parse(object), "default"), expected) << object;
}

// A fraction is an integer, a slash and an integer with a non-zero denominator; a leading minus is
// accepted, and text after the second integer is ignored, so "24/1/9" reads as 24/1.
TEST(Fraction, NeedsTwoIntegersAndANonZeroDenominator) {
  using F = std::optional<std::pair<std::int64_t, std::int64_t>>;
  const std::pair<const char*, F> cases[] = {{"30000/1001", F({30000, 1001})},
                                             {"25/1", F({25, 1})},
                                             {"0/1", F({0, 1})},
                                             {"-3/2", F({-3, 2})},
                                             {"24/1/9", F({24, 1})},
                                             {"0/0", std::nullopt},
                                             {"25", std::nullopt},
                                             {"a/1", std::nullopt},
                                             {"25/", std::nullopt},
                                             {"2.5/1", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_fraction(text), expected) << text;
}

}  // namespace
}  // namespace velkaro::probe
