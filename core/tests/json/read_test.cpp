/*
 * Checks the JSON reading helpers: describe, which names a parsed value the way the readers' error
 * messages do, the typed scalar readers, read_variant and parse_document. Parameterised suites
 * pair an input text with the exact text expected back, so every message is compared byte for
 * byte. read_with folds each scalar result into an empty string on success or the reader's error
 * otherwise, which lets success and failure share one expected field. The last two tests check
 * that parse_document keeps repeated keys in written order and refuses any text that is not
 * exactly one value.
 */
#include "json/read.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "json/record.hpp"

namespace velkaro::json {
namespace {

struct DescribeCase {
  const char* json;
  const char* expected;
};

class Describe : public ::testing::TestWithParam<DescribeCase> {};

// Each text is parsed both as Value and as OrderedValue, and both must be described alike. A float
// stays "floating point" even when whole and is printed without a trailing zero, so "1280.0" gives
// `1280`. The largest unsigned 64-bit number is still described as an integer.
TEST_P(Describe, NamesTheValueFound) {
  EXPECT_EQ(describe(Value::parse(GetParam().json)), GetParam().expected);
  EXPECT_EQ(describe(OrderedValue::parse(GetParam().json)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, Describe,
                         ::testing::Values(DescribeCase{"null", "unit value"}, DescribeCase{"true", "boolean `true`"},
                                           DescribeCase{"false", "boolean `false`"}, DescribeCase{"42", "integer `42`"},
                                           DescribeCase{"-7", "integer `-7`"},
                                           DescribeCase{"18446744073709551615", "integer `18446744073709551615`"},
                                           DescribeCase{"2.5", "floating point `2.5`"},
                                           DescribeCase{"1280.0", "floating point `1280`"},
                                           DescribeCase{R"("a \"b\"\\")", R"(string "a \"b\"\\")"},
                                           DescribeCase{R"("line\nnext")", R"(string "line\nnext")"},
                                           DescribeCase{"[1]", "sequence"}, DescribeCase{"{}", "map"}));

struct ScalarCase {
  const char* reader;
  const char* json;
  const char* error;  // empty: the read succeeds
};

class Scalars : public ::testing::TestWithParam<ScalarCase> {};

// Maps a reader's name to its call. Any name not matched above reaches read_optional_usize.
std::string read_with(std::string_view reader, const Value& v) {
  // Works for any result that converts to bool and has error(). Success becomes the empty string,
  // which matches a case whose expected error is empty.
  const auto outcome = [](const auto& r) { return r ? std::string() : r.error(); };
  if (reader == "string") return outcome(read_string(v));
  if (reader == "optional string") return outcome(read_optional_string(v));
  if (reader == "f64") return outcome(read_f64(v));
  if (reader == "bool") return outcome(read_bool(v));
  if (reader == "i64") return outcome(read_i64(v));
  if (reader == "u32") return outcome(read_u32(v));
  if (reader == "usize") return outcome(read_usize(v));
  return outcome(read_optional_usize(v));
}

TEST_P(Scalars, AcceptOnlyTheirType) {
  EXPECT_EQ(read_with(GetParam().reader, Value::parse(GetParam().json)), GetParam().error);
}

// A value of the wrong kind gives "invalid type", and a value of the right kind that is out of
// range gives "invalid value". For example, 9223372036854775807 fits i64 but one more does not.
// The integer readers refuse a float even when it is whole, as 1e3 shows.
INSTANTIATE_TEST_SUITE_P(
    Readers, Scalars,
    ::testing::Values(
        ScalarCase{"string", R"("x")", ""}, ScalarCase{"string", "null", "invalid type: unit value, expected a string"},
        ScalarCase{"string", "42", "invalid type: integer `42`, expected a string"},
        ScalarCase{"optional string", "null", ""},
        ScalarCase{"optional string", "[]", "invalid type: sequence, expected a string"}, ScalarCase{"f64", "3", ""},
        ScalarCase{"f64", "-3.5e2", ""}, ScalarCase{"f64", "null", "invalid type: unit value, expected f64"},
        ScalarCase{"f64", R"("1")", R"(invalid type: string "1", expected f64)"}, ScalarCase{"bool", "true", ""},
        ScalarCase{"bool", "1", "invalid type: integer `1`, expected a boolean"}, ScalarCase{"i64", "-5", ""},
        ScalarCase{"i64", "9223372036854775807", ""},
        ScalarCase{"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        ScalarCase{"i64", "1280.0", "invalid type: floating point `1280`, expected i64"},
        ScalarCase{"i64", "1e3", "invalid type: floating point `1000`, expected i64"},
        ScalarCase{"u32", "4294967295", ""},
        ScalarCase{"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        ScalarCase{"u32", "-1", "invalid value: integer `-1`, expected u32"},
        ScalarCase{"u32", "2.5", "invalid type: floating point `2.5`, expected u32"}, ScalarCase{"usize", "0", ""},
        ScalarCase{"usize", "-2", "invalid value: integer `-2`, expected usize"},
        ScalarCase{"optional usize", "null", ""},
        ScalarCase{"optional usize", "true", "invalid type: boolean `true`, expected usize"}));

// index is checked only when error is empty.
struct VariantCase {
  const char* json;
  std::size_t index;
  const char* error;
};

class Variants : public ::testing::TestWithParam<VariantCase> {};

// The value may be a string naming one of names, or a map whose single key names one with a null
// value. The result is that name's index, so "match" gives 1. Names must match exactly, case
// included, and the third argument is the text put after "expected" in the error.
TEST_P(Variants, NameOrSingleEntryMap) {
  constexpr std::array<std::string_view, 2> names = {"fixed", "match"};
  const auto read = read_variant(Value::parse(GetParam().json), names, "`fixed` or `match`");
  // An empty error marks a case that must succeed.
  if (*GetParam().error == '\0') {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, GetParam().index);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Variants,
    ::testing::Values(VariantCase{R"("match")", 1, ""}, VariantCase{R"({"fixed":null})", 0, ""},
                      VariantCase{R"("Match")", 0, "unknown variant `Match`, expected `fixed` or `match`"},
                      VariantCase{R"({"nope":null})", 0, "unknown variant `nope`, expected `fixed` or `match`"},
                      VariantCase{R"({"match":1})", 0, "invalid type: integer `1`, expected unit"},
                      VariantCase{R"({})", 0, "invalid value: map, expected map with a single key"},
                      VariantCase{R"({"fixed":null,"match":null})", 0,
                                  "invalid value: map, expected map with a single key"},
                      VariantCase{"3", 0, "invalid type: integer `3`, expected string or map"}));

// Top-level keys come back as b, a, b in written order. The nested object keeps both of its x
// entries, so its size is 2.
TEST(ParseDocument, KeepsRepeatedKeysInWrittenOrder) {
  const auto doc = parse_document(R"({"b":1,"a":{"x":1,"x":2},"b":3})");
  ASSERT_TRUE(doc);
  std::string keys;
  for (const auto& [key, value] : doc->items()) keys += key;
  EXPECT_EQ(keys, "bab");
  EXPECT_EQ((*doc)["a"].size(), 2u);
}

// Refused are: no value, only spaces, two values, an unclosed object, extra bytes before the
// value, a cut-off literal and trailing text. Whitespace around a single value is accepted.
TEST(ParseDocument, RefusesWhatIsNotExactlyOneValue) {
  for (const char* text : {"", "   ", "{} {}", "{\"a\":1", "\xEF\xBB\xBF{}", "nul", "{} x"}) {
    EXPECT_FALSE(parse_document(text)) << text;
  }
  EXPECT_TRUE(parse_document(" \n{}\n "));
}

}  // namespace
}  // namespace velkaro::json
