/*
 * Checks the ffmpeg argument lists the preview builds for one still frame and for a short MP4
 * clip, along with last_jpeg and a base64 encoder. Argument tests compare either the whole list or
 * entries at fixed indices, so adding or moving an entry shifts those indices. The inputs probe
 * the clamps: negative and NaN times, widths, heights and lengths that are too small, and paths
 * that begin with a dash.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "preview/preview.hpp"

namespace velkaro::preview {
namespace {

using process::Args;

TEST(FrameArgs, AccurateAndFastForms) {
  // The time 12.3456 appears as 12.345, cut to three decimals rather than rounded.
  EXPECT_EQ(frame_args("/m/a b.mkv", 12.3456, 720, true), (Args{"-hide_banner",
                                                                "-loglevel",
                                                                "error",
                                                                "-threads",
                                                                "8",
                                                                "-ss",
                                                                "12.345",
                                                                "-i",
                                                                "/m/a b.mkv",
                                                                "-map",
                                                                "0:v:0",
                                                                "-frames:v",
                                                                "1",
                                                                "-fps_mode",
                                                                "passthrough",
                                                                "-vf",
                                                                "scale=720:-2:flags=fast_bilinear,format=yuv420p",
                                                                "-f",
                                                                "image2pipe",
                                                                "-c:v",
                                                                "mjpeg",
                                                                "-q:v",
                                                                "4",
                                                                "-strict",
                                                                "unofficial",
                                                                "-"}));
  // The fast form adds -noaccurate_seek and -skip_frame nokey, three more arguments for 29 in all,
  // and its negative time becomes 0.000.
  const Args fast = frame_args("-m.mkv", -3, 0, false);
  ASSERT_EQ(fast.size(), 29u);
  EXPECT_EQ((Args(fast.begin() + 4, fast.begin() + 10)),
            (Args{"8", "-noaccurate_seek", "-skip_frame", "nokey", "-ss", "0.000"}));
  // A path that starts with a dash gets ./ in front so ffmpeg does not take it as an option.
  EXPECT_EQ(fast[11], "./-m.mkv");
  // A width of 0 is raised to 64, while 65 is kept as given.
  EXPECT_EQ(fast[19], "scale=64:-2:flags=fast_bilinear,format=yuv420p");
  // A NaN time becomes 0.000 like a negative one; in the accurate form, index 6 is the time and 16
  // the filter.
  EXPECT_EQ(frame_args("m", std::nan(""), 65, true)[6], "0.000");
  EXPECT_EQ(frame_args("m", 1, 65, true)[16], "scale=65:-2:flags=fast_bilinear,format=yuv420p");
}

// The end of a movie is looked for among every picture of its last second.
TEST(LastJpeg, IsTheLastWholePicture) {
  // Markers as ffmpeg's encoder writes them: a table segment, then coded data
  // holding a stuffed 0xFF and a restart marker.
  const std::string a = std::string("\xFF\xD8\xFF\xDB\x00\x04\xFF\xD9", 8) +
                        std::string("\xFF\xDA\x00\x02\x11\xFF\x00\x22\xFF\xD0\x33\xFF\xD9", 13);
  const std::string b = std::string("\xFF\xD8\xFF\xDA\x00\x02\x44\xFF\xFF\xD9", 10);
  struct Case {
    std::string bytes;
    std::string last;
  };
  // In a, the table segment's payload holds the same two bytes as an end marker, so a plain search
  // for that marker would stop early. Cases with a cut-short tail fall back to the last whole
  // picture. A picture missing its last byte, plain text and empty input give an empty result.
  const std::vector<Case> cases = {
      {a, a},
      {a + b, b},
      {b + a, a},
      {a + b.substr(0, 7), a},  // the last one cut short
      {"", ""},
      {"not a picture", ""},
      {a.substr(0, a.size() - 1), ""},
  };
  // The bytes are printed on failure because most are unprintable.
  for (const auto& c : cases) EXPECT_EQ(std::string(last_jpeg(c.bytes)), c.last) << testing::PrintToString(c.bytes);
}

TEST(ClipArgs, WithAndWithoutAudio) {
  // A negative start becomes 0.000, a 0.2 s length is raised to 0.500 and a height of 100 to 144.
  // Audio encoding options appear even with no audio mapped, and the fragmented MP4 goes to
  // standard output.
  EXPECT_EQ(clip_args("/m.mkv", -1, 0.2, 100, std::nullopt), (Args{"-hide_banner",
                                                                   "-loglevel",
                                                                   "error",
                                                                   "-ss",
                                                                   "0.000",
                                                                   "-i",
                                                                   "/m.mkv",
                                                                   "-t",
                                                                   "0.500",
                                                                   "-map",
                                                                   "0:v:0",
                                                                   "-sn",
                                                                   "-dn",
                                                                   "-vf",
                                                                   "scale=-2:144:flags=fast_bilinear,format=yuv420p",
                                                                   "-c:v",
                                                                   "libx264",
                                                                   "-preset",
                                                                   "ultrafast",
                                                                   "-tune",
                                                                   "zerolatency",
                                                                   "-crf",
                                                                   "27",
                                                                   "-g",
                                                                   "48",
                                                                   "-c:a",
                                                                   "aac",
                                                                   "-b:a",
                                                                   "128k",
                                                                   "-ac",
                                                                   "2",
                                                                   "-movflags",
                                                                   "frag_keyframe+empty_moov+default_base_moof",
                                                                   "-f",
                                                                   "mp4",
                                                                   "-"}));
  // An audio stream index adds -map 0:2, two more arguments for 38 in all, and the index is used
  // as an absolute stream number of input 0.
  const Args with_audio = clip_args("/m.mkv", 61.25, 8, 360, 2);
  ASSERT_EQ(with_audio.size(), 38u);
  EXPECT_EQ((Args(with_audio.begin() + 9, with_audio.begin() + 14)), (Args{"-map", "0:v:0", "-map", "0:2", "-sn"}));
  EXPECT_EQ(with_audio[4], "61.250");
  EXPECT_EQ(with_audio[8], "8.000");
  // A NaN length also falls back to 0.500.
  EXPECT_EQ(clip_args("m", 0, std::nan(""), 360, std::nullopt)[8], "0.500");
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64(""), "");
  // Two bytes give three characters and one padding sign, and 0xff 0xfe shows the / character of
  // the standard alphabet.
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
  // Built with an explicit length so the NUL byte is part of the input; the result shows + and
  // that a trailing zero byte encodes as A.
  EXPECT_EQ(base64(std::string("\xfb\xef\0", 3)), "++8A");
}

}  // namespace
}  // namespace velkaro::preview
