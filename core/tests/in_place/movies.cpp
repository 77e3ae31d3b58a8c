#include "movies.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "fixtures.hpp"
#include "spawn.hpp"

namespace in_place {

namespace {

namespace fs = std::filesystem;

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "in_place-v1";

using Args = std::vector<std::string>;

std::string run_or_error(Args argv) {
  media_test::SpawnRequest request;
  request.argv = std::move(argv);
  request.timeout_seconds = 120;
  const auto result = media_test::spawn(request);
  // mkvmerge ends with 1 after warnings only.
  const bool mkvmerge_warned =
      request.argv[0].ends_with("mkvmerge") && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1;
  if (result.exited_ok() || mkvmerge_warned) return "";
  std::string line;
  for (const auto& a : request.argv) line += a + " ";
  return line + "failed:\n" + result.err + result.out;
}

std::string ffmpeg(std::initializer_list<Args> parts) {
  Args argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  for (const auto& p : parts) argv.insert(argv.end(), p.begin(), p.end());
  return run_or_error(std::move(argv));
}

Args video(int rate, int seconds) {
  return {"-f", "lavfi", "-i", fmt::format("testsrc2=size=320x180:rate={}:duration={}", rate, seconds)};
}
// Noise rather than a tone: no two packets of it are alike, and a muted range
// cannot pass for the source's own sound.
Args noise(int sample_rate, int seconds, int seed) {
  return {"-f", "lavfi", "-i", fmt::format("anoisesrc=d={}:c=pink:r={}:a=0.3:seed={}", seconds, sample_rate, seed)};
}
Args tone(int sample_rate, int seconds) {
  return {"-f", "lavfi", "-i", fmt::format("sine=frequency=660:sample_rate={}:duration={}", sample_rate, seconds)};
}
// A keyframe exactly every `gop` frames.
Args x264(int gop) {
  const std::string g = std::to_string(gop);
  return {"-c:v",        "libx264", "-preset",       "ultrafast", "-g",       g,
          "-keyint_min", g,         "-sc_threshold", "0",         "-pix_fmt", "yuv420p"};
}

std::string srt_time(double t) {
  const int ms = static_cast<int>(t * 1000 + 0.5);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string story_srt() {
  std::string out;
  int n = 0;
  for (const auto& c : kStoryCues)
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++n, srt_time(c.start), srt_time(c.end), c.text);
  return out;
}

std::string story_chapters() {
  std::string out = ";FFMETADATA1\ntitle=Story Movie\n\n";
  const std::size_t count = std::size(kStoryChapters);
  for (std::size_t i = 0; i < count; ++i) {
    const double end = i + 1 < count ? kStoryChapters[i + 1].start : 10.0;
    out += fmt::format("[CHAPTER]\nTIMEBASE=1/1000\nSTART={}\nEND={}\ntitle={}\n\n",
                       static_cast<int>(kStoryChapters[i].start * 1000), static_cast<int>(end * 1000),
                       kStoryChapters[i].title);
  }
  return out;
}

std::vector<media_test::Recipe> recipes() {
  return {
      {"story.mkv",
       [](const std::string& out, const std::string& work) {
         media_test::write_file(work + "/cues.srt", story_srt());
         media_test::write_file(work + "/chapters.txt", story_chapters());
         const std::string pre = work + "/pre.mkv";
         auto error = ffmpeg(
             {video(24, 10),
              noise(48000, 10, 11),
              tone(44100, 10),
              {"-i", work + "/cues.srt", "-i", work + "/chapters.txt"},
              {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3", "-map_metadata", "4", "-map_chapters", "4"},
              {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "24", "-keyint_min", "24", "-sc_threshold",
               "0", "-pix_fmt", "yuv420p"},
              {"-c:a:0", "ac3", "-b:a:0", "192k", "-ac:a:0", "2", "-c:a:1", "eac3", "-b:a:1", "64k", "-c:s", "srt"},
              {"-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Main", "-metadata:s:a:1", "language=ger",
               "-metadata:s:a:1", "title=Kommentar", "-metadata:s:s:0", "language=eng", "-disposition:a:0", "default",
               "-disposition:a:1", "0", "-f", "matroska", pre}});
         if (!error.empty()) return error;
         return run_or_error({"/usr/bin/mkvmerge", "-q", "-o", out, pre});
       }},
      {"hevc.mkv",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(25, 4),
                        noise(48000, 4, 12),
                        {"-map", "0", "-map", "1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "keyint=25:min-keyint=25:scenecut=0:log-level=error", "-c:a", "eac3", "-b:a", "96k", "-ac",
                         "2", "-f", "matroska", out}});
       }},
      {"vp9.webm",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(30, 4),
                        noise(48000, 4, 13),
                        {"-map", "0",    "-map", "1",  "-c:v", "libvpx-vp9",  "-deadline", "realtime", "-cpu-used",
                         "8",    "-b:v", "200k", "-g", "30",   "-keyint_min", "30",        "-c:a",     "libopus",
                         "-b:a", "64k",  "-ac",  "2",  "-f",   "webm",        out}});
       }},
      {"pcm.mkv",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(24, 4),
                        noise(48000, 4, 14),
                        {"-map", "0", "-map", "1"},
                        x264(24),
                        {"-c:a", "pcm_s16le", "-ac", "2", "-f", "matroska", out}});
       }},
      {"late_audio.mkv",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(24, 4),
                        {"-itsoffset", "0.5"},
                        noise(48000, 3, 17),
                        {"-map", "0", "-map", "1"},
                        x264(24),
                        {"-c:a", "aac", "-b:a", "96k", "-ac", "2", "-f", "matroska", out}});
       }},
      {"flac.mkv",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(24, 3),
                        noise(48000, 3, 15),
                        {"-map", "0", "-map", "1"},
                        x264(24),
                        {"-c:a", "flac", "-f", "matroska", out}});
       }},
      {"wavpack.mkv",
       [](const std::string& out, const std::string&) {
         return ffmpeg({video(24, 3),
                        noise(48000, 3, 16),
                        {"-map", "0", "-map", "1"},
                        x264(24),
                        {"-c:a", "wavpack", "-f", "matroska", out}});
       }},
      {"no_audio.mkv",
       [](const std::string& out, const std::string& work) {
         media_test::write_file(work + "/cues.srt", story_srt());
         return ffmpeg({video(24, 4),
                        {"-i", work + "/cues.srt", "-map", "0", "-map", "1"},
                        x264(24),
                        {"-c:s", "srt", "-f", "matroska", out}});
       }},
  };
}

Movies make_all() {
  Movies m;
  const auto& shared = media_test::fixtures();
  if (!shared.error.empty()) m.error = shared.error;
  m.aac_mkv = shared.main_mkv;
  m.mpeg2_ts = shared.mpeg2_ts;

  const std::string dir = std::string(VELKARO_FIXTURE_DIR) + "/" + kRecipeVersion;
  m.error += media_test::make_cached(dir, recipes());
  m.story_mkv = dir + "/story.mkv";
  m.hevc_mkv = dir + "/hevc.mkv";
  m.vp9_webm = dir + "/vp9.webm";
  m.pcm_mkv = dir + "/pcm.mkv";
  m.late_audio_mkv = dir + "/late_audio.mkv";
  m.flac_mkv = dir + "/flac.mkv";
  m.wavpack_mkv = dir + "/wavpack.mkv";
  m.no_audio_mkv = dir + "/no_audio.mkv";
  return m;
}

}  // namespace

const Movies& movies() {
  static const Movies made = make_all();
  return made;
}

}  // namespace in_place
