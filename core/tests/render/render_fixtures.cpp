#include "render_fixtures.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "fixtures.hpp"
#include "spawn.hpp"

namespace render_test {

namespace {

namespace fs = std::filesystem;
using media_test::write_file;

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "render-v1";

constexpr const char* kSubrip =
    "1\n00:00:00,200 --> 00:00:00,800\nCue A\n\n"
    "2\n00:00:01,100 --> 00:00:01,900\nCue B\n\n"
    "3\n00:00:02,300 --> 00:00:02,700\nCue C\n\n"
    "4\n00:00:03,100 --> 00:00:03,900\nCue D\n\n"
    "5\n00:00:04,200 --> 00:00:04,800\nCue E\n\n"
    "6\n00:00:05,100 --> 00:00:05,700\nCue F\n";

constexpr const char* kWebvtt =
    "WEBVTT\n\n"
    "00:00:00.300 --> 00:00:00.900\nWeb A\n\n"
    "00:00:01.200 --> 00:00:02.400\nWeb B\n\n"
    "00:00:03.300 --> 00:00:03.700\nWeb C\n\n"
    "00:00:04.500 --> 00:00:05.500\nWeb D\n";

// Times in hundredths, as ASS writes them; one cue runs across the keyframe at 2 s.
constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 180\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.35,0:00:00.95,Default,,0,0,0,,Styled A\n"
    "Dialogue: 0,0:00:01.45,0:00:02.15,Default,,0,0,0,,Styled B\n"
    "Dialogue: 0,0:00:02.55,0:00:03.05,Default,,0,0,0,,Styled C\n"
    "Dialogue: 0,0:00:03.60,0:00:04.40,Default,,0,0,0,,Styled D\n"
    "Dialogue: 0,0:00:04.65,0:00:05.25,Default,,0,0,0,,Styled E\n"
    "Dialogue: 0,0:00:05.50,0:00:05.95,Default,,0,0,0,,Styled F\n";

constexpr const char* kChapters =
    ";FFMETADATA1\ntitle=Render fixture\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3250\ntitle=Middle & <more>\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3250\nEND=5200\ntitle=Late\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5200\nEND=6000\ntitle=Final\n";

std::string run_or_error(std::vector<std::string> argv) {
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

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> lavfi_video(int rate, int seconds) {
  return {"-f", "lavfi", "-i",
          "testsrc2=size=320x180:rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> lavfi_sine(int frequency, int sample_rate, int seconds) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(sample_rate) +
              ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& p : groups) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<media_test::Recipe> recipes() {
  return {
      {"h264.mkv",
       [](const std::string& out, const std::string& work) {
         const auto& media = media_test::fixtures();
         if (!media.error.empty()) return media.error;
         write_file(work + "/cues.srt", kSubrip);
         write_file(work + "/styled.ass", kAss);
         write_file(work + "/chapters.txt", kChapters);
         const std::string pre = work + "/pre.mkv";
         auto error = run_or_error(ffmpeg(join({
             lavfi_video(24, 6),
             lavfi_sine(440, 48000, 6),
             lavfi_sine(660, 44100, 6),
             {"-i", work + "/cues.srt", "-i", media.pgs_mkv, "-i", work + "/styled.ass", "-i", work + "/chapters.txt"},
             {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s", "-map", "5:s"},
             {"-map_metadata", "6", "-map_chapters", "6"},
             {"-c:v", "libx264", "-preset", "veryfast", "-g", "24", "-keyint_min", "24", "-sc_threshold", "0",
              "-pix_fmt", "yuv420p"},
             {"-c:a", "aac", "-b:a", "64k", "-ac:a:0", "2", "-c:s", "copy"},
             {"-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=English", "-metadata:s:a:1",
              "language=ger", "-metadata:s:a:1", "title=Kommentar", "-metadata:s:s:0", "language=eng",
              "-metadata:s:s:1", "language=eng", "-metadata:s:s:2", "language=ger", "-metadata:s:s:2",
              "title=Styled"},
             {"-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0", "-disposition:s:1",
              "0", "-disposition:s:2", "forced"},
             {"-f", "matroska", pre},
         })));
         if (!error.empty()) return error;
         return run_or_error({"/usr/bin/mkvmerge", "-q", "-o", out, pre});
       }},
      {"hevc.mp4",
       [](const std::string& out, const std::string& work) {
         write_file(work + "/cues.srt", kSubrip);
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 6),
             lavfi_sine(500, 48000, 6),
             {"-i", work + "/cues.srt", "-map", "0", "-map", "1", "-map", "2"},
             {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
              "log-level=error:keyint=25:min-keyint=25:scenecut=0", "-tag:v", "hvc1"},
             {"-c:a", "aac", "-c:s", "mov_text", "-metadata:s:s:0", "language=fre", "-f", "mp4", out},
         })));
       }},
      {"vp9.webm",
       [](const std::string& out, const std::string& work) {
         write_file(work + "/cues.vtt", kWebvtt);
         return run_or_error(ffmpeg(join({
             lavfi_video(30, 6),
             lavfi_sine(500, 48000, 6),
             {"-i", work + "/cues.vtt", "-map", "0", "-map", "1", "-map", "2"},
             {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k", "-g", "30",
              "-keyint_min", "30"},
             {"-c:a", "libopus", "-b:a", "48k", "-c:s", "webvtt", "-f", "webm", out},
         })));
       }},
      {"mpeg2.ts",
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 6),
             lavfi_sine(440, 48000, 6),
             {"-map", "0", "-map", "1", "-c:v", "mpeg2video", "-b:v", "500k", "-g", "25", "-c:a", "mp2", "-f",
              "mpegts", out},
         })));
       }},
      {"mpeg4.avi",
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 6),
             lavfi_sine(440, 44100, 6),
             {"-map", "0", "-map", "1", "-c:v", "mpeg4", "-q:v", "4", "-g", "25", "-c:a", "libmp3lame", "-b:a",
              "96k", "-f", "avi", out},
         })));
       }},
      {"theora.mkv",
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(24, 3),
             lavfi_sine(440, 48000, 3),
             {"-map", "0", "-map", "1", "-c:v", "libtheora", "-q:v", "5", "-g", "24", "-c:a", "aac", "-f",
              "matroska", out},
         })));
       }},
      {"wavpack.mkv",
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(24, 3),
             lavfi_sine(440, 48000, 3),
             {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-g", "24", "-c:a", "wavpack",
              "-f", "matroska", out},
         })));
       }},
  };
}

RenderFixtures make_all() {
  RenderFixtures f;
  const std::string dir = std::string(VELKARO_FIXTURE_DIR) + "/" + kRecipeVersion;
  // The renders' outputs are judged by the same decoding check, so the sources must pass it.
  f.error = media_test::make_cached(dir, recipes(), [](const std::string& file) {
    const auto noise = decode_errors(file);
    return noise.empty() ? std::string() : "does not decode cleanly: " + noise;
  });
  f.h264_mkv = dir + "/h264.mkv";
  f.hevc_mp4 = dir + "/hevc.mp4";
  f.vp9_webm = dir + "/vp9.webm";
  f.mpeg2_ts = dir + "/mpeg2.ts";
  f.mpeg4_avi = dir + "/mpeg4.avi";
  f.theora_mkv = dir + "/theora.mkv";
  f.wavpack_mkv = dir + "/wavpack.mkv";
  return f;
}

}  // namespace

const RenderFixtures& render_fixtures() {
  static const RenderFixtures made = make_all();
  return made;
}

std::string decode_errors(const std::string& path) {
  // -vsync vfr: the null muxer would otherwise complain about the B-frame
  // timestamps of any Matroska file, ffmpeg's own included.
  media_test::SpawnRequest request;
  request.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path,    "-map", "0:v",
                  "-map",            "0:a?",     "-vsync", "vfr", "-f", "null", "-"};
  request.timeout_seconds = 120;
  const auto result = media_test::spawn(request);
  std::string text = result.err;
  if (!result.exited_ok()) text += "(ffmpeg ended with status " + std::to_string(result.status) + ")";
  return text;
}

}  // namespace render_test
