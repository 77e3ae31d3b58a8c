/*
 * Checks how mkvmerge track-append arguments are planned for joining pieces cut from a movie.
 * append_by_picture lays each piece's picture right after the one before and places each sound
 * track against its picture. track_append_inputs turns that plan into the argument list the rows
 * compare. A piece is a PieceTracks value, built by hand through piece() and card() or read by
 * piece_tracks_from_output from mkvmerge's identify JSON and per-track (time, duration) frame
 * lists. The expected --sync values are whole milliseconds, measured from where the same track of
 * the piece before ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "pipeline/cards.hpp"
#include "pipeline/join.hpp"
#include "probe/pieces.hpp"

namespace velkaro::pipeline {
namespace {

using Args = process::Args;

// Track 0 is the picture and track 1 the sound, with starts in nanoseconds and lengths in seconds.
// The last picture packet lasts 0.04 s and the last sound packet 0.021 s, and each ends exactly at
// its track's length, so a 2.0 s picture's last packet starts at 1.96 s.
PieceTracks piece(std::int64_t video_start, double video_length, std::int64_t audio_start, double audio_length) {
  return PieceTracks{{0, video_start, video_length, 0.04, video_length - 0.04},
                     {{1, audio_start, audio_length, 0.021, audio_length - 0.021}},
                     {}};
}

// In the first row a's picture runs from 7 ms to 2.007 s and its sound to 2.101 s, 94 ms further.
// b's sound starts 94 ms after b's picture, which mkvmerge keeps when appending, so the single
// shift 1:-94 takes that distance back out.
TEST(AppendByPicture, LaysPicturesEndToEndAndEachSoundBesideItsPicture) {
  struct Row {
    const char* name;
    std::vector<PieceTracks> pieces;
    Args expected;
  };
  // In the second row a's last sound packet starts at 1.0 - 0.021 = 0.979 s, and half a packet
  // later is 0.9895 s, 10.5 ms before a's sound ends, written 1:-11. In the third the card's sound
  // belongs at a's picture end, 2.0 s, 10 ms before a's sound ends at 2.010 s. In the fourth a's
  // sound ends 20 ms short of 2.0 s, giving 1:20.
  const Row rows[] = {
      {"a sound that runs past its picture is met by one that starts late",
       {piece(7'000'000, 2.0, 0, 2.101), piece(0, 2.0, 94'000'000, 2.0)},
       {"a", "+", "--sync", "1:-94", "b"}},
      {"a picture that starts late in its piece is moved to the end of the one before; its sound, which would "
       "begin before the last packet of the sound before, is held back to half a packet after that packet's start",
       {piece(0, 1.0, 0, 1.0), piece(83'000'000, 1.0, 0, 1.0)},
       {"a", "+", "--sync", "0:-83", "--sync", "1:-11", "b"}},
      {"a card's sound starts with its picture, over the end of a sound that ran on past its own",
       {piece(0, 2.0, 0, 2.010), piece(0, 1.0, 0, 1.0)},
       {"a", "+", "--sync", "1:-10", "b"}},
      {"a sound shorter than its picture leaves the next one at its picture",
       {piece(0, 2.0, 0, 1.98), piece(0, 1.0, 0, 1.0)},
       {"a", "+", "--sync", "1:20", "b"}},
  };
  // The file list is cut to the row's piece count so that names and pieces come in equal numbers.
  const std::vector<std::string> files = {"a", "b", "c"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> used(files.begin(), files.begin() + static_cast<long>(row.pieces.size()));
    EXPECT_EQ(track_append_inputs(append_by_picture(used, row.pieces)), row.expected);
  }
}

// A title card's silence as ffmpeg writes it: the encoder's lead-in before the
// card's first picture, and its last packet padded past the last one.
PieceTracks card(double seconds) { return piece(21'000'000, seconds, 0, seconds + 0.045); }

TEST(AppendByPicture, ACardsSilenceFillsTheTimeBetweenTheSoundsAroundIt) {
  struct Row {
    const char* name;
    std::vector<PieceTracks> pieces;
    std::vector<bool> silent;
    Args expected;
    std::size_t card;
    std::optional<double> stop;  // where the card's silence must stop in its file
  };
  const PieceTracks sound_past_picture = piece(0, 2.0, 0, 2.010);
  const PieceTracks late_sound = piece(0, 1.0, 5'000'000, 1.0);
  // In the first row the next sound belongs at 3.0 + 0.005 = 3.005 s, and half a 0.021 s packet
  // before that is 2.9945 s. The silence starts where a's sound ends, at 2.010 s, so it must stop
  // 0.9845 s into its own file, plus the 0.0005 the row adds. When the card's own sound already
  // ends in time, as in the second row, no stop is asked for.
  const Row rows[] = {
      {"a silence that runs on past where the next sound begins is told to stop half a packet before it; it "
       "begins where the sound before it ends",
       {sound_past_picture, card(1.0), late_sound},
       {false, true, false},
       {"a", "+", "--sync", "0:-21", "b", "+", "--sync", "1:-16", "c"},
       1,
       2.0 + 1.0 + 0.005 - 0.0105 - 2.010 + 0.0005},
      {"once it stops there, the next sound keeps its own place",
       {sound_past_picture, piece(21'000'000, 1.0, 0, 0.987), late_sound},
       {false, true, false},
       {"a", "+", "--sync", "0:-21", "b", "+", "--sync", "1:3", "c"},
       1,
       std::nullopt},
      {"a silence at the end ends with its picture",
       {sound_past_picture, card(1.0)},
       {false, true},
       {"a", "+", "--sync", "0:-21", "b"},
       1,
       3.0 - 0.0105 - 2.010 + 0.0005},
      {"a silence that begins the movie keeps its own start and is told where to stop",
       {card(1.0), late_sound},
       {true, false},
       {"a", "+", "--sync", "1:-16", "b"},
       0,
       1.021 + 0.005 - 0.0105 + 0.0005},
      {"a sound after a piece not marked as silence is held back behind its packets",
       {sound_past_picture, card(1.0), late_sound},
       {},
       {"a", "+", "--sync", "0:-21", "--sync", "1:-11", "b", "+", "--sync", "1:-15", "c"},
       1,
       std::nullopt},
  };
  const std::vector<std::string> files = {"a", "b", "c"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> used(files.begin(), files.begin() + static_cast<long>(row.pieces.size()));
    std::vector<SilenceFit> fits;
    // Silent flags go in by position, one per piece; the empty vector of the last row marks none.
    EXPECT_EQ(track_append_inputs(append_by_picture(used, row.pieces, row.silent, &fits)), row.expected);
    ASSERT_EQ(fits.size(), row.pieces.size());
    for (std::size_t n = 0; n < fits.size(); ++n) {
      // Only a card whose row expects a stop may hold one, and it holds exactly one; every other
      // piece must leave `before` empty.
      if (n == row.card && row.stop) {
        ASSERT_EQ(fits[n].before.size(), 1u);
        ASSERT_TRUE(fits[n].before[0]);
        EXPECT_NEAR(*fits[n].before[0], *row.stop, 1e-9);
      } else {
        EXPECT_TRUE(fits[n].before.empty()) << "piece " << n;
      }
    }
  }
}

TEST(PieceTracks, MeasuresEachTrackFromItsStartToItsLastPacketsEnd) {
  const std::string identified = R"({"container":{"properties":{"duration":2101000000}},"tracks":[
      {"id":0,"type":"video","properties":{"minimum_timestamp":7000000}},
      {"id":1,"type":"audio","properties":{"minimum_timestamp":0}}]})";
  const matroska::FramesByTrack frames = {
      {0, {{1.967, 0.040}, {1.927, 0.0}, {0.007, 0.040}}},
      {1, {{2.074, 0.020}, {-0.007, 0.020}}},
  };
  // Frames come as (time, duration) pairs in any order. The picture runs from its earliest time,
  // 0.007 s, to 1.967 + 0.040 = 2.007 s, a length of 2.0 s. The sound runs from -0.007 s to 2.074
  // + 0.020 = 2.094 s, a length of 2.101 s. `last` is the duration of the last packet.
  const auto tracks = piece_tracks_from_output(identified, frames, "p.mkv");
  ASSERT_TRUE(tracks) << tracks.error();
  EXPECT_EQ(tracks->video.start, 7'000'000);
  EXPECT_NEAR(tracks->video.length, 2.0, 1e-9);
  ASSERT_EQ(tracks->audio.size(), 1u);
  EXPECT_EQ(tracks->audio[0].id, 1);
  EXPECT_NEAR(tracks->audio[0].length, 2.101, 1e-9);
  EXPECT_NEAR(tracks->audio[0].last, 0.020, 1e-9);
  EXPECT_NEAR(tracks->video.last, 0.040, 1e-9);

  // A track timed by fields: mkvmerge ends it half a frame after its last
  // picture, which lasts a whole frame.
  const std::string by_fields = R"({"container":{"properties":{"duration":317000000}},"tracks":[
      {"id":0,"type":"video","properties":{"minimum_timestamp":0,"default_duration":16666666}}]})";
  matroska::FramesByTrack fields = {{0, {}}};
  // Ten pictures 1/30 s apart, listed from last to first with zero durations. The default_duration
  // of 16666666 ns is 1/60 s. The last picture, at 0.300 s, lasts a whole 1/30 s, so the length is
  // 1/3 s, while `last` is the 1/60 s default.
  for (int n = 9; n >= 0; --n) fields[0].push_back({std::round(n / 30.0 * 1000) / 1000, 0.0});
  const auto halves = piece_tracks_from_output(by_fields, fields, "f.mkv");
  ASSERT_TRUE(halves) << halves.error();
  EXPECT_NEAR(halves->video.length, 10 / 30.0, 0.0005);
  EXPECT_NEAR(halves->video.last_start, 0.300, 1e-9);
  EXPECT_NEAR(halves->video.last, 0.016666666, 1e-9);

  // A last picture whose block lasts longer than the track's frames (mkvmerge
  // writes the picture before a keyframe of some phone movies so): mkvmerge
  // ends the track there, though the picture lasts only until the next one.
  const std::string long_block = R"({"container":{"properties":{"duration":734000000}},"tracks":[
      {"id":0,"type":"video","properties":{"minimum_timestamp":0,"default_duration":33344444}}]})";
  matroska::FramesByTrack blocks = {{0, {}}};
  for (int n = 0; n < 20; ++n) blocks[0].push_back({std::round(n * 33.344444) / 1000, n == 19 ? 0.067 : 0.033344444});
  const auto held = piece_tracks_from_output(long_block, blocks, "b.mkv");
  ASSERT_TRUE(held) << held.error();
  // The length counts 20 whole frames, about 0.6669 s, not the last block's end at 0.634 + 0.067 =
  // 0.701 s. Joining two such pieces therefore pulls the second picture back by about 34 ms, the
  // 0:-34 expected below.
  EXPECT_NEAR(held->video.length, 20 * 0.033344444, 0.0005);
  EXPECT_NEAR(held->video.last, 0.067, 1e-9);
  // The next piece comes where the picture ends, not where the block does.
  EXPECT_EQ(track_append_inputs(append_by_picture({"b", "c"}, {*held, *held})),
            (Args{"b", "+", "--sync", "0:-34", "c"}));

  // Frame times for the sound alone leave the picture uncounted, which is an error naming the
  // file.
  const auto no_picture = piece_tracks_from_output(identified, {{1, {{0.0, 0.02}}}}, "p.mkv");
  ASSERT_FALSE(no_picture);
  EXPECT_EQ(no_picture.error(), "could not count frames in p.mkv");
}

}  // namespace
}  // namespace velkaro::pipeline
