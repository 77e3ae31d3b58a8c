// Subtitle cues after a title card. The kept range after a card is written
// in two pieces, and a cue that runs from one into the next is still one
// stretch of the source: it keeps its length, also when it outlasts the
// picture and so is what the movie ends with.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>

#include "checks.hpp"
#include "fixtures.hpp"
#include "inspect.hpp"
#include "render_support.hpp"
#include "spawn.hpp"

namespace render_test {
namespace {

struct CueFixtures {
  std::string error;
  // H.264 + AAC, 25 fps, 20 s, a keyframe every second; SubRip: 13-18 s.
  std::string film25_mkv;
  // H.264 + AAC, 30 fps, 16 s, a keyframe every second; SubRip: 8-18 s,
  // past the picture's end, so the source lasts 18 s.
  std::string film30_mkv;
};

constexpr const char* kRecipeVersion = "cues-v1";

const CueFixtures& cue_fixtures() {
  static const CueFixtures made = [] {
    CueFixtures f;
    const auto movie = [](int fps, int seconds, std::string srt) {
      return [=](const std::string& out, const std::string& work) {
        const std::string cues = work + "/cues.srt";
        media_test::write_file(cues, srt);
        return media_test::run_or_error(
            media_test::ffmpeg(media_test::join({media_test::lavfi_video(fps, seconds),
                                                 media_test::lavfi_sine(440, 48000, seconds),
                                                 {"-i", cues, "-map", "0", "-map", "1", "-map", "2"},
                                                 {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(fps)},
                                                 {"-c:a", "aac", "-c:s", "srt", "-f", "matroska", out}})));
      };
    };
    f.error = media_test::make_cached(
        kRecipeVersion,
        {{"film25.mkv", &f.film25_mkv, movie(25, 20, "1\n00:00:13,000 --> 00:00:18,000\nFive-second cue\n")},
         {"film30.mkv", &f.film30_mkv, movie(30, 16, "1\n00:00:08,000 --> 00:00:18,000\nTen-second cue\n")}});
    return f;
  }();
  return made;
}

struct CueCase {
  std::string name;
  const std::string CueFixtures::*source;
  std::vector<Edit> edits;
  std::string container;
};

void PrintTo(const CueCase& c, std::ostream* os) { *os << c.name; }

class CuesAfterCards : public ::testing::TestWithParam<CueCase> {};

// Each cue moves by what the cuts before it took and the cards gave, and
// keeps its length up to where the source ends.
TEST_P(CuesAfterCards, KeepTheirLength) {
  ASSERT_EQ(cue_fixtures().error, "");
  media_test::Velkaro home;
  const std::string source = cue_fixtures().*GetParam().source;
  const std::string output = home.path("edited." + GetParam().container);
  const Outcome outcome = render_once(home, render_request(source, GetParam().edits, output, GetParam().container));
  ASSERT_TRUE(outcome.ok) << outcome.line;

  const double source_end = outcome.value["originalDuration"].get<double>();
  const auto source_cues = media_test::subtitle_cues(source, 0);
  ASSERT_EQ(source_cues.size(), 1u);
  std::vector<media_test::Cue> expected;
  for (const auto& cue : source_cues) {
    double shift = 0;
    for (const auto& a : outcome.value["applied"]) {
      if (a["actualEnd"].get<double>() > cue.start) continue;
      shift -= a["actualEnd"].get<double>() - a["actualStart"].get<double>();
      if (a["kind"] == "replace") shift += a["cardSeconds"].get<double>();
    }
    expected.push_back({cue.start + shift, std::min(cue.end, source_end) + shift, cue.text});
  }
  // A piece's picture may start up to a frame from its range's start (the
  // delay of the source's first picture), so the start is near; the length
  // is the source's, to the millisecond SubRip holds.
  const double fps = frames_per_second(video_stream(ffprobe(source)));
  ASSERT_GT(fps, 0);
  const auto written = media_test::subtitle_cues(output, 0);
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].text, expected[i].text);
    EXPECT_NEAR(written[i].start, expected[i].start, 1.0 / fps + 0.002) << "cue " << i + 1;
    EXPECT_NEAR(written[i].end - written[i].start, expected[i].end - expected[i].start, 0.002) << "cue " << i + 1;
  }
  EXPECT_NEAR(outcome.value["duration"].get<double>(), format_duration(ffprobe(output)), 0.0015);
}

const std::vector<CueCase> kCueCases = {
    {"card_before_the_cue", &CueFixtures::film25_mkv, {card("card", 10, 12, "A card", 3)}, "mkv"},
    {"card_before_the_cue_as_mp4", &CueFixtures::film25_mkv, {card("card", 10, 12, "A card", 3)}, "mp4"},
    {"cut_and_card_before_the_cue",
     &CueFixtures::film25_mkv,
     {cut("cut", 1.5, 3.2), card("card", 8.3, 9.6, "A card", 1.2)},
     "mkv"},
    // The cue is the movie's last thing: a movie cut short there is refused.
    {"card_before_a_cue_past_the_picture", &CueFixtures::film30_mkv, {card("card", 5, 6, "A card", 1.5)}, "mkv"},
    {"card_before_a_cue_past_the_picture_as_mp4", &CueFixtures::film30_mkv, {card("card", 5, 6, "A card", 1.5)}, "mp4"},
};

INSTANTIATE_TEST_SUITE_P(Cards, CuesAfterCards, ::testing::ValuesIn(kCueCases),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
