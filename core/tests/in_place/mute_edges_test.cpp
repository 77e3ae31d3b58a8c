// A mute silences its whole range, measured in the decoded sound: the silence
// begins at or before the start asked for and ends at or after its end, on
// every codec and rate, and reaches no further out than the codec's packets
// make it. Mutes that reach past the end of the sound (a picture that lasts
// longer than its sound, or the last milliseconds of a movie) are carried out.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fixtures.hpp"
#include "in_place.hpp"

namespace in_place {
namespace {

using Args = std::vector<std::string>;

// A steady tone, never silent, in each of the codecs below; a picture of
// `seconds` and a sound of `sound_seconds`.
struct ToneMovie {
  const char* name;
  Args codec;
  int rate = 48000;
  double seconds = 4;
  double sound_seconds = 4;
};

const std::vector<ToneMovie>& tone_movies() {
  static const std::vector<ToneMovie> all = {
      {"aac48.mkv", {"-c:a", "aac", "-b:a", "128k"}},
      {"aac12.mkv", {"-c:a", "aac", "-b:a", "32k"}, 12000},
      {"aac12.mp4", {"-c:a", "aac", "-b:a", "32k"}, 12000},
      {"ac3.mkv", {"-c:a", "ac3"}},
      {"eac3.mkv", {"-c:a", "eac3"}},
      {"opus.mkv", {"-c:a", "libopus"}},
      {"mp3.mkv", {"-c:a", "libmp3lame"}, 44100},
      {"mp2.mkv", {"-c:a", "mp2"}},
      {"pcm.mkv", {"-c:a", "pcm_s16le"}},
      {"flac.mkv", {"-c:a", "flac"}},
      {"alac.mkv", {"-c:a", "alac"}, 44100},
      // The picture goes on for 5 s after the sound has ended.
      {"short_sound.mkv", {"-c:a", "aac"}, 48000, 20, 15},
      {"clip.mkv", {"-c:a", "aac"}, 48000, 1.072, 1.072},
  };
  return all;
}

// The movies, made once per build tree; the path of `name`.
std::string tone_movie(const std::string& name) {
  static std::vector<std::string> paths(tone_movies().size());
  static const std::string error = [] {
    std::vector<media_test::Recipe> recipes;
    for (std::size_t i = 0; i < tone_movies().size(); ++i) {
      const ToneMovie& m = tone_movies()[i];
      recipes.push_back({m.name, &paths[i], [&m](const std::string& out, const std::string&) {
                           const Args format = {"-f", std::string(m.name).ends_with(".mp4") ? "mp4" : "matroska", out};
                           return media_test::run_or_error(media_test::ffmpeg(media_test::join(
                               {media_test::lavfi(fmt::format("testsrc2=size=320x180:rate=25:duration={}", m.seconds)),
                                media_test::lavfi(fmt::format("sine=frequency=440:sample_rate={}:duration={}", m.rate,
                                                              m.sound_seconds)),
                                {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                                 "-pix_fmt", "yuv420p"},
                                m.codec,
                                format})));
                         }});
    }
    return media_test::make_cached("in_place-tones-v1", recipes);
  }();
  EXPECT_EQ(error, "");
  for (std::size_t i = 0; i < tone_movies().size(); ++i)
    if (tone_movies()[i].name == name) return paths[i];
  ADD_FAILURE() << "no movie " << name;
  return {};
}

struct Quiet {
  double from = 0;  // seconds, in the file's own timeline
  double to = 0;
};

// The digital silence of `file` around `middle`: as far as the samples on
// either side are zero, looked for within `reach` seconds.
Quiet silence_around(const std::string& file, double middle, double reach, int rate) {
  const double from = std::max(0.0, middle - reach);
  const auto s = samples(file, 0, from, middle + reach);
  const auto at = static_cast<std::size_t>(std::llround((middle - from) * rate));
  if (at >= s.size() || s[at] != 0) return {middle, middle};
  std::size_t lo = at;
  while (lo > 0 && s[lo - 1] == 0) --lo;
  std::size_t hi = at;
  while (hi < s.size() && s[hi] == 0) ++hi;
  return {from + static_cast<double>(lo) / rate, from + static_cast<double>(hi) / rate};
}

struct EdgeRow {
  const char* name;
  const char* movie;
  std::vector<Span> mutes;
  bool rebuilt = false;  // encoded again whole, to the sample
};
void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.name; }

class InPlaceMuteEdgeTest : public InPlaceTest, public ::testing::WithParamInterface<EdgeRow> {};

TEST_P(InPlaceMuteEdgeTest, TheSilenceCoversTheWholeRangeAndLittleMore) {
  const EdgeRow& row = GetParam();
  const std::string source = tone_movie(row.movie);
  ASSERT_FALSE(source.empty());
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < row.mutes.size(); ++i)
    edits.push_back({fmt::format("m{}", i), "mute", row.mutes[i].start, row.mutes[i].end, ""});
  const auto rendered = render(home, render_request(source, edits, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(decode_errors(output()), "");
  int rate = 0;
  for (const auto& s : probe(source)["streams"])
    if (rate == 0 && s.value("codec_type", "") == "audio") rate = std::stoi(s.value("sample_rate", "0"));
  ASSERT_GT(rate, 0);
  // Whole packets are silenced, and for codecs whose decoder overlaps a
  // packet with the one before, that one too.
  const double spacing = packet_spacing(packets(source, "a:0"));
  const double beyond = row.rebuilt ? 0.001 : 2 * spacing + 0.001;
  // Mutes closer than that are silenced as one.
  std::vector<Span> spans;
  for (const Span& m : row.mutes) {
    if (!spans.empty() && m.start - spans.back().end < 2 * beyond) {
      spans.back().end = m.end;
    } else {
      spans.push_back(m);
    }
  }
  for (const Span& m : spans) {
    SCOPED_TRACE(fmt::format("mute {:.3f} to {:.3f} s", m.start, m.end));
    const Quiet run = silence_around(output(), (m.start + m.end) / 2, m.end - m.start + 1.0, rate);
    EXPECT_LE(run.from, m.start) << fmt::format("silent only from {:.4f} s", run.from);
    EXPECT_GE(run.to, m.end) << fmt::format("silent only up to {:.4f} s", run.to);
    EXPECT_GE(run.from, m.start - beyond) << fmt::format("silent already from {:.4f} s", run.from);
    EXPECT_LE(run.to, m.end + beyond) << fmt::format("silent still at {:.4f} s", run.to);
  }
}

// The times fall inside packets, not on their edges, at each rate.
INSTANTIATE_TEST_SUITE_P(
    Codecs, InPlaceMuteEdgeTest,
    ::testing::Values(EdgeRow{"Aac48k", "aac48.mkv", {{1.30, 2.70}}}, EdgeRow{"Aac12k", "aac12.mkv", {{1.30, 2.70}}},
                      EdgeRow{"Aac12kInMp4", "aac12.mp4", {{0.75, 1.62}, {2.31, 3.33}}},
                      EdgeRow{"Ac3", "ac3.mkv", {{1.30, 2.70}}}, EdgeRow{"Eac3", "eac3.mkv", {{1.30, 2.70}}},
                      EdgeRow{"Opus", "opus.mkv", {{1.30, 2.70}}},
                      EdgeRow{"Mp3", "mp3.mkv", {{0.75, 1.62}, {2.31, 3.33}}},
                      EdgeRow{"Mp2", "mp2.mkv", {{1.30, 2.70}}}, EdgeRow{"Pcm", "pcm.mkv", {{1.301, 2.699}}},
                      // Two mutes closer than a packet or two.
                      EdgeRow{"AacCloseMutes", "aac48.mkv", {{1.30, 1.80}, {1.83, 2.70}}},
                      EdgeRow{"Flac", "flac.mkv", {{1.3007, 2.6993}}, true},
                      EdgeRow{"Alac", "alac.mkv", {{1.3007, 2.6993}}, true}),
    [](const ::testing::TestParamInfo<EdgeRow>& p) { return std::string(p.param.name); });

struct SoundEndRow {
  const char* name;
  const char* movie;
  Span mute;
};
void PrintTo(const SoundEndRow& row, std::ostream* os) { *os << row.name; }

class InPlaceMuteAtSoundEndTest : public InPlaceTest, public ::testing::WithParamInterface<SoundEndRow> {};

// The movie is whole, its sound just ends first: what of the mute lies within
// the sound is silent, and the sound and the picture end where the source's do.
TEST_P(InPlaceMuteAtSoundEndTest, IsCarriedOutUpToTheSoundsEnd) {
  const SoundEndRow& row = GetParam();
  const std::string source = tone_movie(row.movie);
  ASSERT_FALSE(source.empty());
  const auto rendered =
      render(home, render_request(source, {{"m", "mute", row.mute.start, row.mute.end, ""}}, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(decode_errors(output()), "");
  const auto theirs = packets(source, "a:0");
  const auto ours = packets(output(), "a:0");
  ASSERT_FALSE(theirs.empty());
  ASSERT_FALSE(ours.empty());
  const double spacing = packet_spacing(theirs);
  EXPECT_NEAR(ours.back().pts, theirs.back().pts, spacing / 2) << "the sound's last packet";
  EXPECT_NEAR(duration_of(output()), duration_of(source), 0.05);
  const auto sound = frames(source);
  EXPECT_EQ(frames(output()).size(), sound.size()) << "the picture's frames";
  const double sound_end = theirs.back().pts + spacing;
  const double from = row.mute.start;
  const double to = std::min(row.mute.end, sound_end);
  if (to - from > 0.002) {
    const auto quiet = samples(output(), 0, from, to);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](std::int16_t v) { return v == 0; }))
        << "sound inside the mute";
  }
  // Up to two packets before the mute, the source's tone plays on.
  const double heard = std::min(from, sound_end);
  const auto before = samples(output(), 0, std::max(0.0, heard - 0.2), heard - 2 * spacing - 0.001);
  ASSERT_FALSE(before.empty());
  // A zero crossing may fall on a sample.
  EXPECT_LT(std::count(before.begin(), before.end(), 0), 3) << "silent before the mute";
}

INSTANTIATE_TEST_SUITE_P(Movies, InPlaceMuteAtSoundEndTest,
                         ::testing::Values(SoundEndRow{"AcrossTheSoundsEnd", "short_sound.mkv", {14, 18}},
                                           SoundEndRow{"AfterTheSoundsEnd", "short_sound.mkv", {16, 18}},
                                           SoundEndRow{"ToThePicturesEnd", "short_sound.mkv", {14.5, 20}},
                                           SoundEndRow{"TheLastMilliseconds", "clip.mkv", {1.068, 1.071}}),
                         [](const ::testing::TestParamInfo<SoundEndRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
