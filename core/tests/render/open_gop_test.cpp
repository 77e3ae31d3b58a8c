// HEVC with open GOPs, as x265 writes it by default: every keyframe after the
// first has leading pictures that refer to the frames before it. Each edit
// kind that cuts the picture must leave a movie that decodes without an
// error, shows every picture it should with no hole in the timeline, and
// keeps picture and sound together to its end.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "checks.hpp"
#include "render_support.hpp"
#include "spawn.hpp"

namespace render_test {
namespace {

struct OpenGopCase {
  std::string name;
  std::vector<Edit> edits;
  std::string container = "mkv";
};

void PrintTo(const OpenGopCase& c, std::ostream* os) { *os << c.name; }

class OpenGopRender : public RenderTest, public ::testing::WithParamInterface<OpenGopCase> {};

TEST_P(OpenGopRender, DecodesWholeAndInStep) {
  const OpenGopCase& c = GetParam();
  const std::string source = movies().hevc_open_gop_mkv;
  const std::string output = home.path("edited." + c.container);
  const Outcome outcome = render_once(home, render_request(source, c.edits, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;

  const double fps = frames_per_second(video_stream(ffprobe(source)));
  ASSERT_GT(fps, 0);
  const auto source_pictures = shown_picture_times(source);
  const auto pictures_in = [&](double from, double to) {
    return std::count_if(source_pictures.begin(), source_pictures.end(),
                         [&](double t) { return t > from - 0.0005 && t < to - 0.0005; });
  };
  // What the answer says was cut, each card with its whole frames.
  auto expected = static_cast<std::ptrdiff_t>(source_pictures.size());
  for (const auto& a : outcome.value["applied"]) {
    const std::string kind = a["kind"].get<std::string>();
    if (kind != "remove" && kind != "replace") continue;
    expected -= pictures_in(a["actualStart"].get<double>(), a["actualEnd"].get<double>());
    if (kind == "replace") expected += std::llround(a["cardSeconds"].get<double>() * fps);
  }

  EXPECT_EQ(decode_errors(output), "");
  const auto pictures = shown_picture_times(output);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(static_cast<std::ptrdiff_t>(pictures.size()), expected);
  double longest = 0;
  double at = 0;
  for (std::size_t k = 1; k < pictures.size(); ++k) {
    if (pictures[k] - pictures[k - 1] > longest) {
      longest = pictures[k] - pictures[k - 1];
      at = pictures[k - 1];
    }
  }
  // No picture missing. A join may still hold one for part of a frame, as the
  // joins of every codec do where the sound's packets end past the picture.
  EXPECT_LT(longest, 1.9 / fps) << "the picture stands still at " << at;

  const auto probe = ffprobe(output);
  const auto audio = streams_of_type(probe, "audio");
  ASSERT_EQ(audio.size(), 1u);
  const double picture_end = pictures.back() + 1.0 / fps;
  const double sound_end = stream_end(packets(output), audio.front().value("index", -1));
  EXPECT_NEAR(picture_end, sound_end, 0.04);
  EXPECT_NEAR(picture_end - pictures.front(), format_duration(probe), 0.04 + 1.0 / fps);

  // The re-encoding around the cuts is a stage of its own, and the bar only
  // moves forward through it as through every other.
  std::vector<std::string> stages;
  double percent = 0;
  for (const auto& e : outcome.events) {
    if (e["event"] != "render-progress") continue;
    const std::string key = e["payload"]["stage"].get<std::string>();
    const double now = e["payload"]["percent"].get<double>();
    EXPECT_GE(now, percent - 1e-9) << "the bar went back at " << e.dump();
    percent = std::max(percent, now);
    if (stages.empty() || stages.back() != key) {
      EXPECT_EQ(std::find(stages.begin(), stages.end(), key), stages.end()) << "stage " << key << " again";
      stages.push_back(key);
    }
  }
  const std::vector<std::string> clean = {"clean"};
  EXPECT_NE(std::search(stages.begin(), stages.end(), clean.begin(), clean.end()), stages.end())
      << ::testing::PrintToString(stages);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, OpenGopRender,
    ::testing::Values(OpenGopCase{"remove", {cut("cut", 4.0, 6.0)}},
                      // Followed by more than 8 s of the movie.
                      OpenGopCase{"card", {card("card", 2.0, 4.0, "A card", 1.5)}},
                      OpenGopCase{"text_over", {text_over("over", 2.0, 4.0, "Over the picture")}},
                      OpenGopCase{"all_four_kinds",
                                  {mute("quiet", 0.5, 1.5), text_over("over", 2.0, 4.0, "Over the picture"),
                                   cut("cut", 6.0, 8.0), card("card", 10.0, 12.0, "A card", 1.5)}},
                      OpenGopCase{"all_four_kinds_as_mp4",
                                  {mute("quiet", 0.5, 1.5), text_over("over", 2.0, 4.0, "Over the picture"),
                                   cut("cut", 6.0, 8.0), card("card", 10.0, 12.0, "A card", 1.5)},
                                  "mp4"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
