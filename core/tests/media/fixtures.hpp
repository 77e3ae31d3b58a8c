// The movies the media tests run on, made with ffmpeg once per build tree, and
// the cached maker and recipe pieces the other end-to-end suites make theirs with.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace media_test {

// What was muxed in, for comparing the answers with.
inline constexpr const char* kSubripCues =
    "1\n00:00:00,500 --> 00:00:01,500\nHello there\n\n"
    "2\n00:00:02,000 --> 00:00:03,000\nGr\u00fc\u00dfe, zweite Zeile\n";
inline constexpr const char* kAssDialogue1 = "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,Styled one";
inline constexpr const char* kAssDialogue2 = "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,Styled two";
inline constexpr const char* kWebvttCue1 = "Web cue one";
inline constexpr const char* kWebvttCue2 = "Web cue two";

// An ASS script for 320x180 with one style, Default, up to its events.
inline constexpr const char* kAssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 180\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

struct Fixtures {
  std::string error;  // empty when every file is there

  // H.264 + two AAC (the second one default) + SubRip + ASS + chapters, Matroska
  // written by mkvmerge (so it has NUMBER_OF_FRAMES tags). 320x180, 24 fps, 4 s.
  // Streams: 0 video, 1 audio eng, 2 audio ger (default), 3 subrip eng, 4 ass ger (forced).
  std::string main_mkv;
  std::string hevc_mp4;       // HEVC + AAC + mov_text (stream 2), 25 fps, 3 s
  std::string vp9_webm;       // VP9 + Opus + WebVTT (stream 2), 30 fps, 3 s
  std::string mpeg2_ts;       // MPEG-2 video + MP2 audio in MPEG-TS, 3 s
  std::string audio_m4a;      // AAC only, 3 s
  std::string cover_mp4;      // stream 0 a PNG cover (attached_pic), 1 H.264, 2 AAC
  std::string pgs_mkv;        // H.264 + a PGS (picture) subtitle stream 1
  std::string keyframes_mkv;  // 160x90, 24 fps, 12 s, a keyframe every 2 s exactly
  std::string sparse_mkv;     // 160x90, 10 fps, 110 s, keyframes at 0 and 40 s only
  std::string notes_txt;      // text, not a movie
  std::string subs_srt;       // a bare SubRip file: ffprobe reads it but finds no duration
};

// One test movie: `make` writes it at the given (temporary) path, with a work
// folder of its own, and answers an error text. `path` is where its final path
// is noted, whether or not it could be made.
struct Recipe {
  std::string name;
  std::string* path;
  std::function<std::string(const std::string& out, const std::string& work)> make;
};

// Makes every recipe whose file is missing from the build tree's
// fixtures/<version>, once per build tree and under a lock (parallel test
// processes share the work); a file appears under its name only when whole,
// and when `check` (if given) answers no error. Answers the errors, one line
// each, or the empty text.
std::string make_cached(const std::string& version, const std::vector<Recipe>& recipes,
                        const std::function<std::string(const std::string& file)>& check = {});

// Pieces of recipes. run_or_error runs one program and answers what it said
// when it failed, else the empty text.
std::string run_or_error(std::vector<std::string> argv);
// ffmpeg, quiet and overwriting, with these arguments.
std::vector<std::string> ffmpeg(std::vector<std::string> args);
// Groups of arguments as one list.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> groups);
// Matroska as mkvmerge writes it (with its statistics tags): ffmpeg with
// `args` writes work/pre.mkv, which mkvmerge rewrites at `out`.
std::string remux_with_mkvmerge(std::vector<std::string> args, const std::string& out, const std::string& work);
// A lavfi source as an input.
std::vector<std::string> lavfi(const std::string& source);
// testsrc2 at 320x180.
std::vector<std::string> lavfi_video(int rate, int seconds);
std::vector<std::string> lavfi_sine(int frequency, int sample_rate, int seconds);

// Makes what is missing (under a lock, so parallel test processes share the work).
const Fixtures& fixtures();

}  // namespace media_test
