/*
 * Checks how build_time_map lays kept source ranges and cards end to end in the output, and how
 * map_interval moves a source interval into the output. An interval must start inside a kept,
 * non-card piece. Its end is followed across later pieces only while the source time goes on
 * without a gap, and it is cut where it stops. Cards take output time but never match any source
 * time.
 */
#include "timeline/time_map.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace velkaro::timeline {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Kept [0, 60) grown to 60.02 by the join, a 5 s card, kept [90, 200).
TimeMap cut_map() {
  // Pieces are output in order; each card takes its own length, and the first piece is longer than
  // its 60 s source range.
  return build_time_map(
      {OutputPiece{false, 0, 60, 60.02}, OutputPiece{true, 0, 0, 5.0}, OutputPiece{false, 90, 200, 110}});
}

TEST(TimeMap, OffsetsAreRunningSumsOfTheLengths) {
  const TimeMap map = cut_map();
  ASSERT_EQ(map.piece_offsets.size(), 3u);
  EXPECT_EQ(map.piece_offsets[0], 0.0);
  EXPECT_DOUBLE_EQ(map.piece_offsets[1], 60.02);
  EXPECT_DOUBLE_EQ(map.piece_offsets[2], 65.02);
  EXPECT_TRUE(build_time_map({}).piece_offsets.empty());
}

struct IntervalCase {
  const char* name;
  double a;
  double b;
  std::optional<std::pair<double, double>> mapped;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class CutMapInterval : public ::testing::TestWithParam<IntervalCase> {};

void expect_mapped(const TimeMap& map, const IntervalCase& c) {
  // The expected values are compared within 1e-9 because the offsets are sums of doubles such as
  // 60.02 + 5.0.
  const auto mapped = map_interval(map, c.a, c.b);
  ASSERT_EQ(mapped.has_value(), c.mapped.has_value());
  if (!mapped) return;
  EXPECT_NEAR(mapped->first, c.mapped->first, 1e-9);
  EXPECT_NEAR(mapped->second, c.mapped->second, 1e-9);
}

TEST_P(CutMapInterval, LandsWhereTheKeptPieceLands) { expect_mapped(cut_map(), GetParam()); }

// Each expected value is traced through offsets 0, 60.02 and 65.02. At 95, the start maps to 95 -
// 90 + 65.02 = 70.02. A NaN end runs to the piece end, 65.02 + 110 = 175.02. 58–62 is cut at
// source 60, giving 60, not at the grown output length 60.02. An empty interval, a reversed one, a
// negative start, a NaN start, or a start at 200 (end of the last piece) gives nullopt.
INSTANTIATE_TEST_SUITE_P(Intervals, CutMapInterval,
                         ::testing::Values(IntervalCase{"InFirstPiece", 10, 12, std::pair{10.0, 12.0}},
                                           IntervalCase{"AfterTheCard", 95, 97, std::pair{70.02, 72.02}},
                                           IntervalCase{"CutAtTheEndOfItsPiece", 58, 62, std::pair{58.0, 60.0}},
                                           IntervalCase{"StartsInRemovedRange", 70, 95, std::nullopt},
                                           IntervalCase{"StartsAtSourceEndOfLastPiece", 200, 201, std::nullopt},
                                           IntervalCase{"StartsAtStartOfAPiece", 90, 91, std::pair{65.02, 66.02}},
                                           IntervalCase{"EndBeforeStart", 12, 10, std::nullopt},
                                           IntervalCase{"EmptyInterval", 12, 12, std::nullopt},
                                           IntervalCase{"NegativeStart", -1, 5, std::nullopt},
                                           IntervalCase{"StartNotANumber", kNaN, 5, std::nullopt},
                                           IntervalCase{"EndNotANumberRunsToPieceEnd", 100, kNaN,
                                                        std::pair{75.02, 175.02}}),
                         [](const auto& param_info) { return param_info.param.name; });

// Kept [0, 10), a 3 s card, then the kept range [12, 20) in two pieces, the
// first grown to 4.04 by the join: the source time goes on from one to the
// next.
TimeMap split_after_card_map() {
  // Offsets are 0, 10, 13 and 17.04, so source 16 in the last piece maps to 17.04, not 17.
  return build_time_map({OutputPiece{false, 0, 10, 10}, OutputPiece{true, 0, 0, 3}, OutputPiece{false, 12, 16, 4.04},
                         OutputPiece{false, 16, 20, 4}});
}

class SplitRangeInterval : public ::testing::TestWithParam<IntervalCase> {};

// A cue keeps its length across the pieces of one kept range, and is cut
// only where the source time stops going on.
TEST_P(SplitRangeInterval, KeepsItsLengthAcrossThePiecesOfOneRange) {
  expect_mapped(split_after_card_map(), GetParam());
}

// 13 maps to 13 - 12 + 13 = 14. An end of 18 lies in the last piece and maps to 18 - 16 + 17.04 =
// 19.04. Ends of 25 and NaN both stop at the range end, 20, which maps to 21.04. 8–14 is cut at 10
// because the card stops the source time.
INSTANTIATE_TEST_SUITE_P(Intervals, SplitRangeInterval,
                         ::testing::Values(IntervalCase{"WithinTheFirstPiece", 13, 15, std::pair{14.0, 16.0}},
                                           IntervalCase{"IntoTheNextPiece", 13, 18, std::pair{14.0, 19.04}},
                                           IntervalCase{"PastTheEndOfTheRange", 13, 25, std::pair{14.0, 21.04}},
                                           IntervalCase{"EndNotANumberRunsToTheRangeEnd", 13, kNaN,
                                                        std::pair{14.0, 21.04}},
                                           IntervalCase{"InTheSecondPiece", 17, 18, std::pair{18.04, 19.04}},
                                           IntervalCase{"BeforeTheCardCutAtIt", 8, 14, std::pair{8.0, 10.0}}),
                         [](const auto& param_info) { return param_info.param.name; });

// A removed range between two pieces stops the source time, however close
// their ends are.
TEST(TimeMap, AGapInTheSourceTimeEndsTheInterval) {
  // The first piece ends at 10 and the next starts at 10.04, so 8–12 is cut at 10 instead of
  // running into the second piece.
  const TimeMap map = build_time_map({OutputPiece{false, 0, 10, 10}, OutputPiece{false, 10.04, 20, 9.96}});
  EXPECT_EQ(map_interval(map, 8, 12), (std::pair{8.0, 10.0}));
}

TEST(TimeMap, CardPiecesAreNeverMatched) {
  // A card whose (unused) source range would cover the interval is skipped.
  const TimeMap map = build_time_map({OutputPiece{true, 0, 100, 5}, OutputPiece{false, 0, 100, 100}});
  // The card's source range is ignored and the kept piece starts at offset 5, so 10–20 becomes
  // 15–25.
  const auto mapped = map_interval(map, 10, 20);
  ASSERT_TRUE(mapped);
  EXPECT_DOUBLE_EQ(mapped->first, 15);
  EXPECT_DOUBLE_EQ(mapped->second, 25);
}

TEST(TimeMap, OnlyPiecesWithAnOffsetAreSearched) {
  TimeMap map = cut_map();
  // With the last offset removed, the last piece is no longer searched, so 95 cannot be mapped
  // while 10 still can.
  map.piece_offsets.pop_back();
  EXPECT_FALSE(map_interval(map, 95, 97));
  EXPECT_TRUE(map_interval(map, 10, 12));
}

TEST(TimeMap, IdentityMapsOntoItselfCutAtTheDuration) {
  const TimeMap map = identity_time_map(30.5);
  ASSERT_EQ(map.output_pieces.size(), 1u);
  EXPECT_FALSE(map.output_pieces[0].is_card);
  EXPECT_EQ(map.output_pieces[0].piece_length, 30.5);
  EXPECT_EQ(map_interval(map, 0, 2), (std::pair{0.0, 2.0}));
  // The single piece's source range ends at 30.5, so 29–40 is cut to 30.5, and a start of 30.5 is
  // outside it.
  EXPECT_EQ(map_interval(map, 29, 40), (std::pair{29.0, 30.5}));
  EXPECT_FALSE(map_interval(map, 30.5, 31));
}

}  // namespace
}  // namespace velkaro::timeline
