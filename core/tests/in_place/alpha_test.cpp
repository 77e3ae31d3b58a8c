// A picture with an alpha channel, as ffmpeg writes VP8 and VP9 in WebM:
// its alpha travels beside each picture, and only libvpx's decoder reads it.
// Cards over and in place of the picture are opaque, everything else keeps
// the source's alpha, and the answer says what the written file cannot mark.
#include <fmt/format.h>

#include <cmath>

#include "fixtures.hpp"
#include "in_place.hpp"
#include "spawn.hpp"

namespace in_place {
namespace {

// The size of every generated picture, which alpha_means uses to cut the raw output into pictures.
constexpr std::int64_t kWidth = 320;
constexpr std::int64_t kHeight = 240;

// The warning an mkv output must carry, compared word for word with the render's answer.
constexpr const char* kMkvWarning =
    "The picture's transparency (its alpha channel) is kept, but mkvmerge leaves out the mark that tells players it "
    "is there, so most players show the picture opaque.";
constexpr const char* kMp4Warning =
    "MP4 cannot hold the transparency (alpha channel) of this movie's picture, so it was written opaque.";

// VP9 as the command makes it, 30 fps, 6 s; VP8 at 25 fps, 5 s. Both
// with a keyframe every second and alpha 128 on average in every picture.
std::string make_alpha(const std::string& out, const std::vector<std::string>& codec, int rate, int seconds) {
  // geq copies the test pattern's colour and gives alpha 128+100*sin(X/10), whose mean over each
  // picture is close to 128. The rows below check against that mean. The sound is a sine encoded
  // as Vorbis in WebM.
  return media_test::run_or_error(media_test::ffmpeg(media_test::join(
      {media_test::lavfi(fmt::format("testsrc2=s=320x240:r={}:d={},format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
                                     "cr='cr(X,Y)':a='128+100*sin(X/10)'",
                                     rate, seconds)),
       media_test::lavfi(fmt::format("sine=d={}", seconds)),
       codec,
       {"-auto-alt-ref", "0", "-deadline", "realtime", "-cpu-used", "8", "-g", std::to_string(rate), "-c:a",
        "libvorbis", "-f", "webm", out}})));
}

// error is empty only when both files were made; vp9 and vp8 hold their paths.
struct AlphaMovies {
  std::string error;
  std::string vp9;
  std::string vp8;
};

const AlphaMovies& alpha_movies() {
  // A function-local static, so both movies are made once per process, on the first call, and
  // later calls share them.
  static const AlphaMovies made = [] {
    AlphaMovies m;
    // make_cached fills each file's path member and reports any failure as text in error.
    m.error = media_test::make_cached("in_place-alpha-v2",
                                      {{"alpha-vp9.webm", &m.vp9,
                                        [](const std::string& out, const std::string&) {
                                          return make_alpha(out, {"-c:v", "libvpx-vp9"}, 30, 6);
                                        }},
                                       {"alpha-vp8.webm", &m.vp8, [](const std::string& out, const std::string&) {
                                          return make_alpha(out, {"-c:v", "libvpx", "-b:v", "1M"}, 25, 5);
                                        }}});
    return m;
  }();
  return made;
}

// The mean of each decoded picture's alpha, in order.
std::vector<double> alpha_means(const std::string& file, const std::string& decoder) {
  // The decoder is named before -i so that ffmpeg decodes with it and not its default.
  // alphaextract turns each picture's alpha into a gray plane, written raw to standard output.
  const auto run =
      media_test::run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-c:v", decoder, "-i", file, "-map", "0:v",
                            "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(run.exited_ok()) << run.err;
  // One gray picture takes one byte per pixel: 320*240 = 76800 bytes.
  const std::size_t size = static_cast<std::size_t>(kWidth * kHeight);
  std::vector<double> means;
  // Any bytes past the last whole picture are left out.
  for (std::size_t at = 0; at + size <= run.out.size(); at += size) {
    double sum = 0;
    // The cast keeps bytes above 127 from becoming negative where char is signed.
    for (std::size_t i = at; i < at + size; ++i) sum += static_cast<unsigned char>(run.out[i]);
    means.push_back(sum / static_cast<double>(size));
  }
  return means;
}

struct AlphaRow {
  const char* name;
  // A member pointer that picks the vp9 or vp8 path out of alpha_movies().
  std::string AlphaMovies::*movie;
  const char* decoder;
  Edit edit;
  const char* container;
  const char* warning;
};

// gtest prints a row by its name rather than its raw bytes.
void PrintTo(const AlphaRow& row, std::ostream* os) { *os << row.name; }

class InPlaceAlphaTest : public InPlaceTest, public ::testing::WithParamInterface<AlphaRow> {};

TEST_P(InPlaceAlphaTest, CardsAreOpaqueAndTheRestKeepsItsAlpha) {
  const AlphaRow& row = GetParam();
  // Stops the row before rendering if either movie could not be made.
  ASSERT_TRUE(alpha_movies().error.empty()) << alpha_movies().error;
  const std::string& source = alpha_movies().*row.movie;
  const std::string out = home.path(fmt::format("out/edited.{}", row.container));
  Json request = render_request(source, {row.edit}, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(rendered.value["warnings"], Json::array({row.warning}));
  EXPECT_EQ(decode_errors(out), "");
  // MP4 rows stop after the warning and the decode check; only mkv output is read for its alpha.
  if (std::string(row.container) != "mkv") return;

  // Every picture the source had (all of alpha 128 on average), but those of
  // the card, which are opaque.
  const Json& applied = rendered.value["applied"][0];
  const double card = applied.value("cardSeconds", NAN);
  // The length of the range the edit took out, after snapping; for a card over the picture, the
  // card lasts as long as this range.
  const double removed = applied.value("actualEnd", NAN) - applied.value("actualStart", NAN);
  const auto source_frames = static_cast<std::ptrdiff_t>(alpha_means(source, row.decoder).size());
  const double fps = frames_per_second(source);
  // std::lround rounds to the nearest whole frame, so 0.999 s at 30 fps counts as 30 frames.
  const auto card_frames = std::lround(card * fps);
  const std::vector<double> means = alpha_means(out, row.decoder);
  // Expected count = source pictures - removed pictures + card pictures. With 180 source pictures
  // at 30 fps, a 2 s removed range and a 1 s card: 180 - 60 + 30 = 150.
  EXPECT_EQ(static_cast<std::ptrdiff_t>(means.size()), source_frames - std::lround(removed * fps) + card_frames);
  std::ptrdiff_t opaque = 0;
  for (std::size_t n = 0; n < means.size(); ++n) {
    // Any mean above 250 counts as an opaque card picture. Every other picture must keep the
    // source's mean of about 128.
    if (means[n] > 250) {
      ++opaque;
    } else {
      EXPECT_NEAR(means[n], 128, 3) << "picture " << n;
    }
  }
  // The opaque pictures must be exactly the card's, no more and no fewer.
  EXPECT_EQ(opaque, card_frames);
}

// Six rows: for each codec, an mkv card over the picture and an mkv card in place of a range. VP9
// also gets two mp4 rows, which only check the warning. The replace rows' last field, 1, is the
// card's length in seconds, and the lambda names each test after its row.
INSTANTIATE_TEST_SUITE_P(Edits, InPlaceAlphaTest,
                         ::testing::Values(AlphaRow{"Vp9OverThePictureMkv",
                                                    &AlphaMovies::vp9,
                                                    "libvpx-vp9",
                                                    {"t", "textOverVideo", 2.1, 3.9, "Card text"},
                                                    "mkv",
                                                    kMkvWarning},
                                           AlphaRow{"Vp9InPlaceOfARangeMkv",
                                                    &AlphaMovies::vp9,
                                                    "libvpx-vp9",
                                                    {"r", "replace", 2.1, 3.9, "Card text", 1},
                                                    "mkv",
                                                    kMkvWarning},
                                           AlphaRow{"Vp9OverThePictureMp4",
                                                    &AlphaMovies::vp9,
                                                    "libvpx-vp9",
                                                    {"t", "textOverVideo", 2.1, 3.9, "Card text"},
                                                    "mp4",
                                                    kMp4Warning},
                                           AlphaRow{"Vp9RemovedRangeMp4",
                                                    &AlphaMovies::vp9,
                                                    "libvpx-vp9",
                                                    {"x", "remove", 2.1, 3.9, ""},
                                                    "mp4",
                                                    kMp4Warning},
                                           AlphaRow{"Vp8OverThePictureMkv",
                                                    &AlphaMovies::vp8,
                                                    "libvpx",
                                                    {"t", "textOverVideo", 1.1, 2.3, "Card text"},
                                                    "mkv",
                                                    kMkvWarning},
                                           AlphaRow{"Vp8InPlaceOfARangeMkv",
                                                    &AlphaMovies::vp8,
                                                    "libvpx",
                                                    {"r", "replace", 3.0, 3.9, "Card text", 1},
                                                    "mkv",
                                                    kMkvWarning}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace in_place
