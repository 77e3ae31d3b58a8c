/*
 * Checks the settings writers and readers against fixed texts. The compact and pretty writers must
 * match the default texts exactly, and pretty output must read back to an equal record.
 * settings_from_text must accept exactly one well-formed top-level value. settings_from_value must
 * report an exact error text for each bad value. Absent keys take defaults, and unknown keys are
 * skipped and never written back.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// Exact compact writer output: no spaces, null for each unset tool, and the whole-number seconds
// written as 10.0 rather than 10.
constexpr const char* kDefaultCompact =
    R"({"tools":{"ffmpeg":null,"ffprobe":null,"mkvmerge":null},)"
    R"("card":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"},)"
    R"js("previewWidth":1280,"csvExtension":"csv","outputSuffix":" (edited)","defaultCardSeconds":10.0})js";

// Exact pretty output: two-space indent, ": " between key and value, and no newline after the
// closing brace.
constexpr const char* kDefaultPretty = R"js({
  "tools": {
    "ffmpeg": null,
    "ffprobe": null,
    "mkvmerge": null
  },
  "card": {
    "fontFile": "",
    "fontSizeRatio": 0.055,
    "textColor": "white",
    "backgroundColor": "black",
    "fade": 0.75,
    "preset": "fast"
  },
  "previewWidth": 1280,
  "csvExtension": "csv",
  "outputSuffix": " (edited)",
  "defaultCardSeconds": 10.0
})js";

// Compared byte for byte, so any change in key order, spacing or number format in either writer
// fails here.
TEST(SettingsWriters, DefaultsByteForByte) {
  EXPECT_EQ(settings_to_json(default_settings()), kDefaultCompact);
  EXPECT_EQ(settings_to_pretty_json(default_settings()), kDefaultPretty);
}

TEST(SettingsWriters, PrettyTextReadsBackToTheSameRecord) {
  // Each change below stresses the writers: embedded quotes and slashes, backslashes with
  // non-ASCII letters, a negative width, and a tab plus a 0x01 control byte.
  Settings s = default_settings();
  s.tools.mkvmerge = "/opt/mkv \"tools\"/";
  s.card.font_file = "C:\\Fonts\\Ünï.ttf";
  s.preview_width = -5;
  s.default_card_seconds = 5.0;
  s.output_suffix = "\t(cut)\x01";
  const auto back = settings_from_text(settings_to_pretty_json(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // A whole double keeps its ".0", and the last key is followed directly by a newline and the
  // brace, with no trailing comma.
  EXPECT_NE(settings_to_pretty_json(s).find("\"defaultCardSeconds\": 5.0\n}"), std::string::npos);
  EXPECT_NE(settings_to_json(s).find(R"("outputSuffix":"\t(cut)\u0001")"), std::string::npos);
}

// name also becomes the gtest parameter name through the lambda below, so it must be a valid
// identifier.
struct TextCase {
  const char* name;
  std::string text;
  bool readable;
};

class SettingsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, OnlyOneWellFormedValueIsRead) {
  EXPECT_EQ(settings_from_text(GetParam().text).has_value(), GetParam().readable);
}

// A byte-order mark, a second value after the first, a null section and a repeated known key all
// fail. A repeated unknown key passes. 1280.0 is still refused for the integer width, and a
// one-element top-level array is readable.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsText,
    ::testing::Values(TextCase{"Defaults", kDefaultPretty, true}, TextCase{"EmptyObject", " {} \n", true},
                      TextCase{"Empty", "", false},
                      TextCase{"Truncated", std::string(kDefaultPretty).substr(0, 80), false},
                      TextCase{"NotJson", "previewWidth=1280", false},
                      TextCase{"ByteOrderMark", std::string("\xEF\xBB\xBF") + kDefaultPretty, false},
                      TextCase{"SecondValue", std::string(kDefaultPretty) + "\n{}", false},
                      TextCase{"NullTools", R"({"tools":null})", false},
                      TextCase{"NullCard", R"({"card":null})", false},
                      TextCase{"RepeatedKnownKey", R"({"previewWidth":1,"previewWidth":2})", false},
                      TextCase{"RepeatedNestedKey", R"({"tools":{"ffmpeg":null,"ffmpeg":"/x"}})", false},
                      TextCase{"RepeatedUnknownKey", R"({"theme":1,"theme":2})", true},
                      TextCase{"FractionWidth", R"({"previewWidth":1280.5})", false},
                      TextCase{"WholeFloatWidth", R"({"previewWidth":1280.0})", false},
                      TextCase{"NumberAtTop", "1280", false}, TextCase{"ShortArray", R"([{"ffmpeg":"/f"}])", true}),
    [](const auto& param_info) { return param_info.param.name; });

// The nested unknown "extra" is skipped, and the integer 5 is accepted for the double field.
TEST(SettingsText, HandWrittenFileKeepsKnownKeysAndDefaultsTheRest) {
  const auto read =
      settings_from_text(R"({"defaultCardSeconds": 5, "extra": [1, {"a": 2}], "tools": {"ffprobe": "/usr/bin"}})");
  ASSERT_TRUE(read) << read.error();
  Settings expected = default_settings();
  expected.default_card_seconds = 5.0;
  expected.tools.ffprobe = "/usr/bin";
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(settings_to_json(*read).find("extra"), std::string::npos);
}

struct ValueCase {
  const char* name;
  const char* json;
  // Compared as exact text against the reader's message.
  const char* error;  // empty: readable
};

class SettingsValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SettingsValue, ReadsWithTheReaderText) {
  // Parses with json::Value::parse first, so these cases test only the conversion from a value.
  const auto read = settings_from_value(json::Value::parse(GetParam().json));
  if (*GetParam().error == '\0') {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

// Inside tools a missing mkvmerge is allowed, but a card without fade fails. Arrays map to fields
// by position, so a seven-element array fails on its first element, null, where ToolPaths is
// expected.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsValue,
    ::testing::Values(
        ValueCase{"Fraction", R"({"previewWidth":1280.5})", "invalid type: floating point `1280.5`, expected i64"},
        ValueCase{"Negative", R"({"previewWidth":-5})", ""},
        ValueCase{
            "CardWithoutFade",
            R"({"card":{"fontFile":"","fontSizeRatio":0.05,"textColor":"white","backgroundColor":"black","preset":"fast"}})",
            "missing field `fade`"},
        ValueCase{"ToolsWithoutMkvmerge", R"({"tools":{"ffmpeg":"/a","ffprobe":null}})", ""},
        ValueCase{"ToolsShortArray", R"({"tools":["/a",null]})",
                  "invalid length 2, expected struct ToolPaths with 3 elements"},
        ValueCase{"ToolsLongArray", R"({"tools":[null,null,null,null]})",
                  "invalid length 4, expected fewer elements in array"},
        ValueCase{"ToolNumber", R"({"tools":{"ffmpeg":5}})", "invalid type: integer `5`, expected a string"},
        ValueCase{"NullSuffix", R"({"outputSuffix":null})", "invalid type: unit value, expected a string"},
        ValueCase{"NullSeconds", R"({"defaultCardSeconds":null})", "invalid type: unit value, expected f64"},
        ValueCase{"NotARecord", R"("settings")", R"(invalid type: string "settings", expected struct Settings)"},
        ValueCase{"SettingsTooLong", R"([null,null,null,null,null,null,null])",
                  "invalid type: unit value, expected struct ToolPaths"}),
    [](const auto& param_info) { return param_info.param.name; });

// Each absent key must get its default, not a value left from an earlier read.
TEST(SettingsValue, AbsentKeysTakeDefaultsNotPreviousValues) {
  const auto read = settings_from_value(json::Value::parse(R"({"csvExtension":"tsv","unknown":true})"));
  ASSERT_TRUE(read);
  Settings expected = default_settings();
  expected.csv_extension = "tsv";
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace velkaro
