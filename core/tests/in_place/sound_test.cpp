// Sound that mkvmerge cannot cut (FLAC) or cannot join to new silence
// (Vorbis of another quality than ffmpeg's default), and sound whose channel
// layout has no name: every kind of edit renders, the muted spans and the
// cards are silent, the rest plays with its picture, and the sound keeps the
// source's channels and decodes cleanly.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>

#include "in_place.hpp"

namespace in_place {
namespace {

struct SoundRow {
  const char* name;
  std::string Movies::*movie;
  std::vector<Edit> edits;
  const char* warning;  // how the one warning begins; "" for none
  bool lossless;        // outside the edits, the source's own samples
  // The quality the Vorbis source was made at, for sound encoded again: no
  // lower a one is used, and the kept sound has no fewer bytes than the
  // source's.
  std::optional<int> vorbis_quality = std::nullopt;
};

void PrintTo(const SoundRow& row, std::ostream* os) { *os << row.name; }

// A stretch of the source's sound and how far the output moves it.
struct Stretch {
  double from = 0;
  double to = 0;
  double shift = 0;
};

struct Laid {
  std::vector<Stretch> kept;  // mutes taken out
  std::vector<Span> silent;   // in the output's timeline
};

// Where the answer's edits put the source's sound in the output.
Laid lay_out(const Json& applied, double duration) {
  struct Cut {
    double start = 0;
    double end = 0;
    double card = 0;
  };
  std::vector<Cut> cuts;
  std::vector<Span> mutes;
  for (const auto& a : applied) {
    const std::string kind = a.value("kind", "");
    const double start = a.value("actualStart", NAN);
    const double end = a.value("actualEnd", NAN);
    if (kind == "mute") mutes.push_back({start, end});
    if (kind == "remove" || kind == "replace")
      cuts.push_back({start, end, kind == "replace" ? a.value("cardSeconds", NAN) : 0.0});
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.start < b.start; });
  Laid laid;
  double out = 0;
  const auto keep = [&](double from, double to) {
    const double shift = out - from;
    double at = from;
    for (const Span& m : mutes) {
      if (m.end <= at || m.start >= to) continue;
      if (m.start > at) laid.kept.push_back({at, m.start, shift});
      laid.silent.push_back({m.start + shift, m.end + shift});
      at = m.end;
    }
    if (to > at) laid.kept.push_back({at, to, shift});
    out += to - from;
  };
  double at = 0;
  for (const Cut& c : cuts) {
    if (c.start > at) keep(at, c.start);
    if (c.card > 0) laid.silent.push_back({out, out + c.card});
    out += c.card;
    at = c.end;
  }
  if (duration > at) keep(at, duration);
  return laid;
}

double mean_level(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (const std::int16_t v : s) sum += std::abs(static_cast<int>(v));
  return s.empty() ? 0.0 : sum / static_cast<double>(s.size());
}

std::string sound_of(const std::string& file) {
  for (const auto& s : probe(file)["streams"]) {
    if (s.value("codec_type", "") != "audio") continue;
    return fmt::format("{}, {} channels, layout {}", s.value("codec_name", ""), s.value("channels", 0),
                       s.value("channel_layout", "without a name"));
  }
  return "no sound";
}

// The bytes of the packets of the first sound track that begin from `from`
// to `to`.
double packet_bytes(const std::string& file, double from, double to) {
  const auto result = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0",
                                            "-show_entries", "packet=pts_time,size", "-of", "csv=p=0", file});
  double bytes = 0;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.starts_with("N/A")) continue;
    const double pts = std::stod(line.substr(0, comma));
    if (pts >= from && pts < to) bytes += std::stod(line.substr(comma + 1));
  }
  return bytes;
}

const std::regex kVorbisAgainWhole(
    R"(Sound track 1 \(Vorbis\) was decoded and encoded again once, as Vorbis at quality (-?\d+) \(no lower than )"
    R"(the source's\), because new silence cannot be joined to it as it is\.)");

class InPlaceSoundTest : public InPlaceTest, public ::testing::WithParamInterface<SoundRow> {};

TEST_P(InPlaceSoundTest, EveryEditRendersWithItsSilencesAndTheSoundInSync) {
  const SoundRow& row = GetParam();
  const std::string source = movies().*row.movie;
  const auto rendered = render(home, render_request(source, row.edits, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const Json& warnings = rendered.value["warnings"];
  if (*row.warning == '\0') {
    EXPECT_EQ(warnings, Json::array());
  } else {
    ASSERT_EQ(warnings.size(), 1u) << warnings;
    EXPECT_TRUE(warnings[0].get<std::string>().starts_with(row.warning)) << warnings[0];
  }
  const Laid laid = lay_out(rendered.value["applied"], duration_of(source));
  if (row.vorbis_quality) {
    // Packets that straddle an edge, or a click after a join, are left out.
    double theirs = 0;
    double ours = 0;
    for (const Stretch& k : laid.kept) {
      if (k.to - k.from < 0.5) continue;
      theirs += packet_bytes(source, k.from + 0.1, k.to - 0.1);
      ours += packet_bytes(output(), k.from + k.shift + 0.1, k.to + k.shift - 0.1);
    }
    EXPECT_GT(theirs, 0);
    EXPECT_GE(ours, theirs) << "the sound kept has fewer bytes than the source's there";
    std::smatch told;
    const std::string text = warnings.empty() ? "" : warnings[0].get<std::string>();
    ASSERT_TRUE(std::regex_match(text, told, kVorbisAgainWhole)) << text;
    EXPECT_GE(std::stoi(told[1].str()), *row.vorbis_quality) << text;
  }
  EXPECT_EQ(decode_errors(output()), "");
  EXPECT_EQ(sound_of(output()), sound_of(source));

  ASSERT_FALSE(laid.kept.empty());
  // A lossy encoder smears an edge over a block of its own.
  const double edge = row.lossless ? 0.002 : 0.05;
  for (const Span& s : laid.silent) {
    SCOPED_TRACE(fmt::format("silent from {:.3f} to {:.3f} s", s.start, s.end));
    const auto quiet = samples(output(), 0, s.start + edge, s.end - edge);
    ASSERT_FALSE(quiet.empty());
    const auto loudest = std::max_element(quiet.begin(), quiet.end(), [](std::int16_t a, std::int16_t b) {
      return std::abs(static_cast<int>(a)) < std::abs(static_cast<int>(b));
    });
    EXPECT_LE(std::abs(static_cast<int>(*loudest)), row.lossless ? 0 : 8) << "sound where there should be none";
  }
  for (const Stretch& k : laid.kept) {
    SCOPED_TRACE(fmt::format("source {:.3f} to {:.3f} s, moved by {:.3f} s", k.from, k.to, k.shift));
    if (row.lossless) {
      // The source's samples, in order, within a sample of their place.
      const auto theirs = samples(source, 0, k.from + 0.005, k.to - 0.005);
      const auto ours = samples(output(), 0, k.from + k.shift + 0.004, k.to + k.shift - 0.004);
      ASSERT_FALSE(theirs.empty());
      EXPECT_NE(std::search(ours.begin(), ours.end(), theirs.begin(), theirs.end()), ours.end())
          << "not the source's own samples";
      continue;
    }
    // The noise is loud in the first half of each half second: each quarter
    // second well inside the stretch must be loud or silent as the source's.
    for (double q = std::ceil(k.from * 4) / 4; q + 0.25 <= k.to + 1e-9; q += 0.25) {
      const double from = q + 0.03;
      const double to = q + 0.22;
      const bool loud = mean_level(samples(source, 0, from, to)) > 1000;
      const double level = mean_level(samples(output(), 0, from + k.shift, to + k.shift));
      EXPECT_EQ(level > 1000, loud) << fmt::format("at {:.2f} s of the source the output's level is {:.0f}", q, level);
    }
  }
}

constexpr const char* kVorbisAgain = "Sound track 1 (Vorbis) was decoded and encoded again once, as Vorbis at quality ";
constexpr const char* kFlacAgain = "Sound track 1 (FLAC) was decoded and encoded again as FLAC without loss";
constexpr const char* kAlacAgain = "Sound track 1 (ALAC) was decoded and encoded again as ALAC without loss";

// Every kind at once on ALAC, whose packets tell no length.
std::vector<Edit> alac_edits() {
  return {{"r", "remove", 0.9, 2.1, ""},
          {"m", "mute", 2.3, 2.8, ""},
          {"c", "replace", 3.0, 4.0, "Card text", 0.75},
          {"t", "textOverVideo", 4.0, 5.0, "Card text"},
          {"n", "mute", 5.2, 5.7, ""}};
}

// Every movie has a keyframe every second.
INSTANTIATE_TEST_SUITE_P(
    Movies, InPlaceSoundTest,
    ::testing::Values(
        SoundRow{"VorbisMute", &Movies::vorbis_mkv, {{"m", "mute", 1.3, 2.6, ""}}, kVorbisAgain, false, 6},
        SoundRow{"VorbisReplaceAndMute",
                 &Movies::vorbis_mkv,
                 {{"c", "replace", 1.0, 2.0, "Card text", 0.75}, {"m", "mute", 2.6, 3.4, ""}},
                 kVorbisAgain,
                 false,
                 6},
        SoundRow{"VorbisMonoLowQualityMute",
                 &Movies::vorbis_mono_q2_mkv,
                 {{"m", "mute", 1.3, 2.6, ""}},
                 kVorbisAgain,
                 false,
                 2},
        SoundRow{"VorbisStereoHighQualityReplace",
                 &Movies::vorbis_stereo_q9_mkv,
                 {{"c", "replace", 1.0, 2.0, "Card text", 0.75}},
                 kVorbisAgain,
                 false,
                 9},
        // Too few bits a second for libvorbis to aim at as a bit rate.
        SoundRow{"VorbisToneMute", &Movies::vorbis_tone_mkv, {{"m", "mute", 1.3, 2.6, ""}}, kVorbisAgain, false, 6},
        SoundRow{"VorbisToneReplace",
                 &Movies::vorbis_tone_mkv,
                 {{"c", "replace", 1.0, 2.0, "Card text", 0.75}},
                 kVorbisAgain,
                 false,
                 6},
        // Pieces of one file share their codebooks: nothing is encoded.
        SoundRow{"VorbisRemove", &Movies::vorbis_mkv, {{"r", "remove", 1.0, 2.0, ""}}, "", false},
        SoundRow{"FlacRemove", &Movies::flac_mkv, {{"r", "remove", 1.0, 2.0, ""}}, kFlacAgain, true},
        SoundRow{"FlacReplace", &Movies::flac_mkv, {{"c", "replace", 1.0, 2.0, "Card text", 0.75}}, kFlacAgain, true},
        // The sound begins with the card's silence.
        SoundRow{"FlacReplaceAtTheStart",
                 &Movies::flac_mkv,
                 {{"c", "replace", 0.0, 1.0, "Card text", 0.5}},
                 kFlacAgain,
                 true},
        SoundRow{"FlacTextOverMuteAndReplace",
                 &Movies::flac_mkv,
                 {{"t", "textOverVideo", 0.0, 1.0, "Card text"},
                  {"m", "mute", 1.2, 1.7, ""},
                  {"c", "replace", 2.0, 3.0, "Card text", 0.75}},
                 kFlacAgain,
                 true},
        SoundRow{"AlacEveryKind", &Movies::alac_mkv, alac_edits(), kAlacAgain, true},
        SoundRow{"AlacInMp4EveryKind", &Movies::alac_mp4, alac_edits(), kAlacAgain, true},
        SoundRow{"AlacMute", &Movies::alac_mkv, {{"m", "mute", 1.3, 2.6, ""}}, kAlacAgain, true},
        SoundRow{"AacWithoutLayoutNameMute", &Movies::aac_unnamed_mkv, {{"m", "mute", 1.3, 2.6, ""}}, "", false},
        SoundRow{"AacWithoutLayoutNameReplace",
                 &Movies::aac_unnamed_mkv,
                 {{"c", "replace", 1.0, 2.0, "Card text", 0.75}},
                 "",
                 false}),
    [](const ::testing::TestParamInfo<SoundRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
