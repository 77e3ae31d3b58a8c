/*
 * Checks the audio helpers against fixed byte and text inputs whose expected results are worked
 * out by hand. Byte inputs are written as hex digit strings and turned into vectors by hex. laced
 * packs three Vorbis headers into the form that the setup and bit-rate readers take, so those
 * tests change one header or a few bytes at a time. Table-driven tests stream each row's name into
 * the failure message.
 */
#include "pipeline/sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkaro::pipeline {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns each pair of hex digits into one byte. The loop needs two digits each time, so a trailing
// odd digit is left out, and the input must be bare digit pairs with no separators.
Bytes hex(const std::string& digits) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// The dump is in xxd style: an offset, groups of four hex digits, then a text column. The second
// line ends in a two-digit group, and the second call ends in the one-byte group 00, so a short
// group must still count.
TEST(HexDumpBytes, ReadsTheGroupsAndNotTheTextBesideThem) {
  // The text column holds digits too ("Lavc58", ".54.100").
  const std::string dump =
      "\n00000000: 1180 04c8 4400 2000 c40d 4c61 7663 3538  ....D. ...Lavc58\n"
      "00000010: 2e35 342e 3130 3056 e500                 .54.100V..\n";
  // The expected bytes are the groups read left to right across both lines, with nothing taken
  // from the offsets or from the text column.
  EXPECT_EQ(hex_dump_bytes(dump), hex("118004c844002000c40d4c61766335382e35342e31303056e500"));
  EXPECT_EQ(hex_dump_bytes("\n00000000: 11b0 56e5 00                             ..V..\n"), hex("11b056e500"));
  // An empty dump gives no bytes rather than an error.
  EXPECT_EQ(hex_dump_bytes(""), Bytes{});
}

TEST(AacLayoutKey, TellsLayoutsApartAndIgnoresTheComment) {
  // A program config element (front: a pair and a single, side: a single,
  // back: a pair), as two ffmpeg versions write it with their own comments.
  const Bytes older = hex("118004c844002000c40d4c61766335382e35342e31303056e500");
  const Bytes newer = hex("118004c844002000c40d4c61766335392e33372e31303056e500");
  const Bytes six_point_zero = hex("118004c844002008840d4c61766335392e33372e31303056e500");
  const Bytes config_six = hex("11b056e500");
  const Bytes config_six_44k = hex("1230");
  // Checking first that a key exists keeps the equality below from passing by comparing two
  // nullopt values.
  ASSERT_TRUE(aac_layout_key(older));
  // older and newer are the same element with different comment bytes, so their keys must match.
  EXPECT_EQ(aac_layout_key(older), aac_layout_key(newer));
  // six_point_zero differs from older in bytes that come before the comment, so its key must
  // differ.
  EXPECT_NE(aac_layout_key(older), aac_layout_key(six_point_zero));
  // The two short configs must each get a key that tells them apart from each other and from the
  // longer element above.
  ASSERT_TRUE(aac_layout_key(config_six));
  EXPECT_NE(aac_layout_key(older), aac_layout_key(config_six));
  EXPECT_NE(aac_layout_key(config_six), aac_layout_key(config_six_44k));
  // Cut short inside the program config element.
  EXPECT_EQ(aac_layout_key(hex("118004c844")), std::nullopt);
  // Empty input gives no key, the same as an element cut short.
  EXPECT_EQ(aac_layout_key({}), std::nullopt);
}

TEST(VorbisSetupHeader, IsWhatFollowsTheTwoLacedHeaders) {
  struct Row {
    const char* name;
    Bytes headers;
    std::optional<Bytes> setup;
  };
  // The first length is 256, written as the lacing bytes 255 then 1, since 255 means add and read
  // on; the second length is 2. After 258 filler bytes, the setup header is {7, 8}.
  Bytes long_first = {2, 255, 1, 2};
  long_first.insert(long_first.end(), 256 + 2, 0xaa);
  long_first.insert(long_first.end(), {7, 8});
  // In the short row, 2 means three packets, lengths 3 and 2 take {1,1,1} and {2,2}, and the
  // remaining {9,9,9} is the setup header. A leading 1 means two packets, 30 runs past the end,
  // and {2,1,1,5,6} spends every byte on the first two packets.
  const std::vector<Row> rows = {
      {"short lengths", {2, 3, 2, 1, 1, 1, 2, 2, 9, 9, 9}, Bytes{9, 9, 9}},
      {"a length of 255 and more", long_first, Bytes{7, 8}},
      {"not three packets", {1, 3, 1, 1, 1, 9}, std::nullopt},
      {"lengths beyond the end", {2, 30, 2, 1, 1}, std::nullopt},
      {"no setup header", {2, 1, 1, 5, 6}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(vorbis_setup_header(row.headers), row.setup) << row.name;
}

// Three headers laced as a Matroska codec private holds them.
Bytes laced(const Bytes& identification, const Bytes& comment, const Bytes& setup) {
  // The leading 2 is the packet count minus one. Each of the first two sizes takes a single byte,
  // so identification and comment must be under 255 bytes for the lacing to hold.
  Bytes out = {2, static_cast<std::uint8_t>(identification.size()), static_cast<std::uint8_t>(comment.size())};
  // The setup header's length is not stored; it is whatever follows the first two headers.
  for (const Bytes* part : {&identification, &comment, &setup}) out.insert(out.end(), part->begin(), part->end());
  return out;
}

TEST(VorbisNominalBitRate, IsWhatTheIdentificationHeaderTells) {
  // libvorbis at quality 6, two channels at 48 kHz.
  const Bytes quality_six = hex("01766f72626973000000000280bb00000000000000ee020000000000b801");
  Bytes none = quality_six;  // a header that tells only the limits
  // Bytes 20 to 23 of a Vorbis identification header hold the nominal bit rate as a little-endian
  // signed 32-bit field, and zero means it is not given.
  std::fill(none.begin() + 20, none.begin() + 24, 0);
  Bytes negative = quality_six;
  // All 0xff reads as -1, which must also give no rate.
  std::fill(negative.begin() + 20, negative.begin() + 24, 0xff);
  Bytes opus = quality_six;
  // Byte 1 starts the six-byte vorbis signature, so changing it makes the header unrecognised.
  opus[1] = 'V';
  struct Row {
    const char* name;
    Bytes headers;
    std::optional<std::int64_t> nominal;
  };
  // The cut-short row keeps 22 bytes, so the nominal field is split and must not be read. The
  // not-laced row passes a bare header whose first byte, 1, would mean two packets rather than
  // three.
  const std::vector<Row> rows = {
      {"quality 6", laced(quality_six, {3, 1}, {5, 9}), 192000},
      {"no nominal rate", laced(none, {3, 1}, {5, 9}), std::nullopt},
      {"a rate below zero", laced(negative, {3, 1}, {5, 9}), std::nullopt},
      {"cut short", laced(Bytes(quality_six.begin(), quality_six.begin() + 22), {3, 1}, {5, 9}), std::nullopt},
      {"not a Vorbis header", laced(opus, {3, 1}, {5, 9}), std::nullopt},
      {"not laced", quality_six, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(vorbis_nominal_bit_rate(row.headers), row.nominal) << row.name;
}

TEST(LayoutsWithChannels, NamesTheStandardLayoutsOfACount) {
  // The listing follows the form of ffmpeg's layout listing: individual channels first, then
  // standard layouts with their channels joined by plus signs.
  const std::string listing =
      "Individual channels:\nNAME           DESCRIPTION\nFL             front left\nFR             front right\n"
      "Standard channel layouts:\nNAME           DECOMPOSITION\nmono           FC\nstereo         FL+FR\n"
      "5.1            FL+FR+FC+LFE+BL+BR\n5.1(side)      FL+FR+FC+LFE+SL+SR\n6.1            FL+FR+FC+LFE+BC+SL+SR\n";
  // A layout's count is its number of plus-joined names. Both 5.1 forms have six and 6.1 has
  // seven, and the listing order is kept.
  EXPECT_EQ(layouts_with_channels(listing, 6), (std::vector<std::string>{"5.1", "5.1(side)"}));
  // Only mono has one channel, so the FL and FR lines above the standard heading are not read as
  // layouts.
  EXPECT_EQ(layouts_with_channels(listing, 1), (std::vector<std::string>{"mono"}));
  EXPECT_EQ(layouts_with_channels(listing, 3), std::vector<std::string>{});
  // Text with no listing gives an empty list, not an error.
  EXPECT_EQ(layouts_with_channels("no listing", 2), std::vector<std::string>{});
}

}  // namespace
}  // namespace velkaro::pipeline
