// probe_media against ffprobe's own view of real movies.
#include <filesystem>
#include <map>

#include "media_test.hpp"

namespace media_test {
namespace {

class ProbeMedia : public MediaTest {};

// The value is dumped compactly inside {"ok":...}, so it only equals an answer line written in the
// same compact form.
std::string ok_line(const Json& value) { return "{\"ok\":" + value.dump() + "}"; }

TEST_F(ProbeMedia, AgreesWithFfprobeOnEveryMovie) {
  const std::vector<std::string> files = {movies().main_mkv, movies().hevc_mp4,      movies().vp9_webm,
                                          movies().mpeg2_ts, movies().audio_m4a,     movies().cover_mp4,
                                          movies().pgs_mkv,  movies().keyframes_mkv, movies().sparse_mkv};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // The expected info is computed for the linked path itself, so the "path" field probe_media
    // echoes can match it.
    const std::string movie = velkaro.link(file, std::filesystem::path(file).filename());
    const auto answer = velkaro.call("probe_media", {{"path", movie}});
    // The whole line: every field, its key order and the number forms.
    EXPECT_EQ(answer.line, ok_line(expected_media_info(movie, ffprobe_json(movie))));
  }
}

// Facts about the fixtures that do not depend on reading ffprobe's output the
// same way the back end does.
TEST_F(ProbeMedia, DescribesWhatWasMuxedIn) {
  // `pointer` is a JSON pointer into the MediaInfo, for example "/audio/1/index".
  struct Case {
    std::string file;
    std::string pointer;
    Json value;
  };
  const std::vector<Case> cases = {
      {movies().main_mkv, "/container", "matroska,webm"},
      {movies().main_mkv, "/title", "Fixture Movie"},
      {movies().main_mkv, "/video/index", 0},
      {movies().main_mkv, "/video/codec", "h264"},
      {movies().main_mkv, "/video/width", 320},
      {movies().main_mkv, "/video/fpsNum", 24},
      {movies().main_mkv, "/video/fpsDen", 1},
      {movies().main_mkv, "/video/nbFrames", 96},  // from mkvmerge's NUMBER_OF_FRAMES tag
      {movies().main_mkv, "/audio/0/language", "eng"},
      {movies().main_mkv, "/audio/0/title", "English commentary"},
      {movies().main_mkv, "/audio/0/default", false},
      {movies().main_mkv, "/audio/0/channels", 1},
      {movies().main_mkv, "/audio/1/index", 2},
      {movies().main_mkv, "/audio/1/language", "ger"},
      {movies().main_mkv, "/audio/1/default", true},
      {movies().main_mkv, "/audio/1/sampleRate", 44100},
      {movies().main_mkv, "/subtitles/0/codec", "subrip"},
      {movies().main_mkv, "/subtitles/0/text", true},
      {movies().main_mkv, "/subtitles/1/index", 4},
      {movies().main_mkv, "/subtitles/1/codec", "ass"},
      {movies().main_mkv, "/subtitles/1/forced", true},
      {movies().main_mkv, "/subtitles/1/title", "Styled"},
      {movies().main_mkv, "/chapters",
       Json::array({{{"start", 0.0}, {"end", 2.0}, {"title", "Opening"}},
                    {{"start", 2.0}, {"end", 4.0}, {"title", "Ending"}}})},
      {movies().hevc_mp4, "/video/codec", "hevc"},
      {movies().hevc_mp4, "/video/nbFrames", 75},
      {movies().hevc_mp4, "/subtitles/0/codec", "mov_text"},
      {movies().hevc_mp4, "/subtitles/0/text", true},
      {movies().hevc_mp4, "/subtitles/0/language", "fre"},
      {movies().vp9_webm, "/video/fpsNum", 30},
      {movies().vp9_webm, "/audio/0/codec", "opus"},
      {movies().vp9_webm, "/subtitles/0/codec", "webvtt"},
      {movies().mpeg2_ts, "/container", "mpegts"},
      {movies().mpeg2_ts, "/audio/0/profile", nullptr},  // ffprobe says "unknown"
      {movies().audio_m4a, "/video", nullptr},
      {movies().audio_m4a, "/title", "Only Sound"},
      {movies().cover_mp4, "/video/index", 1},  // the cover at index 0 is no video
      {movies().cover_mp4, "/video/codec", "h264"},
      {movies().pgs_mkv, "/subtitles/0/codec", "hdmv_pgs_subtitle"},
      {movies().pgs_mkv, "/subtitles/0/text", false},
      {movies().pgs_mkv, "/chapters", Json::array()},
  };
  // Each fixture is probed once, however many cases name it.
  std::map<std::string, Json> answers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.pointer);
    if (!answers.contains(c.file)) {
      const auto answer = velkaro.call("probe_media", {{"path", c.file}});
      ASSERT_TRUE(answer.ok) << answer.line;
      answers[c.file] = answer.value;
    }
    const Json& info = answers[c.file];
    const Json::json_pointer pointer(c.pointer);
    // contains() is true for a key that holds null, so "/video" on the sound-only file passes with
    // null but fails if the key is missing altogether.
    ASSERT_TRUE(info.contains(pointer));
    EXPECT_EQ(info[pointer], c.value);
  }
  // The cover file's first stream really is the picture.
  EXPECT_EQ(nlohmann::json::parse(ffprobe_json(movies().cover_mp4))["streams"][0]["codec_name"], "png");
}

TEST_F(ProbeMedia, ReadsFilesWhateverTheirNames) {
  struct Case {
    std::string name;
    bool relative;
  };
  const std::vector<Case> cases = {
      {"with blanks in it.mkv", false},
      {"quote's \"double\".mkv", false},
      {"colon: a story.mkv", false},
      {"\u00fcber \u00e9t\u00e9 \u65e5\u672c.mkv", false},
      {"-movie.mkv", true},
      {"-movie.mkv", false},
      {"plain relative.mkv", true},
      {"-folder/-inside.mkv", true},
  };
  // Relative names then resolve inside the scratch folder where the links are made.
  velkaro.working_dir = velkaro.dir();
  // Every name links the same movie, so one ffprobe reading serves all of them; only the path
  // passed to expected_media_info changes.
  const std::string own = ffprobe_json(velkaro.link(movies().main_mkv, "plain.mkv"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string absolute = velkaro.path(c.name);
    // "-movie.mkv" appears twice, once relative and once absolute; the second time the link
    // already exists and is reused.
    if (!std::filesystem::exists(absolute)) velkaro.link(movies().main_mkv, c.name);
    const std::string given = c.relative ? c.name : absolute;
    const auto answer = velkaro.call("probe_media", {{"path", given}});
    EXPECT_EQ(answer.line, ok_line(expected_media_info(given, own)));
  }
}

TEST_F(ProbeMedia, ErrorsOfFfprobeArePassedOn) {
  // A text file under a movie's name, which ffprobe fails to read.
  velkaro.link(movies().notes_txt, "notes.mkv");
  velkaro.working_dir = velkaro.dir();
  struct Case {
    std::string path;
    std::string as_ffprobe_sees_it;  // relative to the scratch folder when not absolute
  };
  // A folder is refused before ffprobe runs (see plain_files_test.cpp).
  const std::vector<Case> cases = {
      {velkaro.path("missing.mkv"), velkaro.path("missing.mkv")},
      {velkaro.path("notes.mkv"), velkaro.path("notes.mkv")},
      {"-missing.mkv", "./-missing.mkv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // ffprobe runs in the scratch folder with the same options, so its exit status and error text
    // are what the back end's run should quote.
    const auto own = run_tool({kFfprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                               "-show_chapters", c.as_ffprobe_sees_it},
                              velkaro.dir());
    // Checks that each case really fails in ffprobe with status 1 before its quoted text is
    // compared.
    ASSERT_EQ(WEXITSTATUS(own.status), 1) << own.err;
    const auto answer = velkaro.call("probe_media", {{"path", c.path}});
    // Expected: the fixed prefix, then the last 12 lines of ffprobe's error output. Context
    // addresses are masked on both sides because they differ between the two runs.
    EXPECT_EQ(without_addresses(answer.error),
              without_addresses("ffprobe exited with exit status: 1:\n" + stderr_tail(own.err)));
  }
}

TEST_F(ProbeMedia, RefusesAFileWithoutADuration) {
  // ffprobe reads a bare SubRip file without complaint but gives it no duration.
  const auto answer = velkaro.call("probe_media", {{"path", movies().subs_srt}});
  // The refusal is this exact sentence, with no ffprobe text appended.
  EXPECT_EQ(answer.error, "Could not determine the duration of this file.");
}

}  // namespace
}  // namespace media_test
