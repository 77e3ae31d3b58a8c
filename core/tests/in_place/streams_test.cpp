// Sources whose streams are not the plain one video, one sound: a phone's
// variable frame rate, a cover picture, a second video stream.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "fixtures.hpp"
#include "in_place.hpp"
#include "spawn.hpp"

namespace in_place {
namespace {

constexpr const char* kRecipeVersion = "in_place-streams-v1";

struct StreamMovies {
  // What media_test::make_cached returned for the recipes in stream_movies. StreamsTest::SetUp
  // fails each test of this file's fixtures unless it is empty, so the paths below are read only
  // after that check.
  std::string error;
  // H.264 + AAC MP4, 30 s, a keyframe every second: frames 33 ms apart for
  // three seconds, then 100 ms apart for three, and so on.
  std::string vfr_mp4;
  // H.264 + AAC Matroska, 30 fps, 36 s, a keyframe every second: from 9 s to
  // 24 s only one frame in three is kept, with its time.
  std::string slow_middle_mkv;
  // H.264 + AAC, 24 fps, 6 s, a keyframe every second, with a 64x64 red JPEG
  // cover: an attachment in Matroska, an attached picture stream in MP4.
  std::string cover_mkv;
  std::string cover_mp4;
  std::string cover_hevc_mkv;  // the Matroska one in HEVC (closed groups of pictures)
  // The same movie with a second, smaller H.264 stream after the sound.
  std::string two_video_mkv;
  // The movie of 6 s with a second H.264 stream twice as long (12 s), in MP4
  // and in Matroska.
  std::string long_second_video_mp4;
  std::string long_second_video_mkv;
  // H.264 + AAC MP4, 24 fps, 6 s, a keyframe every second, coded 640x360 and
  // shown turned a quarter (a display matrix of 90 degrees): a portrait phone
  // movie.
  std::string portrait_mp4;
};

using Args = std::vector<std::string>;

// Sets -g and -keyint_min both to `rate` and turns scene-cut detection off (-sc_threshold 0), so
// keyframes fall exactly every `rate` frames and nowhere else. For example, 24 gives "-g 24
// -keyint_min 24", which is one keyframe a second at 24 fps. The fixtures' keyframes, and the
// snapping the tests depend on, rest on this.
Args x264_every_second(int rate) {
  const std::string g = std::to_string(rate);
  return {"-c:v",        "libx264", "-preset",       "ultrafast", "-g",       g,
          "-keyint_min", g,         "-sc_threshold", "0",         "-pix_fmt", "yuv420p"};
}

// Joins the argument groups in the order given, runs them as one ffmpeg command and returns
// run_or_error's text. Every caller here treats an empty string as success and anything else as
// the error to pass up.
std::string ffmpeg(std::initializer_list<Args> parts) {
  return media_test::run_or_error(media_test::ffmpeg(media_test::join(parts)));
}

// Three inputs, all mapped: 6 s of the main 24 fps picture, 6 s of pink noise, and a 160x90 test
// picture lasting 12 s. With no -shortest, the third stream runs six seconds past the other two.
// Its rows therefore give a length of 6.0. The unqualified -c:v applies x264 with a keyframe every
// second to both video streams.
std::string long_second_video(const std::string& out, const std::string& format) {
  return ffmpeg({media_test::lavfi_video(24, 6),
                 media_test::lavfi("anoisesrc=d=6:c=pink:r=48000:a=0.3:seed=23"),
                 media_test::lavfi("testsrc=size=160x90:rate=24:duration=12"),
                 {"-map", "0", "-map", "1", "-map", "2"},
                 x264_every_second(24),
                 {"-c:a", "aac", "-b:a", "96k", "-f", format, out}});
}

// The plain 24 fps, 6 s H.264 + AAC base that both cover recipes start from. -shortest ends the
// file with the shorter of picture and sound.
std::string six_seconds_mp4(const std::string& out) {
  return ffmpeg({media_test::lavfi_video(24, 6),
                 media_test::lavfi("anoisesrc=d=6:c=pink:r=48000:a=0.3:seed=21"),
                 {"-map", "0", "-map", "1"},
                 x264_every_second(24),
                 {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "mp4", out}});
}

// Inverts ffmpeg's convention: it returns the JPEG's path when the single 64x64 red frame was
// written, and an empty string when it failed. Every caller checks for empty before going on.
std::string cover_jpeg(const std::string& work) {
  const std::string jpeg = work + "/cover.jpg";
  const std::string made =
      ffmpeg({media_test::lavfi("color=c=red:s=64x64"), {"-frames:v", "1", "-c:v", "mjpeg", "-f", "image2", jpeg}});
  return made.empty() ? jpeg : "";
}

// The function-local static runs the recipes at most once per process, on the first call, and
// later calls return the same struct. Each entry pairs a file name with the member it belongs to
// and a recipe. The recipe takes the output path and a work directory and returns an error text,
// empty on success.
const StreamMovies& stream_movies() {
  static const StreamMovies made = [] {
    StreamMovies m;
    m.error = media_test::make_cached(
        kRecipeVersion,
        {{"vfr.mp4", &m.vfr_mp4,
          [](const std::string& out, const std::string&) {
            // The select expression keeps every frame while mod(t,6) is under 3, and otherwise
            // only frames whose number is a multiple of 3. At 30 fps this gives 33 ms gaps for
            // three seconds, then 100 ms for three. -fps_mode vfr keeps the kept frames' own times
            // rather than filling the gaps. The forced-keyframe expression sets one at each whole
            // second. The escaped commas stop the filter parser from splitting the expression.
            return ffmpeg({media_test::lavfi_video(30, 30),
                           media_test::lavfi("anoisesrc=d=30:c=pink:r=48000:a=0.3:seed=22"),
                           {"-map", "0:v", "-map", "1:a", "-vf",
                            "select='if(lt(mod(t\\,6)\\,3)\\,1\\,not(mod(n\\,3)))'", "-fps_mode", "vfr"},
                           {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-force_key_frames",
                            "expr:gte(t,n_forced)"},
                           {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "mp4", out}});
          }},
         {"slow-middle.mkv", &m.slow_middle_mkv,
          [](const std::string& out, const std::string&) {
            // between(t,9,24)*mod(n,3) is nonzero only for frames inside 9..24 s whose number is
            // not a multiple of 3, and not() drops exactly those. One frame in three survives
            // there; before 9 s and after 24 s every frame is kept.
            return ffmpeg({media_test::lavfi_video(30, 36),
                           media_test::lavfi("anoisesrc=d=36:c=pink:r=48000:a=0.3:seed=23"),
                           {"-map", "0:v", "-map", "1:a", "-vf", "select='not(between(t\\,9\\,24)*mod(n\\,3))'",
                            "-fps_mode", "vfr"},
                           {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-force_key_frames",
                            "expr:gte(t,n_forced)"},
                           {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "matroska", out}});
          }},
         {"cover.mkv", &m.cover_mkv,
          [](const std::string& out, const std::string& work) {
            const std::string jpeg = cover_jpeg(work);
            if (jpeg.empty()) return std::string("could not make the cover");
            if (auto failed = six_seconds_mp4(work + "/base.mp4"); !failed.empty()) return failed;
            // -attach adds the JPEG as a Matroska attachment stream, and the two -metadata:s:t
            // options give that attachment stream its MIME type and file name. With -c copy, the
            // picture and sound of the base are not encoded again.
            return ffmpeg({{"-i", work + "/base.mp4", "-attach", jpeg, "-metadata:s:t", "mimetype=image/jpeg",
                            "-metadata:s:t", "filename=cover.jpg", "-map", "0", "-c", "copy", "-f", "matroska", out}});
          }},
         {"cover_hevc.mkv", &m.cover_hevc_mkv,
          [](const std::string& out, const std::string& work) {
            const std::string jpeg = cover_jpeg(work);
            if (jpeg.empty()) return std::string("could not make the cover");
            const std::string base = work + "/base.mkv";
            // x265's keyint and min-keyint of 24 with scenecut 0 give a keyframe every second at
            // 24 fps. open-gop=0 makes each group of pictures closed.
            const std::string failed =
                ffmpeg({media_test::lavfi_video(24, 6),
                        media_test::lavfi("anoisesrc=d=6:c=pink:r=48000:a=0.3:seed=25"),
                        {"-map", "0", "-map", "1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "keyint=24:min-keyint=24:scenecut=0:open-gop=0:log-level=error"},
                        {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "matroska", base}});
            if (!failed.empty()) return failed;
            return ffmpeg({{"-i", base, "-attach", jpeg, "-metadata:s:t", "mimetype=image/jpeg", "-metadata:s:t",
                            "filename=cover.jpg", "-map", "0", "-c", "copy", "-f", "matroska", out}});
          }},
         {"cover.mp4", &m.cover_mp4,
          [](const std::string& out, const std::string& work) {
            const std::string jpeg = cover_jpeg(work);
            if (jpeg.empty()) return std::string("could not make the cover");
            if (auto failed = six_seconds_mp4(work + "/base.mp4"); !failed.empty()) return failed;
            // The JPEG becomes a second video stream, and -disposition:v:1 attached_pic marks it
            // as the cover. That flag is what streams() reads back as `cover`.
            return ffmpeg({{"-i", work + "/base.mp4", "-i", jpeg, "-map", "0", "-map", "1", "-c", "copy",
                            "-disposition:v:1", "attached_pic", "-f", "mp4", out}});
          }},
         {"portrait.mp4", &m.portrait_mp4,
          [](const std::string& out, const std::string& work) {
            const std::string flat = work + "/flat.mp4";
            const std::string failed = ffmpeg({media_test::lavfi("testsrc2=size=640x360:rate=24:duration=6"),
                                               media_test::lavfi("anoisesrc=d=6:c=pink:r=48000:a=0.3:seed=24"),
                                               {"-map", "0", "-map", "1"},
                                               x264_every_second(24),
                                               {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "mp4", flat}});
            if (!failed.empty()) return failed;
            // The flat 640x360 movie is copied unchanged apart from rotate=90 on its video stream.
            // PortraitTest asserts that the result reports a rotation of 90 through rotation_of
            // before it renders anything.
            return ffmpeg({{"-i", flat, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mp4", out}});
          }},
         {"two_video.mkv", &m.two_video_mkv,
          [](const std::string& out, const std::string&) {
            // Like long_second_video, but the second stream also lasts 6 s, and -shortest keeps
            // the file to the movie's own length.
            return ffmpeg({media_test::lavfi_video(24, 6),
                           media_test::lavfi("anoisesrc=d=6:c=pink:r=48000:a=0.3:seed=23"),
                           media_test::lavfi("testsrc=size=160x90:rate=24:duration=6"),
                           {"-map", "0", "-map", "1", "-map", "2"},
                           x264_every_second(24),
                           {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "matroska", out}});
          }},
         {"long_second_video.mp4", &m.long_second_video_mp4,
          [](const std::string& out, const std::string&) { return long_second_video(out, "mp4"); }},
         {"long_second_video.mkv", &m.long_second_video_mkv,
          [](const std::string& out, const std::string&) { return long_second_video(out, "matroska"); }}});
    return m;
  }();
  return made;
}

// One ffprobe stream as the tests compare them. Streams without a width, such as audio, keep width
// 0, which is why ExtraStreamTest expects "audio aac 0".
struct StreamInfo {
  std::string type;
  std::string codec;
  bool cover = false;
  int width = 0;
  int index = 0;
};

// Returns an empty list when ffprobe gives no JSON object or no "streams" key, so a missing or
// unreadable file looks like a file with no streams.
std::vector<StreamInfo> streams(const std::string& file) {
  std::vector<StreamInfo> out;
  const Json info = media_test::ffprobe(file);
  if (!info.is_object() || !info.contains("streams")) return out;
  for (const auto& s : info["streams"]) {
    // A stream without a disposition, or with attached_pic other than 1, counts as not a cover.
    const bool cover = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
    out.push_back(
        {s.value("codec_type", ""), s.value("codec_name", ""), cover, s.value("width", 0), s.value("index", 0)});
  }
  return out;
}

// The bytes of every cover picture, in stream order.
std::vector<std::string> cover_hashes(const std::string& file) {
  std::vector<std::string> out;
  for (const StreamInfo& s : streams(file)) {
    if (!s.cover) continue;
    // Streams are selected by their absolute index passed as a string, so each cover's packets are
    // read from that stream alone.
    for (const Packet& p : packets(file, std::to_string(s.index))) out.push_back(p.hash);
  }
  return out;
}

// Where the last packet of the first stream of a kind ends.
double stream_end(const std::string& file, const std::string& selector) {
  const auto result = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", selector,
                                            "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", file});
  double end = NAN;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double t = media_test::number(line.substr(0, comma)) + media_test::number(line.substr(comma + 1));
    // While `end` is still NaN, `t <= end` is false, so the first finite sum is taken. After that,
    // only a later end replaces it, and a NaN sum never does.
    if (!std::isnan(t) && !(t <= end)) end = t;
  }
  return end;
}

// Runs the base SetUp first, then stops any test whose fixture movies could not be made. An ASSERT
// failing in SetUp keeps the test body from running.
class StreamsTest : public InPlaceTest {
 protected:
  void SetUp() override {
    InPlaceTest::SetUp();
    ASSERT_TRUE(stream_movies().error.empty()) << stream_movies().error;
  }
};

// `name` becomes the test name, `container` goes into the request's "container", and `file` is the
// output's name under out/.
struct ContainerRow {
  const char* name;
  const char* container;
  const char* file;
};
void PrintTo(const ContainerRow& row, std::ostream* os) { *os << row.name; }

class VariableRateTest : public StreamsTest, public ::testing::WithParamInterface<ContainerRow> {};

// The card over the picture lies where the frames are 100 ms apart; encoded
// at the stream's nominal 30 fps it would be a third as long.
TEST_P(VariableRateTest, TheCardKeepsTheSourcesFrameTimesAndTheSoundStaysWithThePicture) {
  const ContainerRow& row = GetParam();
  const std::string source = stream_movies().vfr_mp4;
  // The output is written under the home's out/ folder, which is the folder other tests list to
  // find files left beside the output.
  const std::string out = home.path(std::string("out/") + row.file);
  Json request = render_request(source, {{"t", "textOverVideo", 15.0, 17.0, "Slow part"}}, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

  // 15 s and 17 s are whole seconds, where the fixture forces keyframes, so snapping must leave
  // the card where it was asked. mod(15,6) = 3, so 15..17 s lies in a 100 ms stretch.
  const Span card = snapped(source, 15.0, 17.0);
  ASSERT_NEAR(card.start, 15.0, 0.01) << "the fixture's keyframes";
  ASSERT_NEAR(card.end, 17.0, 0.01) << "the fixture's keyframes";
  expect_cards(source, out, {{card, "Slow part"}}, 0.0);
  // Within a frame of the fast stretches: mkvmerge gives the very last frame
  // a length of its own.
  EXPECT_NEAR(stream_end(out, "v:0"), stream_end(source, "v:0"), 0.03) << "where the picture ends";
  // Comparing the gap between the picture's end and the sound's end, not each end alone, catches
  // the sound sliding against the picture. 30 ms is about one frame at 30 fps.
  EXPECT_NEAR(stream_end(out, "v:0") - stream_end(out, "a:0"), stream_end(source, "v:0") - stream_end(source, "a:0"),
              0.03)
      << "sound and picture drifted apart";
  EXPECT_EQ(decode_errors(out), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, VariableRateTest,
                         ::testing::Values(ContainerRow{"Matroska", "mkv", "edited.mkv"},
                                           ContainerRow{"Mp4", "mp4", "edited.mp4"}),
                         [](const ::testing::TestParamInfo<ContainerRow>& p) { return std::string(p.param.name); });

// The presentation times of the packets of one stream, ascending.
std::vector<double> packet_times(const std::string& file, const std::string& stream) {
  // Packets come in file order; sorting compares them by presentation time whatever order they are
  // stored in.
  const auto listed = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream,
                                            "-show_entries", "packet=pts_time", "-of", "csv=p=0", file});
  std::vector<double> times;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  }
  std::sort(times.begin(), times.end());
  return times;
}

class SlowStretchTest : public StreamsTest, public ::testing::WithParamInterface<ContainerRow> {};

// A card over the picture inside a stretch where frames are 100 ms apart: the
// pieces on both sides of it follow the frames before them by a frame of that
// stretch, not by the stream's nominal 33 ms.
TEST_P(SlowStretchTest, EveryPictureKeepsItsTimeAroundACardOverTheSlowStretch) {
  const ContainerRow& row = GetParam();
  const std::string source = stream_movies().slow_middle_mkv;
  const std::string out = home.path(std::string("out/") + row.file);
  Json request = render_request(source, {{"t", "textOverVideo", 12.0, 16.0, "Slow part"}}, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  // These are the card's bounds after snapping, as the render's answer reports them for its single
  // applied edit, not the 12 s and 16 s asked for.
  const double card_start = rendered.value["applied"][0]["actualStart"].get<double>();
  const double card_end = rendered.value["applied"][0]["actualEnd"].get<double>();

  const auto before = packet_times(source, "v:0");
  const auto after = packet_times(out, "v:0");
  // Equal counts mean no frame was dropped or added, which lets frames be paired by index below.
  ASSERT_EQ(after.size(), before.size());
  std::string moved;
  // Collecting stops once the message passes 400 characters, so a wholesale shift still gives a
  // readable failure.
  for (std::size_t i = 0; i < before.size() && moved.size() < 400; ++i) {
    // Frames inside the card, with half a millisecond of slack at each edge, may move up to one
    // nominal frame (1/30 s); all others must stay within 1.1 ms. With card_start 12.0, a frame at
    // 12.0 is on the card (12.0 > 11.9995). With card_end 16.0, a frame at 16.0 is not (16.0 <
    // 15.9995 is false).
    const bool on_card = before[i] > card_start - 0.0005 && before[i] < card_end - 0.0005;
    if (std::abs(after[i] - before[i]) > (on_card ? 1.0 / 30 : 0.0011))
      moved += fmt::format(" {:.3f}->{:.3f}", before[i], after[i]);
  }
  EXPECT_TRUE(moved.empty()) << "pictures moved:" << moved;
  EXPECT_NEAR(stream_end(out, "v:0") - stream_end(out, "a:0"), stream_end(source, "v:0") - stream_end(source, "a:0"),
              0.03)
      << "sound and picture drifted apart";
  EXPECT_EQ(decode_errors(out), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, SlowStretchTest,
                         ::testing::Values(ContainerRow{"Matroska", "mkv", "edited.mkv"},
                                           ContainerRow{"Mp4", "mp4", "edited.mp4"}),
                         [](const ::testing::TestParamInfo<ContainerRow>& p) { return std::string(p.param.name); });

struct ExtraStreamRow {
  const char* name;
  std::string StreamMovies::*movie;
  const char* container;
  const char* file;
  bool second_video;  // else a cover
  bool cuts = true;   // else only the edits that keep every frame's time
  const char* codec = "h264";
  // For example, the long-second-video rows give 6.0 because their files last 12 s, and
  // originalDuration must report the movie's 6 s.
  double length = 0;  // the movie's own, when the file lasts longer; else the file's
};
void PrintTo(const ExtraStreamRow& row, std::ostream* os) { *os << row.name; }

class ExtraStreamTest : public StreamsTest, public ::testing::WithParamInterface<ExtraStreamRow> {};

// Every edit kind at once, each stage reading the source's video; or only
// those that leave the cuts out, when the final mux reads it.
TEST_P(ExtraStreamTest, EveryStageEditsTheMoviesOwnVideoAndTheCoverGoesThroughUnchanged) {
  const ExtraStreamRow& row = GetParam();
  const std::string source = stream_movies().*row.movie;
  const std::string out = home.path(std::string("out/") + row.file);
  Edit replace{"r", "replace", 2.1, 2.9, "Title"};
  // The card lasts 1.0 s in place of the 2.1..2.9 s span it replaces.
  replace.duration = 1.0;
  std::vector<Edit> edits = {{"t", "textOverVideo", 3.1, 3.9, "Over"}, {"m", "mute", 4.2, 5.5, ""}};
  // The remove and the replace go before the card-over-picture and the mute, and only for rows
  // that cut.
  if (row.cuts) edits.insert(edits.begin(), {{"x", "remove", 0.9, 2.1, ""}, replace});
  Json request = render_request(source, edits, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  // Exactly the one output file, with nothing else left in the out folder.
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{row.file});
  EXPECT_EQ(rendered.value["warnings"],
            row.second_video
                ? Json::array({"The file has more than one video stream; only the first one was edited and written."})
                : Json::array());

  std::vector<std::string> kinds;
  for (const StreamInfo& s : streams(out))
    kinds.push_back(fmt::format("{} {}{} {}", s.type, s.codec, s.cover ? " cover" : "", s.width));
  // The edited video keeps the main picture's 320 width and the row's codec, and the sound stays
  // AAC. A cover row expects the 64-pixel MJPEG cover last; a second video stream is expected to
  // be gone.
  std::vector<std::string> expected = {fmt::format("video {} 320", row.codec), "audio aac 0"};
  if (!row.second_video) expected.push_back("video mjpeg cover 64");
  EXPECT_EQ(kinds, expected);
  if (!row.second_video) {
    const auto hashes = cover_hashes(source);
    ASSERT_EQ(hashes.size(), 1u) << "the fixture's cover";
    EXPECT_EQ(cover_hashes(out), hashes) << "the cover changed";
  }
  // Two seconds cut, a card of one second in the place of the second.
  const double length = row.length > 0 ? row.length : duration_of(source);
  // The cut rows lose 1.0 s in all. For example, a 6 s source must come out at 5 s within 0.1 s,
  // and a row without cuts keeps the full length.
  EXPECT_NEAR(duration_of(out), length - (row.cuts ? 1.0 : 0.0), 0.1);
  // This is checked against the movie's own length, so a longer second video must not stretch the
  // reported original duration.
  EXPECT_NEAR(rendered.value["originalDuration"].get<double>(), length, 0.05);
  EXPECT_EQ(decode_errors(out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ExtraStreamTest,
    ::testing::Values(
        ExtraStreamRow{"CoverAttachmentToMatroska", &StreamMovies::cover_mkv, "mkv", "edited.mkv", false},
        ExtraStreamRow{"CoverAttachmentToMp4", &StreamMovies::cover_mkv, "mp4", "edited.mp4", false},
        ExtraStreamRow{"AttachedPictureToMatroska", &StreamMovies::cover_mp4, "mkv", "edited.mkv", false},
        ExtraStreamRow{"AttachedPictureToMp4", &StreamMovies::cover_mp4, "mp4", "edited.mp4", false},
        ExtraStreamRow{"SecondVideoToMatroska", &StreamMovies::two_video_mkv, "mkv", "edited.mkv", true},
        ExtraStreamRow{"SecondVideoToMp4", &StreamMovies::two_video_mkv, "mp4", "edited.mp4", true},
        ExtraStreamRow{"HevcCoverAttachmentToMp4", &StreamMovies::cover_hevc_mkv, "mp4", "edited.mp4", false, true,
                       "hevc"},
        ExtraStreamRow{"CoverAttachmentNothingCut", &StreamMovies::cover_mkv, "mkv", "edited.mkv", false, false},
        ExtraStreamRow{"AttachedPictureNothingCut", &StreamMovies::cover_mp4, "mp4", "edited.mp4", false, false},
        ExtraStreamRow{"SecondVideoNothingCut", &StreamMovies::two_video_mkv, "mkv", "edited.mkv", true, false},
        // The written movie lasts what its own picture and sound do.
        ExtraStreamRow{"LongerSecondVideoInMp4", &StreamMovies::long_second_video_mp4, "mkv", "edited.mkv", true, true,
                       "h264", 6.0},
        ExtraStreamRow{"LongerSecondVideoInMatroska", &StreamMovies::long_second_video_mkv, "mp4", "edited.mp4", true,
                       true, "h264", 6.0},
        ExtraStreamRow{"LongerSecondVideoNothingCut", &StreamMovies::long_second_video_mp4, "mp4", "edited.mp4", true,
                       false, "h264", 6.0}),
    [](const ::testing::TestParamInfo<ExtraStreamRow>& p) { return std::string(p.param.name); });

// The display matrix's turn of the first video stream; NaN when it has none.
double rotation_of(const std::string& file) {
  // Video streams are looked at in order, and the first one whose side data carries a numeric
  // rotation gives the result. Since NaN never equals 90, ASSERT_EQ against 90 fails when there is
  // no rotation.
  const Json info = media_test::ffprobe(file);
  for (const auto& v : media_test::streams_of_type(info, "video")) {
    if (!v.contains("side_data_list")) continue;
    for (const auto& side : v["side_data_list"])
      if (side.contains("rotation") && side["rotation"].is_number()) return side["rotation"].get<double>();
  }
  return NAN;
}

struct Box {
  int width = 0, height = 0;
};
// The extent of the card's text colour in a picture.
Box text_box(const Picture& p) {
  // The bounds start inverted, so any matching pixel replaces them. If none matches, `right` stays
  // -1 and the result is an empty 0x0 box.
  int left = p.width, right = -1, top = p.height, bottom = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (!near(p.at(x, y), kTextColour, 60)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  // For example, matches spanning x 10..49 and y 5..14 give a box of 40x10.
  return right < 0 ? Box{} : Box{right - left + 1, bottom - top + 1};
}

struct PortraitRow {
  const char* name;
  const char* container;
  const char* file;
  std::vector<Edit> edits;
  // When this has no value, the render is checked only for its turn, its first frame and clean
  // decoding, not for a card.
  std::optional<std::size_t> card_frame;  // a frame of the output that shows a card
};
void PrintTo(const PortraitRow& row, std::ostream* os) { *os << row.name; }

class PortraitTest : public StreamsTest, public ::testing::WithParamInterface<PortraitRow> {};

TEST_P(PortraitTest, TheOutputIsShownTurnedLikeTheSourceAndItsCardsStandUpright) {
  const PortraitRow& row = GetParam();
  const std::string source = stream_movies().portrait_mp4;
  ASSERT_EQ(rotation_of(source), 90.0) << "the fixture's display matrix";
  const std::string out = home.path(std::string("out/") + row.file);
  Json request = render_request(source, row.edits, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

  EXPECT_EQ(rotation_of(out), 90.0) << "the turn was lost";
  // ffmpeg turns the picture as it decodes it: portrait in, portrait out.
  const Picture first = picture(out, 0);
  EXPECT_EQ(first.width, 360);
  EXPECT_EQ(first.height, 640);
  // The output's first frame, as shown, must match the source's pixel for pixel.
  EXPECT_EQ(picture(source, 0).rgb, first.rgb) << "the first frame as shown";
  if (row.card_frame) {
    const Picture card = picture(out, *row.card_frame);
    ASSERT_EQ(card.width, 360);
    // A pixel near the corner must be the card's background, which shows the frame really holds a
    // card.
    EXPECT_TRUE(near(card.at(2, 2), kBackground, 40)) << describe(card.at(2, 2));
    const Box box = text_box(card);
    // A line of text standing upright as shown is wide and short. Text drawn before the turn would
    // come out tall instead, failing this ratio.
    EXPECT_GT(box.width, 2 * box.height) << "a line of text as shown is " << box.width << "x" << box.height;
  }
  EXPECT_EQ(decode_errors(out), "");
}

// This replaces 2.1..2.9 s with a card lasting 1.0 s.
Edit title_card() {
  Edit e{"r", "replace", 2.1, 2.9, "Upright"};
  e.duration = 1.0;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    EditSets, PortraitTest,
    ::testing::Values(
        PortraitRow{"MuteToMatroska", "mkv", "edited.mkv", {{"m", "mute", 1.2, 2.5, ""}}, std::nullopt},
        PortraitRow{"MuteToMp4", "mp4", "edited.mp4", {{"m", "mute", 1.2, 2.5, ""}}, std::nullopt},
        PortraitRow{
            "TextOverPictureToMatroska", "mkv", "edited.mkv", {{"t", "textOverVideo", 3.1, 3.9, "Upright"}}, 84},
        PortraitRow{"TextOverPictureToMp4", "mp4", "edited.mp4", {{"t", "textOverVideo", 3.1, 3.9, "Upright"}}, 84},
        PortraitRow{"TitleCardToMatroska", "mkv", "edited.mkv", {title_card()}, 60},
        PortraitRow{"TitleCardToMp4", "mp4", "edited.mp4", {title_card()}, 60}),
    [](const ::testing::TestParamInfo<PortraitRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
