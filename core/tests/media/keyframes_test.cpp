// keyframes_near and nearest_keyframe on movies with known keyframes.
#include <algorithm>
#include <optional>

#include "media_test.hpp"

namespace media_test {
namespace {

class Keyframes : public MediaTest {
 protected:
  // ffprobe that records its arguments and then runs the real one.
  std::string logged_ffprobe() {
    log_ = velkaro.path("ffprobe.log");
    const auto wrapper = velkaro.logging_wrapper("bin/ffprobe", kFfprobe, log_);
    velkaro.set_tools(std::nullopt, wrapper, std::nullopt);
    return wrapper;
  }
  std::vector<std::string> intervals() const {
    std::vector<std::string> out;
    for (const auto& run : velkaro.logged_runs(log_)) out.push_back(run.size() > 7 ? run[7] : "?");
    return out;
  }
  std::string log_;
};

Json numbers(const std::vector<double>& values) { return Json(values); }

TEST_F(Keyframes, NearListsTheKeyframesFfprobeReportsForTheInterval) {
  struct Case {
    std::string file;
    double time;
    double window;
    std::optional<std::vector<double>> known;  // what the encoder was told to make
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.keyframes_mkv, 5, 2, std::vector<double>{4, 6}},
      // ffprobe stops reading before a packet at the very end of the interval.
      {m.keyframes_mkv, 5, 1, std::vector<double>{4}},
      {m.keyframes_mkv, 1, 3, std::vector<double>{0, 2}},
      {m.keyframes_mkv, 11, 5, std::vector<double>{6, 8, 10}},
      {m.keyframes_mkv, 5, 0.5, std::vector<double>{}},
      // ffprobe starts reading at the keyframe at 0, which lies before the interval.
      {m.sparse_mkv, 22, 15, std::vector<double>{}},
      {m.sparse_mkv, 60, 30, std::vector<double>{40}},
      {m.hevc_mp4, 1.5, 1.5, std::nullopt},
      {m.vp9_webm, 1.5, 1.5, std::nullopt},
      {m.mpeg2_ts, 2, 2, std::nullopt},
      {m.main_mkv, 2, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(c.time) + " +- " + std::to_string(c.window));
    const std::string movie = velkaro.link(c.file, std::to_string(&c - cases.data()) + "-movie");
    const auto answer = velkaro.call("keyframes_near", {{"path", movie}, {"time", c.time}, {"window", c.window}});
    ASSERT_TRUE(answer.ok) << answer.line;
    const auto expected = ffprobe_keyframes(movie, std::max(0.0, c.time - c.window), c.time + c.window);
    EXPECT_EQ(answer.value, numbers(expected));
    if (c.known) {
      EXPECT_EQ(answer.value, numbers(*c.known));
    }
  }
}

TEST_F(Keyframes, NearRunsOneCompactPacketQuery) {
  logged_ffprobe();
  velkaro.working_dir = velkaro.dir();
  velkaro.link(movies().keyframes_mkv, "-dash.mkv");
  const auto answer = velkaro.call("keyframes_near", {{"path", "-dash.mkv"}, {"time", 1.25}, {"window", 3.5}});
  EXPECT_EQ(answer.value, numbers({0, 2, 4}));
  const std::vector<std::vector<std::string>> expected = {{"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                           "packet=pts_time,dts_time,flags", "-read_intervals",
                                                           "0.000%4.750", "-of", "csv=p=0", "./-dash.mkv"}};
  EXPECT_EQ(velkaro.logged_runs(log_), expected);
}

TEST_F(Keyframes, NearIsEmptyWithoutARunWhenTheIntervalIsEmpty) {
  const auto failing = velkaro.script("bin/ffprobe", "echo should not run >&2\nexit 1\n");
  velkaro.set_tools(std::nullopt, failing, std::nullopt);
  const std::string movie = velkaro.link(movies().keyframes_mkv, "movie.mkv");
  struct Case {
    double time;
    double window;
  };
  for (const auto& c : std::vector<Case>{{5, -1}, {-10, 5}, {0, 0}, {-1, 1}}) {
    SCOPED_TRACE(std::to_string(c.time) + " +- " + std::to_string(c.window));
    const auto answer = velkaro.call("keyframes_near", {{"path", movie}, {"time", c.time}, {"window", c.window}});
    EXPECT_EQ(answer.line, R"({"ok":[]})");
  }
  // The same program is run once the interval holds something.
  EXPECT_EQ(velkaro.call("keyframes_near", {{"path", movie}, {"time", 5}, {"window", 1}}).error,
            "ffprobe exited with exit status: 1:\nshould not run");
}

// Packet lines that real ffprobe rarely prints: missing times, odd flags,
// duplicates, disorder, CR LF, a line without its line feed.
TEST_F(Keyframes, NearReadsEachPacketLineByItsFields) {
  const std::string lines =
      "4.500000,4.500000,K_\r\n"
      "0.999400,0.999400,K_\n"  // 0.0006 before the start
      "0.999600,0.999600,K_\n"  // 0.0004 before the start
      "N/A,2.500000,K__\n"      // no presentation time: the decode time counts
      "N/A,N/A,K_\n"
      "3.000000,3.000000,__\n"   // not a keyframe
      "3.500000,3.500000,k_\n"   // lower case is no keyframe
      "2.000000,2.000000,_K\n"   // K anywhere
      "2.000000,2.000000,K_\n"   // the same time twice
      " 3.300000,3.200000,K_\n"  // a blank makes the first field no number
      "3.700000,K_\n"            // too few fields
      "5.000400,5.000400,K_\n"   // 0.0004 after the end
      "5.000600,5.000600,K_";    // 0.0006 after the end, and no line feed
  const auto fake = velkaro.script("bin/ffprobe", "printf '%s' '" + lines + "'\n");
  velkaro.set_tools(std::nullopt, fake, std::nullopt);
  const auto answer = velkaro.call("keyframes_near", {{"path", velkaro.path("any.mkv")}, {"time", 3}, {"window", 2}});
  EXPECT_EQ(answer.value, numbers({0.9996, 2.0, 2.5, 3.2, 4.5, 5.0004}));
}

TEST_F(Keyframes, NearestPicksTheClosestKeyframe) {
  struct Case {
    std::string file;
    double time;
    double duration;
    double expected;
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.keyframes_mkv, 3.0, 12, 2},  // 2 and 4 equally near: the earlier
      {m.keyframes_mkv, 3.1, 12, 4},   {m.keyframes_mkv, 2.9, 12, 2},  {m.keyframes_mkv, 0.06, 12, 0},
      {m.keyframes_mkv, 11.9, 12, 10}, {m.keyframes_mkv, 7.2, 7.5, 6},  // 8 is nearer but past the given duration
      {m.sparse_mkv, 22, 110, 40},                                      // nothing within 15 s; both within 60 s
      {m.sparse_mkv, 20, 110, 0},                                       // 0 and 40 equally near
      {m.sparse_mkv, 105, 110, 40},                                     // only the 300 s window reaches back
      {m.sparse_mkv, 30, 35, 0},                                        // 40 lies past the duration
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(c.time));
    const auto answer =
        velkaro.call("nearest_keyframe", {{"path", c.file}, {"time", c.time}, {"duration", c.duration}});
    ASSERT_TRUE(answer.ok) << answer.line;
    EXPECT_EQ(answer.value, Json(c.expected));
  }
}

TEST_F(Keyframes, NearestWidensItsWindowOnlyWhenItFindsNothing) {
  struct Case {
    std::string file;
    double time;
    double duration;
    std::vector<std::string> intervals;
    std::string answer;
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.keyframes_mkv, 3.1, 12, {"0.000%12.000"}, R"({"ok":4.0})"},
      {m.sparse_mkv, 22, 110, {"7.000%37.000", "0.000%82.000"}, R"({"ok":40.0})"},
      {m.sparse_mkv, 95, 100, {"80.000%100.000", "35.000%100.000"}, R"({"ok":40.0})"},
      {m.sparse_mkv, 105, 110, {"90.000%110.000", "45.000%110.000", "0.000%110.000"}, R"({"ok":40.0})"},
      {m.audio_m4a, 5, 3, {"0.000%3.000", "0.000%3.000", "0.000%3.000"}, R"({"error":"No keyframe found near 5.00s"})"},
      {m.audio_m4a,
       400,
       1000,
       {"385.000%415.000", "340.000%460.000", "100.000%700.000"},
       R"({"error":"No keyframe found near 400.00s"})"},
  };
  logged_ffprobe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(c.time));
    std::filesystem::remove(log_);
    const auto answer =
        velkaro.call("nearest_keyframe", {{"path", c.file}, {"time", c.time}, {"duration", c.duration}});
    EXPECT_EQ(answer.line, c.answer);
    EXPECT_EQ(intervals(), c.intervals);
  }
}

TEST_F(Keyframes, NearestAnswersZeroNearTheStartWithoutAskingFfprobe) {
  const auto log = velkaro.path("runs.log");
  const auto failing = velkaro.script("bin/ffprobe", "echo run >>'" + log + "'\necho 'no such thing' >&2\nexit 1\n");
  velkaro.set_tools(std::nullopt, failing, std::nullopt);
  const std::string movie = velkaro.link(movies().keyframes_mkv, "movie.mkv");
  for (const double time : {0.05, 0.0, -3.0}) {
    SCOPED_TRACE(time);
    EXPECT_EQ(velkaro.call("nearest_keyframe", {{"path", movie}, {"time", time}, {"duration", 12}}).line,
              R"({"ok":0.0})");
  }
  EXPECT_EQ(read_file(log), "");
  // Past 0.05 it asks, and a failing first run ends the search.
  EXPECT_EQ(velkaro.call("nearest_keyframe", {{"path", movie}, {"time", 0.06}, {"duration", 12}}).error,
            "ffprobe exited with exit status: 1:\nno such thing");
  EXPECT_EQ(read_file(log), "run\n");
}

}  // namespace
}  // namespace media_test
