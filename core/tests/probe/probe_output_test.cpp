/*
 * Tests how ffprobe's JSON output is turned into the media description: stream selection, titles,
 * frame rates, the duration rules, chapters and the JSON written back out. It also tests how
 * keyframe times are read from ffprobe packet CSV. Most tests build the output text with a helper
 * that wraps a streams array and a format object, then call the parser directly without running
 * any program. The last test runs nothing either: it checks that empty or negative intervals
 * return before a tool would be started, using tool paths that do not exist.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "probe/keyframes.hpp"
#include "probe/probe.hpp"

namespace velkaro::probe {
namespace {

// Wraps a streams array and a format object into one ffprobe-style document; the default format
// carries only a 10.5-second duration, enough for the parser to accept it.
std::string with_format(const std::string& streams, const std::string& format = R"({"duration":"10.5"})") {
  return R"({"streams":)" + streams + R"(,"format":)" + format + "}";
}

// One file with many stream kinds: the attached picture is skipped, the first remaining video
// stream wins and the later one is ignored, missing audio fields fall back to defaults, and data
// streams and a stream with no codec type are dropped.
TEST(ProbeOutput, SkipsCoverPicturesAndFurtherVideoAndReadsDefaults) {
  const auto info = media_info_from_output(
      "/movies/a.mkv",
      with_format(R"([
        {"index":0,"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}},
        {"index":1,"codec_type":"video","codec_name":"h264","pix_fmt":"unknown","profile":"","avg_frame_rate":"0/0",
         "r_frame_rate":"24000/1001","tags":{"NUMBER_OF_FRAMES":"1440"}},
        {"index":2,"codec_type":"video","codec_name":"hevc"},
        {"index":3,"codec_type":"audio","sample_rate":"44100","tags":{"LANGUAGE":"ger"},"disposition":{"default":1}},
        {"index":4,"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle","disposition":{"forced":1}},
        {"index":5,"codec_type":"subtitle","codec_name":"SRT"},
        {"index":6,"codec_type":"subtitle","codec_name":"mov_text"},
        {"index":7,"codec_type":"data","codec_name":"bin_data"},
        {"index":8,"codec_name":"x"}])",
                  R"({"duration":"10.500000","size":"2048","format_name":"matroska,webm","tags":{"TITLE":"Film"}})"));
  // Streaming the error shows the parser's reason when the parse fails.
  ASSERT_TRUE(info) << info.error();
  // file_name is the last component of the given path.
  EXPECT_EQ(info->file_name, "a.mkv");
  EXPECT_EQ(info->container, "matroska,webm");
  EXPECT_EQ(info->duration, 10.5);
  EXPECT_EQ(info->size, 2048u);
  EXPECT_EQ(info->title, "Film");
  ASSERT_TRUE(info->video);
  EXPECT_EQ(info->video->index, 1u);
  // "unknown" and "" count as absent, as in the field rules.
  EXPECT_EQ(info->video->pix_fmt, std::nullopt);
  EXPECT_EQ(info->video->profile, std::nullopt);
  // avg_frame_rate is 0/0 here, so the rate comes from r_frame_rate.
  EXPECT_EQ(info->video->fps_num, 24000);
  EXPECT_EQ(info->video->fps_den, 1001);
  // The frame count comes from the NUMBER_OF_FRAMES tag, given as a string.
  EXPECT_EQ(info->video->nb_frames, 1440);
  ASSERT_EQ(info->audio.size(), 1u);
  // Defaults for an audio stream without codec_name and channels: codec "unknown" and two
  // channels.
  EXPECT_EQ(info->audio[0].codec, "unknown");
  EXPECT_EQ(info->audio[0].channels, 2);
  EXPECT_EQ(info->audio[0].sample_rate, 44100);
  // The upper-case LANGUAGE tag is found by the lower-then-upper tag rule.
  EXPECT_EQ(info->audio[0].language, "ger");
  EXPECT_TRUE(info->audio[0].is_default);
  ASSERT_EQ(info->subtitles.size(), 3u);
  // PGS is not text, and the codec check is on the exact name, so "SRT" in capitals does not count
  // as text while mov_text does.
  EXPECT_FALSE(info->subtitles[0].text);
  EXPECT_TRUE(info->subtitles[0].forced);
  EXPECT_FALSE(info->subtitles[1].text);
  EXPECT_TRUE(info->subtitles[2].text);
}

// The title tag in either case wins unless it is blank; otherwise a handler_name is used only when
// it is not one of the generic names muxers or devices give every track. The same rule holds for
// video, audio and subtitle streams.
TEST(ProbeOutput, TrackTitleIsTheTitleElseAHandlerNameOfTheTracksOwn) {
  struct Row {
    const char* tags;
    std::optional<std::string> title;
  };
  const std::vector<Row> rows = {
      {R"({"title":"Main","handler_name":"Phone sound"})", "Main"},
      {R"({"TITLE":"Kommentar"})", "Kommentar"},
      {R"({"handler_name":"Phone sound"})", "Phone sound"},
      {R"({"title":" ","handler_name":"Phone sound"})", "Phone sound"},
      // Matroska made by ffmpeg from an MP4 keeps the handler as a tag.
      {R"({"HANDLER_NAME":"Interview"})", "Interview"},
      // Names a muxer or a device gives every track of a kind.
      {R"({"handler_name":"SoundHandler"})", std::nullopt},
      {R"({"handler_name":"VideoHandler"})", std::nullopt},
      {R"({"handler_name":"Core Media Audio"})", std::nullopt},
      {R"({"handler_name":"Core Media Video"})", std::nullopt},
      {R"({"handler_name":"ISO Media file produced by Google Inc. Created on: 03/14/2021."})", std::nullopt},
      {R"({"handler_name":"Apple Sound Media Handler"})", std::nullopt},
      {R"({"handler_name":"GPAC ISO Video Handler"})", std::nullopt},
      {R"({"handler_name":"SoundHandle"})", std::nullopt},
      {R"({"handler_name":"GoPro AAC"})", std::nullopt},
      {R"({"handler_name":"Sound"})", std::nullopt},
      {R"({"handler_name":""})", std::nullopt},
      {R"({})", std::nullopt},
  };
  // Each row's tags go to all three streams at once, so a rule that differs between stream kinds
  // fails here.
  for (const Row& row : rows) {
    const auto info = media_info_from_output(
        "/m/a.mp4",
        with_format(std::string(R"([{"index":0,"codec_type":"video","codec_name":"h264","tags":)") + row.tags +
                    R"(},{"index":1,"codec_type":"audio","codec_name":"aac","tags":)" + row.tags +
                    R"(},{"index":2,"codec_type":"subtitle","codec_name":"mov_text","tags":)" + row.tags + "}]"));
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->video);
    EXPECT_EQ(info->video->title, row.title) << row.tags;
    ASSERT_EQ(info->audio.size(), 1u);
    EXPECT_EQ(info->audio[0].title, row.title) << row.tags;
    ASSERT_EQ(info->subtitles.size(), 1u);
    EXPECT_EQ(info->subtitles[0].title, row.title) << row.tags;
  }
}

// Each row is average rate, base rate, expected numerator and denominator: a usable average wins,
// r_frame_rate is used when the average is 0/0, and 24/1 when neither parses or both are 0/0; a
// 0/1 average is kept because its denominator is non-zero.
TEST(ProbeOutput, FrameRateRules) {
  const std::tuple<const char*, const char*, std::int64_t, std::int64_t> cases[] = {{"25/1", "50/1", 25, 1},
                                                                                    {"0/0", "24000/1001", 24000, 1001},
                                                                                    {"0/0", "0/0", 24, 1},
                                                                                    {"0/1", "0/1", 0, 1},
                                                                                    {"", "", 24, 1}};
  for (const auto& [average, base, num, den] : cases) {
    const auto info =
        media_info_from_output("m", with_format(std::string(R"([{"codec_type":"video","avg_frame_rate":")") + average +
                                                R"(","r_frame_rate":")" + base + R"("}])"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->video->fps_num, num) << average << " " << base;
    EXPECT_EQ(info->video->fps_den, den) << average << " " << base;
  }
}

// A missing, non-numeric, zero or negative duration, and output whose top level is not an object,
// all end in the same user-facing message.
TEST(ProbeOutput, DurationMustBePositive) {
  for (const char* output : {R"({"format":{"duration":"N/A"}})", R"({"format":{"duration":0}})",
                             R"({"format":{"duration":-3}})", R"({"streams":[]})", "[1,2]"}) {
    const auto info = media_info_from_output("m", output);
    ASSERT_FALSE(info) << output;
    EXPECT_EQ(info.error(), "Could not determine the duration of this file.");
  }
}

// The length runs from the start time, where stills and cuts count from, to
// where the last stream ends.
TEST(ProbeOutput, DurationRunsFromTheStartToTheLastStreamsEnd) {
  struct Case {
    const char* name;
    const char* streams;
    const char* format;
    double duration;
  };
  // Traced rows: video from 3.0 lasting 2.0 with format start 3.0 gives 2.0; adding a data stream
  // from 2.9 lasting 2.6 moves the end to 5.5, and 5.5 - 2.9 gives 2.6; a stream reaching 7.0 in a
  // 6.0 file gives 6.0. In the ffmpeg Matroska row, DURATION tags count from zero, so 5.5 - 1.477;
  // in the mkvmerge row, whose statistics list DURATION, the 4.04 tag is taken as it stands.
  const Case cases[] = {
      {"an empty edit before the pictures is not played",
       R"([{"codec_type":"video","start_time":"3.000000","duration":"2.000000"}])",
       R"({"start_time":"3.000000","duration":"5.000000"})", 2.0},
      {"the sound before the pictures is played",
       R"([{"codec_type":"video","start_time":"3.0","duration":"2.0"},
           {"codec_type":"audio","start_time":"0.0","duration":"5.0"}])",
       R"({"start_time":"0.0","duration":"5.0"})", 5.0},
      {"the latest end counts, data streams too",
       R"([{"codec_type":"video","start_time":"3.0","duration":"2.0"},
           {"codec_type":"data","start_time":"2.9","duration":"2.6"}])",
       R"({"start_time":"2.9","duration":"6.0"})", 2.6},
      {"streams without a length (Matroska)", R"([{"codec_type":"video","start_time":"0.023"}])",
       R"({"start_time":"0.023","duration":"6.0"})", 6.0},
      {"no start time", R"([{"codec_type":"video","start_time":"3.0","duration":"2.0"}])", R"({"duration":"5.0"})",
       5.0},
      {"streams longer than the file", R"([{"codec_type":"video","start_time":"0.0","duration":"7.0"}])",
       R"({"start_time":"0.0","duration":"6.0"})", 6.0},
      {"rounding of the container", R"([{"codec_type":"video","start_time":"0.0","duration":"2.548333"}])",
       R"({"start_time":"0.0","duration":"2.549"})", 2.549},
      // As ffprobe reads the movies ffmpeg writes with -output_ts_offset 1.5,
      // and mkvmerge's copy of the Matroska one.
      {"Matroska from ffmpeg: the segment and the streams' tags count from zero",
       R"([{"codec_type":"video","start_time":"1.500000","tags":{"DURATION":"00:00:05.500000000"}},
           {"codec_type":"audio","start_time":"1.477000","tags":{"DURATION":"00:00:05.500000000"}}])",
       R"({"format_name":"matroska,webm","start_time":"1.477000","duration":"5.500000"})", 5.5 - 1.477},
      {"Matroska from mkvmerge: the segment and the statistics count from the first packet",
       R"([{"codec_type":"video","start_time":"1.500000",
            "tags":{"DURATION":"00:00:04.000000000","_STATISTICS_TAGS":"BPS DURATION NUMBER_OF_FRAMES"}},
           {"codec_type":"audio","start_time":"1.477000",
            "tags":{"DURATION":"00:00:04.040000000","_STATISTICS_TAGS":"BPS DURATION NUMBER_OF_FRAMES"}}])",
       R"({"format_name":"matroska,webm","start_time":"1.477000","duration":"4.040000"})", 4.04},
      {"Matroska from ffmpeg whose sound starts a few ms early",
       R"([{"codec_type":"video","start_time":"0.007000","tags":{"DURATION":"00:00:04.007000000"}},
           {"codec_type":"audio","start_time":"-0.007000","tags":{"DURATION":"00:00:04.008000000"}}])",
       R"({"format_name":"matroska,webm","start_time":"-0.007000","duration":"4.008000"})", 4.008},
      {"a DURATION tag that is no time of the clock",
       R"([{"codec_type":"video","start_time":"1.5","tags":{"DURATION":"5.5"}}])",
       R"({"format_name":"matroska,webm","start_time":"1.5","duration":"5.5"})", 5.5},
      {"ASF: every stream lasts to where the file ends",
       R"([{"codec_type":"video","start_time":"1.500000","duration":"5.500000"},
           {"codec_type":"audio","start_time":"1.454000","duration":"5.500000"}])",
       R"({"format_name":"asf","start_time":"1.454000","duration":"5.546000"})", 5.5 - 1.454},
      {"MPEG-TS counts from its start",
       R"([{"codec_type":"video","start_time":"1.483333","duration":"4.000000"},
           {"codec_type":"audio","start_time":"1.460111","duration":"3.877722"}])",
       R"({"format_name":"mpegts","start_time":"1.460111","duration":"4.023222"})", 4.023222},
  };
  // EXPECT_DOUBLE_EQ because expected values such as 5.5 - 1.477 come from subtraction and need
  // not match the parser's arithmetic bit for bit.
  for (const Case& c : cases) {
    const auto info = media_info_from_output("m", with_format(c.streams, c.format));
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.name;
  }
}

TEST(ProbeOutput, OutputThatIsNotJsonNamesWhere) {
  const auto info = media_info_from_output("m", "");
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("ffprobe output could not be parsed: ")) << info.error();
  EXPECT_NE(info.error().find("line 1"), std::string::npos) << info.error();
}

// A number outside double range fails the parse itself and is not treated as a bad duration.
TEST(ProbeOutput, NumberTooLargeForADoubleIsAParseError) {
  const auto info = media_info_from_output("m", R"({"format":{"duration":1e999}})");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "ffprobe output could not be parsed: number overflow parsing '1e999'");
}

// Chapters keep the order of the output and are not sorted by start; a chapter without a title tag
// gets an empty title, and "/m/.." has no usable last component, so file_name is empty.
TEST(ProbeOutput, ChaptersKeepOrderAndTextTimes) {
  const auto info = media_info_from_output(
      "/m/..",
      R"({"format":{"duration":9},"chapters":[{"start_time":"5.000000","end_time":"9.000000","tags":{"title":"Two"}},
                  {"start_time":"0.000000","end_time":"5.000000"}]})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_name, "");
  ASSERT_EQ(info->chapters.size(), 2u);
  EXPECT_EQ(info->chapters[0].start, 5.0);
  EXPECT_EQ(info->chapters[0].title, "Two");
  EXPECT_EQ(info->chapters[1].title, "");
}

// The written JSON uses camelCase keys in a fixed order, writes absent values as null and empty
// lists as [], and shows the defaults: an empty container, size 0 and a sample rate of 48000 when
// none is given.
TEST(MediaInfoJson, KeysInDeclaredOrderAndNulls) {
  const auto info = media_info_from_output(
      "/m/a.mp4", with_format(R"([{"index":0,"codec_type":"audio","codec_name":"opus","channels":6}])"));
  ASSERT_TRUE(info);
  EXPECT_EQ(
      media_info_to_json(*info),
      R"({"path":"/m/a.mp4","fileName":"a.mp4","container":"","duration":10.5,"size":0,"title":null,"video":null,)"
      R"("audio":[{"index":0,"codec":"opus","profile":null,"channels":6,"channelLayout":null,"sampleRate":48000,)"
      R"("bitRate":null,"language":null,"title":null,"default":false}],"subtitles":[],"chapters":[]})");
}

// One CSV case: lines of presentation time, decode time and flags, the interval, and the expected
// keyframe times.
struct PacketCase {
  const char* name;
  const char* csv;
  double from;
  double to;
  std::vector<double> keyframes;
};

class Packets : public ::testing::TestWithParam<PacketCase> {};

// A packet is a keyframe when its flags field holds an upper-case K anywhere; a lower-case k does
// not count. The presentation time is preferred, and the decode time is used when it is N/A or
// empty. Lines with fewer than three fields are skipped and extra fields are tolerated. Times are
// not trimmed, so " 1.0" fails to parse and the decode time 2.0 is used instead.
TEST_P(Packets, GiveSortedKeyframesInTheInterval) {
  EXPECT_EQ(keyframes_from_packets(GetParam().csv, GetParam().from, GetParam().to), GetParam().keyframes);
}

// The interval ends are widened by a small tolerance: for 1 to 2, 0.9996 and 2.0004 count but
// 0.9994 and 2.0006 do not; the result is sorted with duplicates removed.
INSTANTIATE_TEST_SUITE_P(
    Csv, Packets,
    ::testing::Values(
        PacketCase{"KeyFlagAnywhere", "1.0,1.0,K_\n2.0,2.0,__\n3.0,3.0,_K\n4.0,4.0,k_\n", 0, 10, {1.0, 3.0}},
        PacketCase{"CrLfAndNoFinalBreak", "1.5,1.5,K_\r\n2.5,2.5,K_", 0, 10, {1.5, 2.5}},
        PacketCase{"DecodeTimeWhenNoPresentation", "N/A,4.25,K_\nN/A,N/A,K_\n,5.5,K_\n", 0, 10, {4.25, 5.5}},
        PacketCase{"TooFewFields", "1.0,K\n\n2.0,2.0,K,extra\n", 0, 10, {2.0}},
        PacketCase{"Tolerance", "0.9996,,K\n0.9994,,K\n2.0004,,K\n2.0006,,K\n", 1, 2, {0.9996, 2.0004}},
        PacketCase{"NoTrimming", " 1.0,2.0,K\n", 0, 10, {2.0}},
        PacketCase{"SortedAndUnique", "8.0,,K\n2.0,,K\n8.0,,K\n", 0, 10, {2.0, 8.0}}),
    [](const auto& param_info) { return param_info.param.name; });

// An interval with no length, or one wholly before zero, returns an empty list without running
// ffprobe. find_nearest_keyframe gives 0.0 for 0.05 without a run, but for 0.06 it gives an error,
// as a run of the missing program would.
TEST(Keyframes, NoRunForAnEmptyInterval) {
  // A program that does not exist would fail the query if it were run.
  const tools::ResolvedTools missing{"/nonexistent/ffmpeg", "/nonexistent/ffprobe", std::nullopt};
  EXPECT_EQ(keyframes_between(missing, "m", 5, 5).value(), std::vector<double>{});
  EXPECT_EQ(keyframes_between(missing, "m", -10, -1).value(), std::vector<double>{});
  EXPECT_EQ(find_nearest_keyframe(missing, "m", 0.05, 100).value(), 0.0);
  EXPECT_FALSE(find_nearest_keyframe(missing, "m", 0.06, 100));
}

}  // namespace
}  // namespace velkaro::probe
