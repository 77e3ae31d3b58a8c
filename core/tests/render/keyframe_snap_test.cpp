// Where cut points land: on the keyframes the cutter itself cuts at, found
// with few reads of the movie however many edits there are, and an edit that
// snaps to nothing refused before the edits after it are searched.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

using media_test::read_file;

// EBML, as far as finding a block needs: ids keep their length marker, sizes
// drop it.
std::optional<std::pair<std::uint64_t, std::size_t>> vint(const std::string& b, std::size_t at, bool keep_marker) {
  if (at >= b.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(b[at]);
  std::size_t length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || at + length > b.size()) return std::nullopt;
  std::uint64_t value = keep_marker ? first : first & (0xFF >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return std::pair{value, length};
}

// Clears the keyframe flag of the first track's block at `ms` (a Matroska
// file as ffmpeg writes it: known sizes, millisecond timestamps, simple
// blocks). The picture stays as it was coded; only the container no longer
// calls it a keyframe. Answers an error text, or the empty text.
std::string clear_keyframe_flag(const std::string& path, std::int64_t ms) {
  std::string bytes = read_file(path);
  std::int64_t cluster_time = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto id = vint(bytes, at, true);
    if (!id) break;
    const auto size = vint(bytes, at + id->second, false);
    if (!size) break;
    const std::size_t data = at + id->second + size->second;
    switch (id->first) {
      case 0x18538067:  // Segment
      case 0x1F43B675:  // Cluster: their children follow
        at = data;
        continue;
      case 0xE7: {  // the cluster's timestamp
        cluster_time = 0;
        for (std::size_t i = 0; i < size->first; ++i)
          cluster_time = cluster_time << 8 | static_cast<unsigned char>(bytes[data + i]);
        break;
      }
      case 0xA3: {  // SimpleBlock: track, 16-bit relative time, flags
        const auto track = vint(bytes, data, false);
        if (!track) return "a block without its track";
        const std::size_t rel = data + track->second;
        const auto relative = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[rel]) << 8 |
                                                        static_cast<unsigned char>(bytes[rel + 1]));
        if (track->first == 1 && cluster_time + relative == ms) {
          if (!(bytes[rel + 2] & 0x80)) return fmt::format("the block at {} ms is no keyframe", ms);
          bytes[rel + 2] = static_cast<char>(bytes[rel + 2] & 0x7F);
          std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
          return "";
        }
        break;
      }
      default:
        break;
    }
    at = data + size->first;
  }
  return fmt::format("no block of the first track at {} ms", ms);
}

// 12 s of 25 fps H.264 (no sound, so it starts at 0) with IDR pictures at 0,
// 3, 6 and 9 s only; the container calls the one at 3 s no keyframe, as an MP4
// leaves an intra picture out of its sync table. mkvmerge cuts only where the
// container says, while ffprobe's parser reports the picture at 3 s as a
// keyframe too.
const std::string& unflagged_keyframe_mkv() {
  static std::string path;
  static const std::string error = media_test::make_cached(
      "keyframe-snap-v1", {{"unflagged.mkv", &path, [](const std::string& out, const std::string&) {
                              const std::string made = media_test::run_or_error(media_test::ffmpeg(media_test::join({
                                  media_test::lavfi_video(25, 12),
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "1000", "-sc_threshold",
                                   "0", "-force_key_frames", "0,3,6,9", "-pix_fmt", "yuv420p", "-f", "matroska", out},
                              })));
                              return made.empty() ? clear_keyframe_flag(out, 3000) : made;
                            }}});
  EXPECT_EQ(error, "");
  return path;
}

struct SnapCase {
  std::string name;
  double start = 0;
  double end = 0;
  // The snapped range; none when the render refuses with `refusal`.
  std::optional<std::pair<double, double>> actual;
  std::string refusal;
};
void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.name; }

class UnflaggedKeyframe : public RenderTest, public ::testing::WithParamInterface<SnapCase> {};

// The container's keyframes are 0, 6 and 9: a cut snapped to 3 would be cut
// by mkvmerge at 6 instead, and the movie written would not be the answer's.
TEST_P(UnflaggedKeyframe, CutsLandWhereTheContainerHasKeyframes) {
  const SnapCase& c = GetParam();
  const std::string& movie = unflagged_keyframe_mkv();
  ASSERT_FALSE(movie.empty());
  const std::string output = home.path("out.mkv");
  const Outcome outcome = render_once(home, render_request(movie, {cut("cut", c.start, c.end)}, output, "mkv"));
  if (!c.actual) {
    EXPECT_EQ(outcome.error, c.refusal) << outcome.line;
    EXPECT_FALSE(exists(output));
    return;
  }
  ASSERT_TRUE(outcome.ok) << outcome.line;
  const Json& applied = outcome.value["applied"][0];
  EXPECT_NEAR(applied["actualStart"].get<double>(), c.actual->first, 0.001);
  EXPECT_NEAR(applied["actualEnd"].get<double>(), c.actual->second, 0.001);
  // One frame of slack for the last picture's length.
  EXPECT_NEAR(format_duration(ffprobe(output)), 12.0 - (c.actual->second - c.actual->first), 0.045);
  EXPECT_EQ(media_test::decode_errors(output), "");
}

INSTANTIATE_TEST_SUITE_P(
    Snapping, UnflaggedKeyframe,
    ::testing::Values(
        // 3 is nearer to 3.2 than 6 is, but is no keyframe of the container.
        SnapCase{"StartPassesOverTheUnflaggedPicture", 3.2, 8.6, std::pair{6.0, 9.0}, ""},
        SnapCase{"EndPassesOverTheUnflaggedPicture", 0.4, 3.4, std::pair{0.0, 6.0}, ""},
        SnapCase{"NothingLeftBetweenTheContainersKeyframes", 1.0, 2.9, std::nullopt,
                 "Edit at 1.00s is shorter than the distance between keyframes there; nothing can be cut without "
                 "re-encoding. Widen it a little."}),
    [](const auto& p) { return p.param.name; });

// Hundreds of 6 ms removes 12 ms apart.
// Each one's refusal comes right after its own searches, so the render does
// not first search every cut point; and the searches that are made read the
// movie's packets once, not once a point.
struct ManyEditsCase {
  std::string name;
  std::vector<Edit> edits;
  std::string refusal;
  std::size_t packet_reads = 0;  // at most
};
void PrintTo(const ManyEditsCase& c, std::ostream* os) { *os << c.name; }

std::vector<Edit> tiny_removes(double from, int count) {
  std::vector<Edit> edits;
  for (int k = 0; k < count; ++k)
    edits.push_back(cut("tiny" + std::to_string(k), from + 0.012 * k, from + 0.012 * k + 0.006));
  return edits;
}

std::string too_short(double start) {
  return fmt::format(
      "Edit at {:.2f}s is shorter than the distance between keyframes there; nothing can be cut without "
      "re-encoding. Widen it a little.",
      start);
}

class ManyEdits : public RenderTest, public ::testing::WithParamInterface<ManyEditsCase> {};

TEST_P(ManyEdits, TheFirstEditThatSnapsToNothingIsRefusedAtOnce) {
  const ManyEditsCase& c = GetParam();
  const std::string log = home.path("ffprobe.log");
  media_test::write_file(log, "");
  home.set_tools(std::nullopt, home.logging_wrapper("bin/ffprobe", media_test::kFfprobe, log), std::nullopt);
  const std::string output = home.path("out.mkv");
  const Outcome outcome = render_once(home, render_request(movies().h264_mkv, c.edits, output, "mkv"));
  EXPECT_EQ(outcome.error, c.refusal) << outcome.line;
  std::size_t reads = 0;
  for (const auto& run : home.logged_runs(log))
    if (std::find(run.begin(), run.end(), "packet=pts_time,dts_time,flags") != run.end()) ++reads;
  EXPECT_LE(reads, c.packet_reads) << "packet reads for " << c.edits.size() << " edits";
  EXPECT_FALSE(exists(output));
}

std::vector<Edit> with_first(Edit first, std::vector<Edit> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

INSTANTIATE_TEST_SUITE_P(Refusals, ManyEdits,
                         ::testing::Values(
                             // The first one lies in the opening 0.05 s, which needs no search at all.
                             ManyEditsCase{"FirstAtTheStart", tiny_removes(0.0, 400), too_short(0.0), 0},
                             ManyEditsCase{"FirstInsideTheMovie", tiny_removes(1.2, 300), too_short(1.2), 1},
                             // A good cut before them is searched, and kept apart from the refusal.
                             ManyEditsCase{"AfterAGoodCut", with_first(cut("good", 1.2, 2.8), tiny_removes(3.2, 200)),
                                           too_short(3.2), 1}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// 150 s of 10 fps H.264, a keyframe every 2 s: long enough that the windows
// around cut points far apart leave a stretch between them.
const std::string& long_sparse_cuts_mkv() {
  static std::string path;
  static const std::string error = media_test::make_cached(
      "keyframe-windows-v1", {{"long.mkv", &path, [](const std::string& out, const std::string&) {
                                 return media_test::run_or_error(media_test::ffmpeg(media_test::join({
                                     media_test::lavfi_video(10, 150),
                                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-sc_threshold", "0",
                                      "-pix_fmt", "yuv420p", "-f", "matroska", out},
                                 })));
                               }}});
  EXPECT_EQ(error, "");
  return path;
}

// The stretches of one ffprobe run's -read_intervals ("a%b,c%d").
std::vector<std::pair<double, double>> read_stretches(const std::vector<std::string>& run) {
  std::vector<std::pair<double, double>> stretches;
  const auto at = std::find(run.begin(), run.end(), "-read_intervals");
  if (at == run.end() || at + 1 == run.end()) return stretches;
  std::stringstream list(*(at + 1));
  std::string item;
  while (std::getline(list, item, ',')) {
    const auto percent = item.find('%');
    if (percent == std::string::npos || percent == 0) continue;
    stretches.emplace_back(std::stod(item.substr(0, percent)), std::stod(item.substr(percent + 1)));
  }
  return stretches;
}

struct WindowsCase {
  std::string name;
  std::vector<Edit> edits;
  double unread = 0;  // a time between the cut points no packet read covers
};
void PrintTo(const WindowsCase& c, std::ostream* os) { *os << c.name; }

class KeyframeWindows : public RenderTest, public ::testing::WithParamInterface<WindowsCase> {};

// Every search of the render, the split's after a card included, is served
// by one read of the packets around the cut points, none of the stretch
// between them.
TEST_P(KeyframeWindows, OneReadAroundTheCutPointsOnly) {
  const WindowsCase& c = GetParam();
  const std::string& movie = long_sparse_cuts_mkv();
  ASSERT_FALSE(movie.empty());
  const std::string log = home.path("ffprobe.log");
  media_test::write_file(log, "");
  home.set_tools(std::nullopt, home.logging_wrapper("bin/ffprobe", media_test::kFfprobe, log), std::nullopt);
  const std::string output = home.path("out.mkv");
  const Outcome outcome = render_once(home, render_request(movie, c.edits, output, "mkv"));
  ASSERT_TRUE(outcome.ok) << outcome.line;
  std::size_t reads = 0;
  for (const auto& run : home.logged_runs(log)) {
    if (std::find(run.begin(), run.end(), "packet=pts_time,dts_time,flags") == run.end()) continue;
    ++reads;
    for (const auto& [from, to] : read_stretches(run))
      EXPECT_FALSE(from <= c.unread && c.unread <= to) << "read " << from << " to " << to;
  }
  EXPECT_EQ(reads, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, KeyframeWindows,
    ::testing::Values(WindowsCase{"TwoCutsFarApart", {cut("a", 20, 25), cut("b", 120, 125)}, 70},
                      // The kept range after the card is cut again 4 s in.
                      WindowsCase{"ACardAndACutFarApart", {card("c", 30, 34, "Card", 1), cut("b", 130, 135)}, 90}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace render_test
