// Renders that cannot be carried out: each ends with the message the user
// sees, writes nothing beside the output, and leaves the source alone.
#include <fmt/format.h>

#include "in_place.hpp"

namespace in_place {
namespace {

struct RefusalRow {
  const char* name;
  std::string Movies::*movie;
  std::vector<Edit> edits;
  const char* font_file;  // of the card style; "" lets the render find one
  const char* message;    // the whole error
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class InPlaceRefusalTest : public InPlaceTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(InPlaceRefusalTest, FailsWithItsMessageAndLeavesNothing) {
  const RefusalRow& row = GetParam();
  const std::string source = movies().*row.movie;
  const std::string before = fingerprint(source);
  Json style = card_style();
  style["fontFile"] = row.font_file;
  const auto rendered = render(home, render_request(source, row.edits, output(), false, style));
  ASSERT_TRUE(rendered.answered);
  EXPECT_FALSE(rendered.ok) << rendered.line;
  EXPECT_EQ(rendered.error, row.message);
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{}) << "left beside the output";
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";
}

// The story movie has a keyframe every second. A mute edit is never moved;
// the cuts and the cards are, onto the nearest keyframe.
INSTANTIATE_TEST_SUITE_P(
    Renders, InPlaceRefusalTest,
    ::testing::Values(
        RefusalRow{
            "CutStartSnapsBackIntoAMute",
            &Movies::story_mkv,
            {{"m", "mute", 1.5, 2.4, ""}, {"r", "remove", 2.45, 3.6, ""}},
            "",
            "After snapping to keyframes, the edits at 1.50s and 2.45s overlap. Move them a little further apart."},
        RefusalRow{
            "CutEndSnapsForwardIntoAMute",
            &Movies::story_mkv,
            {{"r", "remove", 1.0, 2.6, ""}, {"m", "mute", 2.7, 3.5, ""}},
            "",
            "After snapping to keyframes, the edits at 1.00s and 2.70s overlap. Move them a little further apart."},
        RefusalRow{
            "CardStartSnapsBackIntoAMute",
            &Movies::story_mkv,
            {{"m", "mute", 5.5, 6.2, ""}, {"t", "textOverVideo", 6.3, 7.5, "Card text"}},
            "",
            "After snapping to keyframes, the edits at 5.50s and 6.30s overlap. Move them a little further apart."},
        RefusalRow{"MissingFontFile",
                   &Movies::story_mkv,
                   {{"t", "textOverVideo", 2.0, 3.0, "Card text"}},
                   "/nonexistent/Card Font.ttf",
                   "The font file /nonexistent/Card Font.ttf does not exist. Set a font file in Settings."},
        RefusalRow{"SilenceInACodecFfmpegCannotWrite",
                   &Movies::wavpack_mkv,
                   {{"m", "mute", 1.0, 2.0, ""}},
                   "",
                   "Silent audio cannot be generated for codec 'wavpack'."},
        // mkvmerge cannot cut the FLAC track, and the other would lose quality
        // if it were encoded again.
        RefusalRow{"FlacBesideAnotherCodec",
                   &Movies::flac_aac_mkv,
                   {{"m", "mute", 1.0, 2.0, ""}},
                   "",
                   "Mute edits cannot be made in a file whose sound is FLAC in one track and 'aac' in another."},
        RefusalRow{"FlacBesideAnotherCodecCut",
                   &Movies::flac_aac_mkv,
                   {{"r", "remove", 1.0, 2.0, ""}},
                   "",
                   "These edits cannot be made in a file whose sound is FLAC in one track and 'aac' in another."}),
    [](const ::testing::TestParamInfo<RefusalRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
