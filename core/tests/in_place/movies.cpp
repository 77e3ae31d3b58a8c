/*
 * Builds the test movies from a list of recipes, each pairing a file name, the Movies field that
 * receives its path, and a function that writes the file into `out`, using a `work` directory for
 * side files. Most run ffmpeg on generated picture and sound with fixed noise seeds; story.mkv
 * hands its arguments to remux_with_mkvmerge. make_all takes two paths from the shared media
 * fixtures, then passes the recipes to make_cached under kRecipeVersion and collects any error
 * text. movies() runs make_all once per process and hands every caller the same result.
 */
#include "movies.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "spawn.hpp"

namespace in_place {

namespace {

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "in_place-v1";

using Args = std::vector<std::string>;
using media_test::lavfi_video;

// Joins the argument groups into one list and returns run_or_error's text, which each recipe
// returns as its own result.
std::string run_ffmpeg(std::initializer_list<Args> parts) {
  return media_test::run_or_error(media_test::ffmpeg(media_test::join(parts)));
}

// Noise rather than a tone: no two packets of it are alike, and a muted range
// cannot pass for the source's own sound.
Args noise(int sample_rate, int seconds, int seed) {
  // A fixed seed gives the same samples on every rebuild; different seeds keep the sources apart,
  // and two recipes sharing seed 15 get the same noise.
  return media_test::lavfi(fmt::format("anoisesrc=d={}:c=pink:r={}:a=0.3:seed={}", seconds, sample_rate, seed));
}
// `channels` channels of one sound, loud in the first half of every half
// second and silent in the other: where it plays tells whether the sound is
// in sync.
Args gated(const std::string& sound, const std::string& layout, int channels) {
  // Copies input channel 0 into every output channel: layout "stereo" with 2 channels gives
  // "pan=stereo|c0=c0|c1=c0".
  std::string pan = "pan=" + layout;
  for (int c = 0; c < channels; ++c) pan += fmt::format("|c{}=c0", c);
  // The volume is 1 while mod(t, 0.5) < 0.25 and 0 otherwise; eval=frame evaluates it once per
  // audio frame, so the gate switches on frame edges.
  return media_test::lavfi(sound + ",volume='if(lt(mod(t,0.5),0.25),1,0)':eval=frame," + pan);
}
Args gated_noise(int seconds, int seed, const std::string& layout, int channels = 6) {
  // 48 kHz and six channels by default, to fill the 5.1 layouts.
  return gated(fmt::format("anoisesrc=d={}:c=pink:r=48000:a=0.3:seed={}", seconds, seed), layout, channels);
}
// A 660 Hz sine.
Args tone(int sample_rate, int seconds) { return media_test::lavfi_sine(660, sample_rate, seconds); }
// A keyframe exactly every `gop` frames.
Args x264(int gop) {
  // Equal -g and -keyint_min with the scene-cut threshold at 0 leave keyframes only at multiples
  // of gop: 24 at 24 fps is one a second.
  const std::string g = std::to_string(gop);
  return {"-c:v",        "libx264", "-preset",       "ultrafast", "-g",       g,
          "-keyint_min", g,         "-sc_threshold", "0",         "-pix_fmt", "yuv420p"};
}

// H.264 at 24 fps with a keyframe every second, and one more input coded by
// `codec`, in Matroska.
std::string h264_mkv(int seconds, const Args& input, const Args& codec, const std::string& out) {
  // Input 0 is the generated picture and input 1 is `input`; every stream of both is mapped, and
  // `codec` decides how the second is coded.
  return run_ffmpeg(
      {lavfi_video(24, seconds), input, {"-map", "0", "-map", "1"}, x264(24), codec, {"-f", "matroska", out}});
}

std::string srt_time(double t) {
  // Rounds to the millisecond: 2.2 gives 2200 and "00:00:02,200"; 3725.5 gives "01:02:05,500".
  const int ms = static_cast<int>(t * 1000 + 0.5);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// Cues are numbered from 1 in kStoryCues order, each entry closed by a blank line; overlapping
// cues such as "three" and "four" are written as they are.
std::string story_srt() {
  std::string out;
  int n = 0;
  for (const auto& c : kStoryCues)
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++n, srt_time(c.start), srt_time(c.end), c.text);
  return out;
}

std::string story_chapters() {
  // The FFMETADATA header line must come first; the title line sets the movie's title.
  std::string out = ";FFMETADATA1\ntitle=Story Movie\n\n";
  const std::size_t count = std::size(kStoryChapters);
  for (std::size_t i = 0; i < count; ++i) {
    // Each chapter ends where the next begins and the last ends at 10 s, the length of story.mkv;
    // with TIMEBASE 1/1000, START 2.5 s becomes 2500 after truncation.
    const double end = i + 1 < count ? kStoryChapters[i + 1].start : 10.0;
    out += fmt::format("[CHAPTER]\nTIMEBASE=1/1000\nSTART={}\nEND={}\ntitle={}\n\n",
                       static_cast<int>(kStoryChapters[i].start * 1000), static_cast<int>(end * 1000),
                       kStoryChapters[i].title);
  }
  return out;
}

// Each entry holds a pointer into m, so m must stay alive while make_cached fills those fields.
std::vector<media_test::Recipe> recipes(Movies& m) {
  return {
      {"story.mkv", &m.story_mkv,
       [](const std::string& out, const std::string& work) {
         // The two side files become inputs 3 and 4: the cues are mapped as the subtitle stream,
         // and metadata and chapters come from the FFMETADATA file.
         media_test::write_file(work + "/cues.srt", story_srt());
         media_test::write_file(work + "/chapters.txt", story_chapters());
         return media_test::remux_with_mkvmerge(
             media_test::join(
                 {lavfi_video(24, 10),
                  noise(48000, 10, 11),
                  tone(44100, 10),
                  {"-i", work + "/cues.srt", "-i", work + "/chapters.txt"},
                  {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3", "-map_metadata", "4", "-map_chapters",
                   "4"},
                  {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "24", "-keyint_min", "24",
                   "-sc_threshold", "0", "-pix_fmt", "yuv420p"},
                  {"-c:a:0", "ac3", "-b:a:0", "192k", "-ac:a:0", "2", "-c:a:1", "eac3", "-b:a:1", "64k", "-c:s", "srt"},
                  {"-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Main", "-metadata:s:a:1",
                   "language=ger", "-metadata:s:a:1", "title=Kommentar", "-metadata:s:s:0", "language=eng",
                   "-disposition:a:0", "default", "-disposition:a:1", "0"}}),
             out, work);
       }},
      {"hevc.mkv", &m.hevc_mkv,
       [](const std::string& out, const std::string&) {
         // x265 with keyint 25 at 25 fps and no scene cuts gives one keyframe a second.
         return run_ffmpeg({lavfi_video(25, 4),
                            noise(48000, 4, 12),
                            {"-map", "0", "-map", "1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                             "keyint=25:min-keyint=25:scenecut=0:log-level=error", "-c:a", "eac3", "-b:a", "96k", "-ac",
                             "2", "-f", "matroska", out}});
       }},
      {"vp9.webm", &m.vp9_webm,
       [](const std::string& out, const std::string&) {
         // -g 30 at 30 fps: one keyframe a second.
         return run_ffmpeg({lavfi_video(30, 4),
                            noise(48000, 4, 13),
                            {"-map", "0",    "-map", "1",  "-c:v", "libvpx-vp9",  "-deadline", "realtime", "-cpu-used",
                             "8",    "-b:v", "200k", "-g", "30",   "-keyint_min", "30",        "-c:a",     "libopus",
                             "-b:a", "64k",  "-ac",  "2",  "-f",   "webm",        out}});
       }},
      {"opus60.webm", &m.opus60_webm,
       [](const std::string& out, const std::string&) {
         // As vp9.webm but with -frame_duration 60, so each Opus packet is 60 ms; the noise seed
         // differs as well.
         return run_ffmpeg({lavfi_video(30, 4), noise(48000, 4, 19), {"-map",
                                                                      "0",
                                                                      "-map",
                                                                      "1",
                                                                      "-c:v",
                                                                      "libvpx-vp9",
                                                                      "-deadline",
                                                                      "realtime",
                                                                      "-cpu-used",
                                                                      "8",
                                                                      "-b:v",
                                                                      "200k",
                                                                      "-g",
                                                                      "30",
                                                                      "-keyint_min",
                                                                      "30",
                                                                      "-c:a",
                                                                      "libopus",
                                                                      "-frame_duration",
                                                                      "60",
                                                                      "-b:a",
                                                                      "64k",
                                                                      "-ac",
                                                                      "2",
                                                                      "-f",
                                                                      "webm",
                                                                      out}});
       }},
      {"pcm.mkv", &m.pcm_mkv,
       [](const std::string& out, const std::string&) {
         // PCM is written uncompressed, two channels of 16-bit samples.
         return h264_mkv(4, noise(48000, 4, 14), {"-c:a", "pcm_s16le", "-ac", "2"}, out);
       }},
      {"late_audio.mkv", &m.late_audio_mkv,
       [](const std::string& out, const std::string&) {
         // -itsoffset applies to the input after it, shifting the 3 s of noise to start 0.5 s in,
         // so the sound covers 0.5 to 3.5 s of the 4 s picture.
         return h264_mkv(4, media_test::join({{"-itsoffset", "0.5"}, noise(48000, 3, 17)}),
                         {"-c:a", "aac", "-b:a", "96k", "-ac", "2"}, out);
       }},
      {"flac.mkv", &m.flac_mkv,
       [](const std::string& out, const std::string&) {
         // FLAC with ffmpeg's default settings.
         return h264_mkv(3, noise(48000, 3, 15), {"-c:a", "flac"}, out);
       }},
      {"flac_aac.mkv", &m.flac_aac_mkv,
       [](const std::string& out, const std::string&) {
         // Two noise inputs: the first has seed 15, as in flac.mkv, and is coded as FLAC; the
         // second becomes AAC.
         return run_ffmpeg({lavfi_video(24, 3),
                            noise(48000, 3, 15),
                            noise(48000, 3, 18),
                            {"-map", "0", "-map", "1", "-map", "2"},
                            x264(24),
                            {"-c:a:0", "flac", "-c:a:1", "aac", "-f", "matroska", out}});
       }},
      {"flac_long.mkv", &m.flac_long_mkv,
       [](const std::string& out, const std::string&) {
         // 30 s at one keyframe a second.
         return h264_mkv(30, noise(48000, 30, 19), {"-c:a", "flac"}, out);
       }},
      {"alac.mkv", &m.alac_mkv,
       [](const std::string& out, const std::string&) {
         // ALAC at 44.1 kHz, mixed to two channels.
         return h264_mkv(6, noise(44100, 6, 25), {"-c:a", "alac", "-ac", "2"}, out);
       }},
      {"alac.mp4", &m.alac_mp4,
       [](const std::string& out, const std::string&) {
         // The same recipe as alac.mkv in MP4, with another seed.
         return run_ffmpeg({lavfi_video(24, 6),
                            noise(44100, 6, 26),
                            {"-map", "0", "-map", "1"},
                            x264(24),
                            {"-c:a", "alac", "-ac", "2", "-f", "mp4", out}});
       }},
      {"vorbis.mkv", &m.vorbis_mkv,
       [](const std::string& out, const std::string&) {
         // Six gated channels in the 5.1 layout, Vorbis quality 6.
         return h264_mkv(4, gated_noise(4, 21, "5.1"), {"-c:a", "libvorbis", "-q:a", "6"}, out);
       }},
      {"vorbis_mono_q2.mkv", &m.vorbis_mono_q2_mkv,
       [](const std::string& out, const std::string&) {
         // One gated channel in the mono layout, at the low quality 2.
         return h264_mkv(4, gated_noise(4, 23, "mono", 1), {"-c:a", "libvorbis", "-q:a", "2"}, out);
       }},
      {"vorbis_stereo_q9.mkv", &m.vorbis_stereo_q9_mkv,
       [](const std::string& out, const std::string&) {
         // Two gated channels at the high quality 9.
         return h264_mkv(4, gated_noise(4, 24, "stereo", 2), {"-c:a", "libvorbis", "-q:a", "9"}, out);
       }},
      {"vorbis_tone.mkv", &m.vorbis_tone_mkv,
       [](const std::string& out, const std::string&) {
         // A gated 660 Hz sine instead of noise.
         return h264_mkv(4, gated("sine=frequency=660:sample_rate=48000:duration=4", "stereo", 2),
                         {"-c:a", "libvorbis", "-q:a", "6"}, out);
       }},
      {"aac_unnamed.mkv", &m.aac_unnamed_mkv,
       [](const std::string& out, const std::string&) {
         // ffmpeg writes this layout as a program config element that no
         // named layout decodes to.
         return h264_mkv(4, gated_noise(4, 22, "5.1(side)"), {"-c:a", "aac", "-b:a", "192k"}, out);
       }},
      {"wavpack.mkv", &m.wavpack_mkv,
       [](const std::string& out, const std::string&) {
         // WavPack with ffmpeg's default settings.
         return h264_mkv(3, noise(48000, 3, 16), {"-c:a", "wavpack"}, out);
       }},
      {"offset.mp4", &m.offset_mp4,
       [](const std::string& out, const std::string&) {
         // -g 12 at 12 fps keeps a keyframe a second, -bf 3 allows B-frames, and -output_ts_offset
         // moves every output time 2.978 s later.
         return run_ffmpeg({lavfi_video(12, 8),
                            noise(48000, 8, 18),
                            {"-map",    "0",        "-map",        "1",    "-c:v",
                             "libx264", "-preset",  "veryfast",    "-bf",  "3",
                             "-g",      "12",       "-keyint_min", "12",   "-sc_threshold",
                             "0",       "-pix_fmt", "yuv420p",     "-c:a", "aac",
                             "-b:a",    "96k",      "-ac",         "2",    "-output_ts_offset",
                             "2.978",   "-f",       "mp4",         out}});
       }},
      {"no_audio.mkv", &m.no_audio_mkv,
       [](const std::string& out, const std::string& work) {
         // The subtitle file takes the second input's place, so the movie has picture and cues but
         // no sound.
         media_test::write_file(work + "/cues.srt", story_srt());
         return h264_mkv(4, {"-i", work + "/cues.srt"}, {"-c:s", "srt"}, out);
       }},
  };
}

Movies make_all() {
  Movies m;
  const auto& shared = media_test::fixtures();
  // The shared fixtures' error is kept, and make_cached's text is appended below, so both failures
  // show in one string.
  if (!shared.error.empty()) m.error = shared.error;
  // These two come from the shared fixtures rather than from a recipe here.
  m.aac_mkv = shared.main_mkv;
  m.mpeg2_ts = shared.mpeg2_ts;

  // The version string keys the cache, so a changed value makes the files anew.
  m.error += media_test::make_cached(kRecipeVersion, recipes(m));
  return m;
}

}  // namespace

const Movies& movies() {
  // A function-local static is built once and its initialization is thread-safe, so concurrent
  // first callers wait for the one build and later calls return the same object.
  static const Movies made = make_all();
  return made;
}

}  // namespace in_place
