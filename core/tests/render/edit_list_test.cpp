// MP4 movies whose edit list shapes what plays: pictures that begin late (an
// empty stretch before them) and pictures the edit list hides. The editor's
// description, stills, clips and renders all follow what plays.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

using media_test::join;
using media_test::lavfi_video;
using media_test::run_or_error;

struct EditListMovies {
  std::string error;
  // H.264, 25 fps with a keyframe every 0.2 s, 2 s of pictures whose first one is at 3 s: the edit list
  // starts with 3 s of nothing, which ffprobe's duration counts.
  std::string late_mp4;
  // As a phone writes HEVC: open GOPs (a keyframe every second), pixels 4:3
  // wide, shown turned a quarter, 25 fps, with AAC; the edit list starts
  // 0.5 s into the first GOP, so it hides the pictures and sound before that.
  std::string phone_mp4;
  // H.264 with B-frames and AAC, 25 fps, 4 s, written in Matroska and copied
  // to MP4 as ffmpeg does it: the edit list shows the first picture 0.02 s
  // after the first sound, which starts at 0.
  std::string picture_after_sound_mp4;
};

const EditListMovies& edit_list_movies() {
  static EditListMovies m;
  static const bool made = [] {
    m.error = media_test::make_cached(
        "edit-list-v2",
        {{"late.mp4", &m.late_mp4,
          [](const std::string& out, const std::string&) {
            return run_or_error(media_test::ffmpeg(join({
                lavfi_video(25, 2),
                {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p", "-output_ts_offset", "3",
                 "-f", "mp4", out},
            })));
          }},
         {"phone.mp4", &m.phone_mp4,
          [](const std::string& out, const std::string& work) {
            const std::string coded = work + "/coded.mkv";
            const std::string error = run_or_error(media_test::ffmpeg(join({
                lavfi_video(25, 4),
                media_test::lavfi_sine(440, 48000, 4),
                {"-map", "0", "-map", "1", "-vf", "setsar=4/3", "-c:v", "libx265", "-x265-params",
                 "log-level=error:keyint=25", "-c:a", "aac", "-f", "matroska", coded},
            })));
            if (!error.empty()) return error;
            // Copied from inside a GOP: ffmpeg keeps the GOP whole and writes an
            // edit list that starts where it was asked to.
            return run_or_error(
                media_test::ffmpeg({"-ss", "0.5", "-i", coded, "-map", "0", "-c", "copy", "-metadata:s:v:0",
                                    "rotate=90", "-tag:v", "hvc1", "-f", "mp4", out}));
          }},
         {"picture-after-sound.mp4", &m.picture_after_sound_mp4, [](const std::string& out, const std::string& work) {
            const std::string coded = work + "/coded.mkv";
            const std::string error = run_or_error(media_test::ffmpeg(join({
                lavfi_video(25, 4),
                media_test::lavfi_sine(440, 48000, 4),
                {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25",
                 "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "matroska", coded},
            })));
            if (!error.empty()) return error;
            return run_or_error(media_test::ffmpeg({"-i", coded, "-map", "0", "-c", "copy", "-f", "mp4", out}));
          }}});
    return true;
  }();
  (void)made;
  return m;
}

class EditListTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ASSERT_EQ(edit_list_movies().error, "");
  }
};

// The md5 of the picture ffmpeg decodes at `time` (counted as stills count it).
std::string picture_at(const std::string& path, double time) {
  const auto run = media_test::run_long({"/usr/bin/ffmpeg", "-v", "error", "-ss", fmt::format("{:.3f}", time), "-i",
                                         path, "-map", "0:v:0", "-frames:v", "1", "-f", "md5", "-"});
  return run.out;
}

TEST_F(EditListTest, PicturesThatBeginLateAreOneTimelineForDescriptionStillsClipsAndRenders) {
  const std::string source = edit_list_movies().late_mp4;
  const auto info = home.call("probe_media", {{"path", source}});
  ASSERT_TRUE(info.ok) << info.line;
  const double duration = info.value["duration"].get<double>();
  // What plays: the 2 s of pictures, not the 3 s before them.
  EXPECT_NEAR(duration, 2.0, 0.04);

  for (const double share : {0.1, 0.5, 0.95}) {
    const auto still =
        home.call("frame_at", {{"path", source}, {"time", share * duration}, {"width", 160}, {"accurate", true}});
    EXPECT_TRUE(still.ok) << share << ": " << still.line;
  }
  const auto clip = home.call(
      "preview_clip",
      {{"path", source}, {"start", 0.5 * duration}, {"duration", 0.5}, {"height", 144}, {"audioIndex", nullptr}});
  ASSERT_TRUE(clip.ok) << clip.line;
  EXPECT_FALSE(clip.value.get<std::string>().empty());

  // An edit lands on the pictures shown at its times: text over the middle
  // covers those pictures and the pictures before it stay as they were.
  Edit over = cut("over", 0.4 * duration, 0.7 * duration);
  over.kind = "textOverVideo";
  over.text = "Over";
  const std::string output = home.path("edited.mkv");
  const Outcome outcome = render_once(home, render_request(source, {over}, output, "mkv"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_DOUBLE_EQ(outcome.value["originalDuration"].get<double>(), duration);
  EXPECT_NEAR(outcome.value["duration"].get<double>(), duration, 0.04);
  const Json& applied = outcome.value["applied"][0];
  EXPECT_NEAR(applied["actualStart"].get<double>(), over.start, 0.1);
  EXPECT_NEAR(applied["actualEnd"].get<double>(), over.end, 0.1);
  const double before = 0.5 * applied["actualStart"].get<double>();
  const double inside = 0.5 * (applied["actualStart"].get<double>() + applied["actualEnd"].get<double>());
  EXPECT_EQ(picture_at(output, before), picture_at(source, before));
  EXPECT_NE(picture_at(output, inside), picture_at(source, inside));
  EXPECT_NE(picture_at(source, inside), "");
}

// Width, height and sample aspect of every picture ffmpeg decodes, as found.
std::set<std::string> picture_shapes(const std::string& path) {
  const auto run = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "frame=width,height,sample_aspect_ratio", "-of", "csv=p=0", path});
  std::set<std::string> shapes;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) shapes.insert(line);
  }
  return shapes;
}

double turn_of(const nlohmann::json& video) {
  for (const auto& side : video.value("side_data_list", nlohmann::json::array()))
    if (side.contains("rotation")) return side["rotation"].get<double>();
  return 0;
}

struct ShapeCase {
  std::string name;
  Edit edit;
  std::string container;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PhoneShapes : public EditListTest, public ::testing::WithParamInterface<ShapeCase> {};

// Whatever is encoded anew (the stretches around a cut in an open GOP, the
// cards) stands between copied pictures: it has their coded size and pixel
// aspect, and the movie keeps its turn.
TEST_P(PhoneShapes, EncodedPicturesHaveTheCodedSizeAspectAndTurnOfTheCopiedOnes) {
  const ShapeCase& c = GetParam();
  const std::string source = edit_list_movies().phone_mp4;
  const std::string output = home.path("edited." + c.container);
  const Outcome outcome = render_once(home, render_request(source, {c.edit}, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_GT(outcome.value["secondsEncoded"].get<double>(), 0);
  EXPECT_EQ(decode_errors(output), "");
  ASSERT_EQ(picture_shapes(source), std::set<std::string>{"320,180,4:3"});
  // One shape throughout. Matroska keeps the shown width in whole pixels, so
  // the aspect may come back rounded to it (427:320 for 4:3 at 320 wide).
  const auto shapes = picture_shapes(output);
  ASSERT_EQ(shapes.size(), 1u) << ::testing::PrintToString(shapes);
  int width = 0, height = 0, num = 0, den = 0;
  ASSERT_EQ(std::sscanf(shapes.begin()->c_str(), "%d,%d,%d:%d", &width, &height, &num, &den), 4) << *shapes.begin();
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 180);
  EXPECT_NEAR(320.0 * num / den, 320.0 * 4 / 3, 0.5) << *shapes.begin();
  const auto written = video_stream(ffprobe(output));
  EXPECT_EQ(turn_of(written), turn_of(video_stream(ffprobe(source))));
  EXPECT_NE(turn_of(written), 0);
}

INSTANTIATE_TEST_SUITE_P(Edits, PhoneShapes,
                         ::testing::Values(ShapeCase{"remove", cut("cut", 1.3, 2.3), "mkv"},
                                           ShapeCase{"card", card("card", 1.3, 2.3, "A card", 1.0), "mkv"},
                                           ShapeCase{"text_over", text_over("over", 1.3, 2.3), "mkv"},
                                           ShapeCase{"text_over_as_mp4", text_over("over", 1.3, 2.3), "mp4"}),
                         [](const auto& test) { return test.param.name; });

struct HiddenCase {
  std::string name;
  Edit edit;
  std::string container;
};
void PrintTo(const HiddenCase& c, std::ostream* os) { *os << c.name; }

class HiddenPictures : public EditListTest, public ::testing::WithParamInterface<HiddenCase> {};

// What the edit list hides stays hidden: the movie written has the pictures
// and the length that play, less what was cut, and each kept picture at the
// time it is shown in the source.
TEST_P(HiddenPictures, StayHiddenAndEveryOtherPictureKeepsItsTime) {
  const HiddenCase& c = GetParam();
  const std::string source = edit_list_movies().phone_mp4;
  const auto source_pictures = shown_picture_times(source);
  ASSERT_EQ(source_pictures.size(), 88u);  // 100 coded, the first 12 hidden
  const std::string output = home.path("edited." + c.container);
  const Outcome outcome = render_once(home, render_request(source, {c.edit}, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;

  const Json& applied = outcome.value["applied"][0];
  const double removed =
      c.edit.kind == "remove" ? applied["actualEnd"].get<double>() - applied["actualStart"].get<double>() : 0.0;
  const auto cut_out = std::count_if(source_pictures.begin(), source_pictures.end(), [&](double t) {
    return removed > 0 && t > applied["actualStart"].get<double>() - 0.0005 &&
           t < applied["actualEnd"].get<double>() - 0.0005;
  });
  EXPECT_EQ(decode_errors(output), "");
  const auto pictures = shown_picture_times(output);
  EXPECT_EQ(static_cast<std::ptrdiff_t>(pictures.size()),
            static_cast<std::ptrdiff_t>(source_pictures.size()) - cut_out);
  const double source_length = format_duration(ffprobe(source));
  EXPECT_NEAR(outcome.value["duration"].get<double>(), source_length - removed, 0.05);
  EXPECT_NEAR(format_duration(ffprobe(output)), source_length - removed, 0.05);
  // A copied picture before the edit: the same picture at the same time.
  EXPECT_EQ(picture_at(output, 0.8), picture_at(source, 0.8));
  const auto audio = streams_of_type(ffprobe(output), "audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_NEAR(stream_end(packets(output), audio.front().value("index", -1)), pictures.back() + 0.04, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Edits, HiddenPictures,
                         ::testing::Values(HiddenCase{"mute", mute("quiet", 1.3, 2.3), "mkv"},
                                           HiddenCase{"mute_as_mp4", mute("quiet", 1.3, 2.3), "mp4"},
                                           HiddenCase{"remove", cut("cut", 1.3, 2.3), "mkv"},
                                           HiddenCase{"remove_as_mp4", cut("cut", 1.3, 2.3), "mp4"}),
                         [](const auto& test) { return test.param.name; });

struct DistanceCase {
  std::string name;
  Edit edit;
  std::string container;
};
void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class PictureAfterSound : public EditListTest, public ::testing::WithParamInterface<DistanceCase> {};

double first_time(const std::vector<Packet>& all, int stream) {
  double first = 1e9;
  for (const Packet& p : all)
    if (p.stream == stream) first = std::min(first, p.pts);
  return first;
}

// An edit that keeps every picture keeps each at its time: read alone from
// an MP4, mkvmerge would start the picture at zero, with the sound.
TEST_P(PictureAfterSound, EveryPictureKeepsItsDistanceFromTheSound) {
  const DistanceCase& c = GetParam();
  const std::string source = edit_list_movies().picture_after_sound_mp4;
  const auto source_packets = packets(source);
  const double source_lead = first_time(source_packets, 0) - first_time(source_packets, 1);
  ASSERT_GT(source_lead, 0.01) << "the fixture's picture starts after its sound";
  const std::string output = home.path("edited." + c.container);
  const Outcome outcome = render_once(home, render_request(source, {c.edit}, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;

  const auto written = packets(output);
  const int video = video_stream(ffprobe(output)).value("index", -1);
  const int audio = video == 0 ? 1 : 0;
  EXPECT_NEAR(first_time(written, video) - first_time(written, audio), source_lead, 0.001);
  const auto pictures = shown_picture_times(output);
  const auto source_pictures = shown_picture_times(source);
  ASSERT_EQ(pictures.size(), source_pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i)
    ASSERT_NEAR(pictures[i], source_pictures[i], 0.001) << "picture " << i;
  // A picture before the edit is the source's own.
  EXPECT_EQ(picture_at(output, 0.8), picture_at(source, 0.8));
  EXPECT_EQ(decode_errors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Edits, PictureAfterSound,
                         ::testing::Values(DistanceCase{"mute", mute("quiet", 1.3, 2.3), "mkv"},
                                           DistanceCase{"mute_as_mp4", mute("quiet", 1.3, 2.3), "mp4"},
                                           DistanceCase{"text_over", text_over("over", 1.3, 2.3), "mkv"},
                                           DistanceCase{"text_over_as_mp4", text_over("over", 1.3, 2.3), "mp4"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
