// The frames the render reads from its Matroska pieces, against the packets
// ffprobe lists in the same files, as mkvmerge and ffmpeg write them.
#include "matroska/frames.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "fixtures.hpp"
#include "spawn.hpp"

namespace media_test {
namespace {

namespace matroska = velkaro::matroska;

// Paths to the generated test files, or the error that stopped making them. error is empty when
// every file was made.
struct Movies {
  std::string error;
  std::string mkvmerge_mkv;  // H.264 with B-frames, AAC and AC-3 laced, 24 s, as mkvmerge writes it
  std::string ffmpeg_mkv;    // the same streams as ffmpeg writes them in an in-band copy
  std::string opus_mkv;      // VP9 and Opus laced, as mkvmerge writes it: the blocks do not time the frames
  std::string vorbis_mkv;    // H.264 and Vorbis, the same, and only Vorbis's setup tells its packets' lengths
};

const Movies& movies() {
  // Made once per test program on first use, so every test reads the same paths.
  static const Movies made = [] {
    Movies m;
    std::vector<Recipe> recipes = {
        {"h264-aac-ac3.mkv", &m.mkvmerge_mkv,
         [](const std::string& out, const std::string& work) {
           return remux_with_mkvmerge(join({lavfi_video(24, 24),
                                            lavfi_sine(440, 48000, 24),
                                            lavfi_sine(660, 48000, 24),
                                            {"-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset",
                                             "veryfast", "-bf", "3", "-g", "48", "-pix_fmt", "yuv420p"},
                                            {"-c:a:0", "aac", "-c:a:1", "ac3"}}),
                                      out, work);
         }},
        {"vp9-opus.mkv", &m.opus_mkv,
         [](const std::string& out, const std::string& work) {
           return remux_with_mkvmerge(join({lavfi_video(25, 4),
                                            lavfi_sine(440, 48000, 4),
                                            {"-map", "0", "-map", "1", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                             "-cpu-used", "8", "-c:a", "libopus"}}),
                                      out, work);
         }},
        {"h264-vorbis.mkv", &m.vorbis_mkv,
         [](const std::string& out, const std::string& work) {
           return remux_with_mkvmerge(
               join({lavfi_video(25, 4),
                     lavfi_sine(440, 48000, 4),
                     {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libvorbis"}}),
               out, work);
         }},
    };
    // make_cached returns an empty string on success. The first batch must succeed before the
    // second runs.
    m.error = make_cached("matroska-frames-1", recipes);
    if (!m.error.empty()) return m;
    // The ffmpeg copy is made from the mkvmerge file, so it goes in a later batch under the same
    // cache key and reads the m.mkvmerge_mkv path set by the first batch.
    m.error = make_cached("matroska-frames-1",
                          {{"h264-aac-ac3-ib.mkv", &m.ffmpeg_mkv, [&m](const std::string& out, const std::string&) {
                              return run_or_error(ffmpeg({"-i", m.mkvmerge_mkv, "-map", "0", "-c", "copy", "-bsf:v",
                                                          "h264_mp4toannexb", "-f", "matroska", out}));
                            }}});
    return m;
  }();
  return made;
}

// ffprobe's packets by stream index: time and duration (0 for none).
matroska::FramesByTrack ffprobe_packets(const std::string& file) {
  // csv=p=0 prints one line per packet with stream index, time and duration, and no section
  // prefix.
  const auto result = run_long({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0", file});
  // A failing ffprobe is recorded as a test failure, but parsing goes on with whatever output
  // there is.
  EXPECT_TRUE(result.exited_ok()) << result.err;
  matroska::FramesByTrack packets;
  std::size_t at = 0;
  while (at < result.out.size()) {
    // find returns npos for a last line with no newline, so the end is clamped to the text's
    // length.
    const std::size_t end = std::min(result.out.find('\n', at), result.out.size());
    const std::string line = result.out.substr(at, end - at);
    at = end + 1;
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    // Lines without two commas, such as a trailing empty line, are skipped.
    if (first == std::string::npos || second == std::string::npos) continue;
    // atof is used rather than stod, so a duration that is not a number reads as 0 instead of
    // throwing. A non-finite duration is stored as 0 as well.
    const double duration = std::atof(line.substr(second + 1).c_str());
    packets[std::stoll(line.substr(0, first))].push_back(
        {std::stod(line.substr(first + 1, second - first - 1)), std::isfinite(duration) ? duration : 0.0});
  }
  return packets;
}

// ffprobe times the frames of a lace in whole milliseconds, each after the
// rounded lengths of those before it: up to 2 ms from the exact time.
constexpr double kLaceRounding = 0.002;

// Whether `list` holds a frame at `time`.
bool has_frame_at(const std::vector<matroska::Frame>& list, double time) {
  return std::any_of(list.begin(), list.end(),
                     [&](const matroska::Frame& f) { return std::abs(f.time - time) < kLaceRounding; });
}

// Where the first cluster's first block begins, as mkvmerge writes a
// cluster: its id, its length, its timestamp, then the block.
std::size_t first_block(const std::string& bytes) {
  // The length of a variable-length integer is one more than the count of leading zero bits in its
  // first byte. For example, 0x81 gives 1, 0x40 gives 2 and 0x01 gives 8.
  const auto vint_length = [&](std::size_t at) {
    int n = 1;
    while (n <= 8 && !(static_cast<unsigned char>(bytes[at]) & (0x80U >> (n - 1)))) ++n;
    return static_cast<std::size_t>(n);
  };
  // Each match of the four-byte cluster id is tried in turn, since the same bytes can also occur
  // inside other data.
  for (std::size_t cluster = bytes.find("\x1F\x43\xB6\x75"); cluster != std::string::npos;
       cluster = bytes.find("\x1F\x43\xB6\x75", cluster + 1)) {
    // Skips the id's four bytes and the cluster's length field to reach where the timestamp
    // element should start.
    const std::size_t stamp = cluster + 4 + vint_length(cluster + 4);
    // A candidate whose next element is not the expected timestamp id is not taken as a cluster.
    if (stamp + 2 >= bytes.size() || bytes[stamp] != '\xE7') continue;
    // The timestamp's size is read as one byte with its marker bit masked off. A size byte of 0x82
    // gives 2 data bytes, so the block starts at stamp + 4.
    const std::size_t block = stamp + 2 + (static_cast<unsigned char>(bytes[stamp + 1]) & 0x7F);
    // Nine bytes past the block are required so that the block's id and an eight-byte length after
    // it lie inside the data. The corruption row below overwrites exactly those bytes.
    if (block + 9 < bytes.size() && bytes[block] == '\xA3') return block;
  }
  return std::string::npos;
}

// Where the second cluster begins.
std::size_t second_cluster(const std::string& bytes) {
  const std::size_t block = first_block(bytes);
  // Searching onward from the first block finds the next cluster id, so cutting there ends the
  // file exactly between the first two clusters.
  return block == std::string::npos ? block : bytes.find("\x1F\x43\xB6\x75", block);
}

class MatroskaFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixture that cannot be made is a failure: ffmpeg or mkvmerge broke, not the reader.
    ASSERT_EQ(movies().error, "");
  }
};

// Compares a whole read with ffprobe's packets for both writers of the same streams, file by file
// and track by track.
TEST_F(MatroskaFrames, EveryFrameOfAWholeReadIsThePacketFfprobeListsWithTheLengthTheFileGives) {
  struct Row {
    std::string file;
    std::set<std::int64_t> timed;  // tracks whose file gives every frame's length
  };
  // ffmpeg writes no length for a sound's packets, which its parsers time.
  const Row rows[] = {{movies().mkvmerge_mkv, {0, 1, 2}}, {movies().ffmpeg_mkv, {0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // An empty window reads every frame.
    const auto frames = matroska::read_frames(row.file, {});
    ASSERT_TRUE(frames) << frames.error();
    // untimed counts frames whose times could not be worked out; none are expected here.
    EXPECT_EQ(frames->untimed, 0u);
    const auto packets = ffprobe_packets(row.file);
    ASSERT_EQ(frames->tracks.size(), 3u);
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& [track, expected] : packets) {
      SCOPED_TRACE("track " + std::to_string(track));
      const auto by_time = [](const matroska::Frame& a, const matroska::Frame& b) { return a.time < b.time; };
      std::vector<matroska::Frame> got = frames->tracks.at(track);
      std::vector<matroska::Frame> want = expected;
      ASSERT_EQ(got.size(), want.size());
      // Both lists are sorted by time because B-frames make stored order differ from time order.
      // Only the set of times is compared.
      std::sort(got.begin(), got.end(), by_time);
      std::sort(want.begin(), want.end(), by_time);
      for (std::size_t n = 0; n < got.size(); ++n) {
        EXPECT_NEAR(got[n].time, want[n].time, kLaceRounding) << "frame " << n;
        if (row.timed.contains(track)) {
          // On tracks whose file gives lengths, each length must match ffprobe's to about a
          // millisecond. On the other tracks, frames must report no length at all.
          EXPECT_NEAR(got[n].duration, want[n].duration, 0.0011) << "frame " << n;
        } else {
          EXPECT_EQ(got[n].duration, 0.0) << "frame " << n;
        }
      }
    }
  }
}

TEST_F(MatroskaFrames, AWindowedReadTakesTheFirstFramesAndEveryFrameFromTheTailOnAndNothingBetween) {
  for (const std::string* file : {&movies().mkvmerge_mkv, &movies().ffmpeg_mkv}) {
    SCOPED_TRACE(*file);
    // The window asks for the first 200 frames and then every frame from 18 s on, in a file that
    // lasts 24 s.
    const auto frames = matroska::read_frames(*file, {200, 18.0});
    ASSERT_TRUE(frames) << frames.error();
    const auto packets = ffprobe_packets(*file);
    std::size_t read = 0;
    EXPECT_EQ(frames->untimed, 0u);
    for (const auto& [track, list] : frames->tracks) {
      read += list.size();
      // A frame between 8 s and 14 s would mean the read took frames between the head and the
      // tail.
      for (const matroska::Frame& f : list) EXPECT_FALSE(f.time > 8.0 && f.time < 14.0) << f.time;
    }
    // The head must supply at least 200 frames across all tracks.
    EXPECT_GE(read, 200u);
    for (const auto& [track, expected] : packets) {
      SCOPED_TRACE("track " + std::to_string(track));
      ASSERT_TRUE(frames->tracks.contains(track));
      const auto& got = frames->tracks.at(track);
      // Each track keeps its earliest frame, whichever track's frames make up the head.
      EXPECT_TRUE(has_frame_at(
          got,
          std::min_element(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.time < b.time; })->time))
          << "the first frame";
      for (const matroska::Frame& p : expected) {
        // Every packet at or after 18 s must be read.
        if (p.time >= 18.0) {
          EXPECT_TRUE(has_frame_at(got, p.time)) << p.time;
        }
      }
    }
  }
}

TEST_F(MatroskaFrames, OpusPacketsInALaceAreTimedByTheirOwnFirstBytes) {
  const auto frames = matroska::read_frames(movies().opus_mkv, {});
  ASSERT_TRUE(frames) << frames.error();
  // The blocks do not time the frames of an Opus lace, yet none may be left untimed.
  EXPECT_EQ(frames->untimed, 0u);
  const auto packets = ffprobe_packets(movies().opus_mkv);
  // ffprobe moves the sound's times back by the codec's delay; the blocks'
  // times are mkvmerge's own.
  const auto identified = run_long({"/usr/bin/mkvmerge", "-J", movies().opus_mkv});
  // mkvmerge -J reports the codec delay in nanoseconds. Dividing by 1e9 gives the seconds to
  // subtract from the reader's times before comparing.
  const double delay = nlohmann::json::parse(identified.out)["tracks"][1]["properties"].value("codec_delay", 0.0) / 1e9;
  EXPECT_GT(delay, 0.0);
  const auto& got = frames->tracks.at(1);
  const auto& want = packets.at(1);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t n = 0; n < got.size(); ++n) {
    EXPECT_NEAR(got[n].time - delay, want[n].time, kLaceRounding) << "frame " << n;
    // The last packet lasts what the block says: the sound's end.
    if (n + 1 < got.size()) {
      // Every packet except the last must match ffprobe's duration to within 1e-9 s.
      EXPECT_NEAR(got[n].duration, want[n].duration, 1e-9) << "frame " << n;
    }
  }
  // The picture track is checked by count only.
  EXPECT_EQ(frames->tracks.at(0).size(), packets.at(0).size());
}

TEST_F(MatroskaFrames, LacedFramesOnlyTheirCodecTimesAreCountedAndLeftOut) {
  const auto frames = matroska::read_frames(movies().vorbis_mkv, {});
  ASSERT_TRUE(frames) << frames.error();
  const auto packets = ffprobe_packets(movies().vorbis_mkv);
  const auto& sound = frames->tracks.at(1);
  ASSERT_FALSE(sound.empty());
  EXPECT_GT(frames->untimed, 0u);
  // Frames the reader cannot time are left out of the track and counted in untimed, so the two
  // together equal ffprobe's packet count.
  EXPECT_EQ(sound.size() + frames->untimed, packets.at(1).size());
  // Each frame that was kept sits at one of ffprobe's times.
  for (const matroska::Frame& f : sound) EXPECT_TRUE(has_frame_at(packets.at(1), f.time)) << f.time;
  EXPECT_EQ(frames->tracks.at(0).size(), packets.at(0).size());
}

TEST_F(MatroskaFrames, WhatIsNotAWholeMatroskaFileIsRefused) {
  const std::string whole = read_file(movies().mkvmerge_mkv);
  struct Row {
    const char* name;
    std::string bytes;
  };
  // Each row is input that must be refused, built from a real file that is cut short at different
  // points or given a block length that is too large.
  const Row rows[] = {
      {"nothing", ""},
      {"text", "1\n00:00:00,500 --> 00:00:01,500\nHello\n"},
      {"the EBML header alone", whole.substr(0, 40)},
      {"cut short inside a block's header", whole.substr(0, first_block(whole) + 3)},
      {"cut short between two clusters", whole.substr(0, second_cluster(whole))},
      {"a block's length runs past its cluster",
       [&] {
         std::string bytes = whole;
         const std::size_t block = first_block(bytes);
         // If no block is found the row becomes empty bytes, which is refused the same way.
         if (block == std::string::npos) return std::string();
         // An eight-byte length of 2^56 - 1.
         bytes[block + 1] = '\x01';
         for (int k = 2; k <= 8; ++k) bytes[block + k] = '\xFF';
         return bytes;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto frames = matroska::frames_from_bytes(row.bytes, {});
    ASSERT_FALSE(frames);
    // Every kind of bad input gives the same message.
    EXPECT_EQ(frames.error(), "could not count frames in the data");
  }
}

// A movie whose last picture's block mkvmerge wrote longer than the movie
// lasts: 50 pictures at 25 per second, the last lasting 0.2 s by a times
// file with one time more than pictures; and the same with a sound lasting
// on to 3 s.
struct LongLast {
  std::string error;
  std::string picture;
  std::string with_sound;
};

const LongLast& long_last() {
  static const LongLast made = [] {
    LongLast m;
    // Wraps ffmpeg arguments into a recipe. The recipe writes an intermediate file under work,
    // then has mkvmerge remux it using the times file for track 0.
    const auto timed = [](std::vector<std::string> args) {
      return [args](const std::string& out, const std::string& work) {
        const std::string pre = work + "/pre.mkv";
        if (auto error = run_or_error(ffmpeg(join({args, {"-f", "matroska", pre}}))); !error.empty()) return error;
        std::string times = "# timestamp format v2\n";
        // Gives times in milliseconds for 50 pictures, from 0 to 1960 in steps of 40.
        for (int n = 0; n < 50; ++n) times += std::to_string(n * 40) + "\n";
        // This extra time after the last picture gives it 2160 - 1960 = 200 ms, the 0.2 s the test
        // starts from.
        times += "2160\n";
        const std::string list = work + "/times.txt";
        std::FILE* file = std::fopen(list.c_str(), "w");
        if (file == nullptr) return std::string("cannot write ") + list;
        std::fputs(times.c_str(), file);
        std::fclose(file);
        return run_or_error({"/usr/bin/mkvmerge", "-q", "-o", out, "--timestamps", "0:" + list, pre});
      };
    };
    const std::vector<std::string> picture = {"-c:v", "libx264", "-preset",  "ultrafast",
                                              "-bf",  "0",       "-pix_fmt", "yuv420p"};
    m.error = make_cached("matroska-long-last-1",
                          {{"long-last.mkv", &m.picture, timed(join({lavfi_video(25, 2), {"-map", "0"}, picture}))},
                           {"long-last-sound.mkv", &m.with_sound,
                            timed(join({lavfi_video(25, 2),
                                        lavfi_sine(440, 48000, 3),
                                        {"-map", "0", "-map", "1"},
                                        picture,
                                        {"-c:a", "aac"}}))}});
    return m;
  }();
  return made;
}

// The file's length as ffprobe reads it, and how long its block gives the
// last picture (ffprobe reads a length of nothing as the track's default).
std::pair<double, double> length_and_last_picture(const std::string& file) {
  const auto length =
      run_long({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
  const auto frames = matroska::read_frames(file, {});
  // Both values stay -1 when the file cannot be read or has no track 0.
  double last_time = -1.0;
  double last = -1.0;
  if (frames && frames->tracks.contains(0)) {
    for (const auto& frame : frames->tracks.at(0)) {
      // The frame with the latest time wins. Because of >=, a later frame at the same time
      // replaces an earlier one.
      if (frame.time >= last_time) std::tie(last_time, last) = std::pair(frame.time, frame.duration);
    }
  }
  // Empty ffprobe output is read as a length of 0 rather than making stod throw.
  return {std::stod(length.out.empty() ? std::string("0") : length.out), last};
}

TEST(MatroskaLastPicture, ItsBlockEndsWhereTheMovieDoesAndTheSegmentWithItUnlessTheSoundLastsLonger) {
  ASSERT_EQ(long_last().error, "");
  struct Row {
    const char* name;
    std::string file;
    double end;
    bool changed;
    double length;  // the file's, after
    double last;    // the last picture's, after
  };
  // The last picture starts at 1.96 s and lasts 0.2 s, ending at 2.16 s. An end of 2.0 leaves it
  // 0.04 s, and an end of 1.96 leaves it nothing. An end of 2.3 is already passed, and 1.9 comes
  // before the picture starts, so both leave the file at 2.16 s. With sound lasting to 3 s, the
  // file still lasts 3 s.
  const Row rows[] = {
      {"shortened to the movie's end", long_last().picture, 2.0, true, 2.0, 0.04},
      {"shortened to nothing where the movie ends as it begins", long_last().picture, 1.96, true, 1.96, 0.0},
      {"ending by then: left alone", long_last().picture, 2.3, false, 2.16, 0.2},
      {"beginning after the end: left alone", long_last().picture, 1.9, false, 2.16, 0.2},
      {"the sound ends the segment still", long_last().with_sound, 2.0, true, 3.0, 0.04},
  };
  char folder[] = "/tmp/velkaro-last-picture-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row works on a fresh copy in a temporary folder, since end_picture_by changes the file
    // it is given and the same source serves several rows.
    const std::string copy = std::string(folder) + "/movie.mkv";
    std::filesystem::copy_file(row.file, copy, std::filesystem::copy_options::overwrite_existing);
    const auto changed = matroska::end_picture_by(copy, row.end);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, row.changed);
    const auto [length, last] = length_and_last_picture(copy);
    EXPECT_NEAR(length, row.length, 0.03);
    EXPECT_NEAR(last, row.last, 0.0011);
    // Every frame is still there, as it was.
    const auto before = matroska::read_frames(row.file, {});
    const auto after = matroska::read_frames(copy, {});
    ASSERT_TRUE(before && after);
    for (const auto& [track, frames] : before->tracks) EXPECT_EQ(after->tracks.at(track).size(), frames.size());
    std::filesystem::remove(copy);
  }
  ::rmdir(folder);
}

TEST(MatroskaFiles, AFolderOrAMissingFileIsNamedWithTheSystemsReason) {
  char folder[] = "/tmp/velkaro-frames-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string missing = std::string(folder) + "/gone.mkv";
  const std::string fifo = std::string(folder) + "/pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The expected messages name the path and the system's text with its error number. A fifo exists
  // but is not a regular file, so it gets the reader's own message instead.
  const std::pair<std::string, std::string> rows[] = {
      {folder, std::string(folder) + ": Is a directory (os error 21)"},
      {missing, missing + ": No such file or directory (os error 2)"},
      {fifo, fifo + ": not a regular file"},
  };
  for (const auto& [path, expected] : rows) {
    const auto frames = matroska::read_frames(path, {});
    ASSERT_FALSE(frames) << path;
    EXPECT_EQ(frames.error(), expected);
  }
  ::unlink(fifo.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace media_test
