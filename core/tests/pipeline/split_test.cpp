/*
 * Checks the pure helpers behind splitting, joining and card insertion by feeding fixed values and
 * comparing the exact string, argument list or number returned. Time points are checked through
 * two views of one rule, the mkvmerge parts string and split_point, so both must agree on the same
 * shifted, four-decimal value. The one helper that takes tools is given paths to missing binaries.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "pipeline/cards.hpp"
#include "pipeline/join.hpp"
#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/remux.hpp"
#include "pipeline/split.hpp"

namespace velkaro::pipeline {
namespace {

TEST(SplitParts, ShiftsAndRoundsEveryPoint) {
  // Every point moves back by 0.0005 and prints with four decimals: 12.346 gives 12.3455 and
  // 15.0005 gives 15.0000. A start of 0 stays 0.0000, and an open end prints nothing after the
  // dash.
  EXPECT_EQ(mkvmerge_split_parts({{0, 12.346}, {15.0005, std::nullopt}}), "parts:0.0000s-12.3455s,15.0000s-");
  EXPECT_EQ(mkvmerge_split_parts({{0, 10}}), "parts:0.0000s-9.9995s");
  // A start of 0.001 prints as 0.0000 while 0.0011 prints as 0.0006; these two cases pin the edge.
  EXPECT_EQ(mkvmerge_split_parts({{0.001, std::nullopt}}), "parts:0.0000s-");
  EXPECT_EQ(mkvmerge_split_parts({{0.0011, std::nullopt}}), "parts:0.0006s-");
}

TEST(AppendArgs, PlusBetweenInputsOnly) {
  // Inputs are joined with + between them; a single input has none, and nothing trails the last.
  EXPECT_EQ(mkvmerge_append_args("/w/va.mkv", {"a.mkv"}), (process::Args{"-o", "/w/va.mkv", "a.mkv"}));
  EXPECT_EQ(mkvmerge_append_args("/w/va.mkv", {"a", "b", "c"}),
            (process::Args{"-o", "/w/va.mkv", "a", "+", "b", "+", "c"}));
}

TEST(PartPaths, NumberFromOneWithThreeDigits) {
  EXPECT_EQ(split_part_paths("/w/seg.mkv", 2), (std::vector<std::string>{"/w/seg-001.mkv", "/w/seg-002.mkv"}));
  EXPECT_EQ(split_part_paths("/w/aud.mka", 1), (std::vector<std::string>{"/w/aud-001.mka"}));
  // A path with no extension gets .mkv after the number, and a count of 0 gives no paths.
  EXPECT_EQ(split_part_paths("/w/video", 1), (std::vector<std::string>{"/w/video-001.mkv"}));
  EXPECT_TRUE(split_part_paths("/w/seg.mkv", 0).empty());
}

TEST(SplitOutputs, OnePartKeepsTheBaseName) {
  // With one part no number is added, so the output keeps the given path.
  EXPECT_EQ(split_outputs("/w/aud.mkv", 1), (std::vector<std::string>{"/w/aud.mkv"}));
  EXPECT_EQ(split_outputs("/w/aud.mkv", 2), (std::vector<std::string>{"/w/aud-001.mkv", "/w/aud-002.mkv"}));
}

TEST(KeepSegment, WithoutCardIsOneUnflaggedRange) {
  std::vector<SplitSegment> segments;
  std::vector<TimelineEntry> timeline;
  probe::VideoStream h264;
  h264.codec = "h264";
  // These tools name missing binaries; each case below is one that makes no keyframe search.
  const tools::ResolvedTools none{"/nonexistent/ffmpeg", "/nonexistent/ffprobe", std::nullopt};
  ASSERT_TRUE(push_keep_segment(0, 30, false, none, "m", h264, 100, segments, timeline));
  probe::VideoStream vp9;
  vp9.codec = "vp9";
  // After a card, but a codec that carries its parameters in-band already.
  ASSERT_TRUE(push_keep_segment(40, std::nullopt, true, none, "m", vp9, 100, segments, timeline));
  // After a card, short enough that no keyframe search is made.
  ASSERT_TRUE(push_keep_segment(50, 58, true, none, "m", h264, 100, segments, timeline));
  // Only the third segment, h264 after a card, is flagged. The open end of the second segment
  // stays nullopt, and the timeline entry records the segment's position 2.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].to, std::nullopt);
  EXPECT_FALSE(timeline[0].needs_inband_fix);
  EXPECT_FALSE(timeline[1].needs_inband_fix);
  EXPECT_TRUE(timeline[2].needs_inband_fix);
  EXPECT_EQ(timeline[2].index, 2u);
}

TEST(Containers, SupportedByName) {
  for (const char* yes : {"matroska,webm", "webm", "mov,mp4,m4a,3gp,3g2,mj2", "avi", "ipod,mp4"})
    EXPECT_TRUE(container_supported(yes)) << yes;
  // avi,x is refused although avi alone is accepted, so containing a supported name is not enough;
  // empty and unknown names are refused.
  for (const char* no : {"mpegts", "flv", "avi,x", "asf", "", "mpeg"}) EXPECT_FALSE(container_supported(no)) << no;
}

TEST(CardFrames, RoundHalvesAwayAndAtLeastOne) {
  // Frames are seconds times rate, rounded half away from zero: 0.1 × 25 = 2.5 gives 3, and 10 ×
  // 29.97 = 299.7 gives 300. Zero and NaN still give one frame.
  EXPECT_EQ(card_frames(0.5, 24), 12);
  EXPECT_EQ(card_frames(0.1, 25), 3);
  EXPECT_EQ(card_frames(10, 30000.0 / 1001), 300);
  EXPECT_EQ(card_frames(0.0, 24), 1);
  EXPECT_EQ(card_frames(std::nan(""), 24), 1);
}

TEST(SplitPoint, IsTheNumberTheSplitPartsGiveMkvmerge) {
  // Where one part ends and the next starts at 120 s, both sides print 119.9995, so the parts meet
  // with no gap.
  EXPECT_EQ(mkvmerge_split_parts({{0.0, 120.0}, {120.0, std::nullopt}}), "parts:0.0000s-119.9995s,119.9995s-");
  EXPECT_EQ(split_point(120.0), 119.9995);
  EXPECT_EQ(split_point(0.0), 0.0);
  EXPECT_EQ(split_point(0.0009), 0.0);
  // 33.36671 less 0.0005 is 33.36621, kept to four decimals as 33.3662, while 0.0009 gives 0
  // rather than a negative time.
  EXPECT_EQ(split_point(33.36671), 33.3662);
}

}  // namespace

}  // namespace velkaro::pipeline
