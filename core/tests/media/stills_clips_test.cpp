// frame_at and preview_clip: the bytes ffmpeg writes, as Base64.
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "media_test.hpp"

namespace media_test {
namespace {

std::string decode(const Json& value) {
  if (!value.is_string()) return "";
  gsize length = 0;
  guchar* bytes = g_base64_decode(value.get<std::string>().c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

Json still_args(const std::string& movie, double time, unsigned width, bool accurate) {
  return {{"path", movie}, {"time", time}, {"width", width}, {"accurate", accurate}};
}

Json clip_args(const std::string& movie, double start, double duration, unsigned height,
               std::optional<unsigned> audio) {
  return {{"path", movie},
          {"start", start},
          {"duration", duration},
          {"height", height},
          {"audioIndex", audio ? Json(*audio) : Json(nullptr)}};
}

// What ffmpeg says when the stream a run maps is not there.
std::string no_stream(std::string_view map) {
  return fmt::format("Stream map '{}' matches no streams.\nTo ignore this, add a trailing '?' to the map.", map);
}
const std::string kNoPicture = no_stream("0:v:0");

class Stills : public MediaTest {};

TEST_F(Stills, AreTheJpegFfmpegWritesAtTheAskedWidth) {
  struct Case {
    std::string file;
    double time;
    unsigned width;
    bool accurate;
    int expected_width;
    int expected_height;  // 0: follows the aspect ratio, not checked here
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.main_mkv, 3.3, 640, true, 640, 360}, {m.main_mkv, 1.0, 320, false, 320, 180},
      {m.main_mkv, 1.0, 0, true, 64, 36},     {m.main_mkv, 1.0, 65, true, 65, 0},
      {m.main_mkv, -2, 320, true, 320, 180},  {m.keyframes_mkv, 3.3, 160, false, 160, 90},
      {m.hevc_mp4, 1.5, 320, true, 320, 180}, {m.vp9_webm, 1.5, 200, false, 200, 0},
      {m.mpeg2_ts, 1.5, 320, true, 320, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {} width {} accurate {}", c.file, c.time, c.width, c.accurate));
    const std::string movie = velkaro.link(c.file, std::to_string(&c - cases.data()) + ".movie");
    const auto answer = velkaro.call("frame_at", still_args(movie, c.time, c.width, c.accurate));
    ASSERT_TRUE(answer.ok) << answer.line;
    const std::string jpeg = decode(answer.value);
    EXPECT_TRUE(jpeg.starts_with("\xFF\xD8")) << "not a JPEG";
    EXPECT_EQ(jpeg.find("\xFF\xD8", 2), std::string::npos) << "more than one picture";
    const auto picture = describe_bytes(jpeg, velkaro.dir(), "still.jpg");
    ASSERT_TRUE(picture.contains("streams")) << picture;
    ASSERT_EQ(picture["streams"].size(), 1u);
    EXPECT_EQ(picture["streams"][0]["codec_name"], "mjpeg");
    EXPECT_EQ(picture["streams"][0]["width"], c.expected_width);
    if (c.expected_height != 0) {
      EXPECT_EQ(picture["streams"][0]["height"], c.expected_height);
    }
  }
}

TEST_F(Stills, FastOnesShowAKeyframeAndAccurateOnesTheExactFrame) {
  const std::string movie = movies().keyframes_mkv;
  auto still = [&](double time, bool accurate) {
    return velkaro.call("frame_at", still_args(movie, time, 160, accurate)).value;
  };
  const Json fast = still(3.3, false);
  const Json exact = still(3.3, true);
  ASSERT_TRUE(fast.is_string() && exact.is_string());
  EXPECT_NE(fast, exact);
  EXPECT_TRUE(fast == still(2.0, true) || fast == still(4.0, true));
}

TEST_F(Stills, FailuresQuoteFfmpeg) {
  velkaro.working_dir = velkaro.dir();
  velkaro.link(movies().notes_txt, "notes.mkv");
  velkaro.link(movies().audio_m4a, "-sound.m4a");
  struct Case {
    std::string path;
    std::string reason;  // ffmpeg's last line
  };
  const std::vector<Case> cases = {
      {velkaro.path("notes.mkv"), velkaro.path("notes.mkv") + ": Invalid data found when processing input"},
      {velkaro.path("missing.mkv"), velkaro.path("missing.mkv") + ": No such file or directory"},
      {velkaro.path("-sound.m4a"), kNoPicture},  // no video stream
      {"-sound.m4a", kNoPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool accurate : {true, false}) {
      const std::string error = velkaro.call("frame_at", still_args(c.path, 1, 320, accurate)).error;
      EXPECT_TRUE(error.starts_with(std::string(kFfmpeg) + " failed:\n")) << error;
      EXPECT_TRUE(error.ends_with(c.reason)) << error;
    }
  }
}

// At 30 fps: blue for 1 s, green for `green` s, red for 0.2 s.
std::vector<std::string> colour_run(double green) {
  return {"-filter_complex", fmt::format("color=c=blue:s=320x180:r=30:d=1[a];color=c=green:s=320x180:r=30:d={}[b];"
                                         "color=c=red:s=320x180:r=30:d=0.2[c];[a][b][c]concat=n=3:v=1:a=0",
                                         green)};
}

// 2 s at 30 fps: blue up to 1 s, green up to 1.8 s, red to the end. "one"
// has its only keyframe at 0 (and B-frames, so its first dts is negative);
// "two" has keyframes at 0 and 1 s.
struct Colours {
  std::string error;
  std::string one_mp4, two_mp4, two_webm, two_mkv, two_ts;
};

const Colours& colours() {
  static const Colours made = [] {
    Colours c;
    const auto recipe = [](std::vector<std::string> codec) {
      return [codec](const std::string& out, const std::string&) {
        return run_or_error(ffmpeg(join({colour_run(0.8), codec, {out}})));
      };
    };
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset",       "medium", "-bf",      "3",
                                           "-g",   "1000",    "-sc_threshold", "0",      "-pix_fmt", "yuv420p"};
    auto two_x264 = x264;
    two_x264.insert(two_x264.end(), {"-force_key_frames", "0,1"});
    c.error = make_cached(
        "stills-colours-v2",
        {{"one.mp4", &c.one_mp4, recipe(x264)},
         {"two.mp4", &c.two_mp4, recipe(two_x264)},
         {"two.mkv", &c.two_mkv, recipe(two_x264)},
         {"two.ts", &c.two_ts, recipe(two_x264)},
         {"two.webm", &c.two_webm,
          recipe({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-g", "1000", "-force_key_frames", "0,1"})}});
    return c;
  }();
  return made;
}

// The colour a JPEG (or a clip's first picture) shows: the strongest channel
// of its mean.
std::string colour_of(const std::string& bytes, const std::string& scratch, const std::string& name = "colour.jpg") {
  const std::string file = scratch + "/" + name;
  write_file(file, bytes);
  const auto run = run_tool({kFfmpeg, "-v", "error", "-i", file, "-frames:v", "1", "-vf", "scale=1:1", "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"});
  if (!run.exited_ok() || run.out.size() != 3) return "none: " + run.err;
  const auto r = static_cast<unsigned char>(run.out[0]);
  const auto g = static_cast<unsigned char>(run.out[1]);
  const auto b = static_cast<unsigned char>(run.out[2]);
  return r > g && r > b ? "red" : g > b ? "green" : "blue";
}

// The still at `time` is one picture, not the run of them the end is looked
// for in, of one of the colours listed.
void expect_still_colour(Velkaro& velkaro, const std::string& file, double time, bool accurate,
                         const std::string& colours) {
  SCOPED_TRACE(fmt::format("{} at {} accurate {}", file, time, accurate));
  const auto answer = velkaro.call("frame_at", still_args(file, time, 160, accurate));
  ASSERT_TRUE(answer.ok) << answer.line;
  const std::string jpeg = decode(answer.value);
  EXPECT_EQ(jpeg.find("\xFF\xD8", 2), std::string::npos);
  const std::string colour = colour_of(jpeg, velkaro.dir());
  EXPECT_NE(colours.find(colour), std::string::npos) << colour << " is not " << colours;
}

// A fast still shows the keyframe at or before the time, also on a clip with
// one keyframe; at or past the last picture an exact still shows the last
// picture and a fast one the last keyframe. In MPEG-TS, which has no index,
// a fast seek may miss the keyframe before the time: the exact picture is
// then shown, never none. (ffmpeg's seek there lands on the keyframe after
// the time, so before the last keyframe its colour is not checked.)
TEST_F(Stills, ShowTheKeyframeBeforeAndTheLastPictureAtTheEnd) {
  ASSERT_EQ(colours().error, "");
  struct Case {
    double time;
    bool accurate;
    std::string one;  // on the clip with one keyframe
    std::string two;  // on those with two
    std::string ts;   // on the MPEG-TS one with two: any colour listed
  };
  const std::vector<Case> cases = {
      {0.5, false, "blue", "blue", "blue green red"},
      {1.5, false, "blue", "green", "green red"},
      {1.9, false, "blue", "green", "green red"},
      {2.0, false, "blue", "green", "green red"},
      {100, false, "blue", "green", "green red"},
      {0.5, true, "blue", "blue", "blue green red"},
      {1.5, true, "green", "green", "green red"},
      {1.9, true, "red", "red", "red"},
      {2.0, true, "red", "red", "red"},
      {2.5, true, "red", "red", "red"},
      {100, true, "red", "red", "red"},
  };
  const auto& c = colours();
  for (const auto& [file, expected] : std::vector<std::pair<std::string, std::string Case::*>>{{c.one_mp4, &Case::one},
                                                                                               {c.two_mp4, &Case::two},
                                                                                               {c.two_mkv, &Case::two},
                                                                                               {c.two_webm, &Case::two},
                                                                                               {c.two_ts, &Case::ts}}) {
    for (const auto& k : cases) {
      expect_still_colour(velkaro, file, k.time, k.accurate, k.*expected);
    }
  }
}

// A transport stream has no index: a seek lands on any packet, not on the
// keyframe before it. Its last keyframe here is 3 s before the end (4 s at
// 30 fps: blue up to 1 s, green up to 3.8 s, red to the end; keyframes at 0
// and 1 s), and it starts late: at 1.4 s as ffmpeg writes it, or at 21.4 s.
// Exact stills after that keyframe, and every still at the movie's end, are
// the pictures the same movie in Matroska gives.
TEST_F(Stills, AfterTheLastKeyframeOfATransportStreamThePictureIsFound) {
  struct Late {
    std::string error;
    std::string ts, offset_ts, mkv;
  };
  static const Late late = [] {
    Late l;
    const auto recipe = [](std::vector<std::string> container) {
      return [container](const std::string& out, const std::string&) {
        return run_or_error(ffmpeg(join({colour_run(2.8),
                                         {"-c:v", "libx264", "-preset", "medium", "-bf", "3", "-g", "1000",
                                          "-sc_threshold", "0", "-force_key_frames", "0,1", "-pix_fmt", "yuv420p"},
                                         container,
                                         {out}})));
      };
    };
    l.error = make_cached("stills-late-ts-v1",
                          {{"late.ts", &l.ts, recipe({"-f", "mpegts"})},
                           {"offset.ts", &l.offset_ts, recipe({"-output_ts_offset", "20", "-f", "mpegts"})},
                           {"late.mkv", &l.mkv, recipe({"-f", "matroska"})}});
    return l;
  }();
  ASSERT_EQ(late.error, "");
  for (const std::string& file : {late.ts, late.offset_ts, late.mkv}) {
    const auto described = velkaro.call("probe_media", {{"path", file}});
    ASSERT_TRUE(described.ok) << described.line;
    const double duration = described.value["duration"].get<double>();
    ASSERT_NEAR(duration, 4.0, 0.05) << file;
    struct Case {
      double time;
      bool accurate;
      std::string colours;  // any colour listed
    };
    // A fast still at the end shows the last keyframe, or in a transport
    // stream the exact picture that stands in.
    for (const auto& k : std::vector<Case>{{2.5, true, "green"},
                                           {3.85, true, "red"},
                                           {duration, true, "red"},
                                           {duration, false, file == late.mkv ? "green" : "green red"},
                                           {100, true, "red"}}) {
      expect_still_colour(velkaro, file, k.time, k.accurate, k.colours);
    }
  }
}

// A picture's time is seldom a whole millisecond: at 24 fps the second
// picture starts at 0.041666… s, and an exact still there is that picture.
TEST_F(Stills, AnExactStillIsThePictureThatStartsAtTheTime) {
  std::string movie;
  const auto error = make_cached(
      "stills-24fps-v1",
      {{"second-red.mp4", &movie, [](const std::string& out, const std::string&) {
          return run_or_error(
              ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x90:r=24:d=0.5,drawbox=c=red:t=fill:enable='eq(n,1)'",
                      "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", out}));
        }}});
  ASSERT_EQ(error, "");
  for (const auto& [picture, colour] : std::vector<std::pair<int, std::string>>{{0, "blue"}, {1, "red"}, {2, "blue"}}) {
    SCOPED_TRACE(fmt::format("picture {}", picture));
    const auto answer = velkaro.call("frame_at", still_args(movie, picture / 24.0, 160, true));
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(colour_of(decode(answer.value), velkaro.dir()), colour);
  }
}

class Clips : public MediaTest {};

TEST_F(Clips, AreFragmentedMp4OfTheAskedHeightAndLength) {
  struct Case {
    std::string file;
    double start;
    double duration;
    unsigned height;
    std::optional<unsigned> audio;
    int expected_height;
    double expected_seconds;
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.main_mkv, 1, 2, 360, 2, 360, 2},
      {m.main_mkv, -3, 0.2, 100, std::nullopt, 144, 0.5},
      {m.vp9_webm, 0.5, 1, 200, 1, 200, 1},
      {m.hevc_mp4, 0, 1, 180, std::nullopt, 180, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {} for {} at {}", c.file, c.start, c.duration, c.height));
    const std::string movie = velkaro.link(c.file, std::to_string(&c - cases.data()) + ".movie");
    const auto answer = velkaro.call("preview_clip", clip_args(movie, c.start, c.duration, c.height, c.audio));
    ASSERT_TRUE(answer.ok) << answer.line;

    const std::string bytes = decode(answer.value);
    EXPECT_NE(bytes.find("moof"), std::string::npos) << "not fragmented";
    const auto clip = describe_bytes(bytes, velkaro.dir(), "clip.mp4");
    ASSERT_TRUE(clip.contains("streams")) << clip;
    EXPECT_NE(clip["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    EXPECT_NEAR(std::stod(clip["format"]["duration"].get<std::string>()), c.expected_seconds, 0.2);
    int videos = 0;
    int audios = 0;
    for (const auto& s : clip["streams"]) {
      if (s["codec_type"] == "video") {
        ++videos;
        EXPECT_EQ(s["codec_name"], "h264");
        EXPECT_EQ(s["height"], c.expected_height);
        // 320x180 sources; -2 rounds to the nearest even width.
        EXPECT_EQ(s["width"].get<long>(), std::lround(c.expected_height * 320.0 / 180.0 / 2) * 2);
      } else if (s["codec_type"] == "audio") {
        ++audios;
        EXPECT_EQ(s["codec_name"], "aac");
        EXPECT_EQ(s["channels"], 2);
      }
    }
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(audios, c.audio ? 1 : 0);
  }
}

// A clip starts with the picture shown at its start, and lasts what was asked.
TEST_F(Clips, StartWithThePictureAtTheirStart) {
  ASSERT_EQ(colours().error, "");
  struct Case {
    double start;
    std::string colour;
  };
  for (const Case& c : std::vector<Case>{{0.2, "blue"}, {1.2, "green"}, {1.85, "red"}}) {
    SCOPED_TRACE(fmt::format("from {}", c.start));
    const auto answer = velkaro.call("preview_clip", clip_args(colours().two_mkv, c.start, 0.5, 144, std::nullopt));
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(colour_of(decode(answer.value), velkaro.dir(), "clip.mp4"), c.colour);
  }
}

TEST_F(Clips, FailuresQuoteFfmpeg) {
  velkaro.working_dir = velkaro.dir();
  const std::string notes = velkaro.link(movies().notes_txt, "notes.mkv");
  const std::string movie = velkaro.link(movies().main_mkv, "-movie.mkv");
  const std::string sound = velkaro.link(movies().audio_m4a, "sound.m4a");
  struct Case {
    std::string path;
    std::optional<unsigned> audio;
    std::string reason;  // ffmpeg's last line
  };
  const std::vector<Case> cases = {
      {notes, std::nullopt, notes + ": Invalid data found when processing input"},
      {velkaro.path("missing.mkv"), 1, velkaro.path("missing.mkv") + ": No such file or directory"},
      {sound, 0, kNoPicture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string error = velkaro.call("preview_clip", clip_args(c.path, 0, 1, 144, c.audio)).error;
    EXPECT_TRUE(error.starts_with(std::string(kFfmpeg) + " failed:\n")) << error;
    EXPECT_TRUE(error.ends_with(c.reason)) << error;
  }
}

// Each reached ffmpeg or ffprobe as text they could not read ("inf", or 300
// digits), or as a stream map that matches nothing.
TEST_F(Clips, ValuesNoMovieCanHaveAreRefusedBeforeAProgramRuns) {
  const std::string ffmpeg_log = velkaro.path("ffmpeg.log");
  const std::string ffprobe_log = velkaro.path("ffprobe.log");
  velkaro.set_tools(velkaro.logging_wrapper("bin/ffmpeg", kFfmpeg, ffmpeg_log),
                    velkaro.logging_wrapper("bin/ffprobe", kFfprobe, ffprobe_log), std::nullopt);
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  struct Case {
    std::string command;
    Json args;
    std::string error;
    std::size_t ffprobe_runs = 0;
  };
  const std::vector<Case> cases = {
      {"frame_at", still_args(movie, 1e300, 320, true), "The time 1e+300 s is past the end of any movie."},
      {"preview_clip", clip_args(movie, 1e300, 2, 144, std::nullopt),
       "The clip start 1e+300 s is past the end of any movie."},
      {"preview_clip", clip_args(movie, 1, 1e300, 144, std::nullopt),
       "The clip length 1e+300 s is longer than any movie."},
      {"keyframes_near",
       {{"path", movie}, {"time", 1.0}, {"window", 1e300}},
       "The window 1e+300 s is longer than any movie."},
      {"keyframes_near",
       {{"path", movie}, {"time", 2e10}, {"window", 1.0}},
       "The time 2e+10 s is past the end of any movie."},
      {"nearest_keyframe",
       {{"path", movie}, {"time", 1e300}, {"duration", 10.0}},
       "The time 1e+300 s is past the end of any movie."},
      // The sound's index is looked up first: ffmpeg does not run.
      {"preview_clip", clip_args(movie, 0, 1, 144, 9), "The movie has no stream 9.", 1},
      {"preview_clip", clip_args(movie, 0, 1, 144, 0), "Stream 0 of the movie is not a sound stream.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    std::filesystem::remove(ffmpeg_log);
    std::filesystem::remove(ffprobe_log);
    EXPECT_EQ(velkaro.call(c.command, c.args).error, c.error);
    EXPECT_EQ(velkaro.logged_runs(ffmpeg_log).size(), 0u);
    EXPECT_EQ(velkaro.logged_runs(ffprobe_log).size(), c.ffprobe_runs);
  }
  // A time beyond this movie but not beyond every movie is the Parts' business:
  // the last picture, an empty clip, no keyframes.
  EXPECT_TRUE(velkaro.call("frame_at", still_args(movie, 1e6, 320, true)).ok);
  EXPECT_TRUE(velkaro.call("preview_clip", clip_args(movie, 1e6, 1, 144, 1)).ok);
  EXPECT_EQ(velkaro.call("keyframes_near", {{"path", movie}, {"time", 9e9}, {"window", 9e8}}).value, Json::array());
}

// What ffmpeg is told of the request: the file (a relative one as "./"), the
// time, the size and the streams, clamped and rounded; the rest of its
// arguments are the core's unit tests' business.
TEST_F(Clips, CommandLinesOfStillsAndClips) {
  const std::string log = velkaro.path("ffmpeg.log");
  velkaro.set_tools(velkaro.logging_wrapper("bin/ffmpeg", kFfmpeg, log), std::nullopt, std::nullopt);
  velkaro.working_dir = velkaro.dir();
  velkaro.link(movies().main_mkv, "-movie.mkv");
  const std::string absolute = velkaro.path("-movie.mkv");
  struct Case {
    std::string command;
    Json args;
    std::vector<std::pair<std::string, std::string>> told;  // option, the argument after it
    std::vector<std::string> maps;
    bool fast_seek;
  };
  const std::string still_scale = ":-2:flags=fast_bilinear,format=yuv420p";
  const std::string clip_scale = "scale=-2:{}:flags=fast_bilinear,format=yuv420p";
  const std::vector<Case> cases = {
      {"frame_at",
       still_args("-movie.mkv", 1.3456, 65, false),
       {{"-ss", "1.345"}, {"-i", "./-movie.mkv"}, {"-vf", "scale=65" + still_scale}},
       {"0:v:0"},
       true},
      {"frame_at",
       still_args(absolute, -1, 0, true),
       {{"-ss", "0.000"}, {"-i", absolute}, {"-vf", "scale=64" + still_scale}},
       {"0:v:0"},
       false},
      {"preview_clip",
       clip_args(absolute, -1, 0.2, 100, 2),
       {{"-ss", "0.000"}, {"-i", absolute}, {"-t", "0.500"}, {"-vf", fmt::format(fmt::runtime(clip_scale), 144)}},
       {"0:v:0", "0:2"},
       false},
      {"preview_clip",
       clip_args("-movie.mkv", 1.0005, 2, 360, std::nullopt),
       {{"-ss", "1.000"}, {"-i", "./-movie.mkv"}, {"-t", "2.000"}, {"-vf", fmt::format(fmt::runtime(clip_scale), 360)}},
       {"0:v:0"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    std::filesystem::remove(log);
    EXPECT_TRUE(velkaro.call(c.command, c.args).ok);
    const auto runs = velkaro.logged_runs(log);
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string>& run = runs.front();
    for (const auto& [option, value] : c.told) {
      const auto at = std::find(run.begin(), run.end(), option);
      ASSERT_TRUE(at != run.end() && std::next(at) != run.end()) << option;
      EXPECT_EQ(*std::next(at), value) << option;
    }
    std::vector<std::string> maps;
    for (auto at = run.begin(); at != run.end(); ++at)
      if (*at == "-map" && std::next(at) != run.end()) maps.push_back(*std::next(at));
    EXPECT_EQ(maps, c.maps);
    EXPECT_EQ(std::find(run.begin(), run.end(), "-noaccurate_seek") != run.end(), c.fast_seek);
  }
}

// The page has stills and a clip in flight at once.
TEST_F(Clips, ConcurrentCallsGetTheirOwnAnswers) {
  const std::string movie = velkaro.link(movies().main_mkv, "movie.mkv");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"frame_at", still_args(movie, 1.0, 320, false)},         {"frame_at", still_args(movie, 3.3, 640, true)},
      {"preview_clip", clip_args(movie, 1, 2, 144, 1)},         {"probe_media", {{"path", movie}}},
      {"subtitle_text", {{"path", movie}, {"streamIndex", 3}}},
  };
  std::string input;
  for (std::size_t i = 0; i < calls.size(); ++i)
    input += Json{{"id", i}, {"cmd", calls[i].first}, {"args", calls[i].second}}.dump() + "\n";
  const auto answers = velkaro.call_lines(input);
  ASSERT_EQ(answers.size(), calls.size());
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.contains("id") && answer.contains("ok")) << answer;
    const auto& call = calls[answer["id"].get<std::size_t>()];
    SCOPED_TRACE(call.first);
    EXPECT_EQ(answer["ok"], velkaro.call(call.first, call.second).value);
  }
}

}  // namespace
}  // namespace media_test
