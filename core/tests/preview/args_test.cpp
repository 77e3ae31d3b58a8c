#include <gtest/gtest.h>
#include <cmath>

#include "preview/preview.hpp"

namespace velkaro::preview {
namespace {

using process::Args;

TEST(FrameArgs, AccurateAndFastForms) {
  EXPECT_EQ(frame_args("/m/a b.mkv", 12.3456, 720, true), (Args{"-hide_banner",
                                                                "-loglevel",
                                                                "error",
                                                                "-threads",
                                                                "8",
                                                                "-ss",
                                                                "12.346",
                                                                "-i",
                                                                "/m/a b.mkv",
                                                                "-map",
                                                                "0:v:0",
                                                                "-frames:v",
                                                                "1",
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
  const Args fast = frame_args("-m.mkv", -3, 0, false);
  ASSERT_EQ(fast.size(), 27u);
  EXPECT_EQ((Args(fast.begin() + 4, fast.begin() + 10)),
            (Args{"8", "-noaccurate_seek", "-skip_frame", "nokey", "-ss", "0.000"}));
  EXPECT_EQ(fast[11], "./-m.mkv");
  EXPECT_EQ(fast[17], "scale=64:-2:flags=fast_bilinear,format=yuv420p");
  EXPECT_EQ(frame_args("m", std::nan(""), 65, true)[6], "0.000");
  EXPECT_EQ(frame_args("m", 1, 65, true)[14], "scale=65:-2:flags=fast_bilinear,format=yuv420p");
}

TEST(ClipArgs, WithAndWithoutAudio) {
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
  const Args with_audio = clip_args("/m.mkv", 61.25, 8, 360, 2);
  ASSERT_EQ(with_audio.size(), 38u);
  EXPECT_EQ((Args(with_audio.begin() + 9, with_audio.begin() + 14)), (Args{"-map", "0:v:0", "-map", "0:2", "-sn"}));
  EXPECT_EQ(with_audio[4], "61.250");
  EXPECT_EQ(with_audio[8], "8.000");
  EXPECT_EQ(clip_args("m", 0, std::nan(""), 360, std::nullopt)[8], "0.500");
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
  EXPECT_EQ(base64(std::string("\xfb\xef\0", 3)), "++8A");
}

}  // namespace
}  // namespace velkaro::preview
