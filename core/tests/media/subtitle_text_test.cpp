// subtitle_text: one subtitle stream of a real movie as ASS or SubRip text.
#include "media_test.hpp"

namespace media_test {
namespace {

class SubtitleText : public MediaTest {
 protected:
  std::vector<std::string> own_extraction_args(const std::string& movie, int index, const std::string& codec,
                                               const std::string& format) {
    return {"-hide_banner", "-loglevel", "error", "-i",   movie, "-map", "0:" + std::to_string(index),
            "-c:s",         codec,       "-f",    format, "-"};
  }
};

// Each case must come back as exactly the text ffmpeg itself prints for that stream, wrapped as
// {"ok":{"format":…,"text":…}}.
TEST_F(SubtitleText, AnswersTheStreamAsText) {
  struct Case {
    std::string file;
    int index;
    std::string codec_argument;
    std::string format;
    // Substrings that must appear in ffmpeg's own output, so an empty or wrong reference cannot
    // pass as a match.
    std::vector<std::string> contains;  // what was muxed in
  };
  const auto& m = movies();
  // Streams already in SubRip or ASS inside the mkv are copied as they are; the mp4 and webm
  // streams are converted with the subrip encoder to SRT.
  const std::vector<Case> cases = {
      {m.main_mkv, 3, "copy", "srt", {"Hello there", "Gr\u00fc\u00dfe, zweite Zeile", " --> "}},
      {m.main_mkv, 4, "copy", "ass", {"[Events]", "Styled one", "Styled two", "Dialogue: 0,0:00:0"}},
      {m.hevc_mp4, 2, "subrip", "srt", {"Hello there", "Gr\u00fc\u00dfe, zweite Zeile", "1\n00:00:00,500 --> "}},
      {m.vp9_webm, 2, "subrip", "srt", {kWebvttCue1, kWebvttCue2, " --> "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " stream " + std::to_string(c.index));
    // The case's position in the vector (&c - cases.data()) makes each link name distinct: "movie
    // 0", "movie 1" and so on.
    const std::string movie = velkaro.link(c.file, "movie " + std::to_string(&c - cases.data()));
    std::vector<std::string> own = own_extraction_args(movie, c.index, c.codec_argument, c.format);
    // own_extraction_args leaves out the program, so kFfmpeg is put in front to make a full
    // command line.
    own.insert(own.begin(), kFfmpeg);
    const auto expected = run_tool(own);
    ASSERT_TRUE(expected.exited_ok()) << expected.err;
    const auto answer = velkaro.call("subtitle_text", {{"path", movie}, {"streamIndex", c.index}});
    ASSERT_TRUE(answer.ok) << answer.line;
    const Json expected_answer = {{"format", c.format}, {"text", expected.out}};
    // A whole-line string comparison, so the answer must match Json's dump of the expected object
    // byte for byte, including key order and escaping.
    EXPECT_EQ(answer.line, "{\"ok\":" + expected_answer.dump() + "}");
    for (const auto& muxed : c.contains) EXPECT_NE(expected.out.find(muxed), std::string::npos) << muxed;
  }
}

// The logging wrapper stands in for ffmpeg and records each command line it receives, so the exact
// arguments the back end passes can be compared.
TEST_F(SubtitleText, RunsFfmpegWithTheStreamsOwnIndex) {
  const std::string log = velkaro.path("ffmpeg.log");
  velkaro.set_tools(velkaro.logging_wrapper("bin/ffmpeg", kFfmpeg, log), std::nullopt, std::nullopt);
  // With the scratch folder as working directory, the relative "-main.mkv" resolves, and the back
  // end must pass it as "./-main.mkv" so ffmpeg does not read the leading dash as an option.
  velkaro.working_dir = velkaro.dir();
  velkaro.link(movies().main_mkv, "-main.mkv");
  const std::string hevc = velkaro.link(movies().hevc_mp4, "hevc.mp4");
  struct Case {
    std::string path;
    int index;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"-main.mkv", 4, own_extraction_args("./-main.mkv", 4, "copy", "ass")},
      {"-main.mkv", 3, own_extraction_args("./-main.mkv", 3, "copy", "srt")},
      {hevc, 2, own_extraction_args(hevc, 2, "subrip", "srt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " stream " + std::to_string(c.index));
    // Clearing the log before each call leaves only that case's runs to compare.
    std::filesystem::remove(log);
    EXPECT_TRUE(velkaro.call("subtitle_text", {{"path", c.path}, {"streamIndex", c.index}}).ok);
    // Exactly one ffmpeg run per call, with the same arguments the first test uses as its
    // reference.
    EXPECT_EQ(velkaro.logged_runs(log), std::vector<std::vector<std::string>>{c.expected});
  }
}

TEST_F(SubtitleText, RefusesWhatItCannotExtractWithoutRunningFfmpeg) {
  const std::string log = velkaro.path("ffmpeg.log");
  velkaro.set_tools(velkaro.logging_wrapper("bin/ffmpeg", kFfmpeg, log), std::nullopt, std::nullopt);
  // A text file linked under an .mkv name, so the extension alone does not decide; probing it here
  // gives the stderr the expected error must end with.
  const std::string notes = velkaro.link(movies().notes_txt, "notes.mkv");
  const auto notes_probe = run_tool(
      {kFfprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", notes});
  struct Case {
    std::string file;
    int index;
    std::string error;
  };
  const auto& m = movies();
  const std::vector<Case> cases = {
      {m.main_mkv, 1, "subtitle stream not found"},  // an audio stream
      {m.main_mkv, 0, "subtitle stream not found"},  // the video stream
      {m.main_mkv, 99, "subtitle stream not found"},
      {m.hevc_mp4, 0, "subtitle stream not found"},
      {m.pgs_mkv, 1, "Subtitle format 'hdmv_pgs_subtitle' is not text based and cannot be previewed or retimed."},
      {m.subs_srt, 0, "Could not determine the duration of this file."},
      {notes, 0, "ffprobe exited with exit status: 1:\n" + stderr_tail(notes_probe.err)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " stream " + std::to_string(c.index));
    EXPECT_EQ(without_addresses(velkaro.call("subtitle_text", {{"path", c.file}, {"streamIndex", c.index}}).error),
              without_addresses(c.error));
  }
  // Checked once after all cases: none of these refusals may have started ffmpeg, although the
  // notes case still runs ffprobe.
  EXPECT_TRUE(velkaro.logged_runs(log).empty());
}

}  // namespace
}  // namespace media_test
