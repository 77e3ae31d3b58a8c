// A picture with an alpha channel, as ffmpeg writes VP9 with alpha in WebM:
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

constexpr std::int64_t kWidth = 320;
constexpr std::int64_t kHeight = 240;
constexpr double kFps = 30;

constexpr const char* kMkvWarning =
    "The picture's transparency (its alpha channel) is kept, but mkvmerge leaves out the mark that tells players it "
    "is there, so most players show the picture opaque.";
constexpr const char* kMp4Warning =
    "MP4 cannot hold the transparency (alpha channel) of this movie's picture, so it was written opaque.";

const std::string& alpha_webm() {
  static const std::string made = [] {
    std::string path;
    const std::string error = media_test::make_cached(
        "in_place-alpha-v1", {{"alpha.webm", &path, [](const std::string& out, const std::string&) {
                                 return media_test::run_or_error(media_test::ffmpeg(media_test::join(
                                     {media_test::lavfi("testsrc2=s=320x240:r=30:d=6,format=yuva420p,geq=lum='lum(X,"
                                                        "Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='128+100*sin(X/10)'"),
                                      media_test::lavfi("sine=d=6"),
                                      {"-c:v", "libvpx-vp9", "-auto-alt-ref", "0", "-deadline", "realtime", "-cpu-used",
                                       "8", "-g", "30", "-c:a", "libvorbis", "-f", "webm", out}})));
                               }}});
    return error.empty() ? path : std::string();
  }();
  return made;
}

// The mean of each decoded picture's alpha, in order.
std::vector<double> alpha_means(const std::string& file) {
  const auto run =
      media_test::run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-c:v", "libvpx-vp9", "-i", file, "-map",
                            "0:v", "-vf", "alphaextract", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(run.exited_ok()) << run.err;
  const std::size_t size = static_cast<std::size_t>(kWidth * kHeight);
  std::vector<double> means;
  for (std::size_t at = 0; at + size <= run.out.size(); at += size) {
    double sum = 0;
    for (std::size_t i = at; i < at + size; ++i) sum += static_cast<unsigned char>(run.out[i]);
    means.push_back(sum / static_cast<double>(size));
  }
  return means;
}

struct AlphaRow {
  const char* name;
  Edit edit;
  const char* container;
  const char* warning;
};

void PrintTo(const AlphaRow& row, std::ostream* os) { *os << row.name; }

class InPlaceAlphaTest : public InPlaceTest, public ::testing::WithParamInterface<AlphaRow> {};

TEST_P(InPlaceAlphaTest, CardsAreOpaqueAndTheRestKeepsItsAlpha) {
  const AlphaRow& row = GetParam();
  ASSERT_FALSE(alpha_webm().empty()) << "the movie could not be made";
  const std::string out = home.path(fmt::format("out/edited.{}", row.container));
  Json request = render_request(alpha_webm(), {row.edit}, out);
  request["container"] = row.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(rendered.value["warnings"], Json::array({row.warning}));
  EXPECT_EQ(decode_errors(out), "");
  if (std::string(row.container) != "mkv") return;

  // Every picture the source had (all of alpha 128 on average), but those of
  // the card, which are opaque.
  const Json& applied = rendered.value["applied"][0];
  const double card = applied.value("cardSeconds", NAN);
  const double removed = applied.value("actualEnd", NAN) - applied.value("actualStart", NAN);
  const auto source_frames = static_cast<std::ptrdiff_t>(alpha_means(alpha_webm()).size());
  const auto card_frames = std::lround(card * kFps);
  const std::vector<double> means = alpha_means(out);
  EXPECT_EQ(static_cast<std::ptrdiff_t>(means.size()), source_frames - std::lround(removed * kFps) + card_frames);
  std::ptrdiff_t opaque = 0;
  for (std::size_t n = 0; n < means.size(); ++n) {
    if (means[n] > 250) {
      ++opaque;
    } else {
      EXPECT_NEAR(means[n], 128, 3) << "picture " << n;
    }
  }
  EXPECT_EQ(opaque, card_frames);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, InPlaceAlphaTest,
    ::testing::Values(AlphaRow{"OverThePictureMkv", {"t", "textOverVideo", 2.1, 3.9, "Card text"}, "mkv", kMkvWarning},
                      AlphaRow{"InPlaceOfARangeMkv", {"r", "replace", 2.1, 3.9, "Card text", 1}, "mkv", kMkvWarning},
                      AlphaRow{"OverThePictureMp4", {"t", "textOverVideo", 2.1, 3.9, "Card text"}, "mp4", kMp4Warning},
                      AlphaRow{"RemovedRangeMp4", {"x", "remove", 2.1, 3.9, ""}, "mp4", kMp4Warning}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace in_place
