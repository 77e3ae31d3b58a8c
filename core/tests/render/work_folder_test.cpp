// Where a render writes: a work folder of its own that nobody else prepared,
// and nothing outside it and the output, whatever the output folder is called.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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

// Reads the driver's lines until its render has a work folder in `folder` and
// a card is being encoded there; false when it answered first.
bool until_card_encodes(Session& session, const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto line = session.next_line(0.02);
    if (line && line->contains("id")) return false;
    const bool progress = line && line->value("event", "") == "render-progress";
    if (progress && (*line)["payload"].value("stage", "") == "cards" &&
        (*line)["payload"].value("message", "?").empty() && !work_folders(folder).empty())
      return true;
  }
  return false;
}

// A request whose card takes a minute to encode: it is being encoded when the
// driver is stopped.
Json long_card_request(const std::string& output) {
  return render_request(render_fixtures().h264_mkv, {cut("cut", 0.9, 2.1), card("card", 3.9, 5.1, "Stopped", 60)},
                        output, "mkv");
}

// Stopped by SIGTERM in the middle of a render, the driver cancels it, waits
// for its children and removes the work folder before it ends by the signal.
TEST_F(RenderTest, SigtermDuringARenderLeavesNoWorkFolderNorChild) {
  const std::string folder = home.path("out");
  fs::create_directories(folder);
  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", long_card_request(folder + "/out.mkv"));
  ASSERT_TRUE(until_card_encodes(session, folder));
  ::kill(session.pid(), SIGTERM);
  const int status = session.finish(60);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{});
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

struct KilledCase {
  std::string name;
  std::string stage;  // whose program the launcher starts in the background
  double card_seconds = 1;
  std::string preset = "ultrafast";
};
void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class KilledDriver : public RenderTest, public ::testing::WithParamInterface<KilledCase> {};

// Whether the process is gone (or only waits to be reaped by whoever took it on).
bool gone(pid_t pid) {
  const std::string stat = proc_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Tool paths that are launcher scripts, which run the program as a child of
// their own (here for the run of one stage, with its output kept in a file):
// SIGKILL of the driver killed the launcher, and the program it had started
// ran on. The card is encoded by the real ffmpeg; the mkvmerge runs wait
// (for a release that never comes) before they start the real one.
TEST_P(KilledDriver, LeavesNoProgramOfItsOwnRunning) {
  const KilledCase& c = GetParam();
  const std::string dir = home.dir();
  const auto launcher = [&](const std::string& real) {
    return "stage=\nprev=\n"
           "for a in \"$@\"; do\n"
           "  if [ \"$prev\" = -o ]; then\n"
           "    case \"$a\" in */seg.mkv) stage=split ;; */output.*|*/final.mkv) stage=mux ;; esac\n"
           "  fi\n"
           "  [ \"$a\" = lavfi ] && stage=cards\n"
           "  prev=$a\n"
           "done\n"
           "if [ \"$stage\" != " +
           c.stage + " ]; then exec " + real +
           " \"$@\"; fi\n"
           "if [ $stage = cards ]; then\n"
           "  " +
           real + " \"$@\" </dev/null >'" + dir + "/program.log' 2>&1 &\n" +
           "else\n"
           "  (while [ ! -e '" +
           dir + "/release' ]; do sleep 0.05; done; exec " + real + " \"$@\") </dev/null >'" + dir +
           "/program.log' 2>&1 &\n"
           "fi\n"
           "echo $! >'" +
           dir + "/program.pid'\nwait $!\n";
  };
  home.set_tools(home.script("tools/ffmpeg", launcher("/usr/bin/ffmpeg")), "/usr/bin/ffprobe",
                 home.script("tools/mkvmerge", launcher("/usr/bin/mkvmerge")));
  Json style = card_style();
  style["preset"] = c.preset;
  Session session(home.path("config"), dir, dir);
  session.send(1, "render",
               render_request(render_fixtures().h264_mkv,
                              {cut("cut", 0.9, 2.1), card("card", 3.9, 5.1, "Killed", c.card_seconds)},
                              home.path("out.mkv"), "mkv", false, style));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t program = 0;
  while (program <= 0 && std::chrono::steady_clock::now() < deadline) {
    const auto line = session.next_line(0.02);
    ASSERT_FALSE(line && line->contains("id")) << line->dump();
    const std::string text = read_file(home.path("program.pid"));
    if (!text.empty() && text.back() == '\n') program = static_cast<pid_t>(std::stol(text));
  }
  ASSERT_GT(program, 0) << "the " << c.stage << " stage was never reached";
  ASSERT_FALSE(gone(program));
  ::kill(session.pid(), SIGKILL);
  session.finish();
  const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The others are killed at the same moment but may take a while to end
  // on a busy machine; one that was never killed stays past the guard.
  while ((!gone(program) || !media_test::processes_mentioning(dir).empty()) &&
         std::chrono::steady_clock::now() < wait_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(program)) << read_file(home.path("program.log"));
  EXPECT_EQ(media_test::kill_processes_mentioning(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledDriver,
                         ::testing::Values(KilledCase{"splitting", "split"},
                                           // A job group's thread starts the card.
                                           KilledCase{"encoding_a_slow_card", "cards", 900, "veryslow"},
                                           KilledCase{"writing_the_movie", "mux"}),
                         [](const auto& test) { return test.param.name; });

// The id of a process that has ended.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

struct LeftCase {
  std::string name;
  bool removed;
  // Makes the entry at `path`; `elsewhere` is a folder outside the output's.
  std::function<void(const std::string& path, const std::string& elsewhere)> make;
  std::string ending;  // after the process id
};

void own_folder(const std::string& path, fs::perms mode) {
  fs::create_directory(path);
  write_file(path + "/seg-001.mkv", "a piece");
  fs::permissions(path, mode);
}

// A driver killed by SIGKILL cannot clean up: the next render into the same
// folder removes the work folders whose process is gone, and only those that
// are certainly ours.
TEST_F(RenderTest, TheNextRenderRemovesWorkFoldersOfKilledDrivers) {
  const std::string folder = home.path("out");
  const std::string elsewhere = home.path("elsewhere");
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  {
    Session killed(home.path("config"), home.dir(), home.dir());
    killed.send(1, "render", long_card_request(folder + "/out.mkv"));
    ASSERT_TRUE(until_card_encodes(killed, folder));
    ::kill(killed.pid(), SIGKILL);
    killed.finish();
  }
  media_test::kill_processes_mentioning(home.dir());  // its children
  ASSERT_EQ(work_folders(folder).size(), 1u);

  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const auto mode_0700 = fs::perms::owner_all;
  const std::vector<LeftCase> cases = {
      {"of_a_process_gone", true, [&](const std::string& p, const std::string&) { own_folder(p, mode_0700); },
       "-a1B2c3"},
      {"open_to_others", false,
       [&](const std::string& p, const std::string&) { own_folder(p, mode_0700 | fs::perms::group_read); }, "-d4E5f6"},
      {"a_link_to_a_folder", false,
       [&](const std::string& p, const std::string& e) {
         own_folder(e + "/target", mode_0700);
         fs::create_directory_symlink(e + "/target", p);
       },
       "-g7H8i9"},
      // Only root can give a folder to another user; for anyone else it stays theirs.
      {"another_users", ::geteuid() != 0,
       [&](const std::string& p, const std::string&) {
         own_folder(p, mode_0700);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         }
       },
       "-j1K2l3"},
      {"a_file", false, [&](const std::string& p, const std::string&) { write_file(p, "a file"); }, "-m4N5o6"},
      {"without_its_random_ending", false, [&](const std::string& p, const std::string&) { own_folder(p, mode_0700); },
       ""},
  };
  std::vector<std::string> kept;
  for (const LeftCase& c : cases) {
    const std::string name = ".velkaro-work-" + dead + c.ending;
    const std::string path = folder + "/" + name;
    c.make(path, elsewhere);
    if (!c.removed) kept.push_back(name);
  }
  // A live process's folder, with the random ending: perhaps a render of another driver.
  own_folder(folder + "/.velkaro-work-" + alive + "-z9Y8x7", mode_0700);
  kept.push_back(".velkaro-work-" + alive + "-z9Y8x7");
  std::sort(kept.begin(), kept.end());

  const Outcome next =
      render_once(home, render_request(movies().h264_mkv, {cut("cut", 0.9, 2.1)}, folder + "/next.mkv", "mkv"));
  expect_movie(next, folder + "/next.mkv");
  std::vector<std::string> expected = kept;
  expected.push_back("next.mkv");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(folder), expected);
  EXPECT_EQ(folder_names(elsewhere + "/target"), std::vector<std::string>{"seg-001.mkv"});
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

// Files named like a lock that no render made: a user's notes, an empty file,
// and one in the place of the lock of the render's own output. Each used to
// be removed by the next render into the folder.
TEST_F(RenderTest, FilesNamedLikeALockThatNoRenderMadeStay) {
  const std::string folder = home.path("out");
  fs::create_directories(folder);
  const std::vector<std::pair<std::string, std::string>> files = {
      {".velkaro-lock-notes.txt", "notes\n"},
      {".velkaro-lock-empty.mkv", ""},
      {".velkaro-lock-next.mkv", "the user's, beside the output\n"},
  };
  for (const auto& [name, content] : files) write_file(folder + "/" + name, content);

  const Outcome next =
      render_once(home, render_request(movies().h264_mkv, {cut("cut", 0.9, 2.1)}, folder + "/next.mkv", "mkv"));
  expect_movie(next, folder + "/next.mkv");
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{".velkaro-lock-empty.mkv", ".velkaro-lock-next.mkv",
                                                            ".velkaro-lock-notes.txt", "next.mkv"}));
  for (const auto& [name, content] : files) EXPECT_EQ(read_file(folder + "/" + name), content) << name;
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
