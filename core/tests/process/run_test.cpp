/*
 * Tests the process runner: the helpers that shape its messages (stderr tail, wait-status text,
 * command line for logs, program name, file arguments) and, through small shell scripts in a
 * temporary folder, the runs themselves. run_capture returns standard output as text and names the
 * program by its file name. run_bytes returns raw bytes and names the full path. run_child returns
 * the wait status and a cancelled flag, and takes hooks for the working folder, the cancel and an
 * end callback. Several tests fork, so that a child can be killed or given its own mount namespace
 * without touching the test process.
 */
#include "process/run.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

namespace velkaro::process {
namespace {

// A stderr text, how many lines to keep, and the expected tail.
struct TailCase {
  const char* name;
  std::string stderr_text;
  std::size_t count;
  std::string tail;
};

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, KeepsTheLastLinesAsWritten) {
  EXPECT_EQ(stderr_tail(GetParam().stderr_text, GetParam().count), GetParam().tail);
}

std::string numbered_lines(int n, const char* end) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

INSTANTIATE_TEST_SUITE_P(Lines, Tail,
                         ::testing::Values(TailCase{"Empty", "", 12, ""}, TailCase{"OneWithoutEnd", "oops", 12, "oops"},
                                           TailCase{"TrailingBreakAddsNoLine", "a\nb\n", 12, "a\nb"},
                                           TailCase{"BlankLinesStay", "a\n\n\nb\n", 12, "a\n\n\nb"},
                                           TailCase{"CrLfLosesCr", numbered_lines(20, "\r\n"), 12,
                                                    "line 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline "
                                                    "15\nline 16\nline 17\nline 18\nline 19\nline 20"},
                                           TailCase{"LoneCrStays", "a\rb\nc\r", 12, "a\rb\nc\r"},
                                           TailCase{"FewerThanAsked", "x\ny", 15, "x\ny"}),
                         [](const auto& param_info) { return param_info.param.name; });

struct StatusCase {
  const char* name;
  int status;
  const char* text;
};

class Status : public ::testing::TestWithParam<StatusCase> {};

// The input is a raw wait status. An exit code sits in the second byte, so 1 << 8 is exit 1. A
// signal number sits in the low seven bits, with 0x80 marking a core dump. A low byte of 0x7f
// means stopped by the signal in the second byte, and 0xffff means continued. Named signals get
// their name; 34 is printed as a bare number.
TEST_P(Status, IsWrittenAsTheTableSays) { EXPECT_EQ(exit_status_text(GetParam().status), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    WaitStatus, Status,
    ::testing::Values(StatusCase{"Exit1", 1 << 8, "exit status: 1"},
                      StatusCase{"Exit255", 255 << 8, "exit status: 255"},
                      StatusCase{"Kill", SIGKILL, "signal: 9 (SIGKILL)"},
                      StatusCase{"SegvCore", SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
                      StatusCase{"Sys", SIGSYS, "signal: 31 (SIGSYS)"}, StatusCase{"Realtime", 34, "signal: 34"},
                      StatusCase{"Stopped", (SIGTSTP << 8) | 0x7f, "stopped (not terminated) by signal: 20 (SIGTSTP)"},
                      StatusCase{"Continued", 0xffff, "continued (WIFCONTINUED)"}),
    [](const auto& param_info) { return param_info.param.name; });

// Arguments are joined with spaces; only one holding a space, or looking like a drive path, is
// wrapped in double quotes, nothing inside is escaped, so tabs, quotes and backslashes pass as
// they are and an empty last argument leaves a trailing space.
TEST(LogCommandLine, QuotesBlanksAndDrivePathsOnly) {
  EXPECT_EQ(log_command_line({}), "");
  EXPECT_EQ(log_command_line({"-i", "/movies/My Film.mkv", "-map", "0:v:0", "C:\\Films\\a.mkv", "a\"b", "tab\there",
                              "back\\slash", ""}),
            "-i \"/movies/My Film.mkv\" -map 0:v:0 \"C:\\Films\\a.mkv\" a\"b tab\there back\\slash ");
}

// A trailing slash is ignored when taking the last component; ".." and the root give an empty
// name.
TEST(ProgramFileName, IsTheLastComponent) {
  EXPECT_EQ(program_file_name("/usr/bin/ffprobe"), "ffprobe");
  EXPECT_EQ(program_file_name("ffmpeg"), "ffmpeg");
  EXPECT_EQ(program_file_name("/opt/tools/"), "tools");
  EXPECT_EQ(program_file_name("/opt/.."), "");
  EXPECT_EQ(program_file_name("/"), "");
}

// Any relative path gets "./" in front unless it already starts with "./" or "../", so names
// beginning with a dash, a plus or an at sign, or holding a colon, reach the tools as plain files;
// absolute paths pass unchanged.
TEST(FileArgument, EveryRelativePathGoesAsAPlainFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"-movie.mkv", "./-movie.mkv"},
      {"/m/-movie.mkv", "/m/-movie.mkv"},
      {"movie -1.mkv", "./movie -1.mkv"},
      {"concat:q.mkv", "./concat:q.mkv"},
      {"pipe:0", "./pipe:0"},
      {"x:dir/y.mkv", "./x:dir/y.mkv"},
      {"@opts.json", "./@opts.json"},
      {"+b.mkv", "./+b.mkv"},
      {".x:y.mkv", "./.x:y.mkv"},
      {"./a:b.mkv", "./a:b.mkv"},
      {"../a:b.mkv", "../a:b.mkv"},
      {"/c/file:q.mkv", "/c/file:q.mkv"},
  };
  for (const auto& [path, argument] : cases) EXPECT_EQ(file_argument(path), argument) << path;
}

// Checking does not reset the trigger: the error repeats and the cancel stays triggered.
TEST(CheckCancel, FailsOnceTheCancelIsTriggered) {
  Cancel cancel;
  EXPECT_TRUE(check_cancel(cancel));
  cancel.trigger();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(check_cancel(cancel).error(), "Cancelled");
  EXPECT_TRUE(cancel.triggered());
}

// Small shell scripts stand in for the programs where a real one cannot show
// the case: exit codes, signals, what lands on each pipe.
class Runs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into the array it is given, so the pattern is a local char
    // array.
    char pattern[] = "/tmp/velkaro-run-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes an sh script under the given name so the runner's messages show that name; executable
  // false leaves it readable but not runnable.
  std::string script(const std::string& name, const std::string& body, bool executable = true) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    return path;
  }
  std::string dir_;
};

TEST_F(Runs, CaptureGivesStandardOutputAndDropsStandardError) {
  // The 0xFF byte on standard output becomes the replacement character, EF BF BD in UTF-8, and the
  // stderr line is not part of the result.
  const auto out = run_capture(script("ffprobe", "printf 'a b\\n\\377end'; echo noise >&2"), {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out,
            "a b\n\xEF\xBF\xBD"
            "end");
  // run_bytes keeps raw bytes, including a zero byte, so the expected value is built with an
  // explicit length of 3.
  const auto bytes = run_bytes(script("ffmpeg", "printf '\\377\\000x'"), {});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("\xff\0x", 3));
}

TEST_F(Runs, ArgumentsArriveOneByOneWithoutAShell) {
  // Each argument reaches the script unchanged: no word splitting, no $HOME or * expansion, no
  // quote handling.
  const auto out = run_capture(script("echoargs", "for a in \"$@\"; do printf '[%s]' \"$a\"; done"),
                               {"-i", "a b", "$HOME", "*", "it's"});
  EXPECT_EQ(out.value(), "[-i][a b][$HOME][*][it's]");
}

TEST_F(Runs, FailuresNameTheProgramStatusAndTail) {
  const std::string ffprobe = script("ffprobe", "exit 1");
  // A failure with nothing on stderr still ends the message with a colon and a line break.
  EXPECT_EQ(run_capture(ffprobe, {}).error(), "ffprobe exited with exit status: 1:\n");
  const std::string killed = script("ffmpeg", "echo dying >&2; kill -9 $$");
  EXPECT_EQ(run_capture(killed, {}).error(), "ffmpeg exited with signal: 9 (SIGKILL):\ndying");
  // run_bytes names the full path and says only "failed", followed by the same tail.
  EXPECT_EQ(run_bytes(killed, {}).error(), killed + " failed:\ndying");
  const std::string chatty =
      script("mkvmerge", "i=1; while [ $i -le 20 ]; do printf 'e%d\\r\\n' $i >&2; i=$((i+1)); done; exit 3");
  // Twenty CRLF lines on stderr keep only the last twelve, e9 to e20, with their carriage returns
  // removed.
  EXPECT_EQ(run_capture(chatty, {}).error(),
            "mkvmerge exited with exit status: 3:\ne9\ne10\ne11\ne12\ne13\ne14\ne15\ne16\ne17\ne18\ne19\ne20");
}

TEST_F(Runs, StartFailuresGiveThePathAndTheSystemText) {
  const std::string plain = script("ffmpeg", "exit 0", false);
  // A file without execute permission fails at start with the system's text and error number.
  EXPECT_EQ(run_capture(plain, {}).error(), "could not start " + plain + ": Permission denied (os error 13)");
  EXPECT_EQ(run_bytes(dir_ + "/absent", {}).error(),
            "could not start " + dir_ + "/absent: No such file or directory (os error 2)");
}

// Used to read "could not start {program}: No such file or directory" about
// a program that is there.
TEST_F(Runs, AFailedSetUpOfTheChildNamesTheStepNotTheProgram) {
  // The script itself is fine; only the working folder is bad, so the message must name that step.
  const std::string program = script("ffmpeg", "exit 0");
  const std::string file = dir_ + "/a-file";
  std::ofstream(file) << "not a folder";
  const struct {
    std::string folder;
    std::string text;
  } cases[] = {
      {dir_ + "/gone", "cannot enter its working folder " + dir_ + "/gone: No such file or directory (os error 2)"},
      {file, "cannot enter its working folder " + file + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    RunHooks hooks;
    hooks.working_dir = c.folder;
    // Both the missing folder and the plain file fail in the child before the program runs; the
    // step and its error number follow the program path.
    EXPECT_EQ(run_child(program, {}, hooks).error(), "could not start " + program + ": " + c.text);
  }
}

// The null device is hidden by an empty /dev in a mount namespace of a child
// of the test's own; the machine's /dev/null is not touched.
TEST_F(Runs, ANullDeviceThatCannotBeOpenedIsNamed) {
  const std::string program = script("ffmpeg", "exit 0");
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  // The fork keeps the unshare and the mounts out of the test process; the child reports back
  // through the pipe, because assertions made in it would not reach the parent.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(answer[0]);
    std::string text = "no mount namespace";
    // A private mount namespace with propagation off for the whole tree lets an empty tmpfs cover
    // /dev in this child only; without the privilege the first step fails and the test is skipped.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0) {
      const auto ran = run_capture(program, {});
      text = ran ? "started" : ran.error();
    }
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only this fixed text marks a missing namespace; any other text is the runner's answer.
  if (text == "no mount namespace") GTEST_SKIP() << "needs a mount namespace of its own (root)";
  EXPECT_EQ(text, "could not start " + program +
                      ": cannot open /dev/null for its input: No such file or directory (os error 2)");
}

// Each side writes three million bytes at the same time, more than a pipe buffer holds; only
// standard output is counted.
TEST_F(Runs, BothPipesAreDrainedTogether) {
  // Far more than a pipe holds on each side; reading one after the other would hang.
  const auto out = run_capture(
      script("loud", "head -c 3000000 /dev/zero | tr '\\0' e >&2 & head -c 3000000 /dev/zero | tr '\\0' o; wait"), {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 3000000u);
}

// The state letter of /proc/PID/stat, or 0 when there is no such process.
char process_state(pid_t pid) {
  // The state is read after the last closing parenthesis, because the command name inside the
  // parentheses may itself hold spaces or parentheses.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

TEST_F(Runs, ACancelStopsAShortRunBeforeItStartsAndWhileItRuns) {
  const std::string pid_file = dir_ + "/pid";
  // The pid goes to a temporary name and is then renamed, so the reader never sees a half-written
  // file; exec keeps that pid for sleep, the process to be killed.
  const std::string slow = script(
      "ffprobe", "echo $$ > '" + pid_file + ".part'\nmv '" + pid_file + ".part' '" + pid_file + "'\nexec sleep 30");
  Cancel triggered;
  triggered.trigger();
  // An already triggered cancel must stop the run before the script starts, which the absent pid
  // file shows.
  EXPECT_EQ(run_capture(slow, {}, &triggered).error(), "Cancelled");
  EXPECT_FALSE(std::filesystem::exists(pid_file)) << "started although the cancel was triggered";

  Cancel cancel;
  // Waits up to about five seconds for the pid file, then triggers, so the cancel arrives while
  // the child sleeps.
  std::thread canceller([&] {
    for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel.trigger();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_capture(slow, {}, &cancel).error(), "Cancelled");
  // Under ten seconds against a 30-second sleep shows the child was killed, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the child to end";
  canceller.join();
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  ASSERT_GT(child, 0);
  // After the run returns, the child must be neither alive nor a zombie, which means it was killed
  // and reaped.
  EXPECT_EQ(process_state(child), 0) << "the child is still there, or was not reaped";
}

TEST_F(Runs, AChildKilledAsTheCancelIsTriggeredIsCancelledWhicheverTheRunnerSawFirst) {
  // The runner reads the end of the pipes before it looks at the cancel
  // again: this is what it finds when the kill after a trigger wins.
  Cancel cancel;
  RunHooks hooks;
  hooks.cancel = &cancel;
  // The ended hook runs once the runner has seen the pipes end and before it looks at the cancel
  // again, so the trigger lands in that window and the kill must still be reported as cancelled.
  hooks.ended = [&] { cancel.trigger(); };
  const auto ended = run_child(script("mkvmerge", "kill -9 $$"), {}, hooks);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->cancelled);

  Cancel untouched;
  hooks.cancel = &untouched;
  hooks.ended = nullptr;
  // With a cancel nobody triggers, the same death is a plain SIGKILL status and is not cancelled.
  const auto killed = run_child(script("ffmpeg", "kill -9 $$"), {}, hooks);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_FALSE(killed->cancelled);
  EXPECT_TRUE(WIFSIGNALED(killed->status) && WTERMSIG(killed->status) == SIGKILL);
}

TEST_F(Runs, AChildDiesWithTheProgramThatStartedIt) {
  const std::string pid_file = dir_ + "/pid";
  const std::string long_run = script(
      "ffmpeg", "echo $$ > '" + pid_file + ".part'\nmv '" + pid_file + ".part' '" + pid_file + "'\nexec sleep 60");
  // The forked process plays the program that starts the child; SIGKILL gives it no chance to
  // clean up, so the child can only end through what the runner arranged at start.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)run_capture(long_run, {});
    ::_exit(0);
  }
  pid_t child = 0;
  // Polls about five seconds for the pid file; an absent or empty file leaves child at 0.
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::ifstream(pid_file) >> child;
    if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_GT(child, 0) << "the child never started";
  // Gone, or a zombie of whoever adopted it.
  char state = process_state(child);
  // The child may take a moment to die; a zombie counts as gone, since whoever adopted it may not
  // have reaped it yet.
  for (int i = 0; i < 500 && state != 0 && state != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = process_state(child);
  }
  // A survivor is killed so it does not outlive the test.
  if (state != 0 && state != 'Z') ::kill(child, SIGKILL);
  EXPECT_TRUE(state == 0 || state == 'Z') << "the child outlived the program in state " << state;
}

}  // namespace
}  // namespace velkaro::process
