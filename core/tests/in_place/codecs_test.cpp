// A mute and a card over the picture in one render, for each kind of movie:
// the sound is silenced where asked and is the source's own elsewhere, the
// picture shows the card where asked and is the source's own elsewhere.
#include <fmt/format.h>

#include <cmath>

#include "in_place.hpp"

namespace in_place {
namespace {

struct CodecRow {
  const char* name;
  std::string Movies::*movie;
  Span mute;
  Span overlay;
  const char* text;
  bool remuxed;  // a transport stream goes through a remux, which moves its timeline to zero
  Json warnings = Json::array();
};

void PrintTo(const CodecRow& row, std::ostream* os) { *os << row.name; }

class InPlaceCodecTest : public InPlaceTest, public ::testing::WithParamInterface<CodecRow> {};

TEST_P(InPlaceCodecTest, SilencesTheMuteAndShowsTheCardLeavingEverythingElse) {
  const CodecRow& row = GetParam();
  const std::string source = movies().*row.movie;
  const std::string before = fingerprint(source);
  const auto rendered =
      render(home, render_request(source,
                                  {{"m", "mute", row.mute.start, row.mute.end, ""},
                                   {"t", "textOverVideo", row.overlay.start, row.overlay.end, row.text}},
                                  output()));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{"edited.mkv"});
  EXPECT_EQ(rendered.value["warnings"], row.warnings);

  const Json& applied = rendered.value["applied"];
  ASSERT_EQ(applied.size(), 2u) << applied;
  Span card{applied[1].value("actualStart", NAN), applied[1].value("actualEnd", NAN)};
  if (row.remuxed) {
    // Keyframes of the remuxed copy, which the test does not see.
    EXPECT_LT(std::abs(card.start - row.overlay.start), 0.5);
  } else {
    card = snapped(source, row.overlay.start, row.overlay.end);
  }
  expect_applied(applied, {{"m", "mute", row.mute.start, row.mute.end, row.mute.start, row.mute.end, std::nullopt},
                           {"t", "textOverVideo", row.overlay.start, std::min(row.overlay.end, duration_of(source)),
                            card.start, card.end, card.end - card.start}});

  const double shift = row.remuxed ? timeline_shift(source, output()) : 0.0;
  const std::size_t card_frames = expect_cards(source, output(), {{card, row.text}}, shift);
  expect_muted(source, output(), {row.mute}, shift);
  EXPECT_NEAR(duration_of(output()), duration_of(source), 0.010) << "the length changed";
  EXPECT_EQ(decode_errors(output()), "");

  // The silence is as long as the audio piece mkvmerge cut for the mute:
  // whole packets around it, one more before it where the decoder overlaps
  // packets, and the tracks' packets need not meet.
  const double fps = frames_per_second(source);
  const double spacing = packet_spacing(audio_packets(source).front());
  const double silence = rendered.value.value("secondsEncoded", NAN) - static_cast<double>(card_frames) / fps;
  EXPECT_GE(silence, row.mute.end - row.mute.start - 0.002) << "seconds of silence encoded";
  EXPECT_LE(silence, row.mute.end - row.mute.start + 4 * spacing) << "seconds of silence encoded";
}

// The AAC movie has a keyframe every 2 s; its card runs to the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Movies, InPlaceCodecTest,
    ::testing::Values(CodecRow{"H264TwoAac", &Movies::aac_mkv, {0.9, 1.8}, {2.0, 4.0}, "Good news\nMore soon", false},
                      CodecRow{"HevcEac3", &Movies::hevc_mkv, {0.5, 1.5}, {2.2, 2.9}, "Card text", false},
                      CodecRow{"Vp9Opus", &Movies::vp9_webm, {0.5, 1.5}, {2.0, 3.0}, "Card text", false},
                      CodecRow{"Vp9OpusLongPackets", &Movies::opus60_webm, {0.5, 1.5}, {2.0, 3.0}, "Card text", false},
                      CodecRow{"Mpeg2Mp2TransportStream", &Movies::mpeg2_ts, {0.5, 1.2}, {1.9, 2.6}, "Card text", true},
                      CodecRow{"H264Pcm", &Movies::pcm_mkv, {0.5, 1.5}, {2.0, 3.0}, "Good news\nMore soon", false},
                      // mkvmerge cannot cut FLAC: it is encoded again, without loss.
                      CodecRow{"H264Flac",
                               &Movies::flac_mkv,
                               {0.5, 1.5},
                               {2.0, 3.0},
                               "Card text",
                               false,
                               Json::array({"Sound track 1 (FLAC) was decoded and encoded again as FLAC without loss, "
                                            "because its pieces cannot be cut and joined as they are; every sample "
                                            "outside the edits is unchanged."})}),
    [](const ::testing::TestParamInfo<CodecRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
