// Movies as ffmpeg writes them by default, not as the other fixtures are
// prepared: the first picture of H.264 and HEVC in Matroska comes a little
// after 0 (the B-frame delay), a transport stream starts late, and so may a
// timeline in any container. A cut in the opening seconds must work on them,
// the editor's timeline must run from the start time to where the streams
// end, and whatever a render writes must last what its own answer adds up to.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"
#include "spawn.hpp"

namespace render_test {
namespace {

using media_test::ffmpeg;
using media_test::join;
using media_test::lavfi_sine;
using media_test::lavfi_video;
using media_test::run_or_error;

struct LengthFixtures {
  std::string error;
  std::string h264_mkv;  // H.264 + AAC, 25 fps, 6 s, a keyframe every second; first picture at 0.021 s
  std::string hevc_mkv;  // HEVC + AAC, the same
  std::string h264_ts;   // H.264 + AAC in a transport stream starting at 1.4 s
  // H.264 + AAC as h264_mkv, its timeline starting at 1.5 s: ffprobe's
  // duration (the segment's) counts from zero.
  std::string late_mkv;
  // The same movie as mkvmerge copies it: the same start, the segment's duration
  // counted from there.
  std::string late_mkvmerge_mkv;
  // WMV2 + WMA in ASF, 25 fps, 6 s, its timeline starting at 1.5 s: ffprobe's
  // duration counts from zero.
  std::string late_wmv;
};

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "lengths-v1";

const LengthFixtures& length_fixtures() {
  static const LengthFixtures made = [] {
    LengthFixtures f;
    const auto plain = [](const std::vector<std::string>& video_codec, const std::string& format) {
      return [=](const std::string& out, const std::string&) {
        return run_or_error(ffmpeg(join({lavfi_video(25, 6),
                                         lavfi_sine(440, 48000, 6),
                                         {"-map", "0", "-map", "1"},
                                         video_codec,
                                         {"-g", "25", "-c:a", "aac", "-f", format, out}})));
      };
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "veryfast"};
    const std::vector<std::string> late = {"-output_ts_offset", "1.5"};
    const std::vector<media_test::Recipe> recipes = {
        {"h264.mkv", &f.h264_mkv, plain(h264, "matroska")},
        {"hevc.mkv", &f.hevc_mkv,
         plain({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:open-gop=0"}, "matroska")},
        {"h264.ts", &f.h264_ts, plain(h264, "mpegts")},
        {"late.mkv", &f.late_mkv, plain(join({h264, late}), "matroska")},
        {"late-mkvmerge.mkv", &f.late_mkvmerge_mkv,
         [=](const std::string& out, const std::string& work) {
           return media_test::remux_with_mkvmerge(join({lavfi_video(25, 6),
                                                        lavfi_sine(440, 48000, 6),
                                                        {"-map", "0", "-map", "1"},
                                                        h264,
                                                        late,
                                                        {"-g", "25", "-c:a", "aac"}}),
                                                  out, work);
         }},
        {"late.wmv", &f.late_wmv,
         [=](const std::string& out, const std::string&) {
           return run_or_error(ffmpeg(join({lavfi_video(25, 6),
                                            lavfi_sine(440, 48000, 6),
                                            {"-map", "0", "-map", "1", "-c:v", "wmv2", "-g", "25", "-c:a", "wmav2"},
                                            late,
                                            {"-f", "asf", out}})));
         }},
    };
    f.error = media_test::make_cached(kRecipeVersion, recipes);
    return f;
  }();
  return made;
}

struct LengthCase {
  std::string name;
  const std::string LengthFixtures::*source;
  std::vector<Edit> edits;
  std::string container = "mkv";
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class WrittenLength : public ::testing::TestWithParam<LengthCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(length_fixtures().error.empty()) << length_fixtures().error; }
  media_test::Velkaro home;
};

TEST_P(WrittenLength, IsWhatTheAnswerAddsUp) {
  const LengthCase& c = GetParam();
  const std::string source = length_fixtures().*c.source;
  const std::string output = home.path("edited." + c.container);
  const Outcome outcome = render_once(home, render_request(source, c.edits, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;

  const auto source_probe = ffprobe(source);
  const double fps = frames_per_second(video_stream(source_probe));
  ASSERT_GT(fps, 0);
  // The source's pictures on the editor's timeline, which starts with the file.
  auto source_pictures = picture_times(source);
  ASSERT_FALSE(source_pictures.empty());
  const double shift = media_test::number(source_probe["format"].value("start_time", "0"));
  for (double& t : source_pictures) t -= shift;
  const auto pictures_in = [&](double from, double to) {
    return std::count_if(source_pictures.begin(), source_pictures.end(),
                         [&](double t) { return t > from - 0.0005 && t < to - 0.0005; });
  };

  double expected_length = outcome.value["originalDuration"].get<double>();
  auto expected_pictures = static_cast<std::ptrdiff_t>(source_pictures.size());
  for (const auto& a : outcome.value["applied"]) {
    const std::string kind = a["kind"].get<std::string>();
    if (kind != "remove" && kind != "replace") continue;
    const double from = a["actualStart"].get<double>();
    const double to = a["actualEnd"].get<double>();
    expected_length -= to - from;
    expected_pictures -= pictures_in(from, to);
    if (kind == "replace") {
      expected_length += a["cardSeconds"].get<double>();
      expected_pictures += std::llround(a["cardSeconds"].get<double>() * fps);
    }
  }
  const double answered = outcome.value["duration"].get<double>();
  EXPECT_NEAR(answered, expected_length, 1.0 / fps);
  EXPECT_NEAR(format_duration(ffprobe(output)), answered, 0.0015);
  EXPECT_EQ(static_cast<std::ptrdiff_t>(picture_times(output).size()), expected_pictures);
  EXPECT_EQ(decode_errors(output), "");
}

const std::vector<LengthCase> kOpeningCuts = {
    // The start snaps to the first keyframe, which is the first picture.
    {"remove_opening_h264", &LengthFixtures::h264_mkv, {cut("cut", 0.3, 2.0)}},
    {"replace_opening_h264", &LengthFixtures::h264_mkv, {card("card", 0.3, 2.0, "A card", 1.0)}},
    {"text_over_opening_h264", &LengthFixtures::h264_mkv, {text_over("over", 0.3, 2.0)}},
    {"remove_opening_hevc", &LengthFixtures::hevc_mkv, {cut("cut", 0.3, 2.0)}},
    {"replace_opening_hevc_as_mp4", &LengthFixtures::hevc_mkv, {card("card", 0.3, 2.0, "A card", 1.0)}, "mp4"},
    {"remove_opening_ts", &LengthFixtures::h264_ts, {cut("cut", 0.3, 2.0)}},
    {"replace_opening_ts", &LengthFixtures::h264_ts, {card("card", 0.3, 2.0, "A card", 1.0)}},
    // A mute leaves the picture whole: the cut after it is the first to cut it.
    {"mute_then_remove_opening_h264", &LengthFixtures::h264_mkv, {mute("mute", 0.0, 0.01), cut("cut", 0.3, 2.0)}},
    {"mute_then_text_over_opening_h264",
     &LengthFixtures::h264_mkv,
     {mute("mute", 0.0, 0.01), text_over("over", 0.3, 2.0)}},
    // Cuts away from the opening, for comparison.
    {"remove_middle_h264", &LengthFixtures::h264_mkv, {cut("cut", 2.0, 4.0)}},
    {"remove_and_replace_ts_as_mp4",
     &LengthFixtures::h264_ts,
     {cut("cut", 1.0, 2.0), card("card", 3.0, 4.0, "A card", 1.0)},
     "mp4"},
    // Timelines that start late, whether or not ffprobe's duration counts from zero.
    {"remove_middle_late_mkv", &LengthFixtures::late_mkv, {cut("cut", 2.0, 4.0)}},
    {"replace_opening_late_mkv_as_mp4", &LengthFixtures::late_mkv, {card("card", 0.3, 2.0, "A card", 1.0)}, "mp4"},
    {"remove_middle_late_mkvmerge", &LengthFixtures::late_mkvmerge_mkv, {cut("cut", 2.0, 4.0)}},
    {"remove_middle_late_wmv", &LengthFixtures::late_wmv, {cut("cut", 2.0, 4.0)}},
};

INSTANTIATE_TEST_SUITE_P(Opening, WrittenLength, ::testing::ValuesIn(kOpeningCuts),
                         [](const auto& test) { return test.param.name; });

struct TimelineCase {
  std::string name;
  const std::string LengthFixtures::*source;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class Timeline : public ::testing::TestWithParam<TimelineCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(length_fixtures().error.empty()) << length_fixtures().error; }
  media_test::Velkaro home;
};

// The movie the editor shows runs from the start time, where stills and cuts
// count from, to where its last packet ends, however the container counts
// its duration; a plain mute writes the movie at that length.
TEST_P(Timeline, RunsFromTheStartTimeToWhereTheStreamsEnd) {
  const std::string source = length_fixtures().*GetParam().source;
  const auto source_probe = ffprobe(source);
  const double start = media_test::number(source_probe["format"].value("start_time", "0"));
  const auto source_packets = packets(source);
  double end = 0;
  for (const auto& stream : source_probe["streams"])
    end = std::max(end, stream_end(source_packets, stream.value("index", -1)));
  ASSERT_GT(end - start, 5.9);

  const auto info = home.call("probe_media", {{"path", source}});
  ASSERT_TRUE(info.ok) << info.line;
  const double duration = info.value["duration"].get<double>();
  EXPECT_NEAR(duration, end - start, 0.05);

  const std::string output = home.path("edited.mkv");
  const Outcome outcome = render_once(home, render_request(source, {mute("quiet", 1.0, 2.0)}, output, "mkv"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_DOUBLE_EQ(outcome.value["originalDuration"].get<double>(), duration);
  EXPECT_NEAR(format_duration(ffprobe(output)), end - start, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Starts, Timeline,
                         ::testing::Values(TimelineCase{"mkv_first_picture_late", &LengthFixtures::h264_mkv},
                                           TimelineCase{"ts", &LengthFixtures::h264_ts},
                                           TimelineCase{"late_mkv", &LengthFixtures::late_mkv},
                                           TimelineCase{"late_mkvmerge", &LengthFixtures::late_mkvmerge_mkv},
                                           TimelineCase{"late_wmv", &LengthFixtures::late_wmv}),
                         [](const auto& test) { return test.param.name; });

// A final mux that writes more than the kept ranges (here mkvmerge is told to
// start the picture a second late) must not answer ok with that movie.
TEST_F(WrittenLength, AMovieThatDoesNotLastWhatItsEditsAddUpToIsNotWritten) {
  const std::string mkvmerge =
      home.script("tools/mkvmerge",
                  "case \"$2\" in */output.*|*/final.mkv)\n"
                  "  out=$2; shift 2; exec /usr/bin/mkvmerge -o \"$out\" --sync 0:1000 \"$@\" ;;\n"
                  "esac\n"
                  "exec /usr/bin/mkvmerge \"$@\"\n");
  home.set_tools("/usr/bin/ffmpeg", "/usr/bin/ffprobe", mkvmerge);
  const std::string folder = home.path("out");
  std::filesystem::create_directories(folder);
  for (const std::string container : {"mkv", "mp4"}) {
    const std::string output = folder + "/edited." + container;
    const Outcome outcome =
        render_once(home, render_request(length_fixtures().h264_mkv, {cut("cut", 2.0, 4.0)}, output, container));
    ASSERT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.ok) << outcome.line;
    EXPECT_TRUE(outcome.error.starts_with("The edited movie came out 5.0")) << outcome.error;
    EXPECT_NE(outcome.error.find("but its edits add up to 4.0"), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.error.find("so it was not written."), std::string::npos) << outcome.error;
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{}) << container;
  }
}

}  // namespace
}  // namespace render_test
