// Movies as people's encoders write them: x264's presets with B-pyramids,
// x265's with open GOPs at the film rates, whose frames fall between
// milliseconds. Cards, text over the picture and cuts next to each other
// must leave every picture once, at its own time, in decoding order.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"
#include "in_place.hpp"
#include "spawn.hpp"

namespace in_place {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kEncodersVersion = "encoders-v1";

struct EncoderMovies {
  std::string error;
  // x264 -preset medium (three B-frames in a pyramid) + AAC, 30 fps, 10 s, a keyframe every 2 s.
  std::string pyramid_mkv;
  // x265 -preset ultrafast with open GOPs + AAC, 24 fps, 24 s, a keyframe every 2 s.
  std::string open_gop_24_mkv;
  // x264 -preset fast + AAC, 29.97 fps, 10 s, a keyframe every 60 pictures.
  std::string fast_ntsc_mkv;
  // x265 -preset fast with open GOPs + AAC, 23.976 fps, 16 s, a keyframe every 48 pictures.
  std::string open_gop_film_mkv;
  // The same written to MP4, whose edit list keeps its first picture at 0.
  std::string fast_ntsc_mp4;
};

std::string ffmpeg_run(std::initializer_list<Args> parts) {
  return media_test::run_or_error(media_test::ffmpeg(media_test::join(parts)));
}

std::string x264(const std::string& out, const std::string& rate, int seconds, const std::string& preset,
                 const std::string& format) {
  return ffmpeg_run({media_test::lavfi(fmt::format("testsrc2=size=320x240:rate={}:duration={}", rate, seconds)),
                     media_test::lavfi_sine(440, 48000, seconds),
                     {"-map",          "0",        "-map",    "1",   "-c:v", "libx264",     "-preset",
                      preset,          "-pix_fmt", "yuv420p", "-g",  "60",   "-keyint_min", "60",
                      "-sc_threshold", "0",        "-c:a",    "aac", "-f",   format,        out}});
}

std::string x265(const std::string& out, const std::string& rate, int seconds, const std::string& preset) {
  return ffmpeg_run({media_test::lavfi(fmt::format("testsrc2=size=480x272:rate={}:duration={}", rate, seconds)),
                     media_test::lavfi_sine(350, 48000, seconds),
                     {"-map", "0", "-map", "1", "-c:v", "libx265", "-preset", preset, "-x265-params",
                      "keyint=48:min-keyint=48:scenecut=0:log-level=error", "-c:a", "aac", "-f", "matroska", out}});
}

const EncoderMovies& encoder_movies() {
  static const EncoderMovies made = [] {
    EncoderMovies m;
    const std::vector<media_test::Recipe> recipes = {
        {"pyramid.mkv", &m.pyramid_mkv,
         [](const std::string& out, const std::string&) { return x264(out, "30", 10, "medium", "matroska"); }},
        {"open-gop-24.mkv", &m.open_gop_24_mkv,
         [](const std::string& out, const std::string&) { return x265(out, "24", 24, "ultrafast"); }},
        {"fast-ntsc.mkv", &m.fast_ntsc_mkv,
         [](const std::string& out, const std::string&) { return x264(out, "30000/1001", 10, "fast", "matroska"); }},
        {"fast-ntsc.mp4", &m.fast_ntsc_mp4,
         [](const std::string& out, const std::string&) { return x264(out, "30000/1001", 10, "fast", "mp4"); }},
        {"open-gop-film.mkv", &m.open_gop_film_mkv,
         [](const std::string& out, const std::string&) { return x265(out, "24000/1001", 16, "fast"); }},
    };
    m.error = media_test::make_cached(kEncodersVersion, recipes);
    return m;
  }();
  return made;
}

struct Timing {
  double pts = NAN;
  double dts = NAN;
};
// The first video stream's packets in file order, with the times ffprobe reads.
std::vector<Timing> picture_packets(const std::string& file) {
  const auto result = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                            "-show_entries", "packet=pts_time,dts_time", "-of", "csv=p=0", file});
  std::vector<Timing> out;
  std::size_t at = 0;
  const auto number = [](const std::string& text) { return text.empty() || text == "N/A" ? NAN : std::stod(text); };
  while (at < result.out.size()) {
    const auto end = std::min(result.out.find('\n', at), result.out.size());
    const std::string line = result.out.substr(at, end - at);
    at = end + 1;
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({number(line.substr(0, comma)), number(line.substr(comma + 1))});
  }
  return out;
}

// How often ffmpeg, decoding every stream to nothing, finds two pictures
// with one time or decoding times that go back.
int dts_complaints(const std::string& file) {
  const std::string log =
      media_test::run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "warning", "-i", file, "-map", "0", "-f", "null", "-"})
          .err;
  int count = 0;
  for (auto found = log.find("non monotonically increasing dts"); found != std::string::npos;
       found = log.find("non monotonically increasing dts", found + 1))
    ++count;
  return count;
}

struct EncoderCase {
  std::string name;
  std::string EncoderMovies::*movie;
  std::string container;
  std::vector<Edit> edits;
};
void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EncoderJoins : public InPlaceTest, public ::testing::WithParamInterface<EncoderCase> {
 protected:
  void SetUp() override {
    InPlaceTest::SetUp();
    ASSERT_TRUE(encoder_movies().error.empty()) << encoder_movies().error;
  }
};

// Every kept picture comes once, where the edits before it move it to; the
// cards bring their own frames; the decoding times only go forward; the
// movie is as long as its edits add up to.
TEST_P(EncoderJoins, EveryPictureOnceAtItsTimeInDecodingOrder) {
  const EncoderCase& c = GetParam();
  const std::string source = encoder_movies().*c.movie;
  const std::string out = home.path("out/encoded." + c.container);
  Json request = render_request(source, c.edits, out);
  request["container"] = c.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

  const double fps = frames_per_second(source);
  ASSERT_GT(fps, 0);
  const auto own = picture_packets(source);
  ASSERT_FALSE(own.empty());
  // Where each kept picture of the source should come, in the output's own
  // timeline as in the source's, and how long the movie should be.
  struct Cut {
    double from, to, card;
  };
  // The output begins where the source's first picture does, a cut from
  // the start included.
  double first = INFINITY;
  for (const Timing& t : own) first = std::min(first, t.pts);
  std::vector<Cut> cuts;
  for (const auto& a : rendered.value["applied"]) {
    const std::string kind = a["kind"].get<std::string>();
    if (kind != "remove" && kind != "replace") continue;
    cuts.push_back({std::max(a["actualStart"].get<double>(), first), a["actualEnd"].get<double>(),
                    kind == "replace" ? a["cardSeconds"].get<double>() : 0.0});
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
  std::vector<double> wanted;
  for (const Timing& t : own) {
    double shift = 0;
    bool removed = false;
    for (const Cut& cut : cuts) {
      if (t.pts >= cut.to - 0.0005) shift += cut.card - (cut.to - cut.from);
      removed = removed || (t.pts > cut.from - 0.0005 && t.pts < cut.to - 0.0005);
    }
    if (!removed) wanted.push_back(t.pts + shift);
  }
  std::int64_t card_frames = 0;
  double length = media_test::format_duration(probe(source));
  for (const Cut& cut : cuts) {
    card_frames += std::llround(cut.card * fps);
    length += cut.card - (cut.to - cut.from);
  }
  std::sort(wanted.begin(), wanted.end());

  const auto written = picture_packets(out);
  std::vector<double> times;
  for (const Timing& t : written) times.push_back(t.pts);
  std::sort(times.begin(), times.end());
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(static_cast<std::int64_t>(times.size()), static_cast<std::int64_t>(wanted.size()) + card_frames)
      << "pictures lost or repeated";
  std::string twice;
  for (std::size_t k = 1; k < times.size(); ++k)
    if (times[k] - times[k - 1] < 0.0005 && twice.size() < 300) twice += fmt::format(" {:.3f}", times[k]);
  EXPECT_TRUE(twice.empty()) << "two pictures with one time at" << twice;

  // The kept pictures, found by their times: each where it belongs to the millisecond.
  std::string moved;
  std::size_t next = 0;
  for (const double t : wanted) {
    while (next < times.size() && times[next] < t - 0.0015) ++next;
    if ((next == times.size() || times[next] > t + 0.0015) && moved.size() < 300) {
      // The nearest written picture tells how far it moved.
      double nearest = INFINITY;
      for (std::size_t k = next > 0 ? next - 1 : 0; k < std::min(next + 1, times.size()); ++k)
        if (std::abs(times[k] - t) < std::abs(nearest - t)) nearest = times[k];
      moved += fmt::format(" {:.3f} ({:+.4f})", t, nearest - t);
    }
  }
  EXPECT_TRUE(moved.empty()) << "kept pictures missing from their times (output seconds):" << moved;

  std::string back;
  double last = -INFINITY;
  for (const Timing& t : written) {
    if (std::isnan(t.dts)) continue;
    if (t.dts <= last && back.size() < 300) back += fmt::format(" {:.3f}", t.dts);
    last = t.dts;
  }
  EXPECT_TRUE(back.empty()) << "decoding times that do not go forward:" << back;
  EXPECT_LE(dts_complaints(out), dts_complaints(source));
  EXPECT_NEAR(duration_of(out), length, 1.5 / fps);
}

const std::vector<Edit> kCardBeforeTextOver = {{"r", "remove", 0.5, 2.0, ""},
                                               {"c", "replace", 2.5, 4.0, "A card", 1.0},
                                               {"t", "textOverVideo", 4.5, 6.0, "Over the picture"}};
const std::vector<Edit> kCardFirst = {{"c", "replace", 0.0, 2.0, "A card", 1.5}};
const std::vector<Edit> kFilmCard = {{"c", "replace", 8.1, 11.9, "A card", 2.0}};
const std::vector<Edit> kFilmTextOver = {{"t", "textOverVideo", 14.1, 16.2, "Over the picture"}};
const std::vector<Edit> kEveryKind = {{"r", "remove", 0.5, 2.0, ""},
                                      {"c", "replace", 2.5, 4.0, "A card", 1.0},
                                      {"t", "textOverVideo", 4.5, 6.0, "Over the picture"},
                                      {"m", "mute", 7.0, 9.0, ""}};

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncoderJoins,
    ::testing::Values(
        EncoderCase{"pyramid_card_before_text_over", &EncoderMovies::pyramid_mkv, "mkv", kCardBeforeTextOver},
        EncoderCase{"pyramid_card_before_text_over_mp4", &EncoderMovies::pyramid_mkv, "mp4", kCardBeforeTextOver},
        EncoderCase{"pyramid_card_first_mp4", &EncoderMovies::pyramid_mkv, "mp4", kCardFirst},
        EncoderCase{"open_gop_24_card", &EncoderMovies::open_gop_24_mkv, "mkv", kFilmCard},
        EncoderCase{"open_gop_24_text_over", &EncoderMovies::open_gop_24_mkv, "mkv", kFilmTextOver},
        EncoderCase{"open_gop_24_card_first_mp4", &EncoderMovies::open_gop_24_mkv, "mp4", kCardFirst},
        // At the NTSC rates a picture lasts no whole number of milliseconds.
        EncoderCase{"fast_ntsc_card_before_text_over_mp4", &EncoderMovies::fast_ntsc_mkv, "mp4", kCardBeforeTextOver},
        // Its first picture at 0: a card that opens it must not begin where
        // the card's own sound encoder moved the card's picture to.
        EncoderCase{"fast_ntsc_from_mp4_card_before_text_over_mp4", &EncoderMovies::fast_ntsc_mp4, "mp4",
                    kCardBeforeTextOver},
        EncoderCase{"open_gop_film_card_first_every_kind_mp4",
                    &EncoderMovies::open_gop_film_mkv,
                    "mp4",
                    {{"c", "replace", 2.5, 4.0, "A card", 1.0},
                     {"t", "textOverVideo", 4.5, 6.0, "Over the picture"},
                     {"r", "remove", 8.0, 10.0, ""},
                     {"m", "mute", 11, 13, ""}}},
        EncoderCase{"open_gop_film_every_kind", &EncoderMovies::open_gop_film_mkv, "mkv", kEveryKind},
        EncoderCase{"open_gop_film_every_kind_mp4", &EncoderMovies::open_gop_film_mkv, "mp4", kEveryKind}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace in_place
