/*
 * Checks the ffmpeg encoder arguments that make a card match its source. Most tests build a
 * minimal probe::VideoStream or probe::AudioStream, ask for arguments and compare either the whole
 * list or the value after one option. One test instead encodes a short synthetic clip with those
 * arguments and reads back the profile, level, colour fields and keyframe times that ffprobe
 * reports. The rest cover the fixed arguments per codec, profile choice, group-of-pictures length,
 * B-frame reordering, level text, silent-audio encoders, channel layout names and the error text
 * for codecs with no encoder.
 */
#include "pipeline/encoder_args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "process/run.hpp"
#include "tools/tools.hpp"

namespace velkaro::pipeline {
namespace {

using process::Args;

// Sets only the codec and frame rate, so every other field keeps its default. This is why the
// expected lists below end in the yuv420p pixel format and zero B-frames.
probe::VideoStream video(std::string codec, std::int64_t fps_num = 25, std::int64_t fps_den = 1) {
  probe::VideoStream v;
  v.codec = std::move(codec);
  v.fps_num = fps_num;
  v.fps_den = fps_den;
  return v;
}

// On failure it records a non-fatal test failure and returns an empty list, so value_of then
// yields "" and the comparison that follows also fails.
Args video_args(const probe::VideoStream& v, std::string_view preset = "fast") {
  auto args = card_video_encoder_args(v, preset);
  EXPECT_TRUE(args) << args.error();
  return args ? *args : Args{};
}

// The value that follows `option`, or "" when the option is missing.
std::string value_of(const Args& args, std::string_view option) {
  // The bound i + 1 < size means a final option with no value after it is never matched. When an
  // option appears twice, the first occurrence wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return "";
}

// What a card encoded with the arguments is, as ffprobe reads it: the source's
// codec, profile, level and colour description, no B-frames, a keyframe every
// two seconds. The encoder's own words for these are its business.
struct EncodedCase {
  const char* name;
  probe::VideoStream source;
  const char* preset;
  nlohmann::json stream;  // the fields ffprobe must show
};

// An empty primaries or space string leaves that optional field unset, so a case can describe a
// source that lacks it.
probe::VideoStream described(std::string codec, std::int64_t fps_num, std::int64_t fps_den, std::string pix_fmt,
                             std::int64_t level, std::string range, std::string primaries, std::string transfer,
                             std::string space, std::string chroma) {
  probe::VideoStream v = video(std::move(codec), fps_num, fps_den);
  v.pix_fmt = std::move(pix_fmt);
  v.level = level;
  v.color_range = std::move(range);
  if (!primaries.empty()) v.color_primaries = std::move(primaries);
  v.color_transfer = std::move(transfer);
  if (!space.empty()) v.color_space = std::move(space);
  v.chroma_location = std::move(chroma);
  return v;
}

// Encodes five seconds of testsrc2 at 64x64, at the source's frame rate, with the card arguments.
// It then probes the stream fields and the keyframe times. The temporary folder is removed at the
// end.
TEST(VideoEncoder, CardsCarryTheSourceFormatAndColourDescription) {
  auto tools = tools::resolve_tools({});
  ASSERT_TRUE(tools) << tools.error();
  char pattern[] = "/tmp/velkaro-encoder-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::vector<EncodedCase> cases = {
      {"h264 with a colour description",
       described("h264", 25, 1, "yuv420p", 41, "tv", "bt709", "bt709", "bt709", "left"),
       "veryslow",
       {{"codec_name", "h264"},
        {"profile", "High"},
        {"level", 41},
        {"pix_fmt", "yuv420p"},
        {"color_range", "tv"},
        {"color_primaries", "bt709"},
        {"color_transfer", "bt709"},
        {"color_space", "bt709"},
        {"chroma_location", "left"},
        {"has_b_frames", 0}}},
      {"10-bit hevc, full range, PQ",
       described("hevc", 24000, 1001, "yuv420p10le", 153, "pc", "", "smpte2084", "", "topleft"),
       "fast",
       {{"codec_name", "hevc"},
        {"profile", "Main 10"},
        {"level", 153},
        {"pix_fmt", "yuv420p10le"},
        {"color_range", "pc"},
        {"color_transfer", "smpte2084"},
        {"chroma_location", "topleft"},
        {"has_b_frames", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/card.mkv";
    // The rate keeps the source's fraction. For example, 24000/1001 gives testsrc2 the same
    // non-integer rate the card arguments are built for.
    const auto rate = fmt::format("{}/{}", c.source.fps_num, c.source.fps_den);
    // Five seconds: keyframes at 0 s, 2 s and 4 s.
    Args args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + rate + ":duration=5"};
    const Args encoder = video_args(c.source, c.preset);
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(out);
    const auto encoded = process::run_capture(tools->ffmpeg, args);
    ASSERT_TRUE(encoded) << encoded.error();

    const auto probed = process::run_capture(
        tools->ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", out});
    ASSERT_TRUE(probed) << probed.error();
    const auto stream = nlohmann::json::parse(*probed)["streams"][0];
    // Only the fields listed in the case are compared. level is compared as a number and profile
    // in ffprobe's own wording.
    for (const auto& [field, value] : c.stream.items()) EXPECT_EQ(stream[field], value) << field;

    const auto packets = process::run_capture(tools->ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                               "packet=pts_time,flags", "-of", "csv=p=0", out});
    ASSERT_TRUE(packets) << packets.error();
    std::vector<long> keyframes;
    std::istringstream lines(*packets);
    for (std::string line; std::getline(lines, line);) {
      // Each line reads "pts_time,flags", and keyframes carry K in their flags. stod stops at the
      // comma, and lround absorbs rate drift. For example, at 24000/1001 a 48-frame group lasts
      // 2.002 s, which rounds to 2.
      if (line.find(",K") != std::string::npos) keyframes.push_back(std::lround(std::stod(line)));
    }
    EXPECT_EQ(keyframes, (std::vector<long>{0, 2, 4}));
  }
  std::filesystem::remove_all(dir);
}

// For each codec, the head it must produce is followed by "-bf 0 -pix_fmt yuv420p". That tail
// comes from the default source, which has no reorder depth and no pixel format. The "slow" preset
// shows up in none of these lists.
TEST(VideoEncoder, OtherCodecsAndTheirFixedArguments) {
  struct Case {
    std::string codec;
    std::optional<std::string> profile;
    Args head;
  };
  const std::vector<Case> cases = {
      {"vp8", {}, {"-c:v", "libvpx", "-crf", "12", "-b:v", "2M", "-g", "50"}},
      {"vp9", {}, {"-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", "50", "-row-mt", "1"}},
      {"av1", {}, {"-c:v", "libsvtav1", "-preset", "8", "-crf", "28", "-g", "50"}},
      {"mpeg4", "Simple Profile", {"-c:v", "mpeg4", "-q:v", "3", "-g", "50"}},
      {"mpeg4", "Advanced Simple Profile", {"-c:v", "mpeg4", "-q:v", "3", "-g", "50", "-profile:v", "15"}},
      {"mpeg2video", {}, {"-c:v", "mpeg2video", "-q:v", "3", "-g", "50"}},
      {"mpeg1video", {}, {"-c:v", "mpeg1video", "-q:v", "3", "-g", "50"}},
      {"mjpeg", {}, {"-c:v", "mjpeg", "-q:v", "3"}},
      {"prores", {}, {"-c:v", "prores_ks", "-profile:v", "3"}},
      {"dnxhd", {}, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq"}},
  };
  for (const auto& c : cases) {
    probe::VideoStream v = video(c.codec);
    v.profile = c.profile;
    Args expected = c.head;
    expected.insert(expected.end(), {"-bf", "0", "-pix_fmt", "yuv420p"});
    EXPECT_EQ(video_args(v, "slow"), expected) << c.codec;
  }
}

// The profile follows bit depth and chroma format. For example, 4:2:2 at 10 bits gives high10
// rather than high422. With no source pixel format, -pix_fmt falls back to yuv420p and hevc uses
// main.
TEST(VideoEncoder, ProfilesFollowThePixelFormat) {
  struct Case {
    std::string codec;
    std::optional<std::string> pix_fmt;
    std::string profile;
  };
  const std::vector<Case> cases = {
      {"h264", "yuv420p10le", "high10"}, {"h264", "yuv444p", "high444"}, {"h264", "yuv422p10le", "high10"},
      {"h264", "yuv422p", "high422"},    {"h264", "yuv420p", "high"},    {"hevc", "yuv420p12le", "main12"},
      {"hevc", "yuv420p10le", "main10"}, {"hevc", std::nullopt, "main"},
  };
  for (const auto& c : cases) {
    probe::VideoStream v = video(c.codec);
    v.pix_fmt = c.pix_fmt;
    const Args args = video_args(v);
    EXPECT_EQ(value_of(args, "-profile:v"), c.profile) << c.codec << " " << c.pix_fmt.value_or("none");
    EXPECT_EQ(value_of(args, "-pix_fmt"), c.pix_fmt.value_or("yuv420p"));
  }
}

// The group length is two seconds of frames, rounded half away from zero and raised to at least 1.
// min-keyint is half of it, rounded down: 50→25, 3→1, 1→0. A zero denominator is treated as an
// unknown rate and gives 48, the same value as 24 fps. A negative rate gives 1.
TEST(VideoEncoder, GroupOfPicturesIsTwoSecondsOfFrames) {
  struct Case {
    std::int64_t num;
    std::int64_t den;
    std::string x264;
    std::string g;
  };
  const std::vector<Case> cases = {
      {25, 1, "keyint=50:min-keyint=25:bframes=0", "50"}, {24000, 1001, "keyint=48:min-keyint=24:bframes=0", "48"},
      {1, 10, "keyint=1:min-keyint=0:bframes=0", "1"},     // 0.2 rounds to 0, raised to 1
      {30, 0, "keyint=48:min-keyint=24:bframes=0", "48"},  // no rate known
      {5, 4, "keyint=3:min-keyint=1:bframes=0", "3"},      // 2.5 rounds away from zero
      {-25, 1, "keyint=1:min-keyint=0:bframes=0", "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_of(video_args(video("h264", c.num, c.den)), "-x264-params"), c.x264) << c.num << "/" << c.den;
    EXPECT_EQ(value_of(video_args(video("vp9", c.num, c.den)), "-g"), c.g) << c.num << "/" << c.den;
  }
}

// Only positive levels produce -level:v, written in tenths with the ".0" kept: 40 gives "4.0".
// Zero, negative and missing levels add no option at all.
TEST(VideoEncoder, H264LevelOnlyWhenPositive) {
  for (const auto& [level, text] : std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
           {41, "4.1"}, {40, "4.0"}, {0, ""}, {-99, ""}, {std::nullopt, ""}}) {
    probe::VideoStream v = video("h264");
    v.level = level;
    EXPECT_EQ(value_of(video_args(v), "-level:v"), text) << level.value_or(-1000);
  }
}

// As these cases show, only "pc" maps to range=full, and "jpeg" goes to limited like "tv".
// chromaloc takes the number listed for each location name, and both "left" and "unspecified" give
// 0.
TEST(VideoEncoder, HevcRangeAndChromaLocationNames) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"tv", "center", "range=limited:chromaloc=1"},       {"pc", "top", "range=full:chromaloc=3"},
      {"jpeg", "bottomleft", "range=limited:chromaloc=4"}, {"tv", "bottom", "range=limited:chromaloc=5"},
      {"tv", "left", "range=limited:chromaloc=0"},         {"tv", "unspecified", "range=limited:chromaloc=0"},
  };
  for (const auto& [range, location, tail] : cases) {
    probe::VideoStream v = video("hevc");
    v.color_range = range;
    v.chroma_location = location;
    EXPECT_EQ(value_of(video_args(v), "-x265-params"), "keyint=50:min-keyint=25:repeat-headers=1:bframes=0:" + tail);
  }
}

// A card holds its pictures back as long as the source does, so that a copy
// of a file the card begins keeps the source's pictures after it in order.
TEST(VideoEncoder, CardsReorderLikeTheSource) {
  struct Case {
    std::string codec;
    std::int64_t reorder;
    std::string params;
    std::string bf;
  };
  // A reorder depth of 1 gives one B-frame. A depth of 2 or more gives three, with a pyramid, and
  // is capped there for x264. For hevc, any nonzero depth also adds b-pyramid=1 and open-gop=0.
  // mpeg4 has no params option and keeps -bf 0 even when the source reorders.
  const std::vector<Case> cases = {
      {"h264", 0, "keyint=50:min-keyint=25:bframes=0", "0"},
      {"h264", 1, "keyint=50:min-keyint=25:bframes=1", "1"},
      {"h264", 2, "keyint=50:min-keyint=25:bframes=3:b-pyramid=normal", "3"},
      {"h264", 4, "keyint=50:min-keyint=25:bframes=3:b-pyramid=normal", "3"},  // the most x264 does
      {"hevc", 0, "keyint=50:min-keyint=25:repeat-headers=1:bframes=0", "0"},
      {"hevc", 1, "keyint=50:min-keyint=25:repeat-headers=1:bframes=1:b-pyramid=1:open-gop=0", "1"},
      {"hevc", 2, "keyint=50:min-keyint=25:repeat-headers=1:bframes=3:b-pyramid=1:open-gop=0", "3"},
      {"mpeg4", 1, "", "0"},
  };
  for (const auto& c : cases) {
    probe::VideoStream v = video(c.codec);
    v.reorder = c.reorder;
    const Args args = video_args(v);
    EXPECT_EQ(value_of(args, c.codec == "h264" ? "-x264-params" : "-x265-params"), c.params)
        << c.codec << " " << c.reorder;
    EXPECT_EQ(value_of(args, "-bf"), c.bf) << c.codec << " " << c.reorder;
  }
}

// Codec names match case-sensitively, so "H264" and the empty name fail too. The message quotes
// the name exactly as given.
TEST(VideoEncoder, UnknownCodecNamesItself) {
  for (const std::string codec : {"vc1", "theora", "H264", ""}) {
    const auto args = card_video_encoder_args(video(codec), "fast");
    ASSERT_FALSE(args) << codec;
    EXPECT_EQ(args.error(), "The video is encoded with '" + codec +
                                "', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute "
                                "still work.");
  }
}

// h264 levels are divided by 10 and hevc levels by 30: 153/30 is 5.1 and 186/30 is 6.2.
// Non-positive levels and any other codec give no text.
TEST(LevelText, TenthsForH264AndThirtiethsForHevc) {
  EXPECT_EQ(level_text(41, "h264"), "4.1");
  EXPECT_EQ(level_text(9, "h264"), "0.9");
  EXPECT_EQ(level_text(153, "hevc"), "5.1");
  EXPECT_EQ(level_text(120, "hevc"), "4.0");
  EXPECT_EQ(level_text(186, "hevc"), "6.2");
  EXPECT_EQ(level_text(0, "h264"), std::nullopt);
  EXPECT_EQ(level_text(-1, "hevc"), std::nullopt);
  EXPECT_EQ(level_text(41, "vp9"), std::nullopt);
}

// The default is six channels at 44100 Hz and 192000 bit/s, so each expected list below ends with
// these values.
probe::AudioStream audio(std::string codec, std::optional<std::int64_t> bit_rate = 192000) {
  probe::AudioStream a;
  a.codec = std::move(codec);
  a.bit_rate = bit_rate;
  a.channels = 6;
  a.sample_rate = 44100;
  return a;
}

// Every list starts with -c:a:<index> and the encoder name, plus "-strict -2" for dca, truehd and
// mlp. The bit rate is added only for the codecs marked true. Sample rate and channel count come
// last, and all options carry the stream index given.
TEST(AudioEncoder, EncoderExtrasAndBitRatePerCodec) {
  struct Case {
    std::string codec;
    Args head;
    bool bit_rate;
  };
  const std::vector<Case> cases = {
      {"aac", {"aac"}, true},
      {"ac3", {"ac3"}, true},
      {"eac3", {"eac3"}, true},
      {"dts", {"dca", "-strict", "-2"}, true},
      {"truehd", {"truehd", "-strict", "-2"}, false},
      {"mlp", {"mlp", "-strict", "-2"}, false},
      {"mp3", {"libmp3lame"}, true},
      {"mp2", {"mp2"}, true},
      {"vorbis", {"libvorbis"}, true},
      {"opus", {"libopus"}, true},
      {"flac", {"flac"}, false},
      {"alac", {"alac"}, false},
      {"wmav1", {"wmav1"}, true},
      {"wmav2", {"wmav2"}, true},
      {"pcm_s24le", {"pcm_s24le"}, false},
      {"pcm_f32be", {"pcm_f32be"}, false},
  };
  for (const auto& c : cases) {
    Args expected = {"-c:a:1"};
    expected.insert(expected.end(), c.head.begin(), c.head.end());
    if (c.bit_rate) expected.insert(expected.end(), {"-b:a:1", "192000"});
    expected.insert(expected.end(), {"-ar:a:1", "44100", "-ac:a:1", "6"});
    const auto args = audio_encoder_args(audio(c.codec), 1);
    ASSERT_TRUE(args) << c.codec;
    EXPECT_EQ(*args, expected) << c.codec;
  }
}

// A stream with no known bit rate gets no -b:a option, even for a codec that normally takes one.
TEST(AudioEncoder, NoBitRateWhenTheStreamHasNone) {
  probe::AudioStream a = audio("aac", std::nullopt);
  a.channels = 2;
  a.sample_rate = 48000;
  EXPECT_EQ(audio_encoder_args(a, 0), (Args{"-c:a:0", "aac", "-ar:a:0", "48000", "-ac:a:0", "2"}));
}

// Lookup is case-sensitive: "AAC" fails even though "aac" works, as does the bare name "pcm".
TEST(AudioEncoder, UnknownCodecFails) {
  for (const std::string codec : {"wmapro", "AAC", "pcm", "cook"}) {
    const auto args = audio_encoder_args(audio(codec), 0);
    ASSERT_FALSE(args) << codec;
    EXPECT_EQ(args.error(), "Silent audio cannot be generated for codec '" + codec + "'.");
  }
}

// Each call adds -c:<spec> and the encoder to the end of the list, then the extras in order. Empty
// extras add nothing beyond those two.
TEST(PushCodecArgs, AppendsAfterWhatIsThere) {
  Args args = {"-y"};
  push_codec_args(args, "v", "libx264", {"-x", "1"});
  push_codec_args(args, "a:3", "flac", {});
  EXPECT_EQ(args, (Args{"-y", "-c:v", "libx264", "-x", "1", "-c:a:3", "flac"}));
}

// A layout that is present is used as it stands, even an unusual name such as "downmix". Without
// one, the counts 1, 2, 6 and 8 get names, and any other count becomes "<n>c", 0 included.
TEST(ChannelLayoutName, NamedLayoutElseByCount) {
  const std::vector<std::tuple<std::int64_t, std::optional<std::string>, std::string>> cases = {
      {1, std::nullopt, "mono"}, {2, std::nullopt, "stereo"}, {6, std::nullopt, "5.1"},      {8, std::nullopt, "7.1"},
      {3, std::nullopt, "3c"},   {0, std::nullopt, "0c"},     {6, "5.1(side)", "5.1(side)"}, {2, "downmix", "downmix"},
  };
  for (const auto& [channels, layout, name] : cases) {
    probe::AudioStream a;
    a.channels = channels;
    a.channel_layout = layout;
    EXPECT_EQ(channel_layout_name(a), name) << channels;
  }
}

}  // namespace
}  // namespace velkaro::pipeline
