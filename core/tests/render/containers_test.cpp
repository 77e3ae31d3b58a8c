// What each container can hold, and that the container asked for is the one
// written: the output's name never decides it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <filesystem>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"
#include "spawn.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;

using media_test::ffmpeg;
using media_test::join;
using media_test::lavfi;
using media_test::lavfi_video;
using media_test::run_or_error;
using Args = std::vector<std::string>;

// The first argument of make_cached below, shared by all ten recipes.
constexpr const char* kRecipeVersion = "render-containers-v3";

struct ContainerMovies {
  // Empty when every movie was made; otherwise it holds the message that ContainerTest::SetUp
  // reports when it stops the test.
  std::string error;
  std::string vp8_webm;  // VP8 + Opus, 24 fps, 3 s
  std::string pcm_mov;   // H.264 + PCM s16le in QuickTime, 24 fps, 3 s
  std::string flac_mkv;  // H.264 + FLAC, 24 fps, 3 s
  // As phones write them: a data (timecode) track first, then AAC, then
  // H.264 shown turned a quarter (display matrix 90), both tracks in English
  // as QuickTime codes languages, which mkvmerge does not read. 24 fps, 3 s.
  std::string phone_mov;
  // H.264 + AAC, 24 fps, 3 s, with a 64x64 red JPEG cover attached, its
  // timeline starting at 0.03 s: remuxed before anything is cut.
  std::string late_cover_mkv;
  // H.264 + AAC, 24 fps, 3 s, with subtitles: VobSub eng, PGS ger (both
  // pictures), SubRip fre.
  std::string pictures_mkv;
  // H.264 + AAC MP4, 24 fps, 3 s, with a mov_text subtitle; the sound's and
  // the subtitle's language the code "xyz", which no list of languages knows.
  std::string odd_language_mp4;
  // H.264 + AAC, 24 fps, 0.5 s, with a PGS subtitle whose last picture
  // clears at 1 s: the subtitle outlasts the movie.
  std::string long_pictures_mkv;
  // H.264 + two AAC in Matroska, 24 fps, 3 s, every track with a title: the
  // picture "Picture" (default), the sound "Main" (English, default) and
  // "Comment" (German).
  std::string titled_mkv;
  // The same in MP4, the tracks named by their handlers: "Phone picture",
  // "Phone sound" and, for the German one, Apple's name for any sound track.
  std::string handler_named_mp4;
};

// The same number serves as the longest and the shortest keyframe interval, with scene-cut
// keyframes turned off, so the keyframes fall a fixed number of frames apart: at 24 fps with rate
// 24, one each second at 0, 1 and 2 s.
Args x264(int rate) {
  const std::string g = std::to_string(rate);
  return {"-c:v",        "libx264", "-preset",       "ultrafast", "-g",       g,
          "-keyint_min", g,         "-sc_threshold", "0",         "-pix_fmt", "yuv420p"};
}

// Joins the argument groups in the order given into one ffmpeg command. The recipes treat an empty
// result as success, as the checks in late_cover and phone show.
std::string made_by_ffmpeg(std::initializer_list<Args> parts) { return run_or_error(ffmpeg(join(parts))); }

const ContainerMovies& container_movies() {
  // A function-local static, so the recipes run once per test process, and every test and
  // parameter list here shares the same paths.
  static const ContainerMovies made = [] {
    ContainerMovies m;
    // Pink noise with a fixed seed, 3 s at 48 kHz. It is captured by value by the recipes that
    // take it as their sound input.
    const Args noise = lavfi("anoisesrc=d=3:c=pink:r=48000:a=0.3:seed=31");
    // Each entry gives a file name, the member that receives the file's path and a recipe that
    // writes to the given output path, with a work folder for its steps. The returned message
    // becomes error.
    m.error = media_test::make_cached(
        kRecipeVersion,
        {{"vp8.webm", &m.vp8_webm,
          [noise](const std::string& out, const std::string&) {
            // -map 0 and -map 1 take the picture and the noise. The keyframe spacing of 24 frames
            // puts one keyframe in each second.
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   {"-map", "0", "-map", "1", "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "300k",
                                    "-g", "24", "-c:a", "libopus", "-b:a", "48k", "-f", "webm", out}});
          }},
         {"pcm.mov", &m.pcm_mov,
          [noise](const std::string& out, const std::string&) {
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   {"-map", "0", "-map", "1"},
                                   x264(24),
                                   {"-c:a", "pcm_s16le", "-f", "mov", out}});
          }},
         {"flac.mkv", &m.flac_mkv,
          [noise](const std::string& out, const std::string&) {
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   {"-map", "0", "-map", "1"},
                                   x264(24),
                                   {"-c:a", "flac", "-f", "matroska", out}});
          }},
         {"late_cover.mkv", &m.late_cover_mkv,
          [noise](const std::string& out, const std::string& work) {
            // Built in three steps: the red JPEG, then the plain H.264 + AAC movie, then a copy
            // with the picture attached.
            const std::string jpeg = work + "/cover.jpg";
            const std::string base = work + "/base.mkv";
            std::string failed = made_by_ffmpeg(
                {lavfi("color=c=red:s=64x64"), {"-frames:v", "1", "-c:v", "mjpeg", "-f", "image2", jpeg}});
            // The base movie is only made when the JPEG was written. -shortest trims the longer
            // input to the shorter one.
            if (failed.empty())
              failed = made_by_ffmpeg({lavfi_video(24, 3),
                                       noise,
                                       {"-map", "0", "-map", "1"},
                                       x264(24),
                                       {"-c:a", "aac", "-b:a", "96k", "-shortest", "-f", "matroska", base}});
            // Either failure ends the recipe before the remux.
            if (!failed.empty()) return failed;
            // The attachment gets a mimetype and a file name. Every stream is copied, and
            // -output_ts_offset moves the whole timeline to start at 0.03 s.
            return made_by_ffmpeg({{"-i", base, "-attach", jpeg, "-metadata:s:t", "mimetype=image/jpeg",
                                    "-metadata:s:t", "filename=cover.jpg", "-map", "0", "-c", "copy",
                                    "-output_ts_offset", "0.03", "-f", "matroska", out}});
          }},
         {"pictures.mkv", &m.pictures_mkv,
          [noise](const std::string& out, const std::string& work) {
            // The PGS movie comes from the shared fixtures, and their error becomes this recipe's
            // error.
            const auto& media = media_test::fixtures();
            if (!media.error.empty()) return media.error;
            // Two SubRip cues, 0.5–1.5 s and 2.0–2.6 s, for the French track.
            media_test::write_file(work + "/fre.srt",
                                   "1\n00:00:00,500 --> 00:00:01,500\nBonjour\n\n2\n00:00:02,000 --> "
                                   "00:00:02,600\nEncore\n");
            // The VobSub pictures are the PGS ones, each lasting until the next.
            return made_by_ffmpeg(
                {lavfi_video(24, 3),
                 noise,
                 {"-fix_sub_duration", "-i", media.pgs_mkv, "-i", media.pgs_mkv, "-i", work + "/fre.srt"},
                 {"-map", "0:v", "-map", "1:a", "-map", "2:s", "-map", "3:s", "-map", "4:s"},
                 x264(24),
                 {"-c:a", "aac", "-b:a", "96k", "-c:s:0", "dvdsub", "-c:s:1", "copy", "-c:s:2", "srt"},
                 {"-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=ger", "-metadata:s:s:2",
                  "language=fre", "-f", "matroska", out}});
          }},
         {"long_pictures.mkv", &m.long_pictures_mkv,
          [](const std::string& out, const std::string&) {
            // Only half a second of picture and of a differently seeded noise, while the PGS track
            // is copied as is, so its last picture still clears at 1 s.
            const auto& media = media_test::fixtures();
            if (!media.error.empty()) return media.error;
            return made_by_ffmpeg(
                {lavfi("testsrc2=size=320x180:rate=24:duration=0.5"),
                 lavfi("anoisesrc=d=0.5:c=pink:r=48000:a=0.3:seed=32"),
                 {"-i", media.pgs_mkv, "-map", "0:v", "-map", "1:a", "-map", "2:s"},
                 x264(24),
                 {"-c:a", "aac", "-c:s", "copy", "-metadata:s:s:0", "language=ger", "-f", "matroska", out}});
          }},
         {"odd_language.mp4", &m.odd_language_mp4,
          [noise](const std::string& out, const std::string& work) {
            // A single cue from 0.5 to 2.5 s, written as mov_text.
            media_test::write_file(work + "/cues.srt", "1\n00:00:00,500 --> 00:00:02,500\nHello\n");
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   {"-i", work + "/cues.srt", "-map", "0", "-map", "1", "-map", "2"},
                                   x264(24),
                                   {"-c:a", "aac", "-c:s", "mov_text", "-metadata:s:a:0", "language=xyz",
                                    "-metadata:s:s:0", "language=xyz", "-f", "mp4", out}});
          }},
         {"titled.mkv", &m.titled_mkv,
          [noise](const std::string& out, const std::string&) {
            // lavfi_sine supplies the third input, which becomes the second sound track a:1. Its
            // disposition "0" leaves it without the default flag.
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   media_test::lavfi_sine(660, 48000, 3),
                                   {"-map", "0", "-map", "1", "-map", "2"},
                                   x264(24),
                                   {"-c:a",
                                    "aac",
                                    "-b:a",
                                    "96k",
                                    "-metadata:s:v:0",
                                    "title=Picture",
                                    "-metadata:s:a:0",
                                    "title=Main",
                                    "-metadata:s:a:0",
                                    "language=eng",
                                    "-metadata:s:a:1",
                                    "title=Comment",
                                    "-metadata:s:a:1",
                                    "language=ger",
                                    "-disposition:v:0",
                                    "default",
                                    "-disposition:a:0",
                                    "default",
                                    "-disposition:a:1",
                                    "0",
                                    "-f",
                                    "matroska",
                                    out}});
          }},
         {"handler_named.mp4", &m.handler_named_mp4,
          [noise](const std::string& out, const std::string&) {
            // The same three inputs, but the names go into handler_name tags, which MP4 keeps,
            // instead of titles. The German track's handler name is the one naming below would
            // still read as a title.
            return made_by_ffmpeg({lavfi_video(24, 3),
                                   noise,
                                   media_test::lavfi_sine(660, 48000, 3),
                                   {"-map", "0", "-map", "1", "-map", "2"},
                                   x264(24),
                                   {"-c:a",
                                    "aac",
                                    "-b:a",
                                    "96k",
                                    "-metadata:s:v:0",
                                    "handler_name=Phone picture",
                                    "-metadata:s:a:0",
                                    "handler_name=Phone sound",
                                    "-metadata:s:a:0",
                                    "language=eng",
                                    "-metadata:s:a:1",
                                    "handler_name=Core Media Audio",
                                    "-metadata:s:a:1",
                                    "language=ger",
                                    "-disposition:a:0",
                                    "default",
                                    "-disposition:a:1",
                                    "0",
                                    "-f",
                                    "mp4",
                                    out}});
          }},
         {"phone.mov", &m.phone_mov, [noise](const std::string& out, const std::string& work) {
            // First a plain QuickTime movie with a timecode, which adds the data track. Then a
            // copy whose -map order puts data, sound and picture first to last.
            const std::string flat = work + "/flat.mov";
            const std::string failed =
                made_by_ffmpeg({lavfi_video(24, 3),
                                noise,
                                {"-map", "0", "-map", "1"},
                                x264(24),
                                {"-c:a", "aac", "-b:a", "96k", "-metadata:s:v:0", "language=eng", "-metadata:s:a:0",
                                 "language=eng", "-timecode", "00:00:00:00", "-f", "mov", flat}});
            if (!failed.empty()) return failed;
            // rotate=270 on the picture: TrackNaming's fixture check expects ffprobe to read this
            // as "turned -90".
            return made_by_ffmpeg({{"-i", flat, "-map", "0:d", "-map", "0:a", "-map", "0:v", "-c", "copy",
                                    "-metadata:s:v:0", "rotate=270", "-f", "mov", out}});
          }}});
    // make_cached has filled the members through the pointers given to it.
    return m;
  }();
  return made;
}

class ContainerTest : public RenderTest {
 protected:
  // A failed ASSERT here skips the test body, so no test runs against movies that were not made.
  void SetUp() override {
    RenderTest::SetUp();
    ASSERT_TRUE(container_movies().error.empty()) << container_movies().error;
  }
};

// The programs a render ran, as its log names them.
std::vector<std::string> programs_run(const Outcome& outcome) {
  // Each "render-log" event with a string payload is one log line. Lines starting "> " are the
  // commands run, and the program is the word after the marker: "> ffprobe -v error x" gives
  // "ffprobe". When there is no further space, find gives npos and substr takes the rest of the
  // line.
  std::vector<std::string> run;
  for (const auto& e : outcome.events) {
    if (e["event"] != "render-log" || !e["payload"].is_string()) continue;
    const std::string line = e["payload"].get<std::string>();
    if (line.starts_with("> ")) run.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return run;
}

// The format ffprobe reads, and for Matroska whether its header calls it
// WebM (ffprobe names both "matroska,webm").
std::string written_format(const std::string& path) {
  // Returns "unreadable" when ffprobe reports no format at all.
  const auto probe = ffprobe(path);
  if (!probe.contains("format")) return "unreadable";
  const std::string name = probe["format"].value("format_name", "");
  // Other formats are returned as ffprobe names them, such as "mov,mp4,m4a,3gp,3g2,mj2".
  if (!name.starts_with("matroska")) return name;
  // Only the first 64 bytes are looked at, where the Matroska EBML header carries its document
  // type.
  const std::string head = media_test::read_file(path).substr(0, 64);
  return head.find("webm") != std::string::npos ? "webm" : "matroska";
}

// One output whose name disagrees with the container asked for, or has no extension at all.
struct NamedOutputRow {
  const char* name;
  // A pointer to a member of RenderFixtures, read through movies() in the test.
  std::string RenderFixtures::*movie;
  const char* container;
  const char* output;  // in the scratch folder
  const char* format;  // as written_format gives it
  int subtitles;       // subtitle streams written
};
// gtest prints the row by its name instead of its bytes.
void PrintTo(const NamedOutputRow& row, std::ostream* os) { *os << row.name; }

class NamedOutput : public ContainerTest, public ::testing::WithParamInterface<NamedOutputRow> {};

TEST_P(NamedOutput, IsWrittenInTheContainerAskedFor) {
  const NamedOutputRow& row = GetParam();
  const std::string output = home.path(row.output);
  // The cut from 0.9 to 2.1 s is expected below to shorten the movie by 1.0 s, within 0.1 s.
  const Outcome outcome =
      render_once(home, render_request(movies().*row.movie, {cut("a", 0.9, 2.1)}, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.value["output"], output);
  // The home folder must hold only config, stash and the movie. The expected names are sorted
  // before they are compared with folder_names.
  std::vector<std::string> names = {"config", row.output, "stash"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder_names(home.dir()), names) << "nothing but the movie is left";
  // Here the container asked for must show: an "x.mp4" asked for as mkv must read "matroska", and
  // an "x.webm" must not carry the WebM header.
  EXPECT_EQ(written_format(output), row.format);
  const auto written = ffprobe(output);
  // The expected count in each row shows which subtitle tracks survive the cut in that container.
  EXPECT_EQ(streams_of_type(written, "subtitle").size(), static_cast<std::size_t>(row.subtitles));
  EXPECT_NEAR(format_duration(written), format_duration(ffprobe(movies().*row.movie)) - 1.0, 0.1);
  EXPECT_EQ(decode_errors(output), "");
}

using F = RenderFixtures;

INSTANTIATE_TEST_SUITE_P(
    Names, NamedOutput,
    ::testing::Values(
        // The retimed mov_text subtitle goes along as mov_text.
        NamedOutputRow{"mp4_named_mkv", &F::hevc_mp4, "mp4", "x.mkv", "mov,mp4,m4a,3gp,3g2,mj2", 1},
        NamedOutputRow{"mp4_without_extension", &F::hevc_mp4, "mp4", "movie", "mov,mp4,m4a,3gp,3g2,mj2", 1},
        NamedOutputRow{"matroska_named_mp4", &F::hevc_mp4, "mkv", "x.mp4", "matroska", 1},
        // WebM could not hold the H.264 picture. The picture subtitle cannot
        // follow the cut.
        NamedOutputRow{"matroska_named_webm", &F::h264_mkv, "mkv", "x.webm", "matroska", 2},
        NamedOutputRow{"matroska_without_extension", &F::h264_mkv, "mkv", "movie", "matroska", 2}),
    [](const auto& test) { return std::string(test.param.name); });

// source is held by value because its path is only known once the movies have been made.
struct UnheldRow {
  const char* name;
  std::string source;
  const char* error;
};
void PrintTo(const UnheldRow& row, std::ostream* os) { *os << row.name; }

class UnheldByMp4 : public ContainerTest, public ::testing::WithParamInterface<UnheldRow> {};

// Refused once the probe has told the codecs, before any other program runs.
TEST_P(UnheldByMp4, IsRefusedBeforeAnythingIsWritten) {
  const UnheldRow& row = GetParam();
  const std::string output = home.path("out/edited.mp4");
  // A mute changes no timeline, so the refusal can only come from the codec check.
  const Outcome outcome = render_once(home, render_request(row.source, {mute("m", 1.0, 2.0)}, output, "mp4"));
  // The render must answer with the error rather than fail to answer.
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.error, row.error);
  // A log that names no program also passes. Any program other than ffprobe fails the test.
  for (const std::string& program : programs_run(outcome)) EXPECT_EQ(program, "ffprobe") << "ran before the refusal";
  // Nothing may appear under out: the refusal comes before any file is written.
  EXPECT_EQ(folder_names(home.path("out")), std::vector<std::string>{});
}

// Called when gtest reads the suite's parameters, which builds container_movies and
// render_fixtures before any test of the suite runs. Each message must match the render's error
// word for word.
std::vector<UnheldRow> unheld_rows() {
  const ContainerMovies& m = container_movies();
  const RenderFixtures& r = render_fixtures();
  return {
      {"vp8_pictures", m.vp8_webm,
       "An MP4 file cannot hold the picture codec vp8 of this movie; choose Matroska (MKV) instead."},
      {"theora_pictures", r.theora_mkv,
       "An MP4 file cannot hold the picture codec theora of this movie; choose Matroska (MKV) instead."},
      {"pcm_sound", m.pcm_mov,
       "An MP4 file cannot hold the sound codec pcm_s16le of this movie; choose Matroska (MKV) instead."},
      {"wavpack_sound", r.wavpack_mkv,
       "An MP4 file cannot hold the sound codec wavpack of this movie; choose Matroska (MKV) instead."},
      // This ffmpeg writes FLAC into MP4 only as an experiment.
      {"flac_sound", m.flac_mkv,
       "An MP4 file cannot hold the sound codec flac of this movie; choose Matroska (MKV) instead."},
  };
}

INSTANTIATE_TEST_SUITE_P(Codecs, UnheldByMp4, ::testing::ValuesIn(unheld_rows()),
                         [](const auto& test) { return std::string(test.param.name); });

// The same movies still go to Matroska.
TEST_F(ContainerTest, WhatMp4CannotHoldIsWrittenToMatroska) {
  // Two of the refused movies, each written as <stem>.mkv under out, such as out/vp8.mkv. The 3 s
  // source is expected to come out 2.0 s long.
  for (const std::string& source : {container_movies().vp8_webm, container_movies().pcm_mov}) {
    SCOPED_TRACE(source);
    const std::string output = home.path("out/" + fs::path(source).stem().string() + ".mkv");
    const Outcome outcome = render_once(home, render_request(source, {cut("a", 0.9, 2.1)}, output, "mkv"));
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_NEAR(format_duration(ffprobe(output)), 2.0, 0.1);
    EXPECT_EQ(decode_errors(output), "");
  }
}

// What a track is called and how it is shown, as ffprobe reads it. An MP4
// track's title is the name of its handler, unless that is the one ffmpeg
// writes for a track it was given no name for.
std::string naming(const nlohmann::json& stream) {
  // Looks up the lowercase key first, then the uppercase one. The result is empty when the stream
  // has no tags or neither key.
  const auto tag = [&](const char* key, const char* upper) {
    if (!stream.contains("tags")) return std::string();
    return stream["tags"].value(key, stream["tags"].value(upper, std::string()));
  };
  std::string title = tag("title", "TITLE");
  // The handler name stands in only when there is no title and the handler is none of the three
  // generic names, so "Core Media Audio" would still read as a title.
  if (const std::string handler = tag("handler_name", "HANDLER_NAME");
      title.empty() && handler != "VideoHandler" && handler != "SoundHandler" && handler != "SubtitleHandler")
    title = handler;
  // A flag that is absent counts as 0.
  const auto disposition = [&](const char* key) {
    return stream.contains("disposition") ? stream["disposition"].value(key, 0) : 0;
  };
  std::string turn;
  // The rotation is printed as its JSON form, so a value of -90 adds " turned -90". Without side
  // data the suffix is empty.
  if (stream.contains("side_data_list"))
    for (const auto& side : stream["side_data_list"])
      if (side.contains("rotation")) turn = fmt::format(" turned {}", side["rotation"].dump());
  const std::string language = tag("language", "LANGUAGE");
  // For example "audio eng 'Main' default" or "video eng '' default turned -90". A missing
  // language reads "und".
  return fmt::format("{} {} '{}'{}{}{}", stream.value("codec_type", ""), language.empty() ? "und" : language, title,
                     disposition("default") ? " default" : "", disposition("forced") ? " forced" : "", turn);
}

// Every track of a kind, in order, cover pictures left out.
std::vector<std::string> namings(const std::string& path, const std::string& kind) {
  // Cover pictures carry the attached_pic flag, like the late cover's mjpeg stream, and are
  // skipped.
  std::vector<std::string> out;
  for (const auto& s : streams_of_type(ffprobe(path), kind))
    if (!(s.contains("disposition") && s["disposition"].value("attached_pic", 0))) out.push_back(naming(s));
  return out;
}

struct NamingRow {
  const char* name;
  // When this is null, the source is movies().h264_mkv.
  std::string ContainerMovies::*movie;  // else the Matroska movie of the render tests
  std::vector<Edit> edits;
  const char* container;
  // Subtitles are compared only when this is set.
  bool subtitles_kept = false;
  // What the output's tracks read, where the source's do not read so.
  std::vector<std::string> video = {};
  std::vector<std::string> audio = {};
};
void PrintTo(const NamingRow& row, std::ostream* os) { *os << row.name; }

class TrackNaming : public ContainerTest, public ::testing::WithParamInterface<NamingRow> {};

TEST_P(TrackNaming, EveryTrackKeepsItsLanguageTitleDefaultFlagAndTurn) {
  const NamingRow& row = GetParam();
  // A null movie pointer selects the Matroska movie of the render tests.
  const std::string source = row.movie ? container_movies().*row.movie : movies().h264_mkv;
  // The phone fixture's picture is checked first, so that a wrong rotation there stops the test as
  // a fixture fault instead of showing as a render fault.
  if (row.movie == &ContainerMovies::phone_mov) {
    ASSERT_EQ(namings(source, "video"), std::vector<std::string>{"video eng '' default turned -90"})
        << "the fixture's picture";
  }
  const std::string output = home.path(std::string("edited.") + row.container);
  const Outcome outcome = render_once(home, render_request(source, row.edits, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  // Without an expected list in the row, the output must read exactly as the source does.
  EXPECT_EQ(namings(output, "video"), row.video.empty() ? namings(source, "video") : row.video);
  EXPECT_EQ(namings(output, "audio"), row.audio.empty() ? namings(source, "audio") : row.audio);
  if (row.subtitles_kept) {
    EXPECT_EQ(namings(output, "subtitle"), namings(source, "subtitle"));
  }
  EXPECT_EQ(decode_errors(output), "");
}

// Each edit kind is sent through each container. The handler-named rows list their expectations
// because the source reads the German track as titled "Core Media Audio" while the output must
// read it untitled, and the picture as "und" because it was given no language.
INSTANTIATE_TEST_SUITE_P(
    EditSets, TrackNaming,
    ::testing::Values(
        NamingRow{"phone_mute_to_matroska", &ContainerMovies::phone_mov, {mute("m", 1.0, 2.0)}, "mkv"},
        NamingRow{"phone_mute_to_mp4", &ContainerMovies::phone_mov, {mute("m", 1.0, 2.0)}, "mp4"},
        NamingRow{"phone_text_over_to_matroska",
                  &ContainerMovies::phone_mov,
                  {{"t", "textOverVideo", 1.0, 2.0, "Over"}},
                  "mkv"},
        NamingRow{
            "phone_text_over_to_mp4", &ContainerMovies::phone_mov, {{"t", "textOverVideo", 1.0, 2.0, "Over"}}, "mp4"},
        NamingRow{"phone_remove_to_matroska", &ContainerMovies::phone_mov, {cut("a", 0.9, 2.1)}, "mkv"},
        NamingRow{"phone_remove_to_mp4", &ContainerMovies::phone_mov, {cut("a", 0.9, 2.1)}, "mp4"},
        // The card's picture comes first, the phone's sound.
        NamingRow{"phone_card_to_matroska", &ContainerMovies::phone_mov, {card("r", 0.9, 2.1, "Card", 1)}, "mkv"},
        NamingRow{"phone_card_to_mp4", &ContainerMovies::phone_mov, {card("r", 2.0, 3.0, "Card", 1)}, "mp4"},
        NamingRow{"matroska_mute", nullptr, {mute("m", 1.0, 2.0)}, "mkv", true},
        NamingRow{"matroska_remove", nullptr, {cut("a", 0.9, 2.1)}, "mkv"},
        // MP4 names a track by its handler.
        NamingRow{"titled_mute_to_mp4", &ContainerMovies::titled_mkv, {mute("m", 1.0, 2.0)}, "mp4"},
        NamingRow{"titled_card_to_mp4", &ContainerMovies::titled_mkv, {card("r", 0.9, 2.1, "Card", 1)}, "mp4"},
        NamingRow{"titled_remove_to_mp4", &ContainerMovies::titled_mkv, {cut("a", 0.9, 2.1)}, "mp4"},
        // A handler's name is the track's title, unless it is one given to
        // every sound track.
        NamingRow{"handler_named_mute_to_matroska",
                  &ContainerMovies::handler_named_mp4,
                  {mute("m", 1.0, 2.0)},
                  "mkv",
                  false,
                  {"video und 'Phone picture' default"},
                  {"audio eng 'Phone sound' default", "audio ger ''"}},
        NamingRow{"handler_named_card_to_matroska",
                  &ContainerMovies::handler_named_mp4,
                  {card("r", 0.9, 2.1, "Card", 1)},
                  "mkv",
                  false,
                  {"video und 'Phone picture' default"},
                  {"audio eng 'Phone sound' default", "audio ger ''"}},
        NamingRow{"handler_named_mute_to_mp4",
                  &ContainerMovies::handler_named_mp4,
                  {mute("m", 1.0, 2.0)},
                  "mp4",
                  false,
                  {"video und 'Phone picture' default"},
                  {"audio eng 'Phone sound' default", "audio ger ''"}},
        NamingRow{"handler_named_remove_to_mp4",
                  &ContainerMovies::handler_named_mp4,
                  {cut("a", 0.9, 2.1)},
                  "mp4",
                  false,
                  {"video und 'Phone picture' default"},
                  {"audio eng 'Phone sound' default", "audio ger ''"}}),
    [](const auto& test) { return std::string(test.param.name); });

// The kind and codec of every stream, covers marked; and the bytes of each
// cover, in stream order.
std::vector<std::string> stream_kinds(const std::string& path) {
  // For example "video mjpeg cover" for the attached JPEG. The list is empty when ffprobe reports
  // no streams.
  std::vector<std::string> kinds;
  const auto probe = ffprobe(path);
  if (!probe.contains("streams")) return kinds;
  for (const auto& s : probe["streams"]) {
    const bool cover = s.contains("disposition") && s["disposition"].value("attached_pic", 0);
    kinds.push_back(
        fmt::format("{} {}{}", s.value("codec_type", ""), s.value("codec_name", ""), cover ? " cover" : ""));
  }
  return kinds;
}
// Each cover is copied out by its ffprobe index into ffmpeg's md5 output on stdout. Comparing
// these strings compares the covers' bytes without keeping them.
std::vector<std::string> cover_bytes(const std::string& path) {
  std::vector<std::string> covers;
  const auto probe = ffprobe(path);
  if (!probe.contains("streams")) return covers;
  for (const auto& s : probe["streams"]) {
    if (!(s.contains("disposition") && s["disposition"].value("attached_pic", 0))) continue;
    const auto copied =
        media_test::run_long({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-map",
                              fmt::format("0:{}", s.value("index", 0)), "-c", "copy", "-f", "md5", "-"});
    covers.push_back(copied.out);
  }
  return covers;
}

struct CoverRow {
  const char* name;
  std::vector<Edit> edits;
  const char* container;
};
void PrintTo(const CoverRow& row, std::ostream* os) { *os << row.name; }

class RemuxedCover : public ContainerTest, public ::testing::WithParamInterface<CoverRow> {};

// The source must list picture, sound and cover in that order before anything is rendered, so a
// wrong fixture fails here.
TEST_P(RemuxedCover, ReachesTheOutputOnceAndIsNoVideoStream) {
  const CoverRow& row = GetParam();
  const std::string source = container_movies().late_cover_mkv;
  ASSERT_EQ(stream_kinds(source), (std::vector<std::string>{"video h264", "audio aac", "video mjpeg cover"}))
      << "the fixture's streams";
  const std::string output = home.path(std::string("edited.") + row.container);
  const Outcome outcome = render_once(home, render_request(source, row.edits, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  // No warning is allowed: the cover is neither dropped nor reported.
  EXPECT_EQ(outcome.value["warnings"], Json::array());
  // The same kinds in the same order means the cover appears exactly once and still carries its
  // cover flag rather than becoming an ordinary video stream.
  EXPECT_EQ(stream_kinds(output), stream_kinds(source));
  EXPECT_EQ(cover_bytes(output), cover_bytes(source));
  EXPECT_EQ(decode_errors(output), "");
}

INSTANTIATE_TEST_SUITE_P(EditSets, RemuxedCover,
                         ::testing::Values(CoverRow{"mute_to_matroska", {mute("m", 1.0, 2.0)}, "mkv"},
                                           CoverRow{"mute_to_mp4", {mute("m", 1.0, 2.0)}, "mp4"},
                                           CoverRow{"remove_to_matroska", {cut("a", 0.9, 2.1)}, "mkv"},
                                           CoverRow{"card_to_mp4", {card("r", 0.9, 2.1, "Card", 1)}, "mp4"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Only the name, edits and container of each row are used. The source is always the odd-language
// movie.
class UnknownLanguage : public ContainerTest, public ::testing::WithParamInterface<NamingRow> {};

// mkvmerge refuses a whole mux for a language code it does not know: the
// track is written without it.
TEST_P(UnknownLanguage, LeavesTheTrackUnnamedAndTheRenderWhole) {
  const NamingRow& row = GetParam();
  const std::string source = container_movies().odd_language_mp4;
  // The fixture must carry "xyz" on both tracks before the render, or the test stops there.
  ASSERT_EQ(namings(source, "audio"), std::vector<std::string>{"audio xyz '' default"}) << "the fixture's sound";
  ASSERT_EQ(namings(source, "subtitle"), std::vector<std::string>{"subtitle xyz '' default"}) << "its cues";
  const std::string output = home.path(std::string("edited.") + row.container);
  const Outcome outcome = render_once(home, render_request(source, row.edits, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  // The unknown code is dropped and the track reads "und", while the render still succeeds.
  EXPECT_EQ(namings(output, "audio"), std::vector<std::string>{"audio und '' default"});
  EXPECT_EQ(namings(output, "subtitle"), std::vector<std::string>{"subtitle und '' default"});
  EXPECT_EQ(decode_errors(output), "");
}

INSTANTIATE_TEST_SUITE_P(EditSets, UnknownLanguage,
                         ::testing::Values(NamingRow{"mute", nullptr, {mute("m", 1.0, 2.0)}, "mkv"},
                                           NamingRow{"remove", nullptr, {cut("a", 0.9, 2.1)}, "mkv"},
                                           NamingRow{"card_to_mp4", nullptr, {card("r", 0.9, 2.1, "Card", 1)}, "mp4"}),
                         [](const auto& test) { return std::string(test.param.name); });

struct PictureSubtitleRow {
  const char* name;
  std::vector<Edit> edits;
  const char* container;
  // For example "dvd_subtitle eng", matching the strings the test builds.
  std::vector<std::string> subtitles;  // codec and language of each written
  std::vector<std::string> warnings;
};
void PrintTo(const PictureSubtitleRow& row, std::ostream* os) { *os << row.name; }

class PictureSubtitles : public ContainerTest, public ::testing::WithParamInterface<PictureSubtitleRow> {};

// Every subtitle track is written, or left out with a warning naming it.
TEST_P(PictureSubtitles, AreKeptWhereTheContainerHoldsThemElseNamedInAWarning) {
  const PictureSubtitleRow& row = GetParam();
  const std::string output = home.path(std::string("edited.") + row.container);
  const Outcome outcome =
      render_once(home, render_request(container_movies().pictures_mkv, row.edits, output, row.container));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  std::vector<std::string> written;
  for (const auto& s : streams_of_type(ffprobe(output), "subtitle")) {
    // Only the lowercase language tag is read, and "und" stands in when it is missing.
    const std::string language = s.contains("tags") ? s["tags"].value("language", "und") : "und";
    written.push_back(s.value("codec_name", "") + " " + language);
  }
  EXPECT_EQ(written, row.subtitles);
  // The warnings must match the row's list exactly and in order.
  EXPECT_EQ(outcome.value["warnings"], Json(row.warnings));
  EXPECT_EQ(decode_errors(output), "");
}

// Shared by the two MP4 rows that keep the timeline. The track number counts the subtitle tracks
// from 1, so the German PGS track is 2.
constexpr const char* kPgsLeftOut =
    "Subtitle track 2 (ger) is image based (hdmv_pgs_subtitle), which MP4 cannot hold, and was left out.";

// Matroska keeps all three tracks. MP4 keeps the VobSub, writes the SubRip as mov_text and leaves
// the PGS out with a warning.
INSTANTIATE_TEST_SUITE_P(
    EditSets, PictureSubtitles,
    ::testing::Values(
        PictureSubtitleRow{"mute_to_matroska",
                           {mute("m", 0.9, 2.1)},
                           "mkv",
                           {"dvd_subtitle eng", "hdmv_pgs_subtitle ger", "subrip fre"},
                           {}},
        PictureSubtitleRow{
            "mute_to_mp4", {mute("m", 0.9, 2.1)}, "mp4", {"dvd_subtitle eng", "mov_text fre"}, {kPgsLeftOut}},
        PictureSubtitleRow{"text_over_to_mp4",
                           {{"t", "textOverVideo", 0.9, 2.1, "Over"}},
                           "mp4",
                           {"dvd_subtitle eng", "mov_text fre"},
                           {kPgsLeftOut}},
        // A cut moves the pictures' times, which only text can follow.
        PictureSubtitleRow{
            "remove_to_mp4",
            {cut("a", 0.9, 2.1)},
            "mp4",
            {"mov_text fre"},
            {"Subtitle track 1 (eng) is image based (dvd_subtitle) and was dropped because the timeline changed.",
             "Subtitle track 2 (ger) is image based (hdmv_pgs_subtitle) and was dropped because the timeline "
             "changed."}}),
    [](const auto& test) { return std::string(test.param.name); });

// The movie is as long as its picture and sound once the subtitle is gone.
TEST_F(ContainerTest, ASubtitleLeftOutOfMp4MayHaveOutlastedThePicture) {
  // The fixture runs past 0.9 s only because its subtitle clears at 1 s, while picture and sound
  // end at 0.5 s.
  const std::string source = container_movies().long_pictures_mkv;
  ASSERT_GT(format_duration(ffprobe(source)), 0.9) << "the fixture's subtitle";
  const std::string output = home.path("edited.mp4");
  // The mute lies inside the half-second picture.
  const Outcome outcome = render_once(home, render_request(source, {mute("m", 0.1, 0.3)}, output, "mp4"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.value["warnings"],
            Json::array({"Subtitle track 1 (ger) is image based (hdmv_pgs_subtitle), which MP4 cannot hold, and was "
                         "left out."}));
  // The output lasts 0.5 s within 0.05 s: the subtitle that was left out no longer lengthens it.
  EXPECT_NEAR(format_duration(ffprobe(output)), 0.5, 0.05);
  // The duration the render reports must agree with ffprobe's to within a millisecond.
  EXPECT_NEAR(outcome.value["duration"].get<double>(), format_duration(ffprobe(output)), 0.001);
  EXPECT_EQ(decode_errors(output), "");
}

}  // namespace
}  // namespace render_test
