// Faults from outside a render, on real movies through the driver: the disk
// fills, the output folder is read-only or removed, the source goes away or is
// replaced, a child is killed in each stage; and a long session of mixed
// commands. Every failure ends with a plain text and leaves no work folder and
// no partial movie; the source stays as it was.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "checks.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

namespace fs = std::filesystem;
using media_test::read_file;
using media_test::write_file;
using Clock = std::chrono::steady_clock;

constexpr const char* kWorkPrefix = ".velkaro-work-";

// The test's mounts are its own: the process moves into a mount namespace of
// its own (the driver it starts inherits it), so none outlives the test.
bool private_mounts() {
  static const bool ok =
      ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// Children of `parent`, from every thread's list (a worker thread forks them).
std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", parent), ec)) {
    std::istringstream in(proc_file(task.path() / "children"));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

std::vector<std::string> argv_of(pid_t pid) {
  std::vector<std::string> argv;
  const std::string text = proc_file(fmt::format("/proc/{}/cmdline", pid));
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    argv.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return argv;
}

// The first child running `program` with an argument that holds `token` (any
// argument when empty); 0 when there is none.
pid_t running(pid_t parent, const std::string& program, const std::string& token, std::string* command) {
  for (const pid_t pid : child_pids(parent)) {
    const auto argv = argv_of(pid);
    if (argv.empty() || fs::path(argv[0]).filename() != program) continue;
    if (!token.empty() &&
        std::none_of(argv.begin() + 1, argv.end(), [&](const auto& a) { return a.find(token) != std::string::npos; }))
      continue;
    if (command) {
      command->clear();
      for (const auto& a : argv) *command += a + " ";
    }
    return pid;
  }
  return 0;
}

std::vector<std::string> work_folders_in(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : folder_names(folder))
    if (name.starts_with(kWorkPrefix)) found.push_back(name);
  return found;
}

Edit muted(const std::string& id, double start, double end) {
  Edit e = cut(id, start, end);
  e.kind = "mute";
  return e;
}

Edit over(const std::string& id, double start, double end, const std::string& text) {
  Edit e = cut(id, start, end);
  e.kind = "textOverVideo";
  e.text = text;
  return e;
}

// A cut and a title card: split, cards, subs and mux all run; the mux appends
// the pieces and the card.
std::vector<Edit> cut_and_card() { return {cut("cut", 0.9, 2.1), card("card", 3.9, 5.1, "Card", 1)}; }

class FaultTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    source = home.path("src.mkv");
    original = read_file(movies().h264_mkv);
    write_file(source, original);
    fs::create_directories(home.path("out"));
    fs::create_directories(home.path("good"));
  }
  void TearDown() override {
    for (auto at = mounts.rbegin(); at != mounts.rend(); ++at) ::umount2(at->c_str(), MNT_DETACH);
  }

  // False (and the test skipped) where this machine cannot mount.
  bool mount_tmpfs(const std::string& at, std::size_t kib) {
    fs::create_directories(at);
    if (!private_mounts() ||
        ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, fmt::format("size={}k", kib).c_str()) != 0)
      return false;
    mounts.push_back(at);
    return true;
  }
  bool mount_read_only(const std::string& at) {
    fs::create_directories(at);
    if (!private_mounts() || ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.push_back(at);
    return ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  Json request(const std::vector<Edit>& edits, const std::string& output, const std::string& container = "mkv") {
    return render_request(source, edits, output, container);
  }

  // The render with `id`; `act` is called with the stage announced last after
  // every line and whenever no line came for a millisecond.
  static Outcome watch(Session& session, int id, const Json& request,
                       const std::function<void(const std::string&)>& act) {
    Outcome outcome;
    outcome.pid = session.pid();
    session.send(id, "render", request);
    std::string stage;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline) {
      const auto line = session.next_line(0.002);
      if (line && line->is_object()) {
        if (line->contains("event")) {
          outcome.events.push_back(*line);
          if ((*line)["event"] == "render-progress") stage = (*line)["payload"].value("stage", "");
        }
        if (line->value("id", -1) == id) {
          outcome.answered = true;
          outcome.line = line->dump();
          outcome.ok = line->contains("ok");
          if (outcome.ok) outcome.value = (*line)["ok"];
          if (line->contains("error")) outcome.error = (*line)["error"].get<std::string>();
          return outcome;
        }
      }
      act(stage);
    }
    return outcome;
  }

  static std::string last_stage(const Outcome& outcome) {
    std::string stage;
    for (const auto& e : outcome.events)
      if (e["event"] == "render-progress") stage = e["payload"].value("stage", "");
    return stage;
  }

  void expect_source_kept() { EXPECT_TRUE(read_file(source) == original) << "the source changed"; }

  // A failed render left neither a movie nor a work folder in `folder` (and
  // no folder at all where there was none).
  void expect_nothing_left(const std::string& folder, bool folder_stays = true) {
    if (folder_stays) {
      EXPECT_EQ(folder_names(folder), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(exists(folder)) << ::testing::PrintToString(folder_names(folder));
    }
  }

  void expect_no_child(const Session& session) {
    EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  }

  // The same driver renders to a sound folder afterwards.
  void expect_next_render_works(Session& session, int id) {
    const std::string output = home.path("good/next.mkv");
    session.send(id, "render", request(cut_and_card(), output));
    const Outcome next = await_answer(session, id);
    ASSERT_TRUE(next.ok) << next.line;
    EXPECT_EQ(decode_errors(output), "");
    EXPECT_EQ(work_folders_in(home.path("good")), std::vector<std::string>{});
  }

  std::string source;
  std::string original;
  std::vector<std::string> mounts;
};

// ---------------------------------------------------------------------------
// The output's disk fills in the middle of a render.

struct FullDiskCase {
  std::string name;
  std::string container;
  double size;        // of the disk, in sources
  std::string stage;  // where it fills
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public FaultTest, public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, SaysTheDiskIsFullAndLeavesNothing) {
  const FullDiskCase& c = GetParam();
  const std::string folder = home.path("full");
  const auto kib = static_cast<std::size_t>(c.size * static_cast<double>(original.size()) / 1024);
  if (!mount_tmpfs(folder, kib)) GTEST_SKIP() << "no tmpfs can be mounted here (needs root and mount namespaces)";
  const std::string output = folder + "/out." + c.container;

  Session session(home.path("config"), home.dir(), home.dir());
  const Outcome full = watch(session, 1, request(cut_and_card(), output, c.container), [](const std::string&) {});
  ASSERT_TRUE(full.answered);
  ASSERT_FALSE(full.ok) << full.line;
  EXPECT_EQ(last_stage(full), c.stage) << full.error;
  const std::string lead =
      "There is no space left on the disk that holds " + folder + ". Free some space or choose another folder.\n";
  EXPECT_TRUE(full.error.starts_with(lead)) << full.error;
  EXPECT_NE(full.error.find("No space left"), std::string::npos) << full.error;
  expect_nothing_left(folder);
  expect_source_kept();
  expect_no_child(session);
  expect_next_render_works(session, 2);
  EXPECT_EQ(session.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Renders, FullDisk,
                         ::testing::Values(FullDiskCase{"while_splitting", "mkv", 0.4, "split"},
                                           FullDiskCase{"while_writing_the_final_file", "mkv", 1.35, "mux"},
                                           // ffmpeg 5 ends with status 0 when it cannot write the trailer.
                                           FullDiskCase{"while_repackaging_as_mp4", "mp4", 2.1, "mp4"}),
                         [](const auto& test) { return test.param.name; });

// ---------------------------------------------------------------------------
// An output folder that cannot be written.

TEST_F(FaultTest, AReadOnlyOutputFolderIsRefusedBeforeAnythingRuns) {
  const std::string folder = home.path("ro");
  if (!mount_read_only(folder)) GTEST_SKIP() << "no read-only bind mount can be made here (needs root)";
  for (const auto& [output, error] : std::vector<std::pair<std::string, std::string>>{
           {folder + "/out.mkv", "cannot create work folder: Read-only file system (os error 30)"},
           {folder + "/new/out.mkv", "cannot create output folder: Read-only file system (os error 30)"}}) {
    const Outcome refused = render_once(home, request(cut_and_card(), output));
    EXPECT_EQ(refused.error, error);
    EXPECT_EQ(refused.events, std::vector<Json>{});
  }
  expect_nothing_left(folder);
  expect_source_kept();
}

// ---------------------------------------------------------------------------
// The output folder or the source goes away while a stage's program runs.

enum class Deed { remove_output_folder, remove_source, replace_source };

struct DisturbCase {
  std::string name;
  Deed deed;
  std::string stage;
  std::string program;
  std::string container = "mkv";
};
void PrintTo(const DisturbCase& c, std::ostream* os) { *os << c.name; }

// The render removes and writes files in the folder meanwhile, so one pass
// may meet a file that has just gone or a folder that has just gained one.
void remove_while_written(const std::string& folder) {
  for (int pass = 0; pass < 100; ++pass) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) return;
  }
  FAIL() << "could not remove " << folder;
}

class Disturbed : public FaultTest, public ::testing::WithParamInterface<DisturbCase> {};

TEST_P(Disturbed, EndsWithAPlainTextAndLeavesNothing) {
  const DisturbCase& c = GetParam();
  const std::string folder = home.path("out");
  const std::string output = folder + "/out." + c.container;
  const std::string other = read_file(movies().vp9_webm);
  Session session(home.path("config"), home.dir(), home.dir());
  std::string done;
  const Outcome outcome =
      watch(session, 1, request(cut_and_card(), output, c.container), [&](const std::string& stage) {
        if (!done.empty() || stage != c.stage || running(session.pid(), c.program, "", &done) == 0) return;
        if (c.deed == Deed::remove_output_folder) remove_while_written(folder);
        if (c.deed == Deed::remove_source) fs::remove(source);
        if (c.deed == Deed::replace_source) {
          write_file(source + ".new", other);
          fs::rename(source + ".new", source);
        }
      });
  ASSERT_TRUE(outcome.answered);
  ASSERT_FALSE(done.empty()) << "no " << c.program << " was seen in " << c.stage << ": " << outcome.line;
  ASSERT_FALSE(outcome.ok) << outcome.line << "\nafter " << done;
  const std::string said = "during the render, so nothing was written.";
  EXPECT_EQ(outcome.error.find(said, outcome.error.find(said) + 1), std::string::npos)
      << "said twice: " << outcome.error;
  if (c.deed == Deed::remove_output_folder) {
    EXPECT_TRUE(outcome.error.starts_with("The work folder " + folder + "/" + kWorkPrefix)) << outcome.error;
    EXPECT_NE(outcome.error.find(" was removed or moved during the render, so nothing was written."), std::string::npos)
        << outcome.error;
    expect_nothing_left(folder, false);
    expect_source_kept();
  } else {
    EXPECT_TRUE(outcome.error.starts_with("The source movie " + source +
                                          " was changed or removed during the render, so nothing was written."))
        << outcome.error;
    expect_nothing_left(folder);
    EXPECT_EQ(read_file(source), c.deed == Deed::replace_source ? other : "");
    write_file(source, original);
  }
  expect_no_child(session);
  expect_next_render_works(session, 2);
  EXPECT_EQ(session.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, Disturbed,
    ::testing::Values(
        // mkvmerge makes a missing output folder anew; the render must not
        // take what it wrote there for its own.
        DisturbCase{"output_folder_removed_while_splitting", Deed::remove_output_folder, "split", "mkvmerge"},
        DisturbCase{"output_folder_removed_while_a_card_renders", Deed::remove_output_folder, "cards", "ffmpeg"},
        DisturbCase{"output_folder_removed_while_subtitles_are_read", Deed::remove_output_folder, "subs", "ffmpeg"},
        DisturbCase{"output_folder_removed_while_writing_the_final_file", Deed::remove_output_folder, "mux",
                    "mkvmerge"},
        DisturbCase{"output_folder_removed_while_repackaging", Deed::remove_output_folder, "mp4", "ffmpeg", "mp4"},
        // The later stages read the source again by name: a new file there
        // would mix two movies, a missing one would lose the subtitles.
        DisturbCase{"source_removed_while_splitting", Deed::remove_source, "split", "mkvmerge"},
        DisturbCase{"source_removed_while_a_card_renders", Deed::remove_source, "cards", "ffmpeg"},
        DisturbCase{"source_removed_while_writing_the_final_file", Deed::remove_source, "mux", "mkvmerge"},
        DisturbCase{"source_replaced_while_splitting", Deed::replace_source, "split", "mkvmerge"},
        DisturbCase{"source_replaced_while_subtitles_are_read", Deed::replace_source, "subs", "ffmpeg"},
        DisturbCase{"source_replaced_while_writing_the_final_file", Deed::replace_source, "mux", "mkvmerge"}),
    [](const auto& test) { return test.param.name; });

// ---------------------------------------------------------------------------
// A program killed from outside in each stage.

struct KillCase {
  std::string name;
  std::string RenderFixtures::*movie;
  std::vector<Edit> edits;
  std::string stage;  // empty: whenever the run is seen
  std::string program;
  std::string token;  // an argument of the run to kill, when the stage has several kinds
  std::string error;  // how the answer begins; empty: the render ends well, with `warning`
  std::string container = "mkv";
  std::string warning = {};
  bool every = false;  // every such run, not the first alone
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class Killed : public FaultTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(Killed, EndsWithTheExitTextAndLeavesNothing) {
  const KillCase& c = GetParam();
  original = read_file(movies().*c.movie);
  source = home.path("src" + fs::path(movies().*c.movie).extension().string());
  write_file(source, original);
  const std::string folder = home.path("out");
  const std::string output = folder + "/out." + c.container;
  Session session(home.path("config"), home.dir(), home.dir());
  std::string killed;
  const Outcome outcome = watch(session, 1, request(c.edits, output, c.container), [&](const std::string& stage) {
    if ((!killed.empty() && !c.every) || (!c.stage.empty() && stage != c.stage)) return;
    if (const pid_t pid = running(session.pid(), c.program, c.token, &killed)) ::kill(pid, SIGKILL);
  });
  ASSERT_TRUE(outcome.answered);
  ASSERT_FALSE(killed.empty()) << "no " << c.program << " was seen in " << c.stage << ": " << outcome.line;
  if (c.error.empty()) {
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_EQ(decode_errors(output), "");
    bool warned = false;
    for (const auto& w : outcome.value["warnings"]) warned = warned || w.get<std::string>().starts_with(c.warning);
    EXPECT_TRUE(warned) << outcome.line;
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out." + c.container});
  } else {
    EXPECT_TRUE(outcome.error.starts_with(c.error)) << outcome.error << "\nkilled: " << killed;
    expect_nothing_left(folder);
  }
  expect_source_kept();
  expect_no_child(session);
  expect_next_render_works(session, 2);
  EXPECT_EQ(session.finish(), 0);
}

using F = RenderFixtures;
const std::string kFfmpegKilled = "ffmpeg exited with signal: 9 (SIGKILL)\n";
const std::string kMkvmergeKilled = "mkvmerge exited with signal: 9 (SIGKILL)\n";
// The short runs quote their standard error after a colon.
const std::string kFfprobeKilled = "ffprobe exited with signal: 9 (SIGKILL):\n";

INSTANTIATE_TEST_SUITE_P(
    Stages, Killed,
    ::testing::Values(
        KillCase{"probe", &F::h264_mkv, cut_and_card(), "probe", "ffprobe", "-show_streams", kFfprobeKilled},
        KillCase{"snap", &F::h264_mkv, cut_and_card(), "snap", "ffprobe", "", kFfprobeKilled},
        KillCase{"remux", &F::mpeg2_ts, {cut("cut", 2.1, 3.1)}, "remux", "ffmpeg", "", kFfmpegKilled},
        KillCase{"mute_split", &F::h264_mkv, {muted("mute", 1.5, 3.5)}, "mute", "mkvmerge", "--split", kMkvmergeKilled},
        // A silence may be begun before the split for the packet count the
        // piece should hold, and made again when it holds another.
        KillCase{"mute_silence",
                 &F::h264_mkv,
                 {muted("mute", 1.5, 3.5)},
                 "mute",
                 "ffmpeg",
                 "anullsrc",
                 kFfmpegKilled,
                 "mkv",
                 "",
                 true},
        // The split reads the muted sound as one file, so with a cut the mute
        // stage appends it; without, the final mux does.
        KillCase{"mute_append",
                 &F::h264_mkv,
                 {cut("cut", 0.9, 2.1), muted("mute", 2.5, 3.5)},
                 "mute",
                 "mkvmerge",
                 "--append-mode",
                 kMkvmergeKilled},
        KillCase{"overlay_split",
                 &F::h264_mkv,
                 {over("over", 1.5, 3.5, "Over")},
                 "overlay",
                 "mkvmerge",
                 "--split",
                 kMkvmergeKilled},
        KillCase{"overlay_card",
                 &F::h264_mkv,
                 {over("over", 1.5, 3.5, "Over")},
                 "overlay",
                 "ffmpeg",
                 "color=",
                 kFfmpegKilled},
        KillCase{"overlay_join",
                 &F::h264_mkv,
                 {over("over", 1.5, 3.5, "Over")},
                 "overlay",
                 "mkvmerge",
                 "+",
                 kMkvmergeKilled},
        KillCase{"split", &F::h264_mkv, cut_and_card(), "split", "mkvmerge", "", kMkvmergeKilled},
        // A card of a fixed length starts with the keyframe searches and runs
        // beside the stages before its own.
        KillCase{"card", &F::h264_mkv, cut_and_card(), "", "ffmpeg", "color=", kFfmpegKilled},
        // The run that writes the file, not the identifications of its inputs before it.
        KillCase{"final_mux", &F::h264_mkv, cut_and_card(), "mux", "mkvmerge", "--append-mode", kMkvmergeKilled},
        KillCase{"final_mux_of_an_mp4", &F::h264_mkv, cut_and_card(), "mux", "mkvmerge", "--append-mode",
                 kMkvmergeKilled, "mp4"},
        KillCase{"mp4", &F::h264_mkv, cut_and_card(), "mp4", "ffmpeg", "", kFfmpegKilled, "mp4"},
        // A subtitle stream that cannot be read is left out with a warning;
        // the render goes on.
        KillCase{"subtitle_extraction", &F::h264_mkv, cut_and_card(), "subs", "ffmpeg", "", "", "mkv",
                 "Subtitle track 1 could not be extracted and was dropped: ffmpeg exited with signal: 9 (SIGKILL):\n"}),
    [](const auto& test) { return test.param.name; });

// ---------------------------------------------------------------------------
// A render that fails while jobs run beside the run that failed.

// Two muted ranges make two chains of runs side by side: the sound's layout,
// then the silence. Both layouts are held; the first is killed, which fails
// the render, and the group of the chains going away cancels the second,
// which is never let go: the answer does not wait for it, and its silence
// never starts.
TEST_F(FaultTest, AFailedJobStopsTheRunsItsNeighboursStartLater) {
  original = read_file(movies().vp9_webm);
  source = home.path("src.webm");
  write_file(source, original);
  const std::string dir = home.dir();
  const std::string mkvmerge = home.script("tools/mkvmerge",
                                           "if [ \"$1\" = -J ]; then\n"
                                           "  case \"$2\" in *aud-00[24].mkv)\n"
                                           "    n=${2##*aud-}; n=${n%.mkv}\n"
                                           "    echo $$ >'" +
                                               dir + "/held-'$n.new; mv '" + dir + "/held-'$n.new '" + dir +
                                               "/held-'$n\n"
                                               "    while [ ! -e '" +
                                               dir +
                                               "/release-'$n ]; do sleep 0.02; done ;;\n"
                                               "  esac\n"
                                               "fi\n"
                                               "exec /usr/bin/mkvmerge \"$@\"\n");
  const std::string ffmpeg = home.script("tools/ffmpeg",
                                         "for a in \"$@\"; do\n"
                                         "  case \"$a\" in *silence-*) : >'" +
                                             dir +
                                             "/silence-started' ;; esac\n"
                                             "done\n"
                                             "exec /usr/bin/ffmpeg \"$@\"\n");
  home.set_tools(ffmpeg, "/usr/bin/ffprobe", mkvmerge);
  const std::string folder = home.path("out");
  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", request({muted("first", 1.0, 2.0), muted("second", 3.0, 4.0)}, folder + "/out.mkv"));

  const auto until = [&](const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !ready()) {
      const auto line = session.next_line(0.02);
      if (line && line->contains("id")) {
        ADD_FAILURE() << "answered too soon: " << line->dump();
        return false;
      }
    }
    return ready();
  };
  ASSERT_TRUE(until([&] { return exists(dir + "/held-002") && exists(dir + "/held-004"); }));
  const pid_t first = std::stoi(read_file(dir + "/held-002"));
  const pid_t second = std::stoi(read_file(dir + "/held-004"));
  ::kill(first, SIGKILL);

  const Outcome failed = await_answer(session, 1);
  ASSERT_TRUE(failed.answered);
  // Killed by the group's cancel and reaped before the answer.
  EXPECT_NE(::kill(second, 0), 0) << "the held run of the second chain is still there";
  EXPECT_TRUE(failed.error.starts_with("mkvmerge exited with signal: 9 (SIGKILL):")) << failed.line;
  EXPECT_FALSE(exists(dir + "/silence-started")) << "a silence was made after the render had failed";
  expect_nothing_left(folder);
  expect_source_kept();
  expect_no_child(session);
  expect_next_render_works(session, 2);
  EXPECT_EQ(session.finish(), 0);
}

// ---------------------------------------------------------------------------
// A burst of commands under a small limit of open files.

// Every command of the burst runs a child but the file reads; all are sent at
// once, so a driver that started a child for each would run out of file
// descriptors and answer "Too many open files". Late answers are fine, wrong
// ones are not.
TEST_F(FaultTest, ABurstOfCommandsUnderAFileLimitIsAnsweredInFull) {
  constexpr int kCommands = 400;
  constexpr rlim_t kOpenFiles = 256;
  const std::string notes = home.path("notes.txt");
  write_file(notes, "some notes\n");
  const std::vector<std::pair<std::string, Json>> kinds = {
      {"probe_media", Json{{"path", source}}},
      {"frame_at", Json{{"path", source}, {"time", 1}, {"width", 160}, {"accurate", false}}},
      {"keyframes_near", Json{{"path", source}, {"time", 2}, {"window", 1}}},
      {"preview_clip", Json{{"path", source}, {"start", 0}, {"duration", 1}, {"height", 90}, {"audioIndex", nullptr}}},
      {"subtitle_text", Json{{"path", source}, {"streamIndex", 3}}},
      {"read_text_file", Json{{"path", notes}}},
  };
  Session session(home.path("config"), home.dir(), home.dir());
  const rlimit limit{kOpenFiles, kOpenFiles};
  ASSERT_EQ(::prlimit(session.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  const int render_id = kCommands / 2;
  for (int id = 1; id <= kCommands; ++id) {
    if (id == render_id) {
      session.send(id, "render", request(cut_and_card(), home.path("out/out.mkv")));
    } else {
      const auto& [command, args] = kinds[static_cast<std::size_t>(id) % kinds.size()];
      session.send(id, command, args);
    }
  }
  std::map<std::string, int> failed;  // first line of each error -> count
  int answered = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  while (answered < kCommands && Clock::now() < deadline) {
    const auto line = session.next_line(1);
    if (!line || !line->contains("id")) continue;
    ++answered;
    if (!line->contains("ok")) {
      const std::string error = line->value("error", line->dump());
      ++failed[error.substr(0, error.find('\n'))];
    }
  }
  EXPECT_EQ(answered, kCommands);
  EXPECT_EQ(failed, (std::map<std::string, int>{}));
  EXPECT_EQ(decode_errors(home.path("out/out.mkv")), "");
  expect_no_child(session);
  EXPECT_EQ(session.finish(), 0);
}

// ---------------------------------------------------------------------------
// Hundreds of commands in one driver, with renders cancelled at random: enough
// for a leak per command or per render to show, short on a busy machine.

struct Usage {
  long rss_kib = 0;
  std::size_t fds = 0;
};

Usage usage_of(pid_t pid) {
  Usage u;
  std::istringstream in(proc_file(fmt::format("/proc/{}/status", pid)));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) u.rss_kib = std::stol(line.substr(6));
  std::error_code ec;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec); it != fs::directory_iterator(); ++it)
    ++u.fds;
  return u;
}

TEST_F(FaultTest, ALongSessionKeepsMemoryFilesAndChildrenFlat) {
  constexpr int kCommands = 500;
  constexpr int kInFlight = 6;
  constexpr int kRenderEvery = 80;
  const std::string notes = home.path("notes.txt");
  write_file(notes, "some notes\n");
  const std::string folder = home.path("out");
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> cancel_after_ms(0, 1200);

  Session session(home.path("config"), home.dir(), home.dir());
  int next_id = 1;
  int sent = 0;
  std::map<int, std::string> waiting;  // id -> command
  int render_id = 0;
  Clock::time_point cancel_at;
  bool cancel_sent = false;
  int renders = 0;
  int finished = 0;
  std::optional<Usage> warm;
  std::vector<std::string> failures;

  auto send = [&](const std::string& command, const Json& args) {
    const int id = next_id++;
    waiting[id] = command;
    session.send(id, command, args);
    return id;
  };
  auto handle = [&](const Json& line) {
    if (!line.is_object() || !line.contains("id")) return;
    const int id = line["id"].get<int>();
    const auto it = waiting.find(id);
    if (it == waiting.end()) return;
    const std::string command = it->second;
    waiting.erase(it);
    if (id == render_id) {
      render_id = 0;
      const std::string error = line.value("error", "");
      if (!line.contains("ok") && error != "Cancelled") failures.push_back("render: " + line.dump());
      if (line.contains("ok")) ++finished;
      if (!work_folders_in(folder).empty()) failures.push_back("work folder left: " + line.dump());
    } else if (!line.contains("ok")) {
      failures.push_back(command + ": " + line.dump());
    }
  };
  // Reads until nothing is waiting but (perhaps) the render.
  auto settle = [&](bool with_render) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < deadline && (waiting.size() > (with_render || render_id == 0 ? 0u : 1u))) {
      if (const auto line = session.next_line(0.05)) handle(*line);
    }
  };

  while (sent < kCommands) {
    if (render_id == 0 && sent / kRenderEvery >= renders) {
      ++renders;
      render_id = send("render", request(cut_and_card(), folder + "/out.mkv"));
      cancel_at = Clock::now() + std::chrono::milliseconds(cancel_after_ms(random));
      cancel_sent = false;
    }
    if (render_id != 0 && !cancel_sent && Clock::now() >= cancel_at) {
      send("cancel_render", Json::object());
      cancel_sent = true;
    }
    if (waiting.size() < kInFlight + (render_id != 0 ? 1u : 0u)) {
      switch (pick(random)) {
        case 0:
        case 1:
          send("probe_media", Json{{"path", source}});
          break;
        case 2:
          send("tool_status", Json::object());
          break;
        case 3:
        case 4:
        case 5:
          send("read_text_file", Json{{"path", notes}});
          break;
        default:
          send("get_settings", Json::object());
      }
      ++sent;
      if (sent == kCommands / 4) {
        // After the warm-up: every kind of command and a few renders have run.
        settle(true);
        warm = usage_of(session.pid());
      }
      continue;
    }
    if (const auto line = session.next_line(0.002)) handle(*line);
  }
  settle(true);
  ASSERT_TRUE(warm.has_value());
  const Usage end = usage_of(session.pid());
  EXPECT_TRUE(waiting.empty()) << waiting.size() << " commands never answered";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GE(renders, kCommands / kRenderEvery / 2);
  std::printf(
      "after the warm-up: %ld KiB, %zu descriptors; at the end: %ld KiB, %zu descriptors; %d renders, %d not "
      "cancelled in time\n",
      warm->rss_kib, warm->fds, end.rss_kib, end.fds, renders, finished);
  EXPECT_LE(end.fds, warm->fds) << "open descriptors grew";
  EXPECT_LE(end.rss_kib, warm->rss_kib + 4 * 1024) << "memory grew";
  expect_no_child(session);
  EXPECT_EQ(work_folders_in(folder), std::vector<std::string>{});
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace render_test
