/*
 * Tests the helpers that build tool arguments for silence and for joining sound, and the readers
 * of tool output they depend on. silence_track_args builds an ffmpeg command that writes a silent
 * track shaped like a probed audio stream. mkvmerge_track_append_args and track_append_inputs turn
 * per-file track layouts into mkvmerge track-append arguments with millisecond shifts whose
 * rounding is carried on. The *_from_output readers parse comma-separated packet lines, count
 * lines and mkvmerge's identify JSON. plan_mute_ranges splits the sound's time into plain and
 * muted ranges whose edges fall just before packet times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "pipeline/mkvmerge_args.hpp"
#include "pipeline/mute.hpp"
#include "probe/pieces.hpp"

namespace velkaro::pipeline {
namespace {

using Args = process::Args;

probe::AudioStream stream(std::string codec, std::int64_t rate, std::int64_t channels,
                          std::optional<std::string> layout) {
  probe::AudioStream s;
  s.codec = std::move(codec);
  s.sample_rate = rate;
  s.channels = channels;
  s.channel_layout = std::move(layout);
  return s;
}

TEST(SilenceTrack, FixedFramesByCountOtherCodecsByLength) {
  struct Row {
    probe::AudioStream stream;
    std::int64_t packets;
    Args limit;
    Args encoder;
  };
  // 0.909129312 s over 50 packets is about 18.2 ms a packet, and the row expects 20. Over 15
  // packets it is about 60.6 ms, and the row expects 60. Codecs limited by length get that length
  // to six decimals, 0.909129.
  const Row rows[] = {
      {stream("aac", 44100, 2, "stereo"),
       39,
       {"-frames:a", "39"},
       {"-c:a:0", "aac", "-ar:a:0", "44100", "-ac:a:0", "2"}},
      {stream("eac3", 48000, 6, std::nullopt),
       31,
       {"-frames:a", "31"},
       {"-c:a:0", "eac3", "-ar:a:0", "48000", "-ac:a:0", "6"}},
      // Opus frames as long as the piece's own: 0.909 s in 50 packets, then in 15.
      {stream("opus", 48000, 2, "stereo"),
       50,
       {"-frames:a", "50", "-frame_duration", "20"},
       {"-c:a:0", "libopus", "-ar:a:0", "48000", "-ac:a:0", "2"}},
      {stream("opus", 48000, 2, "stereo"),
       15,
       {"-frames:a", "15", "-frame_duration", "60"},
       {"-c:a:0", "libopus", "-ar:a:0", "48000", "-ac:a:0", "2"}},
      // Any number of samples per packet: the length decides.
      {stream("pcm_s16le", 48000, 2, "stereo"),
       47,
       {"-t", "0.909129"},
       {"-c:a:0", "pcm_s16le", "-ar:a:0", "48000", "-ac:a:0", "2"}},
      {stream("vorbis", 48000, 1, "mono"),
       40,
       {"-t", "0.909129"},
       {"-c:a:0", "libvorbis", "-ar:a:0", "48000", "-ac:a:0", "1"}},
      // A track without packets in the piece falls back to the length.
      {stream("ac3", 48000, 2, "stereo"), 0, {"-t", "0.909129"}, {"-c:a:0", "ac3", "-ar:a:0", "48000", "-ac:a:0", "2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stream.codec);
    // The expected layout falls back to 5.1 for a stream without one, as in the six-channel eac3
    // row.
    const std::string layout = row.stream.channel_layout.value_or("5.1");
    Args expected = {
        "-hide_banner", "-loglevel", "error", "-y",
        "-f",           "lavfi",     "-i",    "anullsrc=r=" + std::to_string(row.stream.sample_rate) + ":cl=" + layout,
        "-map",         "0:a"};
    expected.insert(expected.end(), row.limit.begin(), row.limit.end());
    expected.insert(expected.end(), row.encoder.begin(), row.encoder.end());
    // The input's layout, kept through "-ac".
    expected.insert(expected.end(), {"-ch_layout:a:0", layout});
    expected.push_back("/w/silence-1-0.mkv");
    EXPECT_EQ(silence_track_args(row.stream, 0.909129312, row.packets, "/w/silence-1-0.mkv"), expected);
  }
}

TEST(SilenceTrack, CodecWithoutEncoderFails) {
  const auto args = silence_track_args(stream("wavpack", 48000, 2, "stereo"), 1.0, 10, "/w/s.mkv");
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error(), "Silent audio cannot be generated for codec 'wavpack'.");
}

// Tracks get ids 0, 1, 2 and so on in order, with the given starts in nanoseconds; the duration
// keeps its default.
AudioLayout layout(std::vector<std::int64_t> starts) {
  AudioLayout out;
  for (std::size_t k = 0; k < starts.size(); ++k) out.tracks.push_back({static_cast<std::int64_t>(k), starts[k]});
  return out;
}

TEST(TrackAppend, TakesEachTrackOffsetBackOutCarryingTheRounding) {
  struct Row {
    const char* name;
    std::vector<AppendInput> inputs;
    Args expected;
  };
  // In the third row each later file has one track 0.6 ms past its earliest. For b, -0.6 rounds to
  // -1, owing +0.4. For c, -0.6 + 0.4 = -0.2 rounds to 0 and writes nothing, owing -0.2. For d,
  // -0.6 - 0.2 = -0.8 rounds to -1. In a first file each track's own start is taken out and the
  // input's third member added back, so 1'999'872 less 1'999'872 writes nothing, and 0 plus
  // 476'992'938 ns writes 0:477.
  const Row rows[] = {
      {"one file stays as it is",
       {{"a.mkv", layout({2'000'000}), {2'000'000}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv"}},
      {"a later track start is taken out, to the nearest millisecond",
       {{"a.mkv", layout({1'999'872, 0}), {1'999'872, 0}},
        {"s.mkv", layout({2'000'000, 0}), {0, 0}},
        {"b.mkv", layout({3'353'952, 0}), {0, 0}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:-2", "s.mkv", "+", "--sync", "0:-3",
        "b.mkv"}},
      {"half milliseconds owed add up to whole ones",
       {{"a.mkv", layout({0, 0}), {0, 0}},
        {"b.mkv", layout({600'000, 0}), {0, 0}},
        {"c.mkv", layout({600'000, 0}), {0, 0}},
        {"d.mkv", layout({600'000, 0}), {0, 0}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:-1", "b.mkv", "+", "c.mkv", "+",
        "--sync", "0:-1", "d.mkv"}},
      // As mkvmerge appends: a later file begins where its earliest track does.
      {"only a track's distance from the file's earliest one is taken out",
       {{"a.mkv", layout({0, 0}), {0, 0}}, {"b.mkv", layout({5'000'000, 25'000'000}), {0, 0}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "1:-20", "b.mkv"}},
      {"a lone track of a later file begins at the end of the one before",
       {{"a.mkv", layout({0}), {0}}, {"b.mkv", layout({5'010'954}), {0}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv", "+", "b.mkv"}},
      // Pictures of 1/60 s each, every piece's first 1/60 s after the end of
      // the one before: mkvmerge appends b at 316.667 ms (a's last picture at
      // 300) and writes whole milliseconds, so 16 ms more writes it at 333,
      // where it belongs (333.333), and 17 at 334; c then belongs at 666.667,
      // and 18 more writes it at 667.
      {"after an end between two milliseconds, the shift whose written time comes nearest",
       {{"a.mkv", layout({0}), {0}},
        {"b.mkv", layout({0}), {16'666'667}, {16'666'667}},
        {"c.mkv", layout({0}), {16'666'667}, {16'666'667}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:16", "b.mkv", "+", "--sync", "0:18",
        "c.mkv"}},
      {"a silence first is moved to where the sound began",
       {{"s.mkv", layout({0, 21'000'000}), {476'992'938, 0}}, {"b.mkv", layout({0, 13'457'472}), {0, 0}}},
       {"-o", "/w/audio.mkv", "--append-mode", "track", "--sync", "0:477", "--sync", "1:-21", "s.mkv", "+", "--sync",
        "1:-13", "b.mkv"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(mkvmerge_track_append_args("/w/audio.mkv", row.inputs), row.expected);
  }
}

// Shifts name the file's own track ids: track 2 starts 5 ms after track 1, so it gets 2:-5.
TEST(TrackAppend, UsesTheTrackIdsOfEachFile) {
  AudioLayout piece;
  piece.tracks = {{1, 0}, {2, 5'000'000}};
  const auto args = mkvmerge_track_append_args("/w/o.mkv", {{"a", layout({0, 0}), {0, 0}}, {"b", piece, {0, 0}}});
  EXPECT_EQ(args, (Args{"-o", "/w/o.mkv", "--append-mode", "track", "a", "+", "--sync", "2:-5", "b"}));
}

// The options are repeated before each file, ahead of that file's shifts.
TEST(TrackAppend, GivesTheOptionsBeforeEveryFileAndItsShifts) {
  const auto args =
      track_append_inputs({{"a", layout({0, 0}), {0, 0}}, {"b", layout({3'000'000, 0}), {0, 0}}}, {"--no-video"});
  EXPECT_EQ(args, (Args{"--no-video", "a", "+", "--no-video", "--sync", "0:-3", "b"}));
}

TEST(PacketsBetween, CountsEachStreamsPacketsInsideTheSplitPoints) {
  struct Row {
    const char* name;
    const char* output;
    double from;
    double to;
    std::vector<std::int64_t> counts;
  };
  const std::string lines =
      "1,0.979000\n2,0.990000\n1,1.000000\n2,1.012000\n1,1.021000\n3,1.030000\n1,1.499000\n2,1.500000\n";
  // From 1.0 to 1.5, stream 1 has packets at 1.000, 1.021 and 1.499, and stream 2 only at 1.012,
  // because 1.500 is the end and is left out. Stream 3 is not asked for. A piece from 0 also takes
  // the packet at -0.021, and one from 0.4995 does not. In the fifth row only the last line,
  // ending in CR LF, is a usable packet of stream 1.
  const Row rows[] = {
      {"the start is in, the end out", lines.c_str(), 1.0, 1.5, {3, 1}},
      {"a split point between packets", lines.c_str(), 0.9995, 1.4995, {3, 1}},
      {"from 0 the piece holds what comes before it", "1,-0.021000\n2,0.000000\n1,0.021000\n", 0.0, 0.5, {2, 1}},
      {"after 0 nothing before the start", "1,-0.021000\n1,0.500000\n", 0.4995, 0.9995, {1, 0}},
      {"no time, another stream, a broken line", "1,N/A\n7,1.000000\n1\n,1.0\nx,1.0\n1,1.100000\r\n", 1.0, 2.0, {1, 0}},
      {"nothing", "", 1.0, 2.0, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(packets_between_from_output(row.output, {1, 2}, row.from, row.to), row.counts);
  }
}

// Each line holds one count. Leading blanks, a plus sign, trailing commas and CR are accepted.
// Empty output, N/A, a non-number or a fraction fails with one text naming the file.
TEST(PacketCounts, OneCountPerStream) {
  struct Row {
    const char* output;
    std::vector<std::int64_t> counts;
  };
  const Row rows[] = {{"240,\n", {240}}, {"42\n39\n", {42, 39}}, {"  +7,,\r\n", {7}}, {"0\n", {0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    EXPECT_EQ(packet_counts_from_output(row.output, "/w/p.mkv"), row.counts);
  }
  for (const char* bad : {"", "N/A\n", "42\nabc\n", "4.5\n"}) {
    SCOPED_TRACE(bad);
    const auto counts = packet_counts_from_output(bad, "/w/p.mkv");
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), "could not count frames in /w/p.mkv");
  }
}

// Packets with side data (the alpha of VP8 and VP9 in Matroska, for one) end
// their row with a comma and are followed by an empty row of their own.
TEST(FrameTimes, PacketTimesAndWhereTheLastEnds) {
  struct Row {
    const char* name;
    const char* output;
    std::vector<double> pts;
    std::optional<double> end;
  };
  // Times come out sorted, so decoding order reads ascending. The end is the last packet's time
  // plus its duration, 0.04 + 0.04 = 0.08 in the first row, and it is absent when durations read
  // N/A. Blank side-data rows are skipped.
  const Row rows[] = {
      {"plain", "0.000000,0.040000\n0.040000,0.040000\n", {0.0, 0.04}, 0.08},
      {"decoding order, no lengths", "0.080000,N/A\n0.000000,N/A\n0.040000,N/A\n", {0.0, 0.04, 0.08}, std::nullopt},
      {"side data rows", "0.003000,0.033000,\n\n0.036000,0.033000,\n\n", {0.003, 0.036}, 0.069},
      {"side data rows, CR LF", "0.000000,0.033000,\r\n\r\n0.033000,0.033000,\r\n", {0.0, 0.033}, 0.066},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto times = frame_times_from_output(row.output, "/w/p.mkv");
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(times->pts, row.pts);
    ASSERT_EQ(times->end.has_value(), row.end.has_value());
    if (row.end) {
      EXPECT_NEAR(*times->end, *row.end, 1e-9);
    }
  }
  // Empty or blank output, a time of N/A, or any unreadable line fails with the same text.
  for (const char* bad : {"", "\n\n", "N/A,0.04\n", "0.0,0.04\nx\n"}) {
    SCOPED_TRACE(bad);
    const auto times = frame_times_from_output(bad, "/w/p.mkv");
    ASSERT_FALSE(times);
    EXPECT_EQ(times.error(), "could not count frames in /w/p.mkv");
  }
}

// The duration in nanoseconds becomes seconds. Only audio tracks are kept, in the order listed,
// and a missing minimum_timestamp reads as 0.
TEST(AudioLayoutOf, DurationAndTheAudioTracksInOrder) {
  const auto layout = audio_layout_from_output(R"({"container":{"properties":{"duration":909129312}},"tracks":[
      {"id":0,"type":"video","properties":{"minimum_timestamp":40000000}},
      {"id":1,"type":"audio","properties":{"minimum_timestamp":13457472}},
      {"id":2,"type":"audio","properties":{}},
      {"id":3,"type":"subtitles","properties":{"minimum_timestamp":0}}]})");
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_DOUBLE_EQ(layout->duration, 0.909129312);
  ASSERT_EQ(layout->tracks.size(), 2u);
  EXPECT_EQ(layout->tracks[0].id, 1);
  EXPECT_EQ(layout->tracks[0].start, 13457472);
  EXPECT_EQ(layout->tracks[1].id, 2);
  EXPECT_EQ(layout->tracks[1].start, 0);

  // A track whose type is not a string is skipped rather than refused.
  const auto odd = audio_layout_from_output(
      R"({"container":{"properties":{"duration":1}},"tracks":[{"id":0,"type":5},{"id":1,"type":"audio"}]})");
  ASSERT_TRUE(odd) << odd.error();
  ASSERT_EQ(odd->tracks.size(), 1u);
  EXPECT_EQ(odd->tracks[0].id, 1);

  const auto missing = audio_layout_from_output(R"({"container":{"properties":{}},"tracks":[]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "mkvmerge did not report a duration");
}

}  // namespace
}  // namespace velkaro::pipeline

namespace velkaro::pipeline {
namespace {

// Packets every `samples` samples at `rate` from `from` to `to` seconds, their
// times rounded to the millisecond as Matroska gives them.
std::vector<double> grid(double from, double to, int samples, int rate) {
  std::vector<double> out;
  for (int n = 0;; ++n) {
    // Each time is computed from n rather than by adding steps, so rounding does not build up over
    // many packets.
    const double t = from + static_cast<double>(n) * samples / rate;
    if (t >= to) break;
    out.push_back(std::round(t * 1000.0) / 1000.0);
  }
  return out;
}

// One expected range: its start, its end or none when it runs to the end, and whether it is muted.
struct Planned {
  double from;
  std::optional<double> to;
  bool muted;
};

TEST(MuteRanges, CoverTheMuteOutwardAndEndWithTheSound) {
  const auto aac = grid(0, 20, 1024, 48000);  // 21.333 ms a packet
  const auto short_sound = grid(0, 15, 1024, 48000);
  struct Row {
    const char* name;
    std::vector<std::pair<double, double>> mutes;
    std::vector<TrackPackets> tracks;
    std::vector<Planned> ranges;
  };
  // Edges land 0.1 ms before a packet's time. 1.2799 sits before the packet at 1.280 (60 × 21.333
  // ms), which holds 1.30, and 2.7089 before the one at 2.709 that follows the packet holding
  // 2.70. With the track's flag set, the start moves one packet earlier, to 1.2589. With 32 ms
  // packets the second track starts at 1.248 and ends at 2.720, so the union widens. From 1.80 to
  // 1.82 is under two packets' 42.7 ms, so the two mutes join.
  const std::vector<Row> rows = {
      // 1.30 lies in the packet from 1.280; the one from 1.259 overlaps it.
      // 2.70 lies in the one from 2.688, which ends at 2.709.
      {"overlapping decoder",
       {{1.30, 2.70}},
       {{aac, true}},
       {{0, 1.2589, false}, {1.2589, 2.7089, true}, {2.7089, std::nullopt, false}}},
      {"no overlap", {{1.30, 2.70}}, {{aac, false}}, {{0, 1.2799, false}, {1.2799, 2.7089, true}, {2.7089, {}, false}}},
      // A time within the rounding of a packet's start takes the packet before.
      {"on a packet's time",
       {{1.301, 2.70}},
       {{aac, false}},
       {{0, 1.2799, false}, {1.2799, 2.7089, true}, {2.7089, {}, false}}},
      // Less than two packets apart: one silence.
      {"close mutes",
       {{1.30, 1.80}, {1.82, 2.70}},
       {{aac, true}},
       {{0, 1.2589, false}, {1.2589, 2.7089, true}, {2.7089, {}, false}}},
      // Two tracks: the earlier start and the later end.
      {"two tracks",
       {{1.30, 2.70}},
       {{aac, true}, {grid(0, 20, 1536, 48000), true}},
       {{0, 1.2479, false}, {1.2479, 2.7199, true}, {2.7199, {}, false}}},
      {"across the sound's end", {{14.0, 18.0}}, {{short_sound, true}}, {{0, 13.9729, false}, {13.9729, {}, true}}},
      {"after the sound's end", {{16.0, 18.0}}, {{short_sound, true}}, {{0, std::nullopt, false}}},
      {"before the sound starts", {{0.1, 0.3}}, {{grid(0.5, 20, 1024, 48000), true}}, {{0, std::nullopt, false}}},
      {"from the start", {{0.0, 0.5}}, {{aac, true}}, {{0, 0.5119, true}, {0.5119, {}, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MuteRanges planned = plan_mute_ranges(row.mutes, row.tracks, 20.0);
    ASSERT_EQ(planned.ranges.size(), row.ranges.size());
    // Ranges and flags run in parallel, one flag for each range.
    ASSERT_EQ(planned.muted.size(), row.ranges.size());
    for (std::size_t i = 0; i < row.ranges.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(planned.ranges[i].from, row.ranges[i].from, 1e-9);
      EXPECT_EQ(planned.ranges[i].to.has_value(), row.ranges[i].to.has_value());
      if (planned.ranges[i].to && row.ranges[i].to) {
        EXPECT_NEAR(*planned.ranges[i].to, *row.ranges[i].to, 1e-9);
      }
      EXPECT_EQ(planned.muted[i], row.ranges[i].muted);
    }
  }
}

}  // namespace
}  // namespace velkaro::pipeline
