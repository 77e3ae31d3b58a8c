#include "pipeline/records.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"

namespace velkaro::pipeline {
namespace {

using json::Value;

constexpr const char* kStyle =
    R"({"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"})";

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
            R"({"path":"a","edits":[],"output":"b","container":"mkv","style":{"fontFile":"","fontSizeRatio":1,"textColor":"w","backgroundColor":"b","fade":1}})",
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
      R"(["a",[["t","replace",0,5,"Hi",{"match":null},3,false]],"b","mp4",[" f ",2,"red","blue",0,"slow"]])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->edits[0], (Edit{"t", EditKind::Replace, 0.0, 5.0, "Hi", DurationMode::Match, 3.0, false}));
  EXPECT_EQ(array->style, (CardStyle{" f ", 2.0, "red", "blue", 0.0, "slow"}));
  EXPECT_EQ(array->container, "mp4");
}

TEST(RenderRequestReader, TakesCardsUpToTheLimits) {
  const std::string text(4096, 'x');
  const auto read = render_request_from_value(
      Value::parse(request_with(R"(,"edits":[["a","replace",1,2,")" + text +
                                R"(",{"fixed":null},3600],["b","remove",3,4,"",{"fixed":null},-5]])")));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->edits[0], (Edit{"a", EditKind::Replace, 1.0, 2.0, text, DurationMode::Fixed, 3600.0, true}));
  EXPECT_EQ(read->edits[1].duration, -5.0);
}

TEST(RenderRequestReader, CardStyleArrayNeedsSixElements) {
  const auto read = card_style_from_value(Value::parse(R"(["",1,"w","b",1])"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid length 5, expected struct CardStyle with 6 elements");
}

TEST(RenderRequestReader, TextFormReportsRepeatedKnownKeysOnly) {
  const auto repeated = json::parse_document(R"({"id":"a","kind":"mute","start":1,"start":2,"end":3})");
  const auto edits = edit_list_from_value(json::OrderedValue::array({*repeated}));
  ASSERT_FALSE(edits);
  EXPECT_EQ(edits.error(), "duplicate field `start`");
  const auto unknown = json::parse_document(R"({"id":"a","kind":"mute","x":1,"x":2,"start":1,"end":3})");
  EXPECT_TRUE(edit_list_from_value(json::OrderedValue::array({*unknown})));
}

TEST(FieldTables, MatchKeysExactly) {
  EXPECT_EQ(card_style_field("fade"), 4u);
  EXPECT_EQ(card_style_field("Fade"), 6u);
  EXPECT_EQ(edit_field("enabled"), 7u);
  EXPECT_EQ(edit_field("enabled "), 8u);
  EXPECT_EQ(render_request_field("keepTemp"), 5u);
  EXPECT_EQ(render_request_field("keeptemp"), 6u);
}

TEST(RenderResultWriter, WritesDeclaredOrderNullsAndShortestNumbers) {
  RenderResult result;
  result.output = "/out/a \"b\".mkv";
  result.duration = std::nan("");
  result.original_duration = 596.47;
  result.warnings = {"one", "two"};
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
