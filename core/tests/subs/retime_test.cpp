/*
 * Checks the subtitle and chapter retiming helpers against one shared cut map: timestamp
 * formatting and parsing, rewriting ASS dialogue lines, rebuilding SRT cues, and writing surviving
 * chapters as Matroska chapter XML. Every retime test maps its source times through the map from
 * cut_map, so a time in [0, 60) stays put, a time in [90, 200) lands at its distance from 90 plus
 * 65.02, and anything else is dropped or cut. The expected strings spell out the exact output,
 * line ends included.
 */
#include "subs/retime.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace velkaro::subs {
namespace {

using timeline::OutputPiece;

// NaN and infinity check that times which cannot be read are clamped or saturated rather than
// producing a negative or garbage timestamp.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Kept [0, 60) grown to 60.02 by the join, a 5 s card, kept [90, 200) up to
// the end of the file.
timeline::TimeMap cut_map() {
  // The output offsets are running sums of the lengths: 0, 60.02, 65.02, so source 95 maps to 95 -
  // 90 + 65.02 = 70.02.
  return timeline::build_time_map(
      {OutputPiece{false, 0, 60, 60.02}, OutputPiece{true, 0, 0, 5.0}, OutputPiece{false, 90, 200, 110}});
}

// ASS rounds to hundredths and SRT to milliseconds, both halving away from zero; 59.999 rounds up
// to 60.00 and carries into the minutes in ASS, while negative and NaN input both give zero.
TEST(Timestamps, AssHundredthsAndSrtMilliseconds) {
  const std::vector<std::tuple<double, std::string, std::string>> cases = {
      {3723.456, "1:02:03.46", "01:02:03,456"},  {3723.4564, "1:02:03.46", "01:02:03,456"},
      {0, "0:00:00.00", "00:00:00,000"},         {0.005, "0:00:00.01", "00:00:00,005"},  // halves away from zero
      {0.0005, "0:00:00.00", "00:00:00,001"},    {59.999, "0:01:00.00", "00:00:59,999"},
      {360000, "100:00:00.00", "100:00:00,000"},  // hours are not cut to two digits
      {-3, "0:00:00.00", "00:00:00,000"},        {kNaN, "0:00:00.00", "00:00:00,000"},
  };
  for (const auto& [seconds, ass, srt] : cases) {
    EXPECT_EQ(ass_timestamp(seconds), ass) << seconds;
    EXPECT_EQ(srt_timestamp(seconds), srt) << seconds;
  }
  // Saturated, never wrapped round to a negative time.
  EXPECT_EQ(ass_timestamp(kInf), "25620477880152:09:18.07");
  EXPECT_EQ(srt_timestamp(1e300), "2562047788015:12:55,807");
}

// Fields are split on colons and each colon multiplies what came before by 60, so "1:2:3:4" gives
// ((1*60+2)*60+3)*60+4 = 223384; the sign applies to the first field only ("-1:30" is -60 + 30 =
// -30). Spaces around the whole string and around colons are allowed, but empty fields, a comma
// used outside the last field, hex, NaN, infinity, overflowing numbers and spaces inside a number
// are refused.
TEST(Timestamps, Parse) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"00:01:02,500", 62.5},     {"1:02:03.46", 3723.46}, {"90", 90.0},
      {" 0:00:01.5 \t", 1.5},     {"1 : 2 : 3", 3723.0},   {"+1:00", 60.0},
      {"-1:30", -30.0},           {"1:2:3:4", 223384.0},   {"", std::nullopt},
      {"00:01:xx", std::nullopt}, {"1::2", std::nullopt},  {":30", std::nullopt},
      {"1:", std::nullopt},       {"nan", std::nullopt},   {"inf", std::nullopt},
      {"1,2,3", std::nullopt},    {"0x10", std::nullopt},  {"1e400", std::nullopt},
      {"12 34", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    const auto parsed = parse_timestamp(text);
    ASSERT_EQ(parsed.has_value(), value.has_value()) << text;
    if (value) {
      EXPECT_DOUBLE_EQ(*parsed, *value) << text;
    }
  }
}

TEST(RetimeAss, DialogueLinesMoveOthersStay) {
  const std::string input =
      "[Script Info]\r\n"
      "Title: x\r\n"
      "\r\n"
      "[Events]\r\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
      "Dialogue: 0,0:00:10.00,0:00:12.00,Default,,0,0,0,,Hello, world, with commas\r\n"
      "Dialogue: 0,0:01:35.00,0:01:37.00,Default,,0,0,0,,After the card\r\n"
      "Dialogue: 0,0:00:58.00,0:01:02.00,Default,,0,0,0,,Cut short\r\n"
      "Dialogue: 0,0:01:10.00,0:01:35.00,Default,,0,0,0,,Removed\r\n"
      "Comment: 0,0:01:10.00,0:01:35.00,Default,,0,0,0,,A comment stays\r\n"
      "Dialogue: 0,bad,0:00:01.00,Default,,0,0,0,,Unreadable start\r\n"
      "Dialogue: 0,0:00:01.00\r\n"
      "dialogue: 0,0:01:10.00,0:01:35.00,Default,,0,0,0,,Other case\r\n"
      "Dialogue:1,0:03:20.00,0:03:21.00,Default,,0,0,0,,At the end\n"
      "Lone\rCR";
  // Only lines starting with the exact, case-sensitive "Dialogue:" with readable times are
  // rewritten. The 95 s line moves to 70.02, the 58–62 s line is cut to the end of its kept range
  // at 60, and lines starting in the removed range or at 200 (the end of the last piece) are
  // dropped. Comments, lines with unreadable times and lines too short to hold both times pass
  // through unchanged. CRLF becomes LF, a lone CR inside a line is kept, and the last line gains a
  // newline.
  EXPECT_EQ(retime_ass(input, cut_map()),
            "[Script Info]\n"
            "Title: x\n"
            "\n"
            "[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:10.00,0:00:12.00,Default,,0,0,0,,Hello, world, with commas\n"
            "Dialogue: 0,0:01:10.02,0:01:12.02,Default,,0,0,0,,After the card\n"
            "Dialogue: 0,0:00:58.00,0:01:00.00,Default,,0,0,0,,Cut short\n"
            "Comment: 0,0:01:10.00,0:01:35.00,Default,,0,0,0,,A comment stays\n"
            "Dialogue: 0,bad,0:00:01.00,Default,,0,0,0,,Unreadable start\n"
            "Dialogue: 0,0:00:01.00\n"
            "dialogue: 0,0:01:10.00,0:01:35.00,Default,,0,0,0,,Other case\n"
            "Lone\rCR\n");
  EXPECT_EQ(retime_ass("", cut_map()), "");
}

TEST(RetimeAss, FieldsBeyondTheTextAreKeptByteForByte) {
  // Only the two time fields are rewritten, without their surrounding spaces; the prefix, the
  // layer field and every field after the end time, trailing commas included, are copied as they
  // stand.
  EXPECT_EQ(retime_ass("Dialogue:  0 , 0:00:01.00 , 0:00:02.00 ,S,,0,0,0,,a,b,,c,\n", cut_map()),
            "Dialogue:  0 ,0:00:01.00,0:00:02.00,S,,0,0,0,,a,b,,c,\n");
}

TEST(RetimeSrt, CuesRenumberedDroppedAndCut) {
  const std::string input =
      "1\n00:00:10,000 --> 00:00:12,000\nFirst\nsecond line\n\n"
      "2\n00:01:10,000 --> 00:01:35,000\nIn the removed range\n\n"
      "3\n00:01:35,000 --> 00:01:37,000 X1:10 Y1:20\nAfter the card\n\n"
      "4\n00:00:58,000 --> 00:01:02,000\nCut short\n\n"
      "5\nno timing here\n\n"
      "6\n00:00:xx,000 --> 00:00:01,000\nUnreadable\n\n"
      "7\n00:03:20,000 --> 00:03:21,000\nAt the end of the file\n";
  // Unlike ASS, SRT cues are dropped rather than kept when their timing is missing or unreadable.
  // Cues are renumbered from 1 in output order, so the 95 s cue becomes number 2 at 70.02. Text
  // after the arrow's end time (X1:10 Y1:20) is kept, and each cue ends with a blank line.
  EXPECT_EQ(retime_srt(input, cut_map()),
            "1\n00:00:10,000 --> 00:00:12,000\nFirst\nsecond line\n\n"
            "2\n00:01:10,020 --> 00:01:12,020 X1:10 Y1:20\nAfter the card\n\n"
            "3\n00:00:58,000 --> 00:01:00,000\nCut short\n\n");
}

// LF, lone CR and CRLF input all give the same LF output.
TEST(RetimeSrt, LineEndsAndOddBlocks) {
  const std::string lf = "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n";
  const std::string expected = "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n";
  std::string cr = lf;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(retime_srt(lf, cut_map()), expected);
  EXPECT_EQ(retime_srt(cr, cut_map()), expected);
  EXPECT_EQ(retime_srt(crlf, cut_map()), expected);
  // A note before the timing line and the block number are not written; blank
  // runs between blocks and a missing number do not matter.
  EXPECT_EQ(
      retime_srt("\n\n\n9\nnote\n00:00:05,000-->00:00:06,000   pos  \ntext\n\n\n\n00:00:07,000 --> 00:00:08,000\n",
                 cut_map()),
      "1\n00:00:05,000 --> 00:00:06,000 pos\ntext\n\n2\n00:00:07,000 --> 00:00:08,000\n\n");
  // Empty input gives empty output, not a lone blank line.
  EXPECT_EQ(retime_srt("", cut_map()), "");
  // A cue whose end lies before its start is dropped.
  EXPECT_EQ(retime_srt("1\n00:00:05,000 --> 00:00:04,000\nx\n", cut_map()), "");
}

TEST(Chapters, SurvivingChaptersInMatroskaXml) {
  const std::vector<probe::Chapter> chapters = {
      {0, 10, "Opening"},       {75, 80, "Removed"}, {100, 110, "Q&A <1>"}, {12.3456, 20, "Say \"hi\" it's"},
      {200, 210, "At the end"}, {kNaN, 0, "Broken"},
  };
  // Chapters keep their input order and are not sorted, so the 100 s chapter (now at 75.02) comes
  // before the 12.3456 s one, whose time is rounded to milliseconds as 12.346. Chapters at 75
  // (removed range), at 200 (end of the map) and at NaN are dropped. &, <, > and " are escaped,
  // while the apostrophe is left as it is.
  EXPECT_EQ(chapters_xml(chapters, cut_map()),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters><EditionEntry>\n"
            "<ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>Opening"
            "</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>\n"
            "<ChapterAtom><ChapterTimeStart>00:01:15.020</ChapterTimeStart><ChapterDisplay><ChapterString>"
            "Q&amp;A &lt;1&gt;</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>\n"
            "<ChapterAtom><ChapterTimeStart>00:00:12.346</ChapterTimeStart><ChapterDisplay><ChapterString>"
            "Say &quot;hi&quot; it's</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>"
            "</ChapterAtom>\n"
            "</EditionEntry></Chapters>\n");
}

TEST(Chapters, NoneSurvives) {
  // With no chapter left, or none given, the result is nullopt rather than an empty XML document.
  EXPECT_EQ(chapters_xml({{75, 80, "Removed"}, {60, 70, "Also removed"}}, cut_map()), std::nullopt);
  EXPECT_EQ(chapters_xml({}, cut_map()), std::nullopt);
}

TEST(Chapters, ControlCharactersCannotBreakTheXml) {
  const auto xml = chapters_xml({{1, 2,
                                  "a\x01"
                                  "b\tc"}},
                                cut_map());
  ASSERT_TRUE(xml);
  // The control byte 0x01 becomes U+FFFD, while the tab is kept as ordinary whitespace.
  EXPECT_NE(xml->find("<ChapterString>a\uFFFDb\tc</ChapterString>"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::subs
