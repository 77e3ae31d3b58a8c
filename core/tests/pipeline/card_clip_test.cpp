/*
 * Checks how a text card clip is built. The fixture's make helper calls card_text, then
 * card_clip_args, and calls write_card_text only when the arguments succeed, so a failure leaves
 * no text file behind. Each test gets a temporary folder and a small font file whose opening bytes
 * mark it as TrueType. Most tests compare the whole ffmpeg argument list, the value after "-vf",
 * or the text files written beside it. The remaining tests call wrap_card_text, filter_escape and
 * drawtext_has_text_align directly.
 */
#include "pipeline/card_clip.hpp"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <limits>

#include "fs/files.hpp"

namespace velkaro::pipeline {
namespace {

using process::Args;

// What a stage wrote; empty when it wrote nothing.
std::string read_file(const std::string& path) { return fs::read_file(path, 1 << 20).value_or(""); }

class CardClip : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velkaro-card-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    font_ = dir_ + "/font.ttf";  // only how it begins is looked at here: as TrueType does
    // The temporary ofstream closes at the end of this statement, so the file is complete before
    // any test reads it.
    std::ofstream(font_) << std::string("\0\1\0\0", 4);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Unless given, the frame rate is 24/1.
  static probe::VideoStream video(std::int64_t width, std::int64_t height, std::int64_t fps_num = 24,
                                  std::int64_t fps_den = 1) {
    probe::VideoStream v;
    v.codec = "h264";
    v.width = width;
    v.height = height;
    v.fps_num = fps_num;
    v.fps_den = fps_den;
    return v;
  }

  // Defaults: ratio 0.055 and a 0.75 second fade, with white text on black and the "fast" preset.
  CardStyle style(double ratio = 0.055, double fade = 0.75) const {
    return CardStyle{font_, ratio, "white", "black", fade, "fast"};
  }

  // The arguments, then the text files they read ("card-{frames}" in
  // `folder`), as a stage makes a card.
  static std::expected<Args, std::string> make(const probe::VideoStream& v,
                                               const std::vector<probe::AudioStream>& audio, const std::string& text,
                                               const CardStyle& s, const std::string& output, const std::string& folder,
                                               std::int64_t frames, bool text_align) {
    // The text files share the stem folder/card-{frames}, which is how the tests find them.
    const CardText lines = card_text(v, s, text, folder + "/card-" + std::to_string(frames));
    auto made = card_clip_args(v, audio, lines, s, output, frames, text_align);
    // On failure, returns before any text file is written.
    if (!made) return made;
    if (auto written = write_card_text(lines, text_align); !written) return std::unexpected(written.error());
    return made;
  }

  Args args(const probe::VideoStream& v, const std::string& text, const CardStyle& s, std::int64_t frames,
            bool text_align = true, const std::vector<probe::AudioStream>& audio = {}) {
    auto made = make(v, audio, text, s, dir_ + "/card.mkv", dir_, frames, text_align);
    EXPECT_TRUE(made) << made.error();
    // A failure is recorded above and an empty list is returned, so later comparisons fail as well
    // instead of crashing.
    return made ? *made : Args{};
  }

  // The value after "-vf".
  std::string filter(const Args& a) {
    // Stopping at size - 1 keeps a trailing "-vf" from reading past the end; only the first "-vf"
    // counts.
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
      if (a[i] == "-vf") return a[i + 1];
    }
    return "";
  }

  std::vector<std::string> text_file_lines(std::int64_t frames) {
    std::vector<std::string> lines;
    // A missing file reads as empty, which gives the single line "".
    std::string rest = read_file(dir_ + "/card-" + std::to_string(frames) + ".txt");
    while (true) {
      const auto end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      if (end == std::string::npos) return lines;
      rest.erase(0, end + 1);
    }
  }

  std::string dir_;
  std::string font_;
};

TEST_F(CardClip, FullArgumentListWithTextAlign) {
  probe::VideoStream v = video(1920, 1080);
  v.pix_fmt = "yuv420p10le";
  probe::AudioStream first;
  first.codec = "aac";
  first.sample_rate = 48000;
  first.channels = 2;
  first.bit_rate = 128000;
  probe::AudioStream second;
  second.codec = "flac";
  second.sample_rate = 44100;
  second.channels = 6;
  second.channel_layout = "5.1(side)";
  const std::string alpha = "if(lt(t\\,0.75),t/0.75,if(gt(t\\,10-0.75),(10-t)/0.75,1))";
  // 240 frames at 24 fps give "-t 10.000000", and 1080 × 0.055 = 59.4 gives font size 59. The
  // first audio stream has no layout, and its 2 channels come out as stereo. The second has no bit
  // rate, so it gets no -b:a:1. The 10-bit pixel format selects the high10 profile and is kept in
  // the final format filter.
  EXPECT_EQ(args(v, "Chapter two", style(), 240, true, {first, second}),
            (Args{"-hide_banner",
                  "-loglevel",
                  "error",
                  "-y",
                  "-progress",
                  "pipe:1",
                  "-nostats",
                  "-f",
                  "lavfi",
                  "-i",
                  "color=c=black:s=1920x1080:r=24",
                  "-f",
                  "lavfi",
                  "-i",
                  "anullsrc=r=48000:cl=stereo",
                  "-f",
                  "lavfi",
                  "-i",
                  "anullsrc=r=44100:cl=5.1(side)",
                  "-map",
                  "0:v",
                  "-map",
                  "1:a",
                  "-map",
                  "2:a",
                  "-t",
                  "10.000000",
                  "-vf",
                  "drawtext=fontfile='" + font_ + "':textfile='" + dir_ +
                      "/card-240.txt':expansion=none:text_align=M+C:fontcolor=white:fontsize=59:"
                      "line_spacing=14:x=(w-text_w)/2:y=(h-text_h)/2:alpha='" +
                      alpha + "',setsar=1,format=yuv420p10le",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "fast",
                  "-crf",
                  "18",
                  "-profile:v",
                  "high10",
                  "-x264-params",
                  "keyint=48:min-keyint=24:bframes=0",
                  "-bf",
                  "0",
                  "-pix_fmt",
                  "yuv420p10le",
                  "-c:a:0",
                  "aac",
                  "-b:a:0",
                  "128000",
                  "-ar:a:0",
                  "48000",
                  "-ac:a:0",
                  "2",
                  "-ch_layout:a:0",
                  "stereo",
                  "-c:a:1",
                  "flac",
                  "-ar:a:1",
                  "44100",
                  "-ac:a:1",
                  "6",
                  "-ch_layout:a:1",
                  "5.1(side)",
                  dir_ + "/card.mkv"}));
  // With text_align, a single file holds the whole text.
  EXPECT_EQ(read_file(dir_ + "/card-240.txt"), "Chapter two");
}

TEST_F(CardClip, FallbackDrawsEveryLineCentredOnItsOwn) {
  // 320x180 at ratio 0.1: font size 18, line spacing 4, so a pitch of 22 and
  // a block of 3 lines 62 high; the baseline sits 14 below a line's top.
  const Args a = args(video(320, 180), "First line\n\nThird", style(0.1, 0), 48, false);
  const std::string common = "drawtext=fontfile='" + font_ + "':textfile='" + dir_;
  EXPECT_EQ(filter(a), common +
                           "/card-48-1.txt':expansion=none:fontcolor=white:fontsize=18:x=(w-text_w)/2:"
                           "y=(h-62)/2+14-ascent:alpha='1'," +
                           common +
                           "/card-48-3.txt':expansion=none:fontcolor=white:fontsize=18:x=(w-text_w)/2:"
                           "y=(h-62)/2+58-ascent:alpha='1',setsar=1,format=yuv420p");
  EXPECT_EQ(read_file(dir_ + "/card-48-1.txt"), "First line");
  EXPECT_EQ(read_file(dir_ + "/card-48-3.txt"), "Third");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/card-48-2.txt"));
  // The combined file is still written in the fallback form.
  EXPECT_EQ(read_file(dir_ + "/card-48.txt"), "First line\n\nThird");
  // Everything around the filter is the same in both forms.
  Args with_align = args(video(320, 180), "First line\n\nThird", style(0.1, 0), 48, true);
  Args without = a;
  // Removing the filter value leaves the remaining arguments to be compared.
  std::erase(with_align, filter(with_align));
  std::erase(without, filter(a));
  EXPECT_EQ(with_align, without);
}

TEST_F(CardClip, FallbackOfABlankTextDrawsNothing) {
  // read_file gives "" both for an empty file and for one that was never written.
  EXPECT_EQ(filter(args(video(320, 180), " \t ", style(), 24, false)), "setsar=1,format=yuv420p");
  EXPECT_EQ(read_file(dir_ + "/card-24.txt"), "");
}

TEST_F(CardClip, FontSizeAndCharactersPerLine) {
  struct Case {
    std::int64_t width;
    std::int64_t height;
    double ratio;
    std::string font_size;
    std::int64_t per_line;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 0.055, "59", 50},  // 59.4 rounded; floor(1536 / 30.68)
      {320, 180, 0.055, "12", 41},    // 9.9 raised to 12
      {1280, 720, 0.05, "36", 54},    // exactly 36
      {1000, 100, 0.125, "13", 118},  // 12.5 rounds up
      {320, 180, std::numeric_limits<double>::quiet_NaN(), "12", 41},
      {100, 180, 0.1, "18", 10},                    // floor(80 / 9.36) = 8, raised to 10
      {320, 180, 1e30, "9223372036854775807", 10},  // held at the 64-bit maximum
  };
  for (const auto& c : cases) {
    // A word of limit - 2 characters, then "a" just fits behind it and "b" does not.
    const std::string word(static_cast<std::size_t>(c.per_line - 2), 'w');
    const Args a = args(video(c.width, c.height), word + " a b", style(c.ratio), 24);
    EXPECT_NE(filter(a).find(":fontsize=" + c.font_size + ":"), std::string::npos) << filter(a);
    EXPECT_EQ(text_file_lines(24), (std::vector<std::string>{word + " a", "b"})) << c.width << "x" << c.height;
  }
}

TEST_F(CardClip, FadeDurationAndRate) {
  struct Case {
    std::int64_t fps_num;
    std::int64_t fps_den;
    std::int64_t frames;
    double fade;
    std::string rate;
    std::string seconds;
    std::string alpha;
  };
  // A fade longer than half the clip is cut to half its length: 12 frames give 0.5 s and a fade of
  // 0.25. A zero or negative fade gives alpha 1. The rate is written as num/den unless den is 1. A
  // tiny fade is written in fixed point, without an exponent.
  const std::vector<Case> cases = {
      {24, 1, 240, 0.75, "24", "10.000000", "if(lt(t\\,0.75),t/0.75,if(gt(t\\,10-0.75),(10-t)/0.75,1))"},
      {24, 1, 12, 0.75, "24", "0.500000", "if(lt(t\\,0.25),t/0.25,if(gt(t\\,0.5-0.25),(0.5-t)/0.25,1))"},
      {24, 1, 240, 0, "24", "10.000000", "1"},
      {24, 1, 240, -2, "24", "10.000000", "1"},
      {60, 2, 60, 0.5, "60/2", "2.000000", "if(lt(t\\,0.5),t/0.5,if(gt(t\\,2-0.5),(2-t)/0.5,1))"},
      {30000, 1001, 100, 1, "30000/1001", "3.336667",
       "if(lt(t\\,1),t/1,if(gt(t\\,3.336666666666667-1),(3.336666666666667-t)/1,1))"},
      // No rate known: 24 fps for the length, and the same for the picture.
      {30, 0, 48, 0.5, "24", "2.000000", "if(lt(t\\,0.5),t/0.5,if(gt(t\\,2-0.5),(2-t)/0.5,1))"},
      {25, 1, 1, 1e-7, "25", "0.040000",
       "if(lt(t\\,0.0000001),t/0.0000001,if(gt(t\\,0.04-0.0000001),(0.04-t)/0.0000001,1))"},
  };
  for (const auto& c : cases) {
    const Args a = args(video(320, 180, c.fps_num, c.fps_den), "x", style(0.1, c.fade), c.frames);
    ASSERT_GT(a.size(), 17u);
    // Index 10 is the color source's -i value, and indexes 13 and 14 are "-t" and the length. The
    // full argument list in the first test has the same layout.
    EXPECT_EQ(a[10], "color=c=black:s=320x180:r=" + c.rate);
    EXPECT_EQ((Args(a.begin() + 13, a.begin() + 15)), (Args{"-t", c.seconds}));
    EXPECT_NE(filter(a).find(":alpha='" + c.alpha + "',"), std::string::npos) << filter(a);
  }
}

TEST_F(CardClip, NoAudioMeansOneInputAndTheVideoMap) {
  const Args a = args(video(320, 180), "x", style(), 24);
  ASSERT_GT(a.size(), 13u);
  EXPECT_EQ((Args(a.begin() + 7, a.begin() + 13)), (Args{"-f", "lavfi", "-i", a[10], "-map", "0:v"}));
  EXPECT_EQ(a[13], "-t");
  // Without audio, no anullsrc inputs are added, so lavfi appears only once.
  EXPECT_EQ(std::count(a.begin(), a.end(), "lavfi"), 1);
}

TEST_F(CardClip, BlankFontFileTakesTheFirstInstalledCandidate) {
  const auto installed = first_existing_font(CARD_FONT_CANDIDATES);
  if (!installed) GTEST_SKIP() << "no candidate font installed";
  CardStyle s = style();
  s.font_file = "  \t";
  // A candidate font is escaped through filter_escape, so its expected prefix is built the same
  // way.
  EXPECT_EQ(filter(args(video(320, 180), "x", s, 24)).rfind("drawtext=fontfile=" + filter_escape(*installed) + ":", 0),
            0u);
  s.font_file = "  " + font_ + "\n";  // trimmed
  EXPECT_EQ(filter(args(video(320, 180), "x", s, 24)).rfind("drawtext=fontfile='" + font_ + "':", 0), 0u);
}

TEST_F(CardClip, ColoursStayOneOptionValue) {
  CardStyle s = style();
  // Values holding a colon would otherwise add options of their own, so they are quoted and
  // escaped.
  s.text_color = "white:fontsize=300";
  s.background_color = "red:s=16x16";
  const Args a = args(video(320, 180), "x", s, 24);
  EXPECT_EQ(a[10], "color=c='red\\:s=16x16':s=320x180:r=24");
  EXPECT_NE(filter(a).find(":fontcolor='white\\:fontsize=300':fontsize=12:"), std::string::npos) << filter(a);
  s.text_color = "#FFCC00@0.5";
  s.background_color = "0x101010";
  const Args plain = args(video(320, 180), "x", s, 24);
  // Plain colours go in unquoted.
  EXPECT_EQ(plain[10], "color=c=0x101010:s=320x180:r=24");
  EXPECT_NE(filter(plain).find(":fontcolor=#FFCC00@0.5:"), std::string::npos);
}

TEST_F(CardClip, Failures) {
  CardStyle missing = style();
  missing.font_file = dir_ + "/none.ttf";
  auto made = make(video(320, 180), {}, "x", missing, dir_ + "/c.mkv", dir_, 24, true);
  ASSERT_FALSE(made);
  // The missing font is reported before any text file is written.
  EXPECT_EQ(made.error(), "The font file " + dir_ + "/none.ttf does not exist. Set a font file in Settings.");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/card-24.txt"));

  made = make(video(320, 180), {}, "x", style(), dir_ + "/c.mkv", dir_ + "/gone", 24, false);
  ASSERT_FALSE(made);
  // The text folder does not exist, so writing the text file fails with the operating system's
  // message.
  EXPECT_EQ(made.error(), "No such file or directory (os error 2)");

  probe::VideoStream theora = video(320, 180);
  theora.codec = "theora";
  made = make(theora, {}, "x", style(), dir_ + "/c.mkv", dir_, 24, true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(),
            "The video is encoded with 'theora', which ffmpeg cannot encode, so text cards cannot be inserted. "
            "Remove and Mute still work.");

  probe::AudioStream good;
  good.codec = "aac";
  probe::AudioStream bad;
  bad.codec = "wmapro";
  // One unsupported audio stream among good ones is enough to fail the whole clip.
  made = make(video(320, 180), {good, bad}, "x", style(), dir_ + "/c.mkv", dir_, 24, true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Silent audio cannot be generated for codec 'wmapro'.");
}

TEST_F(CardClip, TextFileHoldsTheWrappedLinesWithoutCarriageReturns) {
  args(video(320, 180), "one two three four\r\nfive\rsix\r\n", style(), 7);  // 41 characters per line
  // "\r\n" counts as one break, a lone "\r" separates words, and a trailing break keeps an empty
  // last line. The default style at 320x180 allows 41 characters per line.
  EXPECT_EQ(read_file(dir_ + "/card-7.txt"), "one two three four\nfive six\n");
  // Two cards of one stem share the file; the second replaces it.
  args(video(320, 180), "other", style(), 7);
  EXPECT_EQ(read_file(dir_ + "/card-7.txt"), "other");
}

struct WrapCase {
  const char* name;
  std::string text;
  std::int64_t limit;
  std::vector<std::string> lines;
};

// Makes gtest print a case by its name instead of dumping its bytes.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, LaysOutWordsGreedily) { EXPECT_EQ(wrap_card_text(GetParam().text, GetParam().limit), GetParam().lines); }

// Test names come from each case's name field, so names must be unique and valid identifiers. The
// limit counts characters, not bytes. A word longer than the limit stays whole on a line of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Texts, Wrap,
    ::testing::Values(
        WrapCase{"FourWords", "one two three four", 10, {"one two", "three four"}},
        WrapCase{"ExactlyTheLimit", "abcd efghi", 10, {"abcd efghi"}},
        WrapCase{"LongWordStaysWhole", "a abcdefghijklmno b", 10, {"a", "abcdefghijklmno", "b"}},
        WrapCase{"EmptyLineBetweenParagraphs", "para one\n\npara two", 10, {"para one", "", "para two"}},
        WrapCase{"WhiteSpaceOnly", " \t \u00A0", 10, {""}}, WrapCase{"Empty", "", 10, {""}},
        WrapCase{"TrailingLineFeed", "end\n", 10, {"end", ""}}, WrapCase{"CrLfIsOneBreak", "a\r\nb", 10, {"a", "b"}},
        WrapCase{"LoneCrSeparatesWords", "a\rb", 10, {"a b"}},
        WrapCase{"RunsOfSpaceCollapse", "  a  \t b   ", 10, {"a b"}},
        WrapCase{"UnicodeSpaceSeparates", "a\u3000b\u2003c", 10, {"a b c"}},
        WrapCase{"CountsCharactersNotBytes",
                 "\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9",
                 10,
                 {"\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9"}},
        WrapCase{"FourByteCharacters", "\U0001F600\U0001F600 \U0001F600", 4, {"\U0001F600\U0001F600 \U0001F600"}},
        WrapCase{"NoBreakSpaceIsWhiteSpace", "x\u00A0y", 1, {"x", "y"}},
        // drawtext stops at a NUL and draws the other controls as boxes.
        WrapCase{"ControlsAreDropped", std::string("before\0after", 12), 20, {"beforeafter"}},
        WrapCase{"BellEscapeDeleteAndC1AreDropped",
                 "a\x07"
                 "b\x1b"
                 "c\x7f"
                 "d\xc2\x9b"
                 "e",
                 10,
                 {"abcde"}},
        WrapCase{"InvisibleCharactersAreDropped", "\u200b\u2060\ufeff", 10, {""}},
        WrapCase{"SoftHyphenAndTagsAreDropped", "co\u00adop\U000E0001 x\u2066y", 10, {"coop xy"}},
        // They steer how the letters around them are joined and ordered.
        WrapCase{
            "JoinersAndDirectionMarksStay", "a\u200cb\u200dc\u200ed\u202be", 10, {"a\u200cb\u200dc\u200ed\u202be"}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(FilterEscape, QuotesAndEscapesForBothParsers) {
  // In every case the path is wrapped in single quotes. A colon gets a backslash, a quote closes
  // the quoting, is escaped and reopens it, and a backslash is doubled. Spaces, commas, brackets,
  // semicolons, equals signs and percent signs pass unchanged. An empty path gives ''.
  EXPECT_EQ(filter_escape("/usr/share/fonts/a.ttf"), "'/usr/share/fonts/a.ttf'");
  EXPECT_EQ(filter_escape("/f/a:b'c.ttf"), "'/f/a\\:b\\'\\''c.ttf'");
  EXPECT_EQ(filter_escape("/f/x\\y"), "'/f/x\\\\y'");
  EXPECT_EQ(filter_escape("/a b,[c];d=%"), "'/a b,[c];d=%'");
  EXPECT_EQ(filter_escape(""), "''");
}

TEST(DrawtextTextAlign, AFailedRunCountsAsNo) {
  // A program that is missing and one that exits nonzero both count as having no text_align.
  EXPECT_FALSE(drawtext_has_text_align("/nonexistent/ffmpeg"));
  EXPECT_FALSE(drawtext_has_text_align("/bin/false"));
}

}  // namespace
}  // namespace velkaro::pipeline
