// Mutes and cards over the picture at the edges of the movie and of each
// other, on the H.264 movie with two AC-3 family tracks and a keyframe every
// second; and mutes on a movie that has no sound at all.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "in_place.hpp"

namespace in_place {
namespace {

struct EdgeRow {
  const char* name;
  std::vector<Edit> edits;  // mutes first, then cards, each in source order
};
void PrintTo(const EdgeRow& row, std::ostream* os) { *os << row.name; }

class InPlaceEdgeTest : public InPlaceTest, public ::testing::WithParamInterface<EdgeRow> {};

TEST_P(InPlaceEdgeTest, SilencesAndCardsLandExactlyOnTheirRanges) {
  const EdgeRow& row = GetParam();
  const std::string source = movies().story_mkv;
  const std::string before = fingerprint(source);
  const auto rendered = render(home, render_request(source, row.edits, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{"edited.mkv"});

  const double duration = duration_of(source);
  std::vector<Applied> applied;
  std::vector<Span> mutes;
  std::vector<Card> cards;
  for (const Edit& e : row.edits) {
    const double end = std::min(e.end, duration);
    if (e.kind == "mute") {
      mutes.push_back({e.start, end});
      applied.push_back({e.id, e.kind, e.start, end, e.start, end, std::nullopt});
    } else {
      const Span span = snapped(source, e.start, e.end);
      cards.push_back({span, e.text});
      applied.push_back({e.id, e.kind, e.start, end, span.start, span.end, span.end - span.start});
    }
  }
  expect_applied(rendered.value["applied"], applied);

  // With no mutes every packet of sound is the source's; with no cards every frame.
  const std::size_t card_frames = expect_cards(source, output(), cards, 0.0);
  expect_muted(source, output(), mutes, 0.0);
  EXPECT_NEAR(duration_of(output()), duration, 0.010) << "the length changed";
  EXPECT_EQ(decode_errors(output()), "");

  const double fps = frames_per_second(source);
  double muted = 0;
  for (const Span& m : mutes) muted += m.end - m.start;
  // Each silence is as long as its audio piece: whole packets around the
  // mute, one more before it where the decoder overlaps packets, and the
  // tracks' packets need not meet.
  const double slack = 4 * packet_spacing(audio_packets(source).front()) * static_cast<double>(mutes.size());
  const double silence = rendered.value.value("secondsEncoded", NAN) - static_cast<double>(card_frames) / fps;
  EXPECT_GE(silence, muted - 0.002 * static_cast<double>(mutes.size())) << "seconds of silence encoded";
  EXPECT_LE(silence, muted + slack + 1e-6) << "seconds of silence encoded";
}

// The movie lasts a little over 10 s; an end of 12 reaches past it.
INSTANTIATE_TEST_SUITE_P(
    Story, InPlaceEdgeTest,
    ::testing::Values(
        EdgeRow{"MutesTouchingStartAndEnd", {{"a", "mute", 0.0, 1.3, ""}, {"b", "mute", 8.6, 12.0, ""}}},
        EdgeRow{"TwoMutesTouching", {{"a", "mute", 2.0, 3.0, ""}, {"b", "mute", 3.0, 4.5, ""}}},
        EdgeRow{"MuteOverTheWholeMovie", {{"a", "mute", 0.0, 12.0, ""}}},
        // Every boundary adds its own rounding to where the later sound lands.
        EdgeRow{"SixMutesAcrossTheMovie",
                {{"a", "mute", 0.4, 0.9, ""},
                 {"b", "mute", 1.7, 2.3, ""},
                 {"c", "mute", 3.1, 3.6, ""},
                 {"d", "mute", 4.45, 5.2, ""},
                 {"e", "mute", 6.05, 6.5, ""},
                 {"f", "mute", 7.3, 7.95, ""}}},
        EdgeRow{"CardsTouchingStartAndEnd",
                {{"a", "textOverVideo", 0.0, 1.2, "The start"}, {"b", "textOverVideo", 8.8, 12.0, "The end"}}},
        EdgeRow{"TwoCardsTouching", {{"a", "textOverVideo", 3.0, 4.0, "One"}, {"b", "textOverVideo", 4.0, 5.0, "Two"}}},
        EdgeRow{"CardOverTheWholeMovie", {{"a", "textOverVideo", 0.0, 12.0, "All over"}}},
        EdgeRow{"MuteTouchingACard", {{"a", "mute", 5.0, 6.0, ""}, {"b", "textOverVideo", 6.2, 7.0, "Card text"}}}),
    [](const ::testing::TestParamInfo<EdgeRow>& p) { return std::string(p.param.name); });

// The muted piece holds only the sound's first 0.7 s; its silence must still
// begin where the sound does, not at the start of the movie.
TEST_F(InPlaceTest, AMuteFromTheStartKeepsSoundThatBeginsLateInItsPlace) {
  const std::string source = movies().late_audio_mkv;
  const auto rendered = render(home, render_request(source, {{"a", "mute", 0.0, 1.2, ""}}, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const auto theirs = audio_packets(source);
  const auto ours = audio_packets(output());
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_FALSE(theirs[0].empty());
  ASSERT_FALSE(ours[0].empty());
  EXPECT_GT(theirs[0].front().pts, 0.45) << "the fixture's sound should begin late";
  EXPECT_NEAR(ours[0].front().pts, theirs[0].front().pts, 0.004) << "where the sound begins";
  expect_muted(source, output(), {{0.5, 1.2}}, 0.0);
  EXPECT_NEAR(duration_of(output()), duration_of(source), 0.010) << "the length changed";
  EXPECT_EQ(decode_errors(output()), "");
}

// Times in the editor count from the movie's first moment, wherever its
// timeline begins; a remuxed copy must keep them there.
TEST_F(InPlaceTest, AMuteOnAMovieStartingLateSilencesTheRangeAskedFor) {
  const std::string source = movies().offset_mp4;
  const auto start_of = [](const std::string& file) {
    return std::stod(probe(file)["format"].value("start_time", "nan"));
  };
  const double source_start = start_of(source);
  ASSERT_GT(source_start, 2.9) << "the fixture should begin late";
  const auto rendered = render(home, render_request(source, {{"a", "mute", 3.5, 5.5, ""}}, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const double output_start = start_of(output());
  expect_muted(source, output(), {{output_start + 3.5, output_start + 5.5}}, output_start - source_start);
  EXPECT_EQ(decode_errors(output()), "");
}

TEST_F(InPlaceTest, MutesOnAMovieWithoutSoundAreIgnoredAndTheSourceIsCopied) {
  const std::string source = movies().no_audio_mkv;
  const std::string before = fingerprint(source);
  const auto rendered =
      render(home, render_request(source, {{"a", "mute", 0.5, 1.5, ""}, {"b", "mute", 2.0, 9.0, ""}}, output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{"edited.mkv"});
  EXPECT_EQ(rendered.value["warnings"], Json::array({"Mute edits were ignored because the file has no audio."}));
  EXPECT_EQ(rendered.value["applied"], Json::array());
  EXPECT_EQ(rendered.value["secondsEncoded"], 0.0);

  auto streams = [](const std::string& file) {
    std::vector<std::string> out;
    for (const auto& s : probe(file)["streams"])
      out.push_back(s.value("codec_type", "") + " " + s.value("codec_name", ""));
    return out;
  };
  EXPECT_EQ(streams(output()), streams(source));
  auto packet_list = [](const std::string& file, const std::string& stream) {
    std::vector<std::string> out;
    for (const auto& p : packets(file, stream)) out.push_back(fmt::format("{:.3f} {}", p.pts, p.hash));
    return out;
  };
  EXPECT_EQ(packet_list(output(), "v:0"), packet_list(source, "v:0"));
  EXPECT_EQ(packet_list(output(), "s:0"), packet_list(source, "s:0"));
  EXPECT_NEAR(duration_of(output()), duration_of(source), 0.010);
  EXPECT_EQ(decode_errors(output()), "");
}

// Thousands of mutes make the silencing filter longer than one argument may
// be, and deeper than ffmpeg parses a flat sum.
TEST_F(InPlaceTest, ThousandsOfMutesOnFlacAreEachSilenced) {
  const std::string source = movies().flac_long_mkv;
  constexpr int kMutes = 3000;
  const auto mute_at = [](int i) { return Span{0.01 * i + 0.002, 0.01 * i + 0.007}; };
  std::vector<Edit> edits;
  for (int i = 0; i < kMutes; ++i)
    edits.push_back({fmt::format("m{}", i), "mute", mute_at(i).start, mute_at(i).end, ""});
  const auto rendered = render(home, render_request(source, edits, output()));
  ASSERT_TRUE(rendered.ok) << (rendered.answered ? rendered.line : "(no answer)");
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{"edited.mkv"});
  EXPECT_EQ(rendered.value["applied"].size(), static_cast<std::size_t>(kMutes));
  EXPECT_NEAR(duration_of(output()), duration_of(source), 0.010) << "the length changed";
  EXPECT_EQ(decode_errors(output()), "");

  // Within a millisecond of each edge the silence has begun or ended.
  for (const int i : {0, 1, 1500, kMutes - 2}) {
    SCOPED_TRACE(fmt::format("mute {}", i));
    const Span m = mute_at(i);
    const auto muted = samples(output(), 0, m.start + 0.001, m.end - 0.001);
    ASSERT_FALSE(muted.empty());
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t v) { return v == 0; })) << "not silent";
    const auto kept = samples(output(), 0, m.end + 0.001, mute_at(i + 1).start - 0.001);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept, samples(source, 0, m.end + 0.001, mute_at(i + 1).start - 0.001)) << "not the source's sound";
  }
}

}  // namespace
}  // namespace in_place
