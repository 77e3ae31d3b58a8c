/*
 * Builds the media and text files the tests use, once per build tree, and hands out their paths.
 * fixtures() builds everything on first use through make_all, which passes the recipe list to
 * make_cached. Each recipe writes one file, either with ffmpeg (for main.mkv, ffmpeg followed by
 * mkvmerge) or by writing the file directly. make_cached holds an exclusive file lock on a
 * directory named by the recipe version, skips files that already exist, and renames each new file
 * into place only when it was made without error. Paths reach the Fixtures fields through pointers
 * carried by the recipes, and all collected errors go into Fixtures::error.
 */
#include "fixtures.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "spawn.hpp"

namespace media_test {

namespace {

namespace fs = std::filesystem;

// Bump when a recipe changes, so an old build tree makes the new files.
constexpr const char* kRecipeVersion = "v1";

// WebVTT cues that vp9.webm carries as its subtitle stream.
constexpr const char* kWebvtt =
    "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nWeb cue one\n\n00:00:02.000 --> 00:00:03.000\nWeb cue two\n";

// A metadata file that gives main.mkv its title and two chapters, 0 to 2000 ms and 2000 to 4000
// ms, at a millisecond timebase.
constexpr const char* kChapters =
    ";FFMETADATA1\ntitle=Fixture Movie\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Ending\n";

// The sources of these movies: any size, and fractions of seconds.
std::string testsrc2(const std::string& size, int rate, double seconds) {
  // std::to_string on a double writes six decimals, so 0.04 becomes "0.040000". That is how
  // fractional durations reach the filter.
  return "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
}

std::string sine(int frequency, int sample_rate, double seconds) {
  return "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(sample_rate) +
         ":duration=" + std::to_string(seconds);
}

// A PGS stream of two display sets (one 4x2 picture, then a clear) as a .sup file.
std::string pgs_sup() {
  // Appends the low `bytes` bytes of value, most significant first. For example, be(s, 320, 2)
  // appends 0x01 then 0x40.
  auto be = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  // Each segment is "PG", a 4-byte pts, four zero bytes, a 1-byte type, a 2-byte data length, and
  // then the data itself.
  auto segment = [&](std::uint32_t pts, int type, const std::string& data) {
    std::string s = "PG";
    be(s, pts, 4);
    be(s, 0, 4);
    be(s, static_cast<std::uint64_t>(type), 1);
    be(s, data.size(), 2);
    return s + data;
  };
  // A set is a composition segment and a window segment, plus two more segments when it has a
  // picture, and it always ends with an empty segment of type 0x80. The set without a picture
  // writes an object count of zero.
  auto display_set = [&](std::uint32_t pts, bool picture) {
    std::string pcs;
    be(pcs, 320, 2);
    be(pcs, 180, 2);
    be(pcs, 0x10, 1);
    be(pcs, picture ? 1 : 2, 2);
    be(pcs, picture ? 0x80 : 0, 1);
    be(pcs, 0, 1);
    be(pcs, 0, 1);
    be(pcs, picture ? 1 : 0, 1);
    if (picture) {
      be(pcs, 0, 2);
      be(pcs, 0, 1);
      be(pcs, 0, 1);
      be(pcs, 100, 2);
      be(pcs, 100, 2);
    }
    std::string wds;
    be(wds, 1, 1);
    be(wds, 0, 1);
    for (int v : {100, 100, 4, 2}) be(wds, static_cast<std::uint64_t>(v), 2);
    std::string out = segment(pts, 0x16, pcs) + segment(pts, 0x17, wds);
    if (picture) {
      out += segment(pts, 0x14, std::string("\x00\x00\x01\xeb\x80\x80\xff", 7));
      const std::string rle = std::string("\x01\x01\x01\x01\x00\x00", 6) + std::string("\x01\x01\x01\x01\x00\x00", 6);
      std::string ods;
      be(ods, 0, 2);
      be(ods, 0, 1);
      be(ods, 0xc0, 1);
      // The length counts the RLE data plus the two 2-byte dimensions, 4 and 2, that follow.
      be(ods, rle.size() + 4, 3);
      be(ods, 4, 2);
      be(ods, 2, 2);
      out += segment(pts, 0x15, ods + rle);
    }
    return out + segment(pts, 0x80, "");
  };
  // The second set clears the picture at a later pts than the first.
  return display_set(45000, true) + display_set(135000, false);
}

// ffmpeg writes an MP4's udta (where the cover lives) after the tracks, so the
// cover would be the last stream; moving it to the front of moov makes ffprobe
// list the cover first, as some taggers' files have it. mdat stays where it is,
// so no chunk offset changes.
std::string cover_first(const std::string& mp4) {
  // Reads the 32-bit big-endian box size stored at `at`.
  auto box_size = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(mp4[at])) << 24 |
           static_cast<std::size_t>(static_cast<unsigned char>(mp4[at + 1])) << 16 |
           static_cast<std::size_t>(static_cast<unsigned char>(mp4[at + 2])) << 8 |
           static_cast<std::size_t>(static_cast<unsigned char>(mp4[at + 3]));
  };
  std::size_t at = 0;
  // Walks the top-level boxes. A size below 8 stops the walk, since it could not advance. An empty
  // result means failure, which the caller reports as no moov box.
  while (at + 8 <= mp4.size()) {
    const std::size_t size = box_size(at);
    if (size < 8) return "";
    if (mp4.compare(at + 4, 4, "moov") == 0) {
      std::string header, cover, tracks;
      // Sorts moov's children into three groups while keeping their order within each group. For
      // example, mvhd, trak, trak, trak, udta becomes mvhd, udta, trak, trak, trak. moov's total
      // size is unchanged, so its header is copied as it is.
      for (std::size_t child = at + 8; child + 8 <= at + size;) {
        const std::size_t child_size = box_size(child);
        if (child_size < 8) return "";
        const std::string box = mp4.substr(child, child_size);
        const std::string type = mp4.substr(child + 4, 4);
        (type == "mvhd" ? header : type == "udta" ? cover : tracks) += box;
        child += child_size;
      }
      return mp4.substr(0, at + 8) + header + cover + tracks + mp4.substr(at + size);
    }
    at += size;
  }
  return "";
}

// Each recipe has a file name, a pointer to the Fixtures field that receives the path, and a maker
// that writes to `out` using `work` for scratch files. The maker returns error text, which is
// empty on success.
std::vector<Recipe> recipes(Fixtures& f) {
  return {
      {"main.mkv", &f.main_mkv,
       [](const std::string& out, const std::string& work) {
         write_file(work + "/cues.srt", kSubripCues);
         write_file(work + "/styled.ass", std::string(kAssHeader) + kAssDialogue1 + "\n" + kAssDialogue2 + "\n");
         write_file(work + "/chapters.txt", kChapters);
         // Inputs 0 to 5 are the video, two tones, SubRip, ASS and the metadata file. -g 48 at 24
         // fps puts a keyframe every 2 s, and -bf 0 turns off B-frames. The first audio loses its
         // default flag, the second is made default, and the second subtitle is marked forced.
         return remux_with_mkvmerge(
             join({
                 lavfi(testsrc2("320x180", 24, 4)),
                 lavfi(sine(440, 48000, 4)),
                 lavfi(sine(660, 44100, 4)),
                 {"-i", work + "/cues.srt", "-i", work + "/styled.ass", "-i", work + "/chapters.txt"},
                 {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3", "-map", "4", "-map_metadata", "5",
                  "-map_chapters", "5"},
                 {"-c:v", "libx264", "-preset", "ultrafast", "-g", "48", "-bf", "0", "-pix_fmt", "yuv420p"},
                 {"-c:a", "aac", "-b:a", "64k", "-ac:a:1", "2", "-c:s", "copy"},
                 {"-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=English commentary", "-metadata:s:a:1",
                  "language=ger", "-metadata:s:a:1", "title=Deutsch", "-metadata:s:s:0", "language=eng",
                  "-metadata:s:s:1", "language=ger", "-metadata:s:s:1", "title=Styled"},
                 {"-disposition:a:0", "0", "-disposition:a:1", "default", "-disposition:s:0", "0", "-disposition:s:1",
                  "forced"},
             }),
             out, work);
       }},
      {"hevc.mp4", &f.hevc_mp4,
       [](const std::string& out, const std::string& work) {
         write_file(work + "/cues.srt", kSubripCues);
         // HEVC in MP4 with the hvc1 tag, plus a mov_text subtitle tagged French.
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("320x180", 25, 3)),
             lavfi(sine(500, 48000, 3)),
             {"-i", work + "/cues.srt", "-map", "0", "-map", "1", "-map", "2"},
             {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1"},
             {"-c:a", "aac", "-c:s", "mov_text", "-metadata:s:s:0", "language=fre", "-metadata", "title=HEVC fixture",
              "-f", "mp4", out},
         })));
       }},
      {"vp9.webm", &f.vp9_webm,
       [](const std::string& out, const std::string& work) {
         write_file(work + "/cues.vtt", kWebvtt);
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("320x180", 30, 3)),
             lavfi(sine(500, 48000, 3)),
             {"-i", work + "/cues.vtt", "-map", "0", "-map", "1", "-map", "2"},
             {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"},
             {"-c:a", "libopus", "-b:a", "48k", "-c:s", "webvtt", "-f", "webm", out},
         })));
       }},
      {"mpeg2.ts", &f.mpeg2_ts,
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("320x180", 25, 3)),
             lavfi(sine(440, 48000, 3)),
             {"-map", "0", "-map", "1", "-c:v", "mpeg2video", "-b:v", "500k", "-c:a", "mp2", "-f", "mpegts", out},
         })));
       }},
      {"audio.m4a", &f.audio_m4a,
       [](const std::string& out, const std::string&) {
         return run_or_error(ffmpeg(join({
             lavfi(sine(300, 44100, 3)),
             {"-metadata", "title=Only Sound", "-c:a", "aac", "-f", "mp4", out},
         })));
       }},
      {"cover.mp4", &f.cover_mp4,
       [](const std::string& out, const std::string& work) {
         const std::string png = work + "/cover.png";
         const std::string pre = work + "/pre.mp4";
         // The 64x64 source lasts 0.04 s, which is one frame at 25 fps. That frame becomes the PNG
         // cover, which is then muxed as the attached-picture stream 0.
         auto error = run_or_error(ffmpeg(join({
             lavfi(testsrc2("64x64", 25, 0.04)),
             {"-frames:v", "1", "-f", "image2", png},
         })));
         // The second run happens only if the first succeeded, so the single check below covers
         // both steps.
         if (error.empty())
           error = run_or_error(ffmpeg(join({
               {"-i", png},
               lavfi(testsrc2("320x180", 24, 2)),
               lavfi(sine(440, 48000, 2)),
               {"-map", "0", "-map", "1", "-map", "2", "-c:v:0", "png", "-c:v:1", "libx264", "-preset", "ultrafast"},
               {"-c:a", "aac", "-disposition:v:0", "attached_pic", "-f", "mp4", pre},
           })));
         if (!error.empty()) return error;
         const std::string moved = cover_first(read_file(pre));
         if (moved.empty()) return std::string("cover.mp4: no moov box to reorder");
         write_file(out, moved);
         return std::string();
       }},
      {"pgs.mkv", &f.pgs_mkv,
       [](const std::string& out, const std::string& work) {
         write_file(work + "/picture.sup", pgs_sup());
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("320x180", 24, 3)),
             {"-i", work + "/picture.sup", "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:s",
              "copy", "-f", "matroska", out},
         })));
       }},
      {"keyframes.mkv", &f.keyframes_mkv,
       [](const std::string& out, const std::string&) {
         // -keyint_min 48 and -sc_threshold 0 keep keyframes at exactly every 48 frames, which is
         // every 2 s at 24 fps: at 0, 2, 4, 6, 8 and 10 s.
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("160x90", 24, 12)),
             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "48", "-keyint_min", "48", "-sc_threshold", "0", "-bf",
              "0", "-f", "matroska", out},
         })));
       }},
      {"sparse.mkv", &f.sparse_mkv,
       [](const std::string& out, const std::string&) {
         // A GOP of 100000 exceeds the 1100 frames (110 s at 10 fps), so the only keyframes are
         // the forced ones at 0 s and 40 s.
         return run_or_error(ffmpeg(join({
             lavfi(testsrc2("160x90", 10, 110)),
             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "100000", "-sc_threshold", "0", "-force_key_frames",
              "0,40", "-bf", "0", "-f", "matroska", out},
         })));
       }},
      {"notes.txt", &f.notes_txt,
       [](const std::string& out, const std::string&) {
         // A text file that is not media at all.
         write_file(out, "These are notes about a movie, not a movie.\n");
         return std::string();
       }},
      {"subs.srt", &f.subs_srt,
       [](const std::string& out, const std::string&) {
         write_file(out, kSubripCues);
         return std::string();
       }},
  };
}

// The recipes point into the local f, and make_cached fills those fields before f is returned.
Fixtures make_all() {
  Fixtures f;
  f.error = make_cached(kRecipeVersion, recipes(f));
  return f;
}

}  // namespace

// One directory per version keeps files from older recipes apart. The exclusive flock makes
// concurrent test processes wait, so no two of them build the same file, and closing the
// descriptor releases it. The result is one line per failed recipe, or empty if every file exists.
std::string make_cached(const std::string& version, const std::vector<Recipe>& recipes,
                        const std::function<std::string(const std::string& file)>& check) {
  const std::string dir = std::string(VELKARO_FIXTURE_DIR) + "/" + version;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int lock = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return "cannot lock " + dir + "/.lock\n";
  }
  std::string errors;
  for (const auto& recipe : recipes) {
    const std::string final_path = dir + "/" + recipe.name;
    *recipe.path = final_path;
    // An existing file is taken as it is, without running check.
    if (fs::exists(final_path)) continue;
    // A killed run leaves only .partial files, which the next run overwrites.
    const std::string work = dir + "/.work-" + recipe.name;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    const std::string partial = dir + "/.partial-" + recipe.name;
    std::string error = recipe.make(partial, work);
    // Catches a maker that reports success but wrote nothing.
    if (error.empty() && !fs::exists(partial)) error = recipe.name + ": nothing was written";
    if (error.empty() && check) {
      if (const auto problem = check(partial); !problem.empty()) error = recipe.name + ": " + problem;
    }
    // The final name only ever appears for a complete, checked file.
    if (error.empty()) fs::rename(partial, final_path, ec);
    if (error.empty() && ec) error = recipe.name + ": " + ec.message();
    fs::remove_all(work, ec);
    if (!error.empty()) {
      errors += error + "\n";
      fs::remove(partial, ec);
    }
  }
  ::close(lock);
  return errors;
}

// Returns empty on success. Otherwise it gives the command line, with each argument followed by a
// space, then "failed:" and the standard error followed by standard output. argv must not be
// empty, since argv[0] is read.
std::string run_or_error(std::vector<std::string> argv) {
  const auto result = run_long(argv);
  // mkvmerge ends with 1 after warnings only.
  const bool mkvmerge_warned =
      argv[0].ends_with("mkvmerge") && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1;
  if (result.exited_ok() || mkvmerge_warned) return "";
  std::string line;
  for (const auto& a : argv) line += a + " ";
  return line + "failed:\n" + result.err + result.out;
}

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
  // -nostdin keeps ffmpeg from reading input, and -y lets it overwrite an output left by a killed
  // run.
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  return all;
}

std::string remux_with_mkvmerge(std::vector<std::string> args, const std::string& out, const std::string& work) {
  const std::string pre = work + "/pre.mkv";
  // ffmpeg first writes Matroska to pre.mkv in the work directory, and mkvmerge then rewrites that
  // into out.
  const auto error = run_or_error(ffmpeg(join({args, {"-f", "matroska", pre}})));
  if (!error.empty()) return error;
  return run_or_error({"/usr/bin/mkvmerge", "-q", "-o", out, pre});
}

std::vector<std::string> lavfi(const std::string& source) { return {"-f", "lavfi", "-i", source}; }

std::vector<std::string> lavfi_video(int rate, int seconds) {
  return lavfi(fmt::format("testsrc2=size=320x180:rate={}:duration={}", rate, seconds));
}

std::vector<std::string> lavfi_sine(int frequency, int sample_rate, int seconds) {
  return lavfi(fmt::format("sine=frequency={}:sample_rate={}:duration={}", frequency, sample_rate, seconds));
}

// A function-local static is built once, on the first call, even across threads. Later calls
// return the same paths and the same error text.
const Fixtures& fixtures() {
  static const Fixtures made = make_all();
  return made;
}

}  // namespace media_test
