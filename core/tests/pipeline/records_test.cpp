/*
 * Tests reading a render request from JSON and writing a render result back. A request, an edit
 * and a style can each be an object with exactly matching keys or an array in field order, and
 * missing trailing edit fields take defaults. Each read reports only the first problem met, as one
 * text. A request also checks card duration and text size, the font size ratio, colours and the
 * preset, while card_style_from_value alone accepts any values. render_result_to_json writes every
 * field in a fixed order, with null for a NaN or absent value.
 */
#include "pipeline/records.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "process/run.hpp"

namespace velkaro::pipeline {
namespace {

using json::Value;

// The style every request here is built on; all its values pass the render checks.
constexpr const char* kStyle =
    R"({"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"})";

// `members` is pasted right after the style, so it must begin with a comma; the caller adds edits
// there too.
std::string request_with(const std::string& members) {
  return R"({"path":"/m.mkv","output":"/o.mkv","container":"mkv","style":)" + std::string(kStyle) + members + "}";
}

struct RequestErrorCase {
  std::string name;
  std::string json;
  std::string error;
};

class RequestErrors : public ::testing::TestWithParam<RequestErrorCase> {};

TEST_P(RequestErrors, ReportTheReaderText) {
  const auto read = render_request_from_value(Value::parse(GetParam().json));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), GetParam().error);
}

// Only the first problem is reported. In NoPathNoStyle path is named before style, and the bad
// keepTemp is named even though path is missing too. Keys that differ in case count as unknown. An
// array request takes at most six elements and an array edit at most eight. A card may last at
// most 3600 s and its text hold at most 4096 bytes.
INSTANTIATE_TEST_SUITE_P(
    Request, RequestErrors,
    ::testing::Values(
        RequestErrorCase{"NotARecord", "3", "invalid type: integer `3`, expected struct RenderRequest"},
        RequestErrorCase{"NoStyle", R"({"path":"a","edits":[],"output":"b","container":"mkv"})",
                         "missing field `style`"},
        RequestErrorCase{"NoPathNoStyle", R"({"edits":[],"output":"b","container":"mkv"})", "missing field `path`"},
        RequestErrorCase{
            "OtherCaseKeyIsSkipped",
            R"({"Path":"a","edits":[],"output":"b","container":"mkv","style":)" + std::string(kStyle) + "}",
            "missing field `path`"},
        RequestErrorCase{"EditsAsMap", request_with(R"(,"edits":{})"), "invalid type: map, expected a sequence"},
        RequestErrorCase{"WrongValueBeforeMissingField", R"({"keepTemp":1})",
                         "invalid type: integer `1`, expected a boolean"},
        RequestErrorCase{
            "StyleWithoutPreset",
            R"({"path":"a","edits":[],"output":"b","container":"mkv","style":{"fontFile":"","fontSizeRatio":1,"textColor":"white","backgroundColor":"black","fade":1}})",
            "missing field `preset`"},
        RequestErrorCase{"SevenElements", R"(["a",[],"b","mkv",)" + std::string(kStyle) + R"(,false,1])",
                         "invalid length 7, expected fewer elements in array"},
        RequestErrorCase{"FourElements", R"(["a",[],"b","mkv"])",
                         "invalid length 4, expected struct RenderRequest with 6 elements"},
        RequestErrorCase{"EditThreeElements", request_with(R"(,"edits":[["e1","remove",1]])"),
                         "invalid length 3, expected struct Edit with 8 elements"},
        RequestErrorCase{"EditNineElements",
                         request_with(R"(,"edits":[["e1","remove",1,2,"",{"fixed":null},10,true,0]])"),
                         "invalid length 9, expected fewer elements in array"},
        RequestErrorCase{"KindCapitalised", request_with(R"(,"edits":[{"id":"e","kind":"Mute","start":1,"end":2}])"),
                         "unknown variant `Mute`, expected one of `remove`, `replace`, `textOverVideo`, `mute`"},
        RequestErrorCase{"KindTwoEntries",
                         request_with(R"(,"edits":[{"id":"e","kind":{"mute":null,"remove":null},"start":1,"end":2}])"),
                         "invalid value: map, expected map with a single key"},
        RequestErrorCase{"StartNull", request_with(R"(,"edits":[{"id":"e","kind":"mute","start":null,"end":2}])"),
                         "invalid type: unit value, expected f64"},
        RequestErrorCase{
            "DurationModeUnknown",
            request_with(R"(,"edits":[{"id":"e","kind":"replace","start":1,"end":2,"durationMode":"long"}])"),
            "unknown variant `long`, expected `fixed` or `match`"},
        RequestErrorCase{"CardOfABillionSeconds",
                         request_with(R"(,"edits":[{"id":"e","kind":"replace","start":1,"end":2,"duration":1e9}])"),
                         "invalid value: floating point `1e+09`, expected a card duration of at most 3600 seconds"},
        RequestErrorCase{"CardJustOverAnHour",
                         request_with(R"(,"edits":[["e","replace",1,2,"Hi",{"fixed":null},3600.5]])"),
                         "invalid value: floating point `3600.5`, expected a card duration of at most 3600 seconds"},
        RequestErrorCase{"CardTextOverFourKilobytes",
                         request_with(R"(,"edits":[{"id":"e","kind":"replace","start":1,"end":2,"text":")" +
                                      std::string(4097, 'x') + R"("}])"),
                         "invalid length 4097, expected a card text of at most 4096 bytes"},
        RequestErrorCase{
            "CardTextOfTenMegabytes",
            request_with(R"(,"edits":[["e","textOverVideo",1,2,")" + std::string(10'000'000, 'x') + R"("]])"),
            "invalid length 10000000, expected a card text of at most 4096 bytes"},
        RequestErrorCase{
            "SecondEditBroken",
            request_with(R"(,"edits":[{"id":"a","kind":"mute","start":1,"end":2},{"id":"b","kind":"mute","start":1}])"),
            "missing field `end`"}),
    [](const auto& param_info) { return param_info.param.name; });

// An edit array may stop after its end time, and the rest then take the defaults shown: no text,
// Fixed, 10 s and enabled. Unknown keys such as extra and unknown are skipped, and a kind may be a
// map with a single key. The array style keeps the blanks around its font file.
TEST(RenderRequestReader, ReadsObjectAndArrayFormsWithDefaults) {
  const auto object = render_request_from_value(Value::parse(request_with(
      R"(,"edits":[["e1","remove",1,2],{"id":"e2","kind":{"mute":null},"start":3,"end":4.5,"extra":[1,2]}],"unknown":{})")));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->path, "/m.mkv");
  EXPECT_FALSE(object->keep_temp);
  ASSERT_EQ(object->edits.size(), 2u);
  EXPECT_EQ(object->edits[0], (Edit{"e1", EditKind::Remove, 1.0, 2.0, "", DurationMode::Fixed, 10.0, true}));
  EXPECT_EQ(object->edits[1], (Edit{"e2", EditKind::Mute, 3.0, 4.5, "", DurationMode::Fixed, 10.0, true}));
  EXPECT_EQ(object->style, (CardStyle{"", 0.055, "white", "black", 0.75, "fast"}));

  const auto array = render_request_from_value(Value::parse(
      R"(["a",[["t","replace",0,5,"Hi",{"match":null},3,false]],"b","mp4",[" f ",1,"red","blue",0,"slow"]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->edits[0], (Edit{"t", EditKind::Replace, 0.0, 5.0, "Hi", DurationMode::Match, 3.0, false}));
  EXPECT_EQ(array->style, (CardStyle{" f ", 1.0, "red", "blue", 0.0, "slow"}));
  EXPECT_EQ(array->container, "mp4");
}

// Replaces one style member with raw JSON and wraps the style in a request with no edits.
std::string request_styled(const std::string& key, const std::string& value_json) {
  auto style = Value::parse(kStyle);
  style[key] = Value::parse(value_json);
  return R"({"path":"/m.mkv","output":"/o.mkv","container":"mkv","edits":[],"style":)" + style.dump() + "}";
}

// Suffixes that follow the quoted value in colour and preset errors.
constexpr const char* kColourExpected =
    ", expected a colour ffmpeg knows: a colour name, \"random\", or RRGGBB or RRGGBBAA after an optional # or 0x, "
    "with @ and an opacity from 0 to 1 or 0x00 to 0xff if wanted";
constexpr const char* kPresetExpected =
    ", expected an x264 preset: one of `ultrafast`, `superfast`, `veryfast`, `faster`, `fast`, `medium`, `slow`, "
    "`slower`, `veryslow`, `placebo`";

struct StyleCase {
  std::string name;
  std::string key;
  std::string value;  // JSON
  std::string error;  // empty: read as given
};

class RenderStyle : public ::testing::TestWithParam<StyleCase> {};

// Values the encoder or the filters would refuse used to reach ffmpeg (and
// its own texts the user) after other cards had been encoded.
TEST_P(RenderStyle, IsCheckedWhenTheRequestIsRead) {
  const StyleCase& c = GetParam();
  const auto read = render_request_from_value(Value::parse(request_styled(c.key, c.value)));
  if (c.error.empty()) {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // Settings keep whatever the user typed; only a render refuses it.
  auto style = Value::parse(kStyle);
  style[c.key] = Value::parse(c.value);
  EXPECT_TRUE(card_style_from_value(style));
}

// A ratio must lie above 0 and at most 1, and 1 itself passes. Colour names match in any case. Hex
// colours take 6 or 8 digits after #, 0x or nothing. An opacity after @ must lie from 0 to 1 or
// from 0x00 to 0xff. A filter option after the colour, as in white:x=100, is refused, and presets
// come from a fixed list.
INSTANTIATE_TEST_SUITE_P(
    Style, RenderStyle,
    ::testing::Values(
        StyleCase{"RatioOfOne", "fontSizeRatio", "1", ""}, StyleCase{"RatioSmall", "fontSizeRatio", "1e-9", ""},
        StyleCase{"RatioHuge", "fontSizeRatio", "1e308",
                  "invalid value: floating point `1e+308`, expected a font size ratio above 0 and at most 1"},
        StyleCase{"RatioJustOverOne", "fontSizeRatio", "1.0001",
                  "invalid value: floating point `1.0001`, expected a font size ratio above 0 and at most 1"},
        StyleCase{"RatioZero", "fontSizeRatio", "0",
                  "invalid value: integer `0`, expected a font size ratio above 0 and at most 1"},
        StyleCase{"RatioNegative", "fontSizeRatio", "-0.5",
                  "invalid value: floating point `-0.5`, expected a font size ratio above 0 and at most 1"},
        StyleCase{"ColourNameAnyCase", "textColor", R"("LightGoldenRodYellow")", ""},
        StyleCase{"ColourUpperCase", "backgroundColor", R"("NAVY")", ""},
        StyleCase{"ColourHash", "textColor", R"("#ffcc00")", ""},
        StyleCase{"ColourHashWithAlpha", "textColor", R"("#FFCC0080")", ""},
        StyleCase{"ColourZeroX", "backgroundColor", R"("0x2040C0")", ""},
        StyleCase{"ColourBareHex", "backgroundColor", R"("2040c0")", ""},
        StyleCase{"ColourOpacity", "textColor", R"("white@0.5")", ""},
        StyleCase{"ColourOpacityHex", "textColor", R"("white@0xff")", ""},
        StyleCase{"ColourOpacityOne", "backgroundColor", R"("black@1.0")", ""},
        StyleCase{"ColourRandom", "backgroundColor", R"("random")", ""},
        StyleCase{"ColourWithFilterOption", "textColor", R"("white:x=100")",
                  std::string(R"(invalid value: string "white:x=100")") + kColourExpected},
        StyleCase{"ColourUnknown", "backgroundColor", R"("nosuchcolour")",
                  std::string(R"(invalid value: string "nosuchcolour")") + kColourExpected},
        StyleCase{"ColourEmpty", "backgroundColor", R"("")",
                  std::string(R"(invalid value: string "")") + kColourExpected},
        StyleCase{"ColourFiveDigits", "textColor", R"("#12345")",
                  std::string(R"(invalid value: string "#12345")") + kColourExpected},
        StyleCase{"ColourOpacityAboveOne", "textColor", R"("white@1.5")",
                  std::string(R"(invalid value: string "white@1.5")") + kColourExpected},
        StyleCase{"ColourOpacityEmpty", "textColor", R"("white@")",
                  std::string(R"(invalid value: string "white@")") + kColourExpected},
        StyleCase{"PresetVerySlow", "preset", R"("veryslow")", ""},
        StyleCase{"PresetOption", "preset", R"("-f")", std::string(R"(invalid value: string "-f")") + kPresetExpected},
        StyleCase{"PresetUnknown", "preset", R"("quick")",
                  std::string(R"(invalid value: string "quick")") + kPresetExpected}),
    [](const auto& param_info) { return param_info.param.name; });

// The reader's colours are those the real ffmpeg takes, and no others.
TEST(RenderStyleColours, AgreeWithFfmpeg) {
  // Each colour is tried on a 16x16, 0.04 s lavfi colour source through /usr/bin/ffmpeg with null
  // output. The reader must accept it exactly when ffmpeg runs without error, so this test needs
  // ffmpeg at that path.
  const char* colours[] = {"white",   "NaVy",     "Darkorange", "LightGrey", "lightgray", "grey",      "#ffcc00",
                           "ffcc00",  "0xFFCC00", "#ffcc0080",  "#fc0",      "#ffcc0",    "0x",        "white@0.5",
                           "red@.25", "red@1",    "red@0x80",   "red@2",     "red@-0.1",  "red@0x100", "random",
                           "nosuch",  "white@",   "@0.5",       "0xffcc00@0"};
  for (const char* colour : colours) {
    const auto ran = process::run_capture(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            std::string("color=c=") + colour + ":s=16x16:d=0.04", "-frames:v", "1", "-f", "null", "-"});
    const auto read =
        render_request_from_value(Value::parse(request_styled("textColor", json::string_literal(colour))));
    EXPECT_EQ(static_cast<bool>(read), static_cast<bool>(ran)) << colour << ": " << (ran ? "" : ran.error());
  }
}

// 4096 bytes of text and 3600 s are the largest values accepted. A negative duration on a remove
// edit is read as given.
TEST(RenderRequestReader, TakesCardsUpToTheLimits) {
  const std::string text(4096, 'x');
  const auto read = render_request_from_value(
      Value::parse(request_with(R"(,"edits":[["a","replace",1,2,")" + text +
                                R"(",{"fixed":null},3600],["b","remove",3,4,"",{"fixed":null},-5]])")));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->edits[0], (Edit{"a", EditKind::Replace, 1.0, 2.0, text, DurationMode::Fixed, 3600.0, true}));
  EXPECT_EQ(read->edits[1].duration, -5.0);
}

// A five-element style array lacks the preset and is refused with its length.
TEST(RenderRequestReader, CardStyleArrayNeedsSixElements) {
  const auto read = card_style_from_value(Value::parse(R"(["",1,"w","b",1])"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid length 5, expected struct CardStyle with 6 elements");
}

TEST(RenderRequestReader, TextFormReportsRepeatedKnownKeysOnly) {
  // parse_document keeps repeated keys. A known field given twice is an error, while an unknown
  // key given twice is skipped.
  const auto repeated = json::parse_document(R"({"id":"a","kind":"mute","start":1,"start":2,"end":3})");
  const auto edits = edit_list_from_value(json::OrderedValue::array({*repeated}));
  ASSERT_FALSE(edits);
  EXPECT_EQ(edits.error(), "duplicate field `start`");
  const auto unknown = json::parse_document(R"({"id":"a","kind":"mute","x":1,"x":2,"start":1,"end":3})");
  EXPECT_TRUE(edit_list_from_value(json::OrderedValue::array({*unknown})));
}

// A key that differs from a field's only in case or a blank is not that
// field: it is skipped unread, and the field itself is still missing.
TEST(FieldTables, MatchKeysExactly) {
  const std::string style_head =
      R"({"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black",)";
  // The wrong-typed Fade is never read, so it raises no error, and fade alone sets the value.
  const auto style = card_style_from_value(Value::parse(style_head + R"("Fade":"x","fade":0.25,"preset":"fast"})"));
  ASSERT_TRUE(style) << style.error();
  EXPECT_EQ(style->fade, 0.25);
  EXPECT_EQ(card_style_from_value(Value::parse(style_head + R"("Fade":0.25,"preset":"fast"})")).error(),
            "missing field `fade`");

  const std::string edit_head = R"([{"id":"a","kind":"mute","start":1,"end":2,)";
  // The key with a trailing blank is skipped, so enabled keeps its default of true.
  const auto skipped = edit_list_from_value(Value::parse(edit_head + R"("enabled ":"x"}])"));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(skipped->at(0).enabled);
  const auto read = edit_list_from_value(Value::parse(edit_head + R"("enabled":false}])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->at(0).enabled);

  // keeptemp is skipped and leaves the default false; only keepTemp sets the flag.
  for (const auto& [members, keep] :
       {std::pair{R"(,"edits":[],"keeptemp":"x")", false}, std::pair{R"(,"edits":[],"keepTemp":true)", true}}) {
    const auto request = render_request_from_value(Value::parse(request_with(members)));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->keep_temp, keep) << members;
  }
}

// A NaN duration is written as null and whole numbers keep a .0. Quotes inside strings are
// escaped, and an absent cardSeconds is null. An empty result still lists every field.
TEST(RenderResultWriter, WritesDeclaredOrderNullsAndShortestNumbers) {
  RenderResult result;
  result.output = "/out/a \"b\".mkv";
  result.duration = std::nan("");
  result.original_duration = 596.47;
  result.warnings = {"one", "two"};
  // An applied edit's fields follow the written order: id, kind, requested start and end, actual
  // start and end, then card seconds.
  result.applied = {{"e1", EditKind::Remove, 1, 2.5, 0, 2.5, std::nullopt},
                    {"e2", EditKind::TextOverVideo, 10, 20, 9.5, 20, 10.5}};
  result.seconds_encoded = 10.0;
  EXPECT_EQ(
      render_result_to_json(result),
      R"({"output":"/out/a \"b\".mkv","duration":null,"originalDuration":596.47,"warnings":["one","two"],)"
      R"("applied":[{"id":"e1","kind":"remove","requestedStart":1.0,"requestedEnd":2.5,"actualStart":0.0,"actualEnd":2.5,"cardSeconds":null},)"
      R"({"id":"e2","kind":"textOverVideo","requestedStart":10.0,"requestedEnd":20.0,"actualStart":9.5,"actualEnd":20.0,"cardSeconds":10.5}],)"
      R"("secondsEncoded":10.0})");
  EXPECT_EQ(render_result_to_json(RenderResult{}),
            R"({"output":"","duration":0.0,"originalDuration":0.0,"warnings":[],"applied":[],"secondsEncoded":0.0})");
}

}  // namespace
}  // namespace velkaro::pipeline
