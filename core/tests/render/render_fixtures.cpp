/*
 * Builds the render tests' source movies with ffmpeg, and also mkvmerge for the first one.
 * recipes() lists one entry per file, pairing its name and the address of the RenderFixtures field
 * it belongs to with a lambda that writes any subtitle or chapter inputs into the work folder and
 * then runs the encode. make_all() passes those recipes, a version tag and a clean-decode check to
 * media_test::make_cached and keeps its error string. render_fixtures() runs make_all() once per
 * process and gives every test the same result.
 */
#include "render_fixtures.hpp"

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "inspect.hpp"
#include "spawn.hpp"

namespace render_test {

namespace {

using media_test::ffmpeg;
using media_test::join;
using media_test::lavfi_sine;
using media_test::lavfi_video;
using media_test::remux_with_mkvmerge;
using media_test::run_or_error;
using media_test::write_file;

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "render-v1";

// Each of the six cues lies inside one whole second (Cue B runs 1.1 to 1.9 s), so with a keyframe
// every second none of them spans a keyframe.
constexpr const char* kSubrip =
    "1\n00:00:00,200 --> 00:00:00,800\nCue A\n\n"
    "2\n00:00:01,100 --> 00:00:01,900\nCue B\n\n"
    "3\n00:00:02,300 --> 00:00:02,700\nCue C\n\n"
    "4\n00:00:03,100 --> 00:00:03,900\nCue D\n\n"
    "5\n00:00:04,200 --> 00:00:04,800\nCue E\n\n"
    "6\n00:00:05,100 --> 00:00:05,700\nCue F\n";

// Two of these cues do cross a keyframe of the 30 fps VP9 file: Web B runs 1.2 to 2.4 s over the
// keyframe at 2 s, and Web D runs 4.5 to 5.5 s over the one at 5 s.
constexpr const char* kWebvtt =
    "WEBVTT\n\n"
    "00:00:00.300 --> 00:00:00.900\nWeb A\n\n"
    "00:00:01.200 --> 00:00:02.400\nWeb B\n\n"
    "00:00:03.300 --> 00:00:03.700\nWeb C\n\n"
    "00:00:04.500 --> 00:00:05.500\nWeb D\n";

// Times in hundredths, as ASS writes them; one cue runs across the keyframe at 2 s.
constexpr const char* kAssEvents =
    "Dialogue: 0,0:00:00.35,0:00:00.95,Default,,0,0,0,,Styled A\n"
    "Dialogue: 0,0:00:01.45,0:00:02.15,Default,,0,0,0,,Styled B\n"
    "Dialogue: 0,0:00:02.55,0:00:03.05,Default,,0,0,0,,Styled C\n"
    "Dialogue: 0,0:00:03.60,0:00:04.40,Default,,0,0,0,,Styled D\n"
    "Dialogue: 0,0:00:04.65,0:00:05.25,Default,,0,0,0,,Styled E\n"
    "Dialogue: 0,0:00:05.50,0:00:05.95,Default,,0,0,0,,Styled F\n";

// Times are in milliseconds (TIMEBASE=1/1000), so START=1500 is 1.5 s; the four chapters cover 0
// to 6 s with no gaps, matching the six-second movie, and the second title keeps its &, < and > as
// they stand.
constexpr const char* kChapters =
    ";FFMETADATA1\ntitle=Render fixture\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3250\ntitle=Middle & <more>\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3250\nEND=5200\ntitle=Late\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5200\nEND=6000\ntitle=Final\n";

// Each recipe holds a pointer into f, so f must not move until make_cached has finished with the
// list; make_all returns f only after that call.
std::vector<media_test::Recipe> recipes(RenderFixtures& f) {
  return {
      {"h264.mkv", &f.h264_mkv,
       [](const std::string& out, const std::string& work) {
         // This file takes the shared PGS movie from media_test::fixtures(), so a failure there
         // becomes this recipe's error before anything is written.
         const auto& media = media_test::fixtures();
         if (!media.error.empty()) return media.error;
         write_file(work + "/cues.srt", kSubrip);
         write_file(work + "/styled.ass", std::string(media_test::kAssHeader) + kAssEvents);
         write_file(work + "/chapters.txt", kChapters);
         // Input numbers follow the order of the -i arguments: the three lavfi inputs are 0 to 2,
         // the SubRip, PGS and ASS files are 3 to 5, and the chapter file is 6, which is where
         // metadata and chapters are taken from. -g 24 with -keyint_min 24 and -sc_threshold 0
         // puts keyframes only at frames 0, 24, 48 and so on, one a second at 24 fps.
         return remux_with_mkvmerge(
             join({
                 lavfi_video(24, 6),
                 lavfi_sine(440, 48000, 6),
                 lavfi_sine(660, 44100, 6),
                 {"-i", work + "/cues.srt", "-i", media.pgs_mkv, "-i", work + "/styled.ass", "-i",
                  work + "/chapters.txt"},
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
             }),
             out, work);
       }},
      {"hevc.mp4", &f.hevc_mp4,
       [](const std::string& out, const std::string& work) {
         // Only the SubRip cues go in, converted to mov_text; keyint=25 and min-keyint=25 with
         // scenecut=0 give one keyframe a second at 25 fps.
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
      {"hevc-open-gop.mkv", &f.hevc_open_gop_mkv,
       [](const std::string& out, const std::string&) {
         // Only keyint=50 is set and x265's other defaults stay, so keyframes come at most every
         // 50 frames, 2 s at 25 fps, over the 14 s; the work folder goes unused.
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 14),
             lavfi_sine(440, 48000, 14),
             {"-map", "0", "-map", "1", "-c:v", "libx265", "-x265-params", "log-level=error:keyint=50", "-c:a", "aac",
              "-f", "matroska", out},
         })));
       }},
      {"vp9.webm", &f.vp9_webm,
       [](const std::string& out, const std::string& work) {
         // -g 30 and -keyint_min 30 at 30 fps give one VP9 keyframe a second.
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
      {"mpeg2.ts", &f.mpeg2_ts,
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 6),
             lavfi_sine(440, 48000, 6),
             {"-map", "0", "-map", "1", "-c:v", "mpeg2video", "-b:v", "500k", "-g", "25", "-c:a", "mp2", "-f", "mpegts",
              out},
         })));
       }},
      {"mpeg4.avi", &f.mpeg4_avi,
       [](const std::string& out, const std::string&) {
         // MPEG-4 Visual at a fixed quantizer (-q:v 4) is paired with MP3 made from a 44.1 kHz
         // sine, with a keyframe every 25 frames.
         return run_or_error(ffmpeg(join({
             lavfi_video(25, 6),
             lavfi_sine(440, 44100, 6),
             {"-map", "0", "-map", "1", "-c:v", "mpeg4", "-q:v", "4", "-g", "25", "-c:a", "libmp3lame", "-b:a", "96k",
              "-f", "avi", out},
         })));
       }},
      {"theora.mkv", &f.theora_mkv,
       [](const std::string& out, const std::string&) {
         // Three seconds at 24 fps with -g 24 gives keyframes at 0, 1 and 2 s.
         return run_or_error(ffmpeg(join({
             lavfi_video(24, 3),
             lavfi_sine(440, 48000, 3),
             {"-map", "0", "-map", "1", "-c:v", "libtheora", "-q:v", "5", "-g", "24", "-c:a", "aac", "-f", "matroska",
              out},
         })));
       }},
      {"wavpack.mkv", &f.wavpack_mkv,
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi_video(24, 3),
             lavfi_sine(440, 48000, 3),
             {"-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-g", "24", "-c:a", "wavpack", "-f",
              "matroska", out},
         })));
       }},
  };
}

RenderFixtures make_all() {
  RenderFixtures f;
  // The renders' outputs are judged by the same decoding check, so the sources must pass it.
  f.error = media_test::make_cached(kRecipeVersion, recipes(f), [](const std::string& file) {
    // Any text from decode_errors fails the file and is quoted in the message; an empty result
    // passes it.
    const auto noise = media_test::decode_errors(file);
    return noise.empty() ? std::string() : "does not decode cleanly: " + noise;
  });
  return f;
}

}  // namespace

const RenderFixtures& render_fixtures() {
  // A function-local static is built once per process, thread-safely under C++11 rules, so every
  // test shares one make_all() result, including its error.
  static const RenderFixtures made = make_all();
  return made;
}

}  // namespace render_test
