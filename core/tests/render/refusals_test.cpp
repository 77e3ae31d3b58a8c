// Renders that must not happen: each ends with its text and leaves nothing
// behind (no work folder, no new output, an older output and the source as
// they were, byte for byte).
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "checks.hpp"
#include "fixtures.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;
using media_test::read_file;
using media_test::write_file;

// Each refusal case builds a scratch folder holding a copy of a fixture movie (rewritten with its
// index first or cut to half its bytes, if asked), links to it, a folder, a blocking file and an
// older out.mkv, and then runs one render that must fail. The error is compared whole or by its
// start, after {dir}, {src} and {ext} are filled in; for a halved source, the end time it quotes
// is first checked against the packets and turned into {end}. Afterwards the source bytes, the
// older output and the folder listing must be exactly as they were made. SourceKind and OutputKind
// cases instead put a fifo, folder, device, link or socket where the source or output goes, and
// require a refusal with no events that leaves the node in place.
constexpr const char* kOlderMovie = "an older movie, to be left alone";
// The shared tail of the three colour refusals, appended right after the quoted string that was
// rejected.
constexpr const char* kColourExpected =
    ", expected a colour ffmpeg knows: a colour name, \"random\", or RRGGBB or RRGGBBAA after an optional # or 0x, "
    "with @ and an opacity from 0 to 1 or 0x00 to 0xff if wanted";
// Matched exactly by the six source-as-output cases, and one of the texts for which no event may
// have been sent.
constexpr const char* kRefusal =
    "The output file is the source movie itself. Choose another name so the original stays untouched.";

// A case is made by refusal() and then changed by the modifiers below; each returns a changed
// copy, so they chain, as in .halved().indexed_first().
struct RefusalCase {
  std::string name;
  std::string RenderFixtures::*movie;
  // The edits, given the source's duration.
  std::function<std::vector<Edit>(double)> edits;
  // The whole text, or (with `prefix`) how it begins; given the source's duration.
  std::function<std::string(double)> error;
  // Where the output goes: {dir} is the scratch folder, {src} the source's file name.
  std::string output = "{dir}/out.mkv";
  // When set, the error only has to begin with the expected text, and also_contains must appear
  // somewhere in it.
  bool prefix = false;
  bool cut_short = false;    // the source holds only the first half of the movie's bytes
  bool index_first = false;  // written again with its index before its packets (MP4's faststart)
  std::string also_contains;
  // Starts as the common card style; sized() and styled() overwrite one key at a time.
  Json style = card_style();

  // The output path may hold {dir} and {src}, which the test fills in before the request is made.
  RefusalCase at(std::string where) const {
    RefusalCase c = *this;
    c.output = std::move(where);
    return c;
  }
  // The text begins with the error and holds `inside` somewhere.
  RefusalCase beginning(std::string inside) const {
    RefusalCase c = *this;
    c.prefix = true;
    c.also_contains = std::move(inside);
    return c;
  }
  RefusalCase halved() const {
    RefusalCase c = *this;
    c.cut_short = true;
    return c;
  }
  RefusalCase indexed_first() const {
    RefusalCase c = *this;
    c.index_first = true;
    return c;
  }
  // sized() stores a number and styled() stores a string, so a key can be given the JSON type the
  // request parser checks.
  RefusalCase sized(double ratio) const {
    RefusalCase c = *this;
    c.style["fontSizeRatio"] = ratio;
    return c;
  }
  RefusalCase styled(const std::string& key, const std::string& value) const {
    RefusalCase c = *this;
    c.style[key] = value;
    return c;
  }
};

// Every other field keeps its default: output {dir}/out.mkv, an exact match, an untouched source
// and the common style.
RefusalCase refusal(std::string name, std::string RenderFixtures::*movie,
                    std::function<std::vector<Edit>(double)> edits, std::function<std::string(double)> error) {
  RefusalCase c;
  c.name = std::move(name);
  c.movie = movie;
  c.edits = std::move(edits);
  c.error = std::move(error);
  return c;
}
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Both wrappers ignore the duration they are given; only the cases that depend on the movie's
// length pass their own lambdas.
std::function<std::vector<Edit>(double)> edits(std::vector<Edit> list) {
  return [list](double) { return list; };
}
std::function<std::string(double)> text(std::string t) {
  return [t](double) { return t; };
}
// Built from cut() so the id and range are set the same way, with only the kind changed.
Edit mute_edit(const std::string& id, double start, double end) {
  Edit e = cut(id, start, end);
  e.kind = "mute";
  return e;
}
Edit over_video(Edit e) {
  e.kind = "textOverVideo";
  return e;
}
Edit disabled(Edit e) {
  e.enabled = false;
  return e;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; "{dir}/a{dir}" with "/t" becomes "/t/a/t".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Where the file really ends is read from every packet it holds; `{end}` stands
// for the time the text gives, checked against it.
std::string cut_short_text(double duration) {
  // The doubled braces are fmt escapes that leave {dir}, {ext} and {end} in the text for
  // replace_all and with_end_checked; the duration is printed with three decimals, e.g. 6 becomes
  // "6.000".
  return fmt::format(
      "The source movie {{dir}}/src{{ext}} is damaged: it ends at {{end}} s, before the {:.3f} s its header gives, "
      "as a file cut short does. Repair it or use a complete copy.",
      duration);
}

// Lists every packet's pts_time and duration_time as CSV and keeps the largest start plus length;
// with no usable rows the answer stays 0.
double last_packet_end(const std::string& path) {
  const auto result = media_test::run_long(
      {"/usr/bin/ffprobe", "-v", "quiet", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", path});
  double end = 0;
  std::istringstream rows(result.out);
  for (std::string row; std::getline(rows, row);) {
    const auto comma = row.find(',');
    if (comma == std::string::npos || row.substr(0, comma) == "N/A") continue;
    const std::string length = row.substr(comma + 1);
    // Rows whose time is N/A were skipped above; a length beginning N/A counts as 0, so row
    // "2.960000,0.040000" gives 3.0 and "2.960000,N/A" gives 2.96.
    end = std::max(end, std::stod(row.substr(0, comma)) + (length.starts_with("N/A") ? 0.0 : std::stod(length)));
  }
  return end;
}

// The time after "it ends at " stands as `{end}` once it is within a few
// pictures of where the packets end.
std::string with_end_checked(std::string error, const std::string& source) {
  // Reads the number after "it ends at " up to the next space, e.g. "it ends at 2.967 s", checks
  // it within 0.1 s of the packets' end, and replaces it with {end} so the rest can be compared
  // exactly; without the phrase the error is returned unchanged.
  constexpr std::string_view kAt = "it ends at ";
  const auto at = error.find(kAt);
  if (at == std::string::npos) return error;
  const auto from = at + kAt.size();
  const auto to = error.find(' ', from);
  const double said = std::stod(error.substr(from, to - from));
  EXPECT_NEAR(said, last_packet_end(source), 0.1) << error;
  return error.replace(from, to - from, "{end}");
}

class RenderRefusal : public RenderTest, public ::testing::WithParamInterface<RefusalCase> {};

// The source gets the fixture's extension, so {ext} and the case's error text follow the container
// that is actually used.
TEST_P(RenderRefusal, EndsWithItsTextAndLeavesNothingBehind) {
  const RefusalCase& c = GetParam();
  const std::string fixture = movies().*c.movie;
  // E.g. a fixture ending ".mkv" gives "src.mkv"; rfind takes only the last dot.
  const std::string name = "src" + fixture.substr(fixture.rfind('.'));
  const std::string source = home.path(name);
  std::string whole = read_file(fixture);
  // The faststart copy is made with ffmpeg stream copy, read in, and removed again before the
  // folder is listed.
  if (c.index_first) {
    const std::string moved = home.path("indexed" + name.substr(name.rfind('.')));
    ASSERT_EQ(media_test::run_or_error(
                  media_test::ffmpeg({"-i", fixture, "-map", "0", "-c", "copy", "-movflags", "+faststart", moved})),
              "");
    whole = read_file(moved);
    fs::remove(moved);
  }
  // Integer division keeps the first half of the bytes; the header still gives the full length.
  const std::string original = c.cut_short ? whole.substr(0, whole.size() / 2) : whole;
  write_file(source, original);
  // These names are exactly the ones the final listing expects; the output cases point at sub, the
  // links and blocker.
  fs::create_directories(home.path("sub"));
  fs::create_symlink(source, home.path("link.mkv"));
  fs::create_hard_link(source, home.path("hard.mkv"));
  fs::create_directory_symlink("sub", home.path("folder-link.mkv"));
  write_file(home.path("blocker"), "a file where a folder should be");
  write_file(home.path("out.mkv"), kOlderMovie);
  // Read from the header, so for a halved source this is still the whole movie's length, which
  // cut_short_text quotes.
  const double duration = format_duration(ffprobe(source));
  const std::string output = replace_all(replace_all(c.output, "{dir}", home.dir()), "{src}", name);

  // fontFile may hold {dir}, as in the cases that point it at blocker or sub; get<std::string>()
  // requires it to be a string.
  Json style = c.style;
  style["fontFile"] = replace_all(style["fontFile"].get<std::string>(), "{dir}", home.dir());
  // The fifth argument is false here, where the output tests pass true to keep the work folder;
  // the listing check below expects no work folder at all.
  const Outcome outcome = render_once(home, render_request(source, c.edits(duration), output, "mkv", false, style));
  // answered means the render replied at all; ok must then be false.
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok) << outcome.line;
  // {ext} is filled from the source's name, e.g. ".mp4" for the hevc fixture.
  const std::string expected =
      replace_all(replace_all(c.error(duration), "{dir}", home.dir()), "{ext}", name.substr(name.rfind('.')));
  if (c.prefix) {
    EXPECT_TRUE(outcome.error.starts_with(expected)) << outcome.error;
  } else {
    // Only a halved source has its quoted end time replaced by {end} before the exact comparison.
    EXPECT_EQ(c.cut_short ? with_end_checked(outcome.error, source) : outcome.error, expected);
  }
  EXPECT_NE(outcome.error.find(c.also_contains), std::string::npos) << outcome.error;
  // These refusals come from the request, the output path, the font or the source-is-output check
  // and must arrive with no events; the others, e.g. everything removed, may send progress first.
  if (expected == kRefusal || expected.starts_with("invalid args ") || expected.starts_with("The output ") ||
      expected.starts_with("The font file ")) {
    EXPECT_EQ(outcome.events, std::vector<Json>{}) << "refused before anything ran";
  }

  // Compared with == inside EXPECT_TRUE, so a failure prints the message rather than both files'
  // bytes.
  EXPECT_TRUE(read_file(source) == original) << "the source changed";
  EXPECT_EQ(read_file(home.path("out.mkv")), kOlderMovie);
  // config and stash are the only names not made by this test; any work folder, new output or
  // left-over new/deeper folder would show up here.
  EXPECT_EQ(folder_names(home.dir()), (std::vector<std::string>{"blocker", "config", "folder-link.mkv", "hard.mkv",
                                                                "link.mkv", "out.mkv", name, "stash", "sub"}));
  // Nothing may be written into sub, either directly or through folder-link.mkv.
  EXPECT_EQ(folder_names(home.path("sub")), std::vector<std::string>{});
}

// The start is printed with two decimals, as the thin case's 2.1 becomes "2.10s".
constexpr const char* kTooShort =
    "Edit at 2.10s is shorter than the distance between keyframes there; nothing can be cut without re-encoding. "
    "Widen it a little.";

using F = RenderFixtures;

// Each test takes its name from the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Movies, RenderRefusal,
    ::testing::Values(
        // A disabled edit is not even checked.
        refusal("no_enabled_edits", &F::h264_mkv, edits({disabled(cut("a", 3, 2)), disabled(cut("b", 1, 2))}),
                text("There are no enabled edits to apply.")),
        refusal("end_before_start", &F::h264_mkv, edits({cut("fine", 0.9, 2.1), cut("bad", 3, 2)}),
                text("Edit bad has an invalid range (3.000 to 2.000).")),
        refusal("start_past_the_end", &F::h264_mkv, edits({cut("late", 7, 8)}),
                text("Edit late has an invalid range (7.000 to 8.000).")),
        refusal("negative_start", &F::h264_mkv, edits({cut("early", -0.5, 1)}),
                text("Edit early has an invalid range (-0.500 to 1.000).")),
        // Printed with all its 300 digits.
        refusal("start_far_before_the_movie", &F::h264_mkv, edits({cut("far", -1e300, 5)}),
                text("Edit far has an invalid range (-1e+300 to 5.000).")),
        refusal("card_without_text", &F::h264_mkv, edits({card("blank", 1, 2, " \n\t ", 1)}),
                text("Edit blank needs some text for its card.")),
        // Nothing of them would show: invisible characters, and controls that
        // drawtext would draw as boxes or stop at.
        refusal("card_of_invisible_characters", &F::h264_mkv,
                edits({card("blank", 1, 2, "\u200b \u2060\ufeff\n\u200d\u00ad", 1)}),
                text("Edit blank needs some text for its card.")),
        refusal("card_of_control_characters", &F::h264_mkv,
                edits({card("blank", 1, 2, std::string("\0\x07 \x1b\x7f\xc2\x9b", 7), 1)}),
                text("Edit blank needs some text for its card.")),
        // Reported in start order, whatever the request's order.
        refusal("overlap", &F::h264_mkv, edits({cut("b", 2.5, 4), cut("a", 1, 3)}),
                text("Edits overlap: 1.00-3.00 and 2.50-4.00.")),
        // Both ends snap to the keyframe near 2 s.
        refusal("too_short_after_snapping", &F::h264_mkv, edits({cut("thin", 2.1, 2.3)}), text(kTooShort)),
        // The first end is close enough to the end of the movie to run to it,
        // and the second starts at the last keyframe.
        refusal(
            "overlap_after_snapping", &F::h264_mkv,
            [](double d) {
              // For a 6.0 s movie, a ends at 5.96, close enough to the end to run to it, and b
              // starts at 5.97, so after snapping the two meet.
              return std::vector<Edit>{cut("a", 1, d - 0.04), cut("b", d - 0.03, d)};
            },
            [](double d) {
              // The second edit's start is printed with two decimals, e.g. 5.97 for a 6.0 s movie.
              return fmt::format(
                  "After snapping to keyframes, the edits at 1.00s and {:.2f}s overlap. Move them a little "
                  "further apart.",
                  d - 0.03);
            }),
        refusal("everything_removed", &F::h264_mkv, edits({cut("all", 0, 100)}),
                text("Everything would be removed; nothing left to write.")),
        refusal("everything_replaced_by_a_card", &F::h264_mkv, edits({card("all", 0, 100, "Nothing else", 1)}),
                text("Everything would be removed; nothing left to write.")),
        // Refused once the render has made the output's missing folders: they go again.
        refusal("everything_removed_in_new_folders", &F::h264_mkv, edits({cut("all", 0, 100)}),
                text("Everything would be removed; nothing left to write."))
            .at("{dir}/new/deeper/out.mkv"),
        // Read with the request: no program runs.
        refusal("card_of_a_billion_seconds", &F::h264_mkv, edits({card("long", 0.9, 2.1, "Hello", 1e9)}),
                text("invalid args `request` for command `render`: invalid value: floating point `1e+09`, "
                     "expected a card duration of at most 3600 seconds")),
        refusal("card_text_of_a_hundred_kilobytes", &F::h264_mkv,
                edits({card("wordy", 0.9, 2.1, std::string(100000, 'w'), 1)}),
                text("invalid args `request` for command `render`: invalid length 100000, expected a card text of "
                     "at most 4096 bytes")),
        // The header still gives the whole length; the mute lies past what is left.
        refusal("source_cut_short", &F::h264_mkv, edits({cut("a", 0.9, 2.1), mute_edit("m", 4.2, 4.8)}), cut_short_text)
            .halved(),
        // A remove in the part that is lost, or only in what is left.
        refusal("source_cut_short_remove_in_the_lost_part", &F::h264_mkv, edits({cut("a", 4.0, 5.0)}), cut_short_text)
            .halved(),
        refusal("source_cut_short_remove_in_what_is_left", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), cut_short_text)
            .halved(),
        // Its packets stop where its index still goes on: a seek into the last
        // seconds finds nothing.
        refusal("source_cut_short_with_its_index_first", &F::hevc_mp4, edits({cut("a", 0.9, 2.1)}), cut_short_text)
            .halved()
            .indexed_first(),
        refusal("output_folder_is_a_file", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("cannot create output folder: File exists (os error 17)"))
            .at("{dir}/blocker/out.mkv"),
        refusal("missing_font", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text("The font file /nonexistent/Font.ttf does not exist. Set a font file in Settings."))
            .styled("fontFile", "/nonexistent/Font.ttf"),
        // drawtext drew these with a fallback font and the render answered ok.
        refusal("font_that_is_a_text_file", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text("The font file {dir}/blocker is not a font (TrueType, OpenType or Type 1). Set a font file in "
                     "Settings."))
            .styled("fontFile", "{dir}/blocker"),
        refusal("font_that_is_a_folder", &F::h264_mkv,
                edits({mute_edit("m", 0.2, 0.6), over_video(card("a", 0.9, 2.1, "Hello", 1))}),
                text("The font file {dir}/sub is a folder. Set a font file in Settings."))
            .styled("fontFile", "{dir}/sub"),
        // Read with the request: nothing is encoded before the refusal.
        refusal("unknown_text_colour", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text(std::string(R"(invalid args `request` for command `render`: invalid value: string "notacolour")") +
                     kColourExpected))
            .styled("textColor", "notacolour"),
        refusal(
            "text_colour_with_a_filter_option", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
            text(std::string(R"(invalid args `request` for command `render`: invalid value: string "white:x=100")") +
                 kColourExpected))
            .styled("textColor", "white:x=100"),
        refusal(
            "unknown_background_colour", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
            text(std::string(R"(invalid args `request` for command `render`: invalid value: string "nosuchcolour")") +
                 kColourExpected))
            .styled("backgroundColor", "nosuchcolour"),
        refusal("preset_that_is_an_option", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text(R"(invalid args `request` for command `render`: invalid value: string "-f", expected an x264 )"
                     "preset: one of `ultrafast`, `superfast`, `veryfast`, `faster`, `fast`, `medium`, `slow`, "
                     "`slower`, `veryslow`, `placebo`"))
            .styled("preset", "-f"),
        refusal("font_size_ratio_beyond_the_picture", &F::h264_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text("invalid args `request` for command `render`: invalid value: floating point `1e+308`, expected "
                     "a font size ratio above 0 and at most 1"))
            .sized(1e308),
        refusal("video_codec_without_card_encoder", &F::theora_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text("The video is encoded with 'theora', which ffmpeg cannot encode, so text cards cannot be "
                     "inserted. Remove and Mute still work.")),
        refusal("audio_codec_without_silence_encoder", &F::wavpack_mkv, edits({card("a", 0.9, 2.1, "Hello", 1)}),
                text("Silent audio cannot be generated for codec 'wavpack'.")),
        // Each used to fail only after the whole render, or to replace the link.
        refusal("output_is_a_folder", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output {dir}/sub is a folder. Choose a file name for the movie."))
            .at("{dir}/sub"),
        refusal("output_is_the_working_folder", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output . is a folder. Choose a file name for the movie."))
            .at("."),
        refusal("output_is_the_root", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output / is a folder. Choose a file name for the movie."))
            .at("/"),
        refusal("output_is_a_link_to_a_folder", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output {dir}/folder-link.mkv is a folder. Choose a file name for the movie."))
            .at("{dir}/folder-link.mkv"),
        refusal("output_ends_with_a_slash", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output {dir}/new/new.mkv/ names a folder, not a file. Choose a file name for the movie."))
            .at("{dir}/new/new.mkv/"),
        refusal("output_file_name_too_long", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text("The output file name in {dir}/new/" + std::string(259, 'n') +
                     ".mkv is 263 bytes long, longer than the 255 bytes a file name may have. Choose a shorter name."))
            .at("{dir}/new/" + std::string(259, 'n') + ".mkv"),
        refusal("output_is_the_source", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), text(kRefusal)).at("{dir}/{src}"),
        refusal("output_is_the_source_with_a_dot", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), text(kRefusal))
            .at("{dir}/./{src}"),
        refusal("output_is_the_source_through_a_folder_and_back", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}),
                text(kRefusal))
            .at("{dir}/sub/../{src}"),
        refusal("output_is_the_source_relative", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), text(kRefusal)).at("{src}"),
        refusal("output_is_a_symlink_to_the_source", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), text(kRefusal))
            .at("{dir}/link.mkv"),
        refusal("output_is_a_hard_link_to_the_source", &F::h264_mkv, edits({cut("a", 0.9, 2.1)}), text(kRefusal))
            .at("{dir}/hard.mkv")),
    [](const auto& test) { return test.param.name; });

// Either make creates the node at {dir}/src.mkv, or path names an existing one and make is empty.
struct SourceKindCase {
  std::string name;
  // Makes the source at the path; empty when the path is given instead.
  std::function<void(const std::string&)> make;
  std::string path;  // fixed source path; empty: {dir}/src.mkv
  std::string reason;
};
void PrintTo(const SourceKindCase& c, std::ostream* os) { *os << c.name; }

// Binding creates the socket file at path and leaves it there after close; the path must fit
// sun_path.
void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Because the address was zeroed and the path is shorter than sun_path, the byte after the
  // copied path stays zero and terminates it.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

class SourceKind : public RenderTest, public ::testing::WithParamInterface<SourceKindCase> {};

// Used to wait for ever in the first ffprobe on a pipe.
TEST_P(SourceKind, IsRefusedBeforeAnyProgramRuns) {
  const SourceKindCase& c = GetParam();
  // The device case uses /dev/null itself, so nothing is created in the scratch folder.
  const std::string source = c.path.empty() ? home.path("src.mkv") : c.path;
  if (c.make) c.make(source);
  write_file(home.path("out.mkv"), kOlderMovie);
  const auto before = folder_names(home.dir());
  const Outcome outcome = render_once(home, render_request(source, {cut("a", 0.9, 2.1)}, home.path("out.mkv"), "mkv"));
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok) << outcome.line;
  // The error is the source path, a colon and the reason, e.g. ".../src.mkv: not a regular file".
  EXPECT_EQ(outcome.error, source + ": " + c.reason);
  EXPECT_EQ(outcome.events, std::vector<Json>{}) << "refused before anything ran";
  EXPECT_EQ(read_file(home.path("out.mkv")), kOlderMovie);
  // Nothing may be added to or removed from the scratch folder, for example no work folder.
  EXPECT_EQ(folder_names(home.dir()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceKind,
    ::testing::Values(SourceKindCase{"fifo",
                                     [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "",
                                     "not a regular file"},
                      SourceKindCase{"folder", [](const std::string& path) { fs::create_directory(path); }, "",
                                     "Is a directory (os error 21)"},
                      SourceKindCase{"device", {}, "/dev/null", "not a regular file"},
                      SourceKindCase{"link_to_a_device",
                                     [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, "",
                                     "not a regular file"},
                      SourceKindCase{"socket", make_socket, "", "not a regular file"}),
    [](const auto& test) { return test.param.name; });

// make returns the file type bits that the output must still have after the refusal.
struct OutputKindCase {
  std::string name;
  // Makes the special file at the output path; gives its file type.
  std::function<mode_t(const std::string&)> make;
};
void PrintTo(const OutputKindCase& c, std::ostream* os) { *os << c.name; }

class OutputKind : public RenderTest, public ::testing::WithParamInterface<OutputKindCase> {};

// The finished movie used to be renamed over the node: even /dev/null became
// a regular file.
TEST_P(OutputKind, IsRefusedAndLeftInPlace) {
  const OutputKindCase& c = GetParam();
  const std::string source = home.path("src.mkv");
  write_file(source, read_file(movies().h264_mkv));
  const std::string output = home.path("out.mkv");
  // The type is taken from the case rather than from a stat, because a symlink case reports the
  // type of the node it points at.
  const mode_t kind = c.make(output);
  const auto before = folder_names(home.dir());
  const Outcome outcome = render_once(home, render_request(source, {cut("a", 0.9, 2.1)}, output, "mkv"));
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok) << outcome.line;
  EXPECT_EQ(outcome.error, output + ": not a regular file");
  EXPECT_EQ(outcome.events, std::vector<Json>{}) << "refused before anything ran";
  EXPECT_EQ(folder_names(home.dir()), before);
  // stat follows the link, so the link_to_a_device case checks the device behind it; S_IFMT keeps
  // only the type bits.
  struct stat after {};
  ASSERT_EQ(::stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, kind) << "the node is still there";
}

// Uses EXPECT rather than ASSERT so the function can still return a value; strerror shows why
// mknod failed.
mode_t null_device(const std::string& path) {
  // The null device's numbers, made in the scratch folder (the tests run as root).
  EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0) << std::strerror(errno);
  return S_IFCHR;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputKind,
                         ::testing::Values(OutputKindCase{"fifo",
                                                          [](const std::string& path) {
                                                            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                                            return mode_t{S_IFIFO};
                                                          }},
                                           OutputKindCase{"device",
                                                          [](const std::string& path) { return null_device(path); }},
                                           OutputKindCase{"link_to_a_device",
                                                          [](const std::string& path) {
                                                            // The device node sits next to the output as
                                                            // out.mkv-node, and out.mkv is a link to it; both
                                                            // exist before the listing is taken.
                                                            null_device(path + "-node");
                                                            fs::create_symlink(path + "-node", path);
                                                            return mode_t{S_IFCHR};
                                                          }},
                                           OutputKindCase{"socket",
                                                          [](const std::string& path) {
                                                            make_socket(path);
                                                            return mode_t{S_IFSOCK};
                                                          }}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
