// Where a render writes: a work folder of its own that nobody else prepared,
// and nothing outside it and the output, whatever the output folder is called.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "checks.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;
using media_test::read_file;
using media_test::write_file;

constexpr const char* kVictim = "a file of the user's, to be left alone";

Edit of_kind(Edit e, const std::string& kind) {
  e.kind = kind;
  return e;
}

void expect_movie(const Outcome& outcome, const std::string& output) {
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(decode_errors(output), "");
  EXPECT_NEAR(format_duration(ffprobe(output)), outcome.value["duration"].get<double>(), 1e-3);
}

// The work folders in `folder`.
std::vector<std::string> work_folders(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : folder_names(folder))
    if (name.starts_with(".velkaro-work-")) found.push_back(name);
  return found;
}

struct PlantedCase {
  std::string name;
  std::string link;  // a work file's name, linked to the victim
  std::vector<Edit> edits;
  std::string container = "mkv";
};
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedWorkFolder : public RenderTest, public ::testing::WithParamInterface<PlantedCase> {};

// Another user who may write the output folder made the folder the render
// used to work in, with a link where a work file goes.
TEST_P(PlantedWorkFolder, IsNotUsedAndTheLinkedFileStaysAsItWas) {
  const PlantedCase& c = GetParam();
  const std::string victim = home.path("victim.txt");
  write_file(victim, kVictim);
  const std::string output = home.path("out." + c.container);
  Session session(home.path("config"), home.dir(), home.dir());
  const std::string planted = home.dir() + "/.velkaro-work-" + std::to_string(session.pid());
  fs::create_directory(planted);
  fs::create_symlink(victim, planted + "/" + c.link);

  session.send(1, "render", render_request(movies().h264_mkv, c.edits, output, c.container));
  const Outcome outcome = await_answer(session, 1);
  EXPECT_EQ(session.finish(), 0);
  expect_movie(outcome, output);
  EXPECT_TRUE(read_file(victim) == kVictim) << "the linked file was written";
  EXPECT_EQ(folder_names(planted), std::vector<std::string>{c.link});
  EXPECT_EQ(fs::read_symlink(planted + "/" + c.link), victim);
  EXPECT_EQ(work_folders(home.dir()), std::vector<std::string>{planted.substr(planted.rfind('/') + 1)});
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Links, PlantedWorkFolder,
    ::testing::Values(PlantedCase{"muted_audio", "audio.mkv", {of_kind(cut("mute", 0.9, 2.1), "mute")}},
                      PlantedCase{"first_split_piece", "seg-001.mkv", {cut("cut", 0.9, 2.1)}},
                      PlantedCase{"staged_output", "output.mkv", {cut("cut", 0.9, 2.1)}},
                      PlantedCase{"staged_mp4_written_by_ffmpeg", "output.mp4", {cut("cut", 0.9, 2.1)}, "mp4"}),
    [](const auto& test) { return test.param.name; });

struct FolderCase {
  std::string name;
  std::string folder;  // the output folder, in the scratch folder
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class OutputFolderName : public RenderTest, public ::testing::WithParamInterface<FolderCase> {};

// mkvmerge's split numbers its files at a "%d" anywhere in the path it is given.
TEST_P(OutputFolderName, TakesEveryStageAndLeavesOnlyTheOutput) {
  const FolderCase& c = GetParam();
  const std::string folder = home.path(c.folder);
  const std::string output = folder + "/edited.mkv";
  // Each of the three split runs, cards over the picture and a title card.
  const std::vector<Edit> edits = {cut("cut", 0.9, 2.1), of_kind(cut("mute", 2.2, 2.8), "mute"),
                                   of_kind(card("over", 2.9, 4.1, "Over the picture", 1), "textOverVideo"),
                                   card("card", 4.9, 6.5, "The end", 1)};
  const Outcome outcome = render_once(home, render_request(movies().h264_mkv, edits, output, "mkv"));
  expect_movie(outcome, output);
  EXPECT_EQ(outcome.value["applied"].size(), edits.size()) << outcome.line;
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"edited.mkv"});
  std::vector<std::string> names = {"config", c.folder, "stash"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder_names(home.dir()), names);
}

INSTANTIATE_TEST_SUITE_P(Names, OutputFolderName,
                         ::testing::Values(FolderCase{"counter", "a%d"}, FolderCase{"padded_counter", "%03d"},
                                           FolderCase{"lone_percent", "b%"}, FolderCase{"double_percent", "c%%"},
                                           FolderCase{"plain", "plain"}),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace render_test
