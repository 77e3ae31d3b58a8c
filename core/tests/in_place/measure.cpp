/*
 * Measures media files by running ffprobe and ffmpeg through run_long and parsing their standard
 * output. It reads packet times and MD5 hashes from ffprobe's JSON, and per-frame checksums plus
 * the mean colour of each frame's top-left 4x4 block from one ffmpeg decode. It also extracts
 * single decoded pictures as PPM and 16-bit samples of a time range. probe keeps ffprobe's JSON in
 * a process-wide map behind a mutex, and chapters, duration_of and frames_per_second all read
 * through it. Output that cannot be parsed mostly yields an empty result rather than an exception.
 */
#include "measure.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "spawn.hpp"

namespace in_place {

using media_test::number;
using media_test::run_long;

namespace {

// Splits on newlines and drops empty lines, so a trailing newline or a blank separator adds no
// entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

std::vector<Packet> packets(const std::string& file, const std::string& stream) {
  // JSON, since the CSV form breaks a packet's line around its side data.
  const auto result = run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", stream, "-show_data_hash", "md5",
                                "-show_entries", "packet=pts_time,data_hash", "-of", "json", file});
  // With exceptions off, malformed output parses to a discarded value that is_object rejects, so
  // the caller gets an empty list instead of a throw.
  const auto parsed = nlohmann::json::parse(result.out, nullptr, false);
  std::vector<Packet> out;
  if (!parsed.is_object() || !parsed.contains("packets")) return out;
  // A packet without pts_time passes the string "nan" to number, and one without a hash gets an
  // empty string.
  for (const auto& p : parsed["packets"]) out.push_back({number(p.value("pts_time", "nan")), p.value("data_hash", "")});
  return out;
}

std::vector<std::vector<Packet>> audio_packets(const std::string& file) {
  const auto result = run_long({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a", "-show_data_hash", "md5",
                                "-show_entries", "packet=stream_index,pts_time,data_hash", "-of", "json", file});
  const auto parsed = nlohmann::json::parse(result.out, nullptr, false);
  // Keyed by stream_index, so the map's ascending order decides the result's order however the
  // packets interleave; packets without an index gather under -1, which sorts first.
  std::map<int, std::vector<Packet>> by_stream;
  if (parsed.is_object() && parsed.contains("packets")) {
    for (const auto& p : parsed["packets"]) {
      by_stream[p.value("stream_index", -1)].push_back({number(p.value("pts_time", "nan")), p.value("data_hash", "")});
    }
  }
  std::vector<std::vector<Packet>> out;
  // The indices are dropped, so out[0] is the audio stream with the lowest index.
  for (auto& [index, list] : by_stream) out.push_back(std::move(list));
  return out;
}

double packet_spacing(const std::vector<Packet>& packets) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < packets.size(); ++i) gaps.push_back(packets[i].pts - packets[i - 1].pts);
  if (gaps.empty()) return 0;
  // nth_element places the middle gap without a full sort; for an even count it takes the upper
  // middle, e.g. gaps 0.021, 0.021, 0.058, 0.06 give 0.058. Gaps are taken in file order, so they
  // can be negative when times are not ascending.
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

// Inclusive per channel: (100,50,0) and (103,50,0) are near at tolerance 3 but not at 2.
bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Rgb& c) { return fmt::format("rgb({}, {}, {})", c.r, c.g, c.b); }

std::vector<Frame> frames(const std::string& file) {
  // One decoding for both outputs: the checksums with the file's own times
  // (-copyts, the demuxer's time base) on standard output, the corners into a file.
  char pattern[] = "/tmp/velkaro-corners-XXXXXX";
  // mkstemp replaces XXXXXX with a unique suffix and creates the file; only the name is kept, and
  // ffmpeg overwrites it because of -y.
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return {};
  ::close(fd);
  const std::string corners_file = pattern;
  // Both outputs keep every decoded frame with passthrough, so the checksum lines and the 48-byte
  // corner blocks should pair up one to one.
  const auto sums = run_long({"/usr/bin/ffmpeg",
                              "-nostdin",
                              "-v",
                              "error",
                              "-copyts",
                              "-i",
                              file,
                              "-map",
                              "0:v:0",
                              "-vsync",
                              "passthrough",
                              "-enc_time_base",
                              "-1",
                              "-f",
                              "framemd5",
                              "-",
                              "-map",
                              "0:v:0",
                              "-vsync",
                              "passthrough",
                              "-vf",
                              "crop=4:4:0:0,format=rgb24",
                              "-f",
                              "rawvideo",
                              "-y",
                              corners_file});
  // Read only after ffmpeg has exited, and the file is unlinked at once, so no temporary file is
  // left even when parsing fails below.
  const std::string corners = media_test::read_file(corners_file);
  ::unlink(corners_file.c_str());
  std::vector<Frame> out;
  // Times are in units of 1/1000 s until a "#tb 0: " line sets the real base, e.g. "#tb 0:
  // 1/90000" gives num 1, den 90000; the offset 7 skips that prefix.
  double num = 1, den = 1000;
  for (const auto& line : lines(sums.out)) {
    if (line.starts_with("#tb 0: ")) std::sscanf(line.c_str() + 7, "%lf/%lf", &num, &den);
    if (line.starts_with('#')) continue;
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    // Field 2 is taken as the timestamp in time-base units and field 5 as the hash: pts 3003 at
    // 1/24000 becomes 0.125125 s.
    if (f.size() < 6) continue;
    out.push_back({number(f[2]) * num / den, f[5].substr(f[5].find_first_not_of(' ')), {}});
  }
  // 4x4 pixels of rgb24 take 3 bytes each: 48 bytes per frame.
  constexpr std::size_t kBlock = 4 * 4 * 3;
  if (corners.size() != out.size() * kBlock) return {};  // the two outputs disagree: nothing to compare
  for (std::size_t i = 0; i < out.size(); ++i) {
    int sum[3] = {0, 0, 0};
    // Bytes run R, G, B per pixel, so p % 3 picks the channel; each sum covers 16 pixels and the
    // division truncates, e.g. reds summing to 4000 give 250.
    for (std::size_t p = 0; p < kBlock; ++p) sum[p % 3] += static_cast<unsigned char>(corners[i * kBlock + p]);
    out[i].corner = {sum[0] / 16, sum[1] / 16, sum[2] / 16};
  }
  return out;
}

const nlohmann::json& probe(const std::string& file) {
  // The lock is held for the whole call, ffprobe run included, so concurrent probes run one after
  // another.
  static std::mutex lock;
  static std::map<std::string, nlohmann::json> cache;
  static const std::string fixtures = VELKARO_FIXTURE_DIR;
  std::lock_guard held(lock);
  // Only files under the fixture directory are served from the cache; any other path is probed
  // anew and overwrites its entry, so a reference from an earlier call stays valid but shows the
  // newest result.
  if (file.starts_with(fixtures)) {
    if (const auto hit = cache.find(file); hit != cache.end()) return hit->second;
  }
  return cache[file] = media_test::ffprobe(file);
}

Rgb Picture::at(int x, int y) const {
  // Row-major, 3 bytes per pixel: x=2, y=1 in a 320-wide picture starts at (320 + 2) * 3 = 966; x
  // and y must lie inside width and height.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Picture picture(const std::string& file, std::size_t index) {
  // A PPM carries its own size.
  const auto result = run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-vsync",
                                "passthrough", "-vf", fmt::format("select=eq(n\\,{})", index), "-frames:v", "1", "-f",
                                "image2pipe", "-c:v", "ppm", "-"});
  Picture p;
  int width = 0, height = 0, depth = 0, header = 0;
  // %n records how many bytes the header took; only a maximum value of 255, one byte per channel,
  // is accepted, and a missing frame gives an empty Picture.
  if (std::sscanf(result.out.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &header) != 3 || depth != 255) return p;
  // Skips the single whitespace byte that separates a PPM header from its pixels.
  const std::size_t start = static_cast<std::size_t>(header) + 1;
  const std::size_t size = static_cast<std::size_t>(width) * height * 3;
  // Truncated output leaves the Picture empty rather than partly filled.
  if (result.out.size() < start + size) return p;
  p.width = width;
  p.height = height;
  p.rgb.assign(result.out.begin() + static_cast<long>(start), result.out.begin() + static_cast<long>(start + size));
  return p;
}

std::vector<std::int16_t> samples(const std::string& file, int k, double from, double to) {
  // -copyts keeps the file's own times, which the ranges are given in.
  const auto result = run_long({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-copyts", "-i", file, "-map",
                                fmt::format("0:a:{}", k), "-af", fmt::format("atrim=start={:.6f}:end={:.6f}", from, to),
                                "-f", "s16le", "-c:a", "pcm_s16le", "-"});
  // Two bytes per sample; an odd trailing byte is dropped by the division.
  std::vector<std::int16_t> out(result.out.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Little-endian, low byte first: 0x34, 0x12 give 0x1234 = 4660, and 0xFF, 0xFF give -1 after
    // the cast.
    out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(result.out[2 * i]) |
                                       static_cast<unsigned char>(result.out[2 * i + 1]) << 8);
  }
  return out;
}

std::vector<Chapter> chapters(const std::string& file) {
  const auto& info = probe(file);
  std::vector<Chapter> out;
  if (!info.is_object() || !info.contains("chapters")) return out;
  for (const auto& c : info["chapters"]) {
    // The title comes from the chapter's tags, empty when it has none.
    out.push_back({number(c.value("start_time", "nan")), c.contains("tags") ? c["tags"].value("title", "") : ""});
  }
  return out;
}

double duration_of(const std::string& file) { return media_test::format_duration(probe(file)); }

double frames_per_second(const std::string& file) {
  const auto videos = media_test::streams_of_type(probe(file), "video");
  // NAN when the file has no video stream.
  return videos.empty() ? NAN : media_test::frames_per_second(videos.front());
}

}  // namespace in_place
