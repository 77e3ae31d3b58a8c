// Sources and outputs named relative to the working folder with what ffmpeg
// or mkvmerge would read as a protocol, an option file, an append or an
// option: each is the file of that name, read and written as such.
#include <gtest/gtest.h>

#include <filesystem>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  const char* name;
  std::string source;  // relative to the scratch folder, where the driver runs
  std::string output;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RelativeNames : public RenderTest, public ::testing::WithParamInterface<NameCase> {};

// A different, shorter movie lies under the name a protocol would read
// ("q.mkv" for "concat:q.mkv"), so the lengths tell which one was cut.
TEST_P(RelativeNames, AreReadAndWrittenAsPlainFiles) {
  const NameCase& c = GetParam();
  fs::copy_file(movies().theora_mkv, home.path("q.mkv"));
  fs::copy_file(movies().theora_mkv, home.path("y.mkv"));
  const std::string source = home.path(c.source);
  fs::create_directories(fs::path(source).parent_path());
  fs::copy_file(movies().h264_mkv, source);
  const double original = format_duration(ffprobe(movies().h264_mkv));

  // A cut and a mute: the split, the keyframe searches and the sound's
  // packet counts all read the source.
  Edit mute = cut("m", 3.0, 4.0);
  mute.kind = "mute";
  const Outcome outcome = render_once(home, render_request(c.source, {cut("a", 0.9, 2.1), mute}, c.output, "mkv"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_NEAR(outcome.value["originalDuration"].get<double>(), original, 1e-6);
  EXPECT_EQ(outcome.value["output"], c.output);
  const std::string written = home.path(c.output);
  ASSERT_TRUE(exists(written));
  // The cut snaps to the keyframes at 1 and 2 s.
  EXPECT_NEAR(format_duration(ffprobe(written)), original - 1.0, 0.05);
  EXPECT_NEAR(outcome.value["duration"].get<double>(), original - 1.0, 0.05);
  EXPECT_EQ(decode_errors(written), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RelativeNames,
    ::testing::Values(NameCase{"concat", "concat:q.mkv", "ofile:q.mkv"}, NameCase{"file", "file:q.mkv", "file:out.mkv"},
                      NameCase{"pipe", "pipe:0", "pipe:1"}, NameCase{"unknown_protocol", "x:y.mkv", "x:z.mkv"},
                      NameCase{"colon_folders", "a:b/src.mkv", "c:d/out.mkv"},
                      NameCase{"option_file", "@src.mkv", "@out.mkv"}, NameCase{"append", "+src.mkv", "+out.mkv"},
                      NameCase{"group", "(src.mkv", "(out.mkv"}, NameCase{"dash", "-src.mkv", "-out/out.mkv"}),
    [](const auto& test) { return std::string(test.param.name); });

struct MovieTextCase {
  const char* name;
  std::string container;
  // The title; "{dir}" is the scratch folder, where options.json holds ["--version"].
  std::string title;
};
void PrintTo(const MovieTextCase& c, std::ostream* os) { *os << c.name; }

class TextsFromTheMovie : public RenderTest, public ::testing::WithParamInterface<MovieTextCase> {};

std::string with_folder(std::string text, const std::string& dir) {
  if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir);
  return text;
}

// mkvmerge reads any argument that starts with "@" as an options file, even
// the value of --title: texts of the movie that begin so used to fail the
// render ("could not be opened for reading") or feed mkvmerge options from a
// file of the disk. They are data, kept byte for byte.
TEST_P(TextsFromTheMovie, ThatStartWithAnAtAreKeptAsTheyAre) {
  const MovieTextCase& c = GetParam();
  media_test::write_file(home.path("options.json"), R"(["--version"])");
  const std::string title = with_folder(c.title, home.dir());
  const std::string chapter = with_folder("@{dir}/options.json", home.dir());
  media_test::write_file(home.path("chapters.txt"),
                         ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4500\ntitle=@chapter one\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4500\nEND=6000\ntitle=" +
                             chapter + "\n");
  media_test::write_file(home.path("note.txt"), "a note\n");
  const std::string source = home.path("src.mkv");
  const std::string made = media_test::run_or_error(media_test::ffmpeg({"-i",
                                                                        movies().h264_mkv,
                                                                        "-i",
                                                                        home.path("chapters.txt"),
                                                                        "-map",
                                                                        "0",
                                                                        "-map_chapters",
                                                                        "1",
                                                                        "-c",
                                                                        "copy",
                                                                        "-metadata",
                                                                        "title=" + title,
                                                                        "-metadata:s:1",
                                                                        "title=@voice",
                                                                        "-metadata:s:3",
                                                                        "title=" + chapter,
                                                                        "-attach",
                                                                        home.path("note.txt"),
                                                                        "-metadata:s:6",
                                                                        "mimetype=text/plain",
                                                                        "-metadata:s:6",
                                                                        "filename=@note.txt",
                                                                        source}));
  ASSERT_EQ(made, "");

  const std::string output = home.path("out." + c.container);
  const Outcome outcome = render_once(home, render_request(source, {cut("a", 2.0, 3.0)}, output, c.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  const auto probe = ffprobe(output);
  EXPECT_EQ(probe["format"]["tags"].value("title", ""), title);
  std::vector<std::string> chapters;
  for (const auto& entry : probe["chapters"]) chapters.push_back(entry["tags"].value("title", ""));
  EXPECT_EQ(chapters, (std::vector<std::string>{"@chapter one", chapter}));
  // MP4 keeps no track names.
  if (c.container == "mkv") {
    const auto audio = streams_of_type(probe, "audio");
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0]["tags"].value("title", ""), "@voice");
    const auto subtitles = streams_of_type(probe, "subtitle");
    ASSERT_FALSE(subtitles.empty());
    EXPECT_EQ(subtitles[0]["tags"].value("title", ""), chapter);
    const auto attachments = streams_of_type(probe, "attachment");
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]["tags"].value("filename", ""), "@note.txt");
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextsFromTheMovie,
                         ::testing::Values(MovieTextCase{"missing_options_file", "mkv", "@home video"},
                                           MovieTextCase{"options_file_of_the_disk", "mkv", "@{dir}/options.json"},
                                           MovieTextCase{"into_mp4", "mp4", "@{dir}/options.json"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace render_test
