/*
 * Tests how render runs turn tool output into progress and log events: stage spans and clamping,
 * the ffmpeg and mkvmerge line handlers, mkvmerge runs whose command lines are too long to pass
 * directly, and how a run reaps its child. The test program defines its own waitpid, which
 * forwards to the library's and, while `watching` is set, records every pid it reaps. ReapOrder
 * and Pipes write fake ffmpeg scripts into a temporary folder and point the context's ffmpeg path
 * at them.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fs/paths.hpp"
#include "pipeline/stages.hpp"
#include "probe/mkvmerge_identify.hpp"
#include "render_run/progress_runs.hpp"

namespace {

// Every waitpid of this test program passes through here, so a test can see
// which children were reaped.
std::atomic<bool> watching{false};
std::mutex reaps_mutex;
// Filled by the waitpid override from any thread, so it is always accessed under reaps_mutex.
std::vector<pid_t> reaps;

}  // namespace

// A definition in the executable takes precedence over the C library's, so calls made through the
// waitpid symbol land here.
extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  // Resolved once, to the next definition in lookup order after this program. A local static is
  // initialised exactly once, even with several threads.
  static const auto real = reinterpret_cast<pid_t (*)(pid_t, int*, int)>(::dlsym(RTLD_NEXT, "waitpid"));
  const pid_t reaped = real(pid, status, options);
  // Only actual reaps are recorded: 0 (WNOHANG with nothing to reap) and -1 (error) are not.
  if (watching.load() && reaped > 0) {
    const std::lock_guard lock(reaps_mutex);
    reaps.push_back(reaped);
  }
  return reaped;
}

namespace velkaro::pipeline {
namespace {

// Collects what a run hands to the two callbacks.
struct Recorder {
  std::vector<RenderProgress> progress;
  std::vector<std::string> log;

  RenderContext context() {
    RenderContext c;
    c.cancel = std::make_shared<process::Cancel>();
    c.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
        [this](const RenderProgress& p) { progress.push_back(p); });
    c.log_callback = std::make_shared<const std::function<void(std::string_view)>>(
        [this](std::string_view l) { log.emplace_back(l); });
    return c;
  }
};

TEST(StageProgress, AnnouncesTheStageAndClampsFractions) {
  Recorder r;
  RenderContext c = r.context();
  // set_stage emits its own event: 65 % with the stage's message. The cards span then runs 65 to
  // 77. A fraction of 2.0 is clamped to 1 (65 + 12 = 77), and -1.0 is clamped to 0 (65).
  set_stage(c, stage_span("cards"));
  report_progress(c, "x", 2.0);
  report_progress(c, "y", -1.0);
  ASSERT_EQ(r.progress.size(), 3u);
  EXPECT_EQ(render_progress_to_json(r.progress[0]),
            R"({"stage":"cards","percent":65.0,"message":"Rendering title cards"})");
  EXPECT_DOUBLE_EQ(r.progress[1].percent, 77.0);
  EXPECT_DOUBLE_EQ(r.progress[2].percent, 65.0);
}

struct LineCase {
  const char* name;
  bool mkvmerge;
  const char* line;
  std::optional<double> percent;  // a progress event with this percent
  bool logged;
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, BecomeProgressLogOrNothing) {
  Recorder r;
  const RenderContext c = r.context();
  // With a 200-frame total, frame=100 gives 65 + 12 × 100/200 = 71, and frame=400 gives 65 + 12 ×
  // 2 = 89.
  const RunProgress ffmpeg_run{"cards", 0.65, 0.12, 200, 1.0};
  // With no total, the percent comes from mkvmerge's own figure: 50 % gives 25 + 15 × 0.4 × 0.5 =
  // 28, which is 28.000000000000004 in double arithmetic.
  const RunProgress mkvmerge_run{"overlay", 0.25, 0.15, std::nullopt, 0.4};
  if (GetParam().mkvmerge) {
    mkvmerge_output_line(c, mkvmerge_run, GetParam().line);
  } else {
    ffmpeg_progress_line(c, ffmpeg_run, GetParam().line);
  }
  if (GetParam().percent) {
    ASSERT_EQ(r.progress.size(), 1u);
    EXPECT_DOUBLE_EQ(r.progress[0].percent, *GetParam().percent);
    EXPECT_EQ(r.progress[0].message, "");
    EXPECT_EQ(r.progress[0].stage, GetParam().mkvmerge ? "overlay" : "cards");
  } else {
    EXPECT_TRUE(r.progress.empty());
  }
  EXPECT_EQ(r.log.size(), GetParam().logged ? 1u : 0u);
  if (GetParam().logged) {
    EXPECT_EQ(r.log[0], GetParam().line);
  }
}

// Progress keys other than frame produce nothing. Unrecognised ffmpeg lines are logged. mkvmerge
// warnings and errors are logged, except the private-data warning, and other mkvmerge chatter is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Handlers, Lines,
    ::testing::Values(LineCase{"Frame", false, "frame=100", 71.0, false},
                      LineCase{"FrameWithBlanks", false, "frame=   100", 71.0, false},
                      LineCase{"FrameBeyondTotal", false, "frame=400", 89.0, false},
                      LineCase{"FrameLetters", false, "frame=10x", std::nullopt, false},
                      LineCase{"Progress", false, "progress=continue", std::nullopt, false},
                      LineCase{"OutTime", false, "out_time=00:00:01.000000", std::nullopt, false},
                      LineCase{"Speed", false, "speed=4.1x", std::nullopt, false},
                      LineCase{"ErrorLine", false, "Unknown encoder 'libfoo'", std::nullopt, true},
                      LineCase{"MkvProgress", true, "Progress: 50%", 28.000000000000004, false},
                      LineCase{"MkvProgressSpace", true, "Progress: 50 %", 28.000000000000004, false},
                      LineCase{"MkvProgressWord", true, "Progress: half%", std::nullopt, false},
                      LineCase{"MkvWarning", true, "Warning: something odd", std::nullopt, true},
                      LineCase{"MkvError", true, "Error: no way", std::nullopt, true},
                      LineCase{"MkvPrivateData", true,
                               "Warning: The track number 0 codec's private data does not match", std::nullopt, false},
                      LineCase{"MkvChatter", true, "Multiplexing took 1 second.", std::nullopt, false}),
    [](const auto& param_info) { return param_info.param.name; });

// Command lines longer than Linux lets a child start with: one argument over
// 128 KiB, or all of them over about 2 MiB.
struct LongRun {
  const char* name;
  // When true, the work folder is passed as the run's folder and the output is named relative to
  // it.
  bool in_work_folder;  // run there, writing by bare name as a split does
  std::function<process::Args(const std::string& source)> args;
  // An empty string means no options file is expected beside the output.
  const char* options_file;  // "" when the arguments go as they are
};
void PrintTo(const LongRun& run, std::ostream* os) { *os << run.name; }

class LongCommandLines : public ::testing::TestWithParam<LongRun> {
 protected:
  void SetUp() override {
    auto resolved = tools::resolve_tools({});
    ASSERT_TRUE(resolved) << resolved.error();
    tools_ = *resolved;
    // mkdtemp replaces the XXXXXX in place, so the buffer holds the folder's path afterwards.
    char pattern[] = "/tmp/velkaro-long-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    source_ = dir_ + "/source.mkv";
    // A 4-second 64x36 test picture at 25 frames per second, with a keyframe every 25 frames.
    const auto made = process::run_capture(
        tools_.ffmpeg,
        {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=4", "-c:v", "libx264", "-g", "25", source_});
    ASSERT_TRUE(made) << made.error();
  }
  // Removes the source, the output and any options file together.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  tools::ResolvedTools tools_;
  std::string dir_;
  std::string source_;
};

std::string many_ranges(int count) {
  std::string parts = "parts:";
  // For count 2 this gives "parts:0.0000s-0.0002s,+0.0004s-0.0006s". Each range after the first
  // adds 17 characters, so 8000 ranges come to about 136 000, which is over 128 KiB in one
  // argument.
  for (int i = 0; i < count; ++i)
    parts += fmt::format("{}{:.4f}s-{:.4f}s", i ? ",+" : "", i * 0.0004, i * 0.0004 + 0.0002);
  return parts;
}

TEST_P(LongCommandLines, ReachMkvmergeWhole) {
  const LongRun& run = GetParam();
  Recorder r;
  RenderContext c = r.context();
  c.resolved_tools = tools_;
  const process::Args args = run.args(source_);
  // An empty folder string means the run is not started in a work folder.
  const auto ran = run_mkvmerge_progress(c, args, 1.0, run.in_work_folder ? dir_ : std::string());
  ASSERT_TRUE(ran) << ran.error();
  // args[1] is the path that follows -o.
  const std::string written = run.in_work_folder ? dir_ + "/seg.mkv" : args[1];
  const auto identified = probe::mkvmerge_identify(tools_, written, nullptr);
  ASSERT_TRUE(identified) << identified.error();
  const auto about = nlohmann::json::parse(*identified);
  EXPECT_EQ(about["tracks"].size(), 1u);
  // Only the title case checks that the long argument arrived whole inside the file.
  if (args[2] == "--title") {
    EXPECT_EQ(about["container"]["properties"].value("title", ""), args[3]);
  }
  // The options file, when one is written, is the only file beside the output.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"source.mkv", run.in_work_folder ? "seg.mkv" : "out.mkv"};
  // The options file is named after the output: out.mkv gives out-options.json and seg.mkv gives
  // seg-options.json.
  if (*run.options_file != '\0') expected.emplace_back(run.options_file);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LongCommandLines,
    ::testing::Values(
        LongRun{"Ordinary", false,
                [](const std::string& source) {
                  return process::Args{"-o", fs::folder_of(source) + "/out.mkv", "--title", "Short", source};
                },
                ""},
        LongRun{"OneArgumentOver128KiB", false,
                [](const std::string& source) {
                  // A 200 KiB title is a single argument past the 128 KiB limit.
                  return process::Args{"-o", fs::folder_of(source) + "/out.mkv", "--title",
                                       std::string(200 * 1024, 't'), source};
                },
                "out-options.json"},
        LongRun{"AllOfThemOver2MiB", false,
                [](const std::string& source) {
                  process::Args args = {"-o", fs::folder_of(source) + "/out.mkv"};
                  // 120 000 copies of a 17-byte argument (16 characters plus terminator) come to
                  // about 2 MB of argument text.
                  args.insert(args.end(), 120'000, "--no-global-tags");
                  args.push_back(source);
                  return args;
                },
                "out-options.json"},
        // The ranges of thousands of edits, joined into one file so as to
        // write one.
        LongRun{"ASplitOfThousandsOfRanges", true,
                [](const std::string& source) {
                  // "./seg.mkv" is relative, so the file lands in the work folder the run starts
                  // in.
                  return process::Args{"-o", "./seg.mkv", "--split", many_ranges(8000), source};
                },
                "seg-options.json"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FfmpegWithoutTotal, MovesNoBar) {
  Recorder r;
  const RenderContext c = r.context();
  // Without a total (none, or 0) a frame line has nothing to be a fraction of: it gives neither
  // progress nor a log line.
  ffmpeg_progress_line(c, RunProgress{"mp4", 0.98, 0.02, std::nullopt, 1.0}, "frame=50");
  ffmpeg_progress_line(c, RunProgress{"mp4", 0.98, 0.02, 0, 1.0}, "frame=50");
  EXPECT_TRUE(r.progress.empty());
  EXPECT_TRUE(r.log.empty());
}

// A fake ffmpeg that logs its own id; the two ways out of a run: the end of
// the child, and an exception from a callback while the child still runs.
class ReapOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velkaro-reap-XXXXXX";
    // The temporary folder holds the fake ffmpeg script, and TearDown removes it.
    dir_ = ::mkdtemp(pattern);
    const std::lock_guard lock(reaps_mutex);
    // Clears reaps left by earlier tests, so a pid found later was reaped during this test.
    reaps.clear();
  }
  void TearDown() override {
    watching = false;
    std::filesystem::remove_all(dir_);
  }
  RenderContext fake_ffmpeg(Recorder& r, const std::string& body) {
    const std::string path = dir_ + "/ffmpeg";
    // "pid $$" comes first, so the second log line (after the command line) names the child.
    std::ofstream(path) << "#!/bin/sh\necho \"pid $$\"\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    RenderContext c = r.context();
    c.resolved_tools.ffmpeg = path;
    // Recording starts only once the context is ready, just before the run.
    watching = true;
    return c;
  }
  // The logged child is gone: reaped, its id free again.
  static void expect_reaped(const Recorder& r) {
    ASSERT_FALSE(r.log.size() < 2 || !r.log[1].starts_with("pid ")) << ::testing::PrintToString(r.log);
    // substr(4) skips "pid ".
    const pid_t child = std::stoi(r.log[1].substr(4));
    const std::lock_guard lock(reaps_mutex);
    EXPECT_NE(std::find(reaps.begin(), reaps.end(), child), reaps.end()) << "the child was not reaped by waitpid";
  }
  std::string dir_;
};

TEST_F(ReapOrder, TheChildIsReapedAtItsEnd) {
  Recorder r;
  RenderContext c = fake_ffmpeg(r, "exit 0");
  ASSERT_TRUE(run_ffmpeg_progress(c, {}, std::nullopt));
  expect_reaped(r);
}

TEST_F(ReapOrder, AnExceptionMidRunStopsAndReapsTheChild) {
  Recorder r;
  // exec keeps the same pid, so the logged id is the process that has to be stopped. frame=1 makes
  // the progress callback throw.
  RenderContext c = fake_ffmpeg(r, "echo frame=1\nexec sleep 20");
  c.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
      [](const RenderProgress&) { throw std::runtime_error("no room"); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW((void)run_ffmpeg_progress(c, {}, 10), std::runtime_error);
  // Coming back well before the 20 s sleep ends shows the child was stopped, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the child to end";
  expect_reaped(r);
}

TEST_F(ReapOrder, TheCancelKillsARunningChild) {
  Recorder r;
  RenderContext c = fake_ffmpeg(r, "echo frame=1\nexec sleep 20");
  c.progress_callback = std::make_shared<const std::function<void(const RenderProgress&)>>(
      [&c](const RenderProgress&) { c.cancel->trigger(); });
  const auto started = std::chrono::steady_clock::now();
  // The cancel fires from inside the progress callback, and the run reports it as "Cancelled".
  EXPECT_EQ(run_ffmpeg_progress(c, {}, 10).error(), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the child to end";
  expect_reaped(r);
}

// What a fake ffmpeg writes, and what the run makes of it.
struct PipeCase {
  const char* name;
  std::string body;
  std::vector<double> percents;     // of a run of 4 frames
  std::vector<std::string> logged;  // after the command line
};
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class Pipes : public ReapOrder, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(Pipes, GiveEachLineOnceAsItComes) {
  Recorder r;
  RenderContext c = r.context();
  const std::string path = dir_ + "/ffmpeg";
  std::ofstream(path) << "#!/bin/sh\n" << GetParam().body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  c.resolved_tools.ffmpeg = path;
  // With a total of 4 frames and no stage set, frame n gives 25 × n percent.
  ASSERT_TRUE(run_ffmpeg_progress(c, {}, 4));
  std::vector<double> percents;
  for (const auto& p : r.progress) percents.push_back(p.percent);
  EXPECT_EQ(percents, GetParam().percents);
  ASSERT_FALSE(r.log.empty());
  // The first log line is the command line, "> ffmpeg ", with no arguments.
  EXPECT_EQ(r.log.front(), "> ffmpeg ");
  EXPECT_EQ(std::vector<std::string>(r.log.begin() + 1, r.log.end()), GetParam().logged);
}

// A frame line split across writes and ending in \r\n is joined and counted once. A last line with
// no newline still counts. The \377 byte ends the reading, so frame=2 after it is lost. A 1 MB
// standard-error line, more than a pipe holds, must be logged whole, and the progress after it
// must still arrive, so both pipes have to be read as the child writes them.
INSTANTIATE_TEST_SUITE_P(
    Output, Pipes,
    ::testing::Values(
        PipeCase{"LineSplitAcrossReads",
                 "printf 'fra'; sleep 0.2; printf 'me=1\\r\\nframe=2\\nbitr'; sleep 0.2; "
                 "printf 'ate=1\\nframe=3'",
                 {25.0, 50.0, 75.0},
                 {}},
        PipeCase{"UndecodableLineEndsTheReading", "printf 'frame=1\\n\\377\\nframe=2\\n'", {25.0}, {}},
        // Far more than a pipe holds, written while the progress lines wait behind it.
        PipeCase{"HugeStandardErrorBetweenProgressLines",
                 "echo frame=1; head -c 1000000 /dev/zero | tr '\\0' e >&2; echo >&2; echo frame=2; echo late >&2",
                 {25.0, 50.0},
                 {std::string(1000000, 'e'), "late"}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace velkaro::pipeline
