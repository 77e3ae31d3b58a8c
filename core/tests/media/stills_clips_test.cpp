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

std::vector<std::string> still_arguments(const std::string& movie, double time, unsigned width, bool accurate) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-threads", "8"};
  if (!accurate) args.insert(args.end(), {"-noaccurate_seek", "-skip_frame", "nokey"});
  args.insert(args.end(),
              {"-ss",       fmt::format("{:.3f}", std::floor(std::max(time, 0.0) * 1000) / 1000),
               "-i",        movie,
               "-map",      "0:v:0",
               "-frames:v", "1",
               "-fps_mode", "passthrough",
               "-vf",       fmt::format("scale={}:-2:flags=fast_bilinear,format=yuv420p", std::max(width, 64u)),
               "-f",        "image2pipe",
               "-c:v",      "mjpeg",
               "-q:v",      "4",
               "-strict",   "unofficial",
               "-"});
  return args;
}

std::vector<std::string> clip_arguments(const std::string& movie, double start, double duration, unsigned height,
                                        std::optional<unsigned> audio) {
  std::vector<std::string> args = {"-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-ss",
                                   fmt::format("{:.3f}", std::max(start, 0.0)),
                                   "-i",
                                   movie,
                                   "-t",
                                   fmt::format("{:.3f}", std::max(duration, 0.5)),
                                   "-map",
                                   "0:v:0"};
  if (audio) args.insert(args.end(), {"-map", fmt::format("0:{}", *audio)});
  args.insert(args.end(),
              {"-sn",       "-dn",
               "-vf",       fmt::format("scale=-2:{}:flags=fast_bilinear,format=yuv420p", std::max(height, 144u)),
               "-c:v",      "libx264",
               "-preset",   "ultrafast",
               "-tune",     "zerolatency",
               "-crf",      "27",
               "-g",        "48",
               "-c:a",      "aac",
               "-b:a",      "128k",
               "-ac",       "2",
               "-movflags", "frag_keyframe+empty_moov+default_base_moof",
               "-f",        "mp4",
               "-"});
  return args;
}

SpawnResult run_ffmpeg(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), kFfmpeg);
  return run_tool(args, cwd);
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
    const auto own = run_ffmpeg(still_arguments(movie, c.time, c.width, c.accurate));
    ASSERT_TRUE(own.exited_ok() && !own.out.empty()) << own.err;
    const auto answer = velkaro.call("frame_at", still_args(movie, c.time, c.width, c.accurate));
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value, Json(base64(own.out)));
    const auto picture = describe_bytes(decode(answer.value), velkaro.dir(), "still.jpg");
    ASSERT_TRUE(picture.contains("streams")) << picture;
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
    std::string for_ffmpeg;
  };
  const std::vector<Case> cases = {
      {velkaro.path("notes.mkv"), velkaro.path("notes.mkv")},
      {velkaro.path("missing.mkv"), velkaro.path("missing.mkv")},
      {velkaro.path("-sound.m4a"), velkaro.path("-sound.m4a")},  // no video stream
      {"-sound.m4a", "./-sound.m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const bool accurate : {true, false}) {
      const auto own = run_ffmpeg(still_arguments(c.for_ffmpeg, 1, 320, accurate), velkaro.dir());
      ASSERT_FALSE(own.exited_ok());
      EXPECT_EQ(without_addresses(velkaro.call("frame_at", still_args(c.path, 1, 320, accurate)).error),
                without_addresses(std::string(kFfmpeg) + " failed:\n" + stderr_tail(own.err)));
    }
  }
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
        return run_or_error(ffmpeg(join({{"-filter_complex",
                                          "color=c=blue:s=320x180:r=30:d=1[a];color=c=green:s=320x180:r=30:d=0.8[b];"
                                          "color=c=red:s=320x180:r=30:d=0.2[c];[a][b][c]concat=n=3:v=1:a=0"},
                                         codec,
                                         {out}})));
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

// The colour a JPEG shows: the strongest channel of its mean.
std::string colour_of(const std::string& jpeg, const std::string& scratch) {
  const std::string file = scratch + "/colour.jpg";
  write_file(file, jpeg);
  const auto run =
      run_tool({kFfmpeg, "-v", "error", "-i", file, "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!run.exited_ok() || run.out.size() != 3) return "none: " + run.err;
  const auto r = static_cast<unsigned char>(run.out[0]);
  const auto g = static_cast<unsigned char>(run.out[1]);
  const auto b = static_cast<unsigned char>(run.out[2]);
  return r > g && r > b ? "red" : g > b ? "green" : "blue";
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
      SCOPED_TRACE(fmt::format("{} at {} accurate {}", file, k.time, k.accurate));
      const auto answer = velkaro.call("frame_at", still_args(file, k.time, 160, k.accurate));
      ASSERT_TRUE(answer.ok) << answer.line;
      const std::string jpeg = decode(answer.value);
      // One picture, not the run of them the end is looked for in.
      EXPECT_EQ(jpeg.find("\xFF\xD8", 2), std::string::npos);
      const std::string colour = colour_of(jpeg, velkaro.dir());
      EXPECT_NE((k.*expected).find(colour), std::string::npos) << colour << " is not " << k.*expected;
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
    const auto own = run_ffmpeg(clip_arguments(movie, c.start, c.duration, c.height, c.audio));
    ASSERT_TRUE(own.exited_ok()) << own.err;
    const auto answer = velkaro.call("preview_clip", clip_args(movie, c.start, c.duration, c.height, c.audio));
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value, Json(base64(own.out)));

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

TEST_F(Clips, FailuresQuoteFfmpeg) {
  velkaro.working_dir = velkaro.dir();
  const std::string notes = velkaro.link(movies().notes_txt, "notes.mkv");
  const std::string movie = velkaro.link(movies().main_mkv, "-movie.mkv");
  const std::string sound = velkaro.link(movies().audio_m4a, "sound.m4a");
  struct Case {
    std::string path;
    std::string for_ffmpeg;
    std::optional<unsigned> audio;
  };
  const std::vector<Case> cases = {
      {notes, notes, std::nullopt},
      {velkaro.path("missing.mkv"), velkaro.path("missing.mkv"), 1},
      {sound, sound, 0},
      {"-movie.mkv", "./-movie.mkv", 9},  // no stream 9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto own = run_ffmpeg(clip_arguments(c.for_ffmpeg, 0, 1, 144, c.audio), velkaro.dir());
    ASSERT_FALSE(own.exited_ok());
    EXPECT_EQ(without_addresses(velkaro.call("preview_clip", clip_args(c.path, 0, 1, 144, c.audio)).error),
              without_addresses(std::string(kFfmpeg) + " failed:\n" + stderr_tail(own.err)));
  }
}

// The command lines are what ffmpeg is told; the answers above only show their effect.
TEST_F(Clips, CommandLinesOfStillsAndClips) {
  const std::string log = velkaro.path("ffmpeg.log");
  velkaro.set_tools(velkaro.logging_wrapper("bin/ffmpeg", kFfmpeg, log), std::nullopt, std::nullopt);
  velkaro.working_dir = velkaro.dir();
  velkaro.link(movies().main_mkv, "-movie.mkv");
  const std::string absolute = velkaro.path("-movie.mkv");
  struct Case {
    std::string command;
    Json args;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"frame_at", still_args("-movie.mkv", 1.3456, 65, false), still_arguments("./-movie.mkv", 1.3456, 65, false)},
      {"frame_at", still_args(absolute, -1, 0, true), still_arguments(absolute, 0, 64, true)},
      {"preview_clip", clip_args(absolute, -1, 0.2, 100, 2), clip_arguments(absolute, 0, 0.5, 144, 2)},
      {"preview_clip", clip_args("-movie.mkv", 1.0005, 2, 360, std::nullopt),
       clip_arguments("./-movie.mkv", 1.0005, 2, 360, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    std::filesystem::remove(log);
    EXPECT_TRUE(velkaro.call(c.command, c.args).ok);
    EXPECT_EQ(velkaro.logged_runs(log), std::vector<std::vector<std::string>>{c.expected});
  }
  // Spot checks of the clamps and the rounding, in the lists above.
  EXPECT_EQ(cases[0].expected.size(), 29u);
  EXPECT_EQ(cases[0].expected[9], "1.345");
  EXPECT_EQ(cases[1].expected.size(), 26u);
  EXPECT_EQ(cases[2].expected.size(), 38u);
  EXPECT_EQ(cases[3].expected.size(), 36u);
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
