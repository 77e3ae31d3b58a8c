// MP4 movies whose edit list shapes what plays: pictures that begin late (an
// empty stretch before them) and pictures the edit list hides. The editor's
// description, stills, clips and renders all follow what plays.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cmath>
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
};

const EditListMovies& edit_list_movies() {
  static EditListMovies m;
  static const bool made = [] {
    m.error = media_test::make_cached("edit-list-v2",
                                      {{"late.mp4", &m.late_mp4, [](const std::string& out, const std::string&) {
                                          return run_or_error(media_test::ffmpeg(join({
                                              lavfi_video(25, 2),
                                              {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt",
                                               "yuv420p", "-output_ts_offset", "3", "-f", "mp4", out},
                                          })));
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

}  // namespace
}  // namespace render_test
