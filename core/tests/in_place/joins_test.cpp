// Where the pieces of a cut movie meet: each piece starts where the picture
// before it ends, its sound stays with its own picture, and the subtitles land
// where the written pictures are, however many joins there are.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "fixtures.hpp"
#include "in_place.hpp"
#include "spawn.hpp"

namespace in_place {
namespace {

using Args = std::vector<std::string>;

constexpr const char* kJoinsVersion = "joins-v1";

// A removed two frames in every 8 (at 25 fps), 90 times.
constexpr int kRemoves = 90;
constexpr double kStep = 0.32;
double removed_from(int k) { return kStep * k + 0.12; }
double removed_to(int k) { return kStep * k + 0.20; }

std::string srt_time(double t) {
  const int ms = static_cast<int>(std::lround(t * 1000));
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// One cue in every tenth kept range.
struct SourceCue {
  double start;
  double end;
};
std::vector<SourceCue> sparse_cues() {
  std::vector<SourceCue> cues;
  for (int k = 5; k < kRemoves; k += 10) cues.push_back({removed_to(k) + 0.04, removed_to(k) + 0.20});
  return cues;
}

struct JoinMovies {
  std::string error;
  std::string intra_mkv;   // H.264 all-intra + AAC stereo + SubRip (the cues above), 25 fps, 30 s
  std::string vp9_webm;    // VP9 + Opus, 25 fps, 16 s, a keyframe every second
  std::string mpeg2_mkv;   // MPEG-2 + MP2, 25 fps, 16 s, a keyframe every second
  std::string pcm_mkv;     // H.264 + pcm_s16le stereo, 24 fps, 8 s, a keyframe every second
  std::string bframe_mkv;  // H.264 with B-frames + AAC, 24 fps, 8 s, written by mkvmerge
  // H.264 + pcm_s16le mono at 44.1 kHz (packets that end between milliseconds), 25 fps, 24 s, a keyframe every 2 s
  std::string pcm_mono_mkv;
  std::string pcm_mov;  // H.264 + PCM stereo ("sowt") in QuickTime, 25 fps, 4 s, a keyframe every second
  // H.264 with B-frames + AAC, 30 fps, 3 s, a keyframe every 1/3 s, its track
  // timed by fields (a frame length of 1/60 s, packets of 16 ms)
  std::string fields_mkv;
  std::string thirty_mp4;  // H.264 + AAC in MP4, 30 fps (frames between milliseconds), 60 s, a keyframe every 25 frames
  std::string thirty_mkv;  // the same in Matroska, whose times are whole milliseconds
  // Black with one white picture at 0.48 s into every second and a click at
  // that moment: H.264 + AAC stereo at 44.1 kHz (packets of 23.2 ms), 25 fps,
  // 20 s, a keyframe every second; written by ffmpeg in Matroska and in MP4.
  std::string clicks_mkv;
  std::string clicks_mp4;
};

std::string ffmpeg_run(std::initializer_list<Args> parts) {
  return media_test::run_or_error(media_test::ffmpeg(media_test::join(parts)));
}

Args tone(int seconds) { return media_test::lavfi_sine(660, 48000, seconds); }
Args keyint(int gop) {
  const std::string g = std::to_string(gop);
  return {"-g", g, "-keyint_min", g, "-sc_threshold", "0"};
}

// H.264 + AAC, 30 fps, 60 s, a keyframe every 25 frames.
std::string thirty_fps(const std::string& out, const std::string& format) {
  return ffmpeg_run({media_test::lavfi_video(30, 60),
                     tone(60),
                     {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                     keyint(25),
                     {"-c:a", "aac", "-b:a", "96k", "-ac", "2", "-f", format, out}});
}

std::string flashes_and_clicks(const std::string& format, const std::string& out) {
  return ffmpeg_run({media_test::lavfi("color=c=black:s=320x180:r=25:d=20,drawbox=x=0:y=0:w=iw:h=ih:color=white:"
                                       "t=fill:enable='eq(mod(n\\,25)\\,12)'"),
                     media_test::lavfi("aevalsrc='0.9*between(mod(t\\,1)\\,0.48\\,0.4825)':s=44100:d=20:c=stereo"),
                     {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                     keyint(25),
                     {"-c:a", "aac", "-b:a", "96k", "-ac", "2", "-f", format, out}});
}

const JoinMovies& join_movies() {
  static const JoinMovies made = [] {
    JoinMovies m;
    const std::vector<media_test::Recipe> recipes = {
        {"intra.mkv", &m.intra_mkv,
         [](const std::string& out, const std::string& work) {
           std::string srt;
           int n = 0;
           for (const SourceCue& c : sparse_cues())
             srt += fmt::format("{}\n{} --> {}\ncue {}\n\n", ++n, srt_time(c.start), srt_time(c.end), n);
           media_test::write_file(work + "/cues.srt", srt);
           return ffmpeg_run({media_test::lavfi_video(25, 30), tone(30), {"-i",       work + "/cues.srt",
                                                                          "-map",     "0",
                                                                          "-map",     "1",
                                                                          "-map",     "2",
                                                                          "-c:v",     "libx264",
                                                                          "-preset",  "ultrafast",
                                                                          "-g",       "1",
                                                                          "-pix_fmt", "yuv420p",
                                                                          "-c:a",     "aac",
                                                                          "-b:a",     "96k",
                                                                          "-ac",      "2",
                                                                          "-c:s",     "srt",
                                                                          "-f",       "matroska",
                                                                          out}});
         }},
        {"vp9.webm", &m.vp9_webm,
         [](const std::string& out, const std::string&) {
           return ffmpeg_run({media_test::lavfi_video(25, 16),
                              tone(16),
                              {"-map", "0", "-map", "1", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                               "8", "-b:v", "200k"},
                              keyint(25),
                              {"-c:a", "libopus", "-b:a", "64k", "-ac", "2", "-f", "webm", out}});
         }},
        {"mpeg2.mkv", &m.mpeg2_mkv,
         [](const std::string& out, const std::string&) {
           return ffmpeg_run({media_test::lavfi_video(25, 16),
                              tone(16),
                              {"-map", "0", "-map", "1", "-c:v", "mpeg2video", "-b:v", "1M"},
                              keyint(25),
                              {"-c:a", "mp2", "-b:a", "128k", "-ac", "2", "-f", "matroska", out}});
         }},
        {"pcm.mkv", &m.pcm_mkv,
         [](const std::string& out, const std::string&) {
           return ffmpeg_run(
               {media_test::lavfi_video(24, 8),
                tone(8),
                {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                keyint(24),
                {"-c:a", "pcm_s16le", "-ac", "2", "-f", "matroska", out}});
         }},
        {"pcm-mono.mkv", &m.pcm_mono_mkv,
         [](const std::string& out, const std::string&) {
           return ffmpeg_run(
               {media_test::lavfi("testsrc2=size=480x272:rate=25:duration=24"),
                media_test::lavfi_sine(350, 44100, 24),
                {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                keyint(50),
                {"-c:a", "pcm_s16le", "-ac", "1", "-f", "matroska", out}});
         }},
        {"pcm.mov", &m.pcm_mov,
         [](const std::string& out, const std::string&) {
           return ffmpeg_run(
               {media_test::lavfi_video(25, 4),
                tone(4),
                {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                keyint(25),
                {"-c:a", "pcm_s16le", "-ac", "2", "-f", "mov", out}});
         }},
        {"fields.mkv", &m.fields_mkv,
         [](const std::string& out, const std::string& work) {
           // Made at 60 fps, then every time doubled: the track keeps 60 fps as its frame length.
           const std::string sixty = work + "/sixty.mkv";
           const std::string failed =
               ffmpeg_run({media_test::lavfi("testsrc2=size=320x180:rate=60:duration=1.5"),
                           {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"},
                           keyint(10),
                           {sixty}});
           if (!failed.empty()) return failed;
           return ffmpeg_run({{"-i", sixty},
                              tone(3),
                              {"-map", "0", "-map", "1", "-c:v", "copy", "-bsf:v", "setts=pts=PTS*2:dts=DTS*2", "-c:a",
                               "aac", "-b:a", "96k", "-f", "matroska", out}});
         }},
        {"thirty-60s.mp4", &m.thirty_mp4,
         [](const std::string& out, const std::string&) { return thirty_fps(out, "mp4"); }},
        {"thirty-60s.mkv", &m.thirty_mkv,
         [](const std::string& out, const std::string&) { return thirty_fps(out, "matroska"); }},
        {"clicks.mkv", &m.clicks_mkv,
         [](const std::string& out, const std::string&) { return flashes_and_clicks("matroska", out); }},
        {"clicks.mp4", &m.clicks_mp4,
         [](const std::string& out, const std::string&) { return flashes_and_clicks("mp4", out); }},
        {"bframes.mkv", &m.bframe_mkv,
         [](const std::string& out, const std::string& work) {
           return media_test::remux_with_mkvmerge(
               media_test::join({media_test::lavfi_video(24, 8),
                                 tone(8),
                                 {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                                  "-pix_fmt", "yuv420p"},
                                 keyint(24),
                                 {"-c:a", "aac", "-b:a", "96k", "-ac", "2"}}),
               out, work);
         }},
    };
    m.error = media_test::make_cached(kJoinsVersion, recipes);
    return m;
  }();
  return made;
}

struct Timed {
  double pts = 0;
  double duration = 0;
};
// The packets of one stream ("v:0", "a:0"), sorted by presentation time.
std::vector<Timed> stream_packets(const std::string& file, const std::string& stream) {
  const auto result = media_test::run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream,
                                            "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", file});
  std::vector<Timed> out;
  std::size_t at = 0;
  while (at < result.out.size()) {
    const auto end = std::min(result.out.find('\n', at), result.out.size());
    const std::string line = result.out.substr(at, end - at);
    at = end + 1;
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string pts = line.substr(0, comma);
    const std::string duration = line.substr(comma + 1);
    if (pts.empty() || pts == "N/A") continue;
    out.push_back({std::stod(pts), duration.empty() || duration == "N/A" ? 0.0 : std::stod(duration)});
  }
  std::sort(out.begin(), out.end(), [](const Timed& a, const Timed& b) { return a.pts < b.pts; });
  return out;
}

double end_of(const std::vector<Timed>& packets) {
  double end = 0;
  for (const Timed& p : packets) end = std::max(end, p.pts + p.duration);
  return end;
}

// The frames follow each other at the source's own pace: no two closer or
// further apart than one frame's time, give or take a millisecond.
void expect_regular_frames(const std::vector<Timed>& frames, double fps) {
  std::string wrong;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double gap = frames[i].pts - frames[i - 1].pts;
    if (std::abs(gap - 1.0 / fps) > 0.0015 && wrong.size() < 400)
      wrong += fmt::format(" {:.3f}->{:.3f}", frames[i - 1].pts, frames[i].pts);
  }
  EXPECT_TRUE(wrong.empty()) << "frames not one frame apart:" << wrong;
}

// The sound plays along with the picture: its packets in order, each
// beginning after the one before it began (a packet that straddled a cut
// stays whole, so the next may begin before it ends), a hole only where such
// a packet was left out (less than one packet), and it starts and ends as far
// from the picture as it does in the source, give or take a packet.
void expect_sound_with_picture(const std::vector<Timed>& sound, const std::vector<Timed>& picture,
                               const std::string& source) {
  ASSERT_FALSE(sound.empty());
  ASSERT_FALSE(picture.empty());
  const double packet = sound.front().duration;
  std::string wrong;
  for (std::size_t i = 1; i < sound.size(); ++i) {
    const double step = sound[i].pts - (sound[i - 1].pts + sound[i - 1].duration);
    const bool in_order = sound[i].pts > sound[i - 1].pts + 0.0005;
    if ((!in_order || step > packet) && wrong.size() < 400) wrong += fmt::format(" {:+.4f}@{:.3f}", step, sound[i].pts);
  }
  EXPECT_TRUE(wrong.empty()) << "holes (+) and packets out of order (-) in the sound:" << wrong;
  const auto source_sound = stream_packets(source, "a:0");
  const auto source_picture = stream_packets(source, "v:0");
  ASSERT_FALSE(source_sound.empty());
  ASSERT_FALSE(source_picture.empty());
  EXPECT_NEAR(end_of(sound) - end_of(picture), end_of(source_sound) - end_of(source_picture), packet + 0.002)
      << "the sound and the picture end apart";
  EXPECT_NEAR(sound.front().pts - picture.front().pts, source_sound.front().pts - source_picture.front().pts,
              packet + 0.002)
      << "the sound and the picture start apart";
}

// Every picture lies on the grid of the frame rate: how far each one is from
// its place on it varies by no more than the millisecond the container rounds
// each time to, and mkvmerge's own timing of a stream. Pieces joined a
// millisecond off, again and again, walk the pictures off the grid.
void expect_on_grid(const std::vector<Timed>& frames, double fps) {
  ASSERT_FALSE(frames.empty());
  double low = 0;
  double high = 0;
  std::size_t at_low = 0;
  std::size_t at_high = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double off = frames[i].pts - static_cast<double>(i) / fps;
    if (i == 0 || off < low) low = off, at_low = i;
    if (i == 0 || off > high) high = off, at_high = i;
  }
  EXPECT_LT(high - low, 0.004) << "pictures off the grid between " << frames[at_low].pts << " and "
                               << frames[at_high].pts;
}

// What ffmpeg says of the written file on decoding, warnings included.
std::string decoding_warnings(const std::string& file) {
  return media_test::run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "warning", "-i", file, "-f", "null", "-"}).err;
}

class Joins : public InPlaceTest {
 protected:
  void SetUp() override {
    InPlaceTest::SetUp();
    ASSERT_TRUE(join_movies().error.empty()) << join_movies().error;
  }
};

TEST_F(Joins, ManyRemovesKeepThePictureTimeAndTheSubtitlesOnIt) {
  std::vector<Edit> edits;
  for (int k = 0; k < kRemoves; ++k)
    edits.push_back({fmt::format("r{}", k), "remove", removed_from(k), removed_to(k), ""});
  for (const std::string container : {"mkv", "mp4"}) {
    SCOPED_TRACE(container);
    const std::string out = home.path("out/many." + container);
    Json request = render_request(join_movies().intra_mkv, edits, out);
    request["container"] = container;
    const auto rendered = render(home, request);
    ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

    const auto picture = stream_packets(out, "v:0");
    const auto sound = stream_packets(out, "a:0");
    const double kept = 30.0 - kRemoves * 0.08;
    EXPECT_EQ(picture.size(), static_cast<std::size_t>(std::lround(kept * 25)));
    EXPECT_NEAR(rendered.value["duration"].get<double>(), kept, 0.1);
    expect_regular_frames(picture, 25);
    expect_sound_with_picture(sound, picture, join_movies().intra_mkv);

    // Each cue lands on the frames it was written for: its source time less
    // everything removed before it.
    if (container == "mkv") {
      const auto cues = subtitle_cues(out, 0);
      const auto wanted = sparse_cues();
      ASSERT_EQ(cues.size(), wanted.size());
      for (std::size_t i = 0; i < cues.size(); ++i) {
        int before = 0;
        while (before < kRemoves && removed_to(before) <= wanted[i].start) ++before;
        const double shift = before * 0.08;
        EXPECT_NEAR(cues[i].start, wanted[i].start - shift, 0.011) << "cue " << i + 1;
        EXPECT_NEAR(cues[i].end, wanted[i].end - shift, 0.011) << "cue " << i + 1;
      }
    }
  }
}

struct CardCase {
  std::string name;
  std::string JoinMovies::*movie;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class CardJoins : public Joins, public ::testing::WithParamInterface<CardCase> {};

// A 2 s card where 10 to 14 s were: the card's first frame at 10 s, the movie
// 2 s shorter, every frame one frame after the one before.
TEST_P(CardJoins, TitleCardsStartAtTheirCutAndLastTheirLength) {
  const std::string source = join_movies().*GetParam().movie;
  const std::string out = home.path("out/card.mkv");
  const auto rendered = render(
      home, render_request(
                source, {{"c", "replace", 10.1, 13.9, "A card", 2.0}, {"d", "replace", 4.1, 4.9, "Second", 1.0}}, out));
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const auto picture = stream_packets(out, "v:0");
  const auto sound = stream_packets(out, "a:0");
  const double cut = -4.0 - 1.0 + 2.0 + 1.0;
  EXPECT_EQ(picture.size(), static_cast<std::size_t>(std::lround((16.0 + cut) * 25)));
  EXPECT_NEAR(rendered.value["duration"].get<double>(), media_test::format_duration(probe(source)) + cut, 0.1);
  expect_regular_frames(picture, 25);
  expect_sound_with_picture(sound, picture, source);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CardJoins,
                         ::testing::Values(CardCase{"vp9_opus", &JoinMovies::vp9_webm},
                                           CardCase{"mpeg2_mp2", &JoinMovies::mpeg2_mkv}),
                         [](const auto& row) { return row.param.name; });

struct AllKindsCase {
  std::string name;
  std::string JoinMovies::*movie;
  std::string container;
  // ffmpeg's null muxer finds fault with the B-frame times of any such file
  // at 24 fps, a plain copy of the source included; there only the frame
  // times tell.
  bool decode_quietly;
  double fps = 24;
  std::vector<Edit> edits = {{"r", "remove", 1.9, 3.1, ""},
                             {"c", "replace", 3.9, 5.1, "Title", 1.5},
                             {"t", "textOverVideo", 5.9, 6.6, "Over"},
                             {"m", "mute", 0.4, 1.2, ""}};
};
void PrintTo(const AllKindsCase& c, std::ostream* os) { *os << c.name; }

class AllKindsJoins : public Joins, public ::testing::WithParamInterface<AllKindsCase> {};

// A remove, a title card, a card over the picture and a mute: at every join
// the frames keep their pace and the sound keeps its order and its picture.
TEST_P(AllKindsJoins, EveryJoinKeepsItsPaceAndItsSound) {
  const AllKindsCase& c = GetParam();
  const std::string source = join_movies().*c.movie;
  const std::string out = home.path("out/all." + c.container);
  Json request = render_request(source, c.edits, out);
  request["container"] = c.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const auto picture = stream_packets(out, "v:0");
  expect_regular_frames(picture, c.fps);
  expect_sound_with_picture(stream_packets(out, "a:0"), picture, source);
  if (!c.decode_quietly) return;
  const std::string warnings = decoding_warnings(out);
  EXPECT_EQ(warnings.find("non monotonically increasing dts"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("non monotonic"), std::string::npos) << warnings;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AllKindsJoins,
    ::testing::Values(AllKindsCase{"pcm_mkv", &JoinMovies::pcm_mkv, "mkv", true},
                      // Silences and cards whose packets differ from the source's in length.
                      AllKindsCase{"pcm_mono_mkv",
                                   &JoinMovies::pcm_mono_mkv,
                                   "mkv",
                                   true,
                                   25,
                                   {{"r", "remove", 3.2, 6.3, ""},
                                    {"c", "replace", 8.1, 11.9, "Title", 2.0},
                                    {"t", "textOverVideo", 14.1, 16.2, "Over"},
                                    {"m", "mute", 18.4, 20.6, ""}}},
                      AllKindsCase{
                          "pcm_mov_muted", &JoinMovies::pcm_mov, "mkv", true, 25, {{"m", "mute", 1.2, 2.4, ""}}},
                      AllKindsCase{"bframes_mkv", &JoinMovies::bframe_mkv, "mkv", false},
                      AllKindsCase{"bframes_mp4", &JoinMovies::bframe_mkv, "mp4", false}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace in_place

namespace in_place {
namespace {

struct PaceCase {
  std::string name;
  std::string JoinMovies::*movie;
  std::string container;
  double fps;
  std::vector<Edit> edits;
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PaceJoins : public Joins, public ::testing::WithParamInterface<PaceCase> {};

// At every join the next picture comes one frame after the last one, on the
// grid of the movie's frame rate, and the pictures decode in order.
TEST_P(PaceJoins, PicturesKeepTheirGridAcrossEveryJoin) {
  const PaceCase& c = GetParam();
  const std::string source = join_movies().*c.movie;
  const std::string out = home.path("out/pace." + c.container);
  Json request = render_request(source, c.edits, out);
  request["container"] = c.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);
  const auto picture = stream_packets(out, "v:0");
  std::size_t kept = 0;
  for (const Timed& t : stream_packets(source, "v:0")) {
    bool removed = false;
    for (const auto& a : rendered.value["applied"])
      removed =
          removed || (t.pts > a["actualStart"].get<double>() - 0.0005 && t.pts < a["actualEnd"].get<double>() - 0.0005);
    kept += removed ? 0 : 1;
  }
  EXPECT_EQ(picture.size(), kept) << "pictures repeated or lost";
  expect_regular_frames(picture, c.fps);
  expect_on_grid(picture, c.fps);
  expect_sound_with_picture(stream_packets(out, "a:0"), picture, source);
  const std::string warnings = decoding_warnings(out);
  EXPECT_EQ(warnings.find("non monotonic"), std::string::npos) << warnings;
}

// Kept pieces that begin on keyframes a third of a second past the second,
// where mkvmerge's piece starts a millisecond late.
std::vector<Edit> removes_every_ten_seconds() {
  std::vector<Edit> edits;
  for (int k = 0; k < 6; ++k) edits.push_back({fmt::format("r{}", k), "remove", 7.5 + 10.0 * k, 8.3 + 10.0 * k, ""});
  return edits;
}

// Kept pieces whose times, in whole milliseconds, each fall a fraction of one
// off the pictures' own: many joins must not add those fractions up.
std::vector<Edit> removes_every_two_seconds() {
  std::vector<Edit> edits;
  for (int k = 0; k < 25; ++k) edits.push_back({fmt::format("r{}", k), "remove", 0.5 + 2.0 * k, 1.3 + 2.0 * k, ""});
  return edits;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PaceJoins,
    ::testing::Values(PaceCase{"fields_mkv", &JoinMovies::fields_mkv, "mkv", 30, {{"r", "remove", 1.03, 1.7, ""}}},
                      PaceCase{"fields_mp4", &JoinMovies::fields_mkv, "mp4", 30, {{"r", "remove", 1.03, 1.7, ""}}},
                      PaceCase{"thirty_many_removes", &JoinMovies::thirty_mp4, "mkv", 30, removes_every_ten_seconds()},
                      PaceCase{"thirty_in_matroska_many_removes", &JoinMovies::thirty_mkv, "mkv", 30,
                               removes_every_two_seconds()}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace in_place

namespace in_place {
namespace {

// When each flash shows: the first picture of every run of white ones.
std::vector<double> flash_times(const std::string& file) {
  std::vector<double> at;
  bool lit_before = false;
  for (const Frame& f : frames(file)) {
    const bool lit = near(f.corner, {255, 255, 255}, 40);
    if (lit && !lit_before) at.push_back(f.pts);
    lit_before = lit;
  }
  return at;
}

// When each click is heard: where the decoded sound stops being silent, in
// the file's own times, as a player places the samples it decodes.
std::vector<double> click_times(const std::string& file) {
  const auto result =
      media_test::run_long({"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "info", "-copyts", "-i",
                            file, "-map", "0:a:0", "-af", "silencedetect=n=-20dB:d=0.02", "-f", "null", "-"});
  std::vector<double> at;
  const std::string key = "silence_end: ";
  for (std::size_t found = result.err.find(key); found != std::string::npos; found = result.err.find(key, found + 1))
    at.push_back(std::stod(result.err.substr(found + key.size())));
  return at;
}

struct Offset {
  double flash = 0;
  double click_after = 0;  // seconds the click comes after the flash
};
// Each flash with the click nearest to it.
std::vector<Offset> sound_offsets(const std::string& file) {
  const auto clicks = click_times(file);
  std::vector<Offset> out;
  for (const double flash : flash_times(file)) {
    const auto nearest = std::min_element(
        clicks.begin(), clicks.end(), [&](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
    if (nearest != clicks.end() && std::abs(*nearest - flash) < 0.3) out.push_back({flash, *nearest - flash});
  }
  return out;
}

struct SyncCase {
  std::string name;
  std::string JoinMovies::*movie;
  std::string container;
  std::vector<Edit> edits;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class CardSync : public Joins, public ::testing::WithParamInterface<SyncCase> {};

// Every flash of the source that is kept comes with its own click, as close
// to it as in the source, after every title card: a card's silence neither
// holds back the sound after it nor lets it run ahead.
TEST_P(CardSync, EverySoundPlaysWithItsPictureAfterTheCards) {
  const SyncCase& c = GetParam();
  const std::string source = join_movies().*c.movie;
  const std::string out = home.path("out/sync." + c.container);
  Json request = render_request(source, c.edits, out);
  request["container"] = c.container;
  const auto rendered = render(home, request);
  ASSERT_TRUE(rendered.ok) << ::testing::PrintToString(rendered);

  const auto own = sound_offsets(source);
  ASSERT_EQ(own.size(), 20u) << "the source's flashes and clicks";
  std::size_t kept = 0;
  for (const Offset& o : own) {
    bool removed = false;
    for (const auto& a : rendered.value["applied"])
      removed = removed || (o.flash >= a["actualStart"].get<double>() && o.flash < a["actualEnd"].get<double>());
    kept += removed ? 0 : 1;
  }
  const auto written = sound_offsets(out);
  EXPECT_EQ(written.size(), kept) << "flashes without their click, or lost";
  std::string late;
  for (const Offset& o : written) {
    if (std::abs(o.click_after - own.front().click_after) > 0.004)
      late += fmt::format(" {:.2f}:{:+.1f}ms", o.flash, (o.click_after - own.front().click_after) * 1000);
  }
  EXPECT_TRUE(late.empty()) << "sound off its picture (flash time: how much later than in the source):" << late;
}

const std::vector<Edit> kOneCard = {{"c1", "replace", 3.1, 4.9, "One", 1.0}};
// Cards shorter and longer than what they replace, each leaving its silence
// ending at another place in its last packet.
const std::vector<Edit> kThreeCards = {{"c1", "replace", 3.1, 4.9, "One", 1.0},
                                       {"c2", "replace", 8.3, 9.7, "Two", 2.0},
                                       {"c3", "replace", 13.1, 14.9, "Three", 0.9}};

INSTANTIATE_TEST_SUITE_P(Sources, CardSync,
                         ::testing::Values(SyncCase{"mkv_one_card_mkv", &JoinMovies::clicks_mkv, "mkv", kOneCard},
                                           SyncCase{"mkv_three_cards_mkv", &JoinMovies::clicks_mkv, "mkv", kThreeCards},
                                           SyncCase{"mkv_one_card_mp4", &JoinMovies::clicks_mkv, "mp4", kOneCard},
                                           SyncCase{"mkv_three_cards_mp4", &JoinMovies::clicks_mkv, "mp4", kThreeCards},
                                           SyncCase{"mp4_one_card_mkv", &JoinMovies::clicks_mp4, "mkv", kOneCard},
                                           SyncCase{"mp4_three_cards_mkv", &JoinMovies::clicks_mp4, "mkv", kThreeCards},
                                           SyncCase{"mp4_one_card_mp4", &JoinMovies::clicks_mp4, "mp4", kOneCard},
                                           SyncCase{"mp4_three_cards_mp4", &JoinMovies::clicks_mp4, "mp4",
                                                    kThreeCards}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace in_place
