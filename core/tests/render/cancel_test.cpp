// cancel_render in the middle of a render, and a second render while one runs.
// The tools are wrappers that run the real programs; a wrapper holds the run of
// one stage (until a release file appears) when asked to, because the tiny
// movies would otherwise pass a stage before the cancel arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "checks.hpp"
#include "fixtures.hpp"
#include "guard.hpp"
#include "render_support.hpp"

namespace render_test {
namespace {

using media_test::read_file;
using media_test::write_file;

// Two minutes with a keyframe every 2 s, so that snapping many cuts takes many
// ffprobe runs.
const std::string& long_movie() {
  static std::string path;
  static const std::string error = media_test::make_cached(
      "cancel-v1", {{"long.mkv", &path, [](const std::string& out, const std::string&) {
                       return media_test::run_or_error(media_test::ffmpeg(media_test::join({
                           media_test::lavfi_video(24, 120),
                           media_test::lavfi_sine(440, 48000, 120),
                           {"-c:v", "libx264", "-preset", "ultrafast", "-g", "48", "-keyint_min", "48", "-sc_threshold",
                            "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "matroska", out},
                       })));
                     }}});
  EXPECT_EQ(error, "");
  return path;
}

constexpr const char* kOlderMovie = "an older movie, to be left alone";

std::string wrapper_body(const std::string& dir, const std::string& real) {
  return "stage=\nprev=\n"
         "for a in \"$@\"; do\n"
         "  if [ \"$prev\" = -o ]; then\n"
         "    case \"$a\" in */seg.mkv) stage=split ;; */output.*|*/final.mkv) stage=mux ;; "
         "esac\n"
         "  fi\n"
         "  [ \"$a\" = lavfi ] && stage=cards\n"
         "  prev=$a\n"
         "done\n"
         "if [ -n \"$stage\" ] && [ -e '" +
         dir +
         "/hold-'$stage ]; then\n"
         "  rm -f '" +
         dir +
         "/hold-'$stage\n"
         "  : >'" +
         dir +
         "/started-'$stage\n"
         "  while [ ! -e '" +
         dir +
         "/release' ]; do sleep 0.02; done\n"
         "fi\n"
         "exec " +
         real + " \"$@\"\n";
}

// cancel_render answers null, before or after the render it stopped.
void expect_cancel_answered_null(Session& session, int id) {
  const auto answer = session.answered(id, 30);
  ASSERT_TRUE(answer.has_value()) << "cancel_render did not answer";
  EXPECT_EQ(answer->value("ok", Json("?")), Json(nullptr)) << answer->dump();
}

class CancelFixture : public RenderTest {
 protected:
  // Every card run (lavfi input) waits, after saying so in a file of its own,
  // until the release file appears.
  void hold_cards() {
    const std::string ffmpeg = home.script("tools/held/ffmpeg",
                                           "for a in \"$@\"; do\n"
                                           "  if [ \"$a\" = lavfi ]; then\n"
                                           "    : >'" +
                                               home.dir() +
                                               "/card-started-'$$\n"
                                               "    while [ ! -e '" +
                                               home.dir() +
                                               "/release' ]; do sleep 0.02; done\n"
                                               "    break\n"
                                               "  fi\n"
                                               "done\n"
                                               "exec /usr/bin/ffmpeg \"$@\"\n");
    home.set_tools(ffmpeg, "/usr/bin/ffprobe", "/usr/bin/mkvmerge");
  }
  int cards_started() {
    int n = 0;
    for (const auto& name : folder_names(home.dir())) n += name.starts_with("card-started-") ? 1 : 0;
    return n;
  }

  void SetUp() override {
    RenderTest::SetUp();
    const std::string ffmpeg = home.script("tools/ffmpeg", wrapper_body(home.dir(), "/usr/bin/ffmpeg"));
    const std::string mkvmerge = home.script("tools/mkvmerge", wrapper_body(home.dir(), "/usr/bin/mkvmerge"));
    home.set_tools(ffmpeg, "/usr/bin/ffprobe", mkvmerge);
  }

  // A cut, and a card of `card_seconds` when that is not 0.
  Json request(const std::string& output, const std::string& container, double card_seconds = 0,
               bool keep_temp = false) {
    std::vector<Edit> edits = {cut("cut", 0.9, 2.1)};
    if (card_seconds > 0) edits.push_back(card("card", 3.9, 5.1, "Cancel me", card_seconds));
    return render_request(movies().h264_mkv, edits, output, container, keep_temp);
  }

  // Reads until `ready` says so (asked again every 20 ms, and after every line),
  // then sends the command. False when an answer came first, or nothing in time.
  static bool send_when(Session& session, const std::function<bool(const Json*)>& ready, int id,
                        const std::string& command, const Json& args) {
    // A guard, scaled as every other: on a busy machine the render comes to its moment later.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(media_test::guard_seconds(60) * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = session.next_line(0.02);
      if (line && line->contains("id")) {
        ADD_FAILURE() << "answered before " << command << " was sent: " << line->dump();
        return false;
      }
      if (ready(line ? &*line : nullptr)) {
        session.send(id, command, args);
        return true;
      }
    }
    ADD_FAILURE() << "the moment to send " << command << " never came";
    return false;
  }

  // What a render left in the scratch folder besides the test's own files.
  std::vector<std::string> left_behind() {
    std::vector<std::string> names;
    for (const auto& name : folder_names(home.dir()))
      if (name.starts_with(".") || name.starts_with("out")) names.push_back(name);
    return names;
  }

  // A finished render's file: decodable, as long as the answer says.
  void expect_movie(const Outcome& outcome, const std::string& output) {
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_EQ(decode_errors(output), "");
    EXPECT_NEAR(format_duration(ffprobe(output)), outcome.value["duration"].get<double>(), 1e-3);
  }
};

enum class When {
  announced,    // at the stage's first event: its program has not started yet
  held,         // while the wrapper holds the stage's program
  progressing,  // at the first progress line of the real program: a long card is being encoded
};

struct CancelCase {
  std::string name;
  std::string stage;
  When when;
  std::string container = "mkv";
  bool keep_temp = false;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class RenderCancel : public CancelFixture, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(RenderCancel, StopsCleanlyAndTheNextRenderWorks) {
  const CancelCase& c = GetParam();
  const std::string output = home.path("out." + c.container);
  write_file(output, kOlderMovie);
  if (c.when == When::held) write_file(home.path("hold-" + c.stage), "");

  Session session(home.path("config"), home.dir(), home.dir());
  const double card_seconds = c.stage != "cards" ? 0 : c.when == When::progressing ? 60 : 1;
  session.send(1, "render", request(output, c.container, card_seconds, c.keep_temp));
  // A card runs beside the split: held, it is cancelled once the render has
  // come to its stage, so the stages before have nothing left to answer.
  bool stage_reached = false;
  ASSERT_TRUE(send_when(
      session,
      [&](const Json* line) {
        const bool progress = line && line->value("event", "") == "render-progress";
        const bool in_stage = progress && (*line)["payload"].value("stage", "") == c.stage;
        stage_reached = stage_reached || in_stage;
        if (c.when == When::held) return stage_reached && exists(home.path("started-" + c.stage));
        return in_stage && (c.when == When::announced || (*line)["payload"].value("message", "?").empty());
      },
      2, "cancel_render", Json::object()));
  const Outcome cancelled = await_answer(session, 1);
  ASSERT_TRUE(cancelled.answered);
  // One answer, whether the program was killed while it ran, had ended, or
  // had not started yet.
  EXPECT_EQ(cancelled.error, "Cancelled");
  expect_cancel_answered_null(session, 2);
  EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  const std::string work = work_folder(home.dir(), session.pid());
  EXPECT_EQ(read_file(output), kOlderMovie) << "a failed render leaves the old file alone";
  if (c.keep_temp) {
    EXPECT_TRUE(exists(work));
    EXPECT_TRUE(exists(work + "/seg-001.mkv")) << ::testing::PrintToString(folder_names(work));
  } else {
    EXPECT_FALSE(exists(work)) << ::testing::PrintToString(folder_names(work));
  }
  std::vector<std::string> files = {"out." + c.container};
  if (c.keep_temp) files.insert(files.begin(), work.substr(work.rfind('/') + 1));
  EXPECT_EQ(left_behind(), files);

  // The flags are reset: the next render runs to the end, in the same driver,
  // in a work folder of its own (a kept one stays as it was).
  const auto kept = folder_names(work);
  session.send(3, "render", request(output, c.container));
  const Outcome next = await_answer(session, 3);
  expect_movie(next, output);
  EXPECT_EQ(left_behind(), files);
  if (c.keep_temp) {
    EXPECT_EQ(folder_names(work), kept);
  } else {
    EXPECT_FALSE(exists(work)) << ::testing::PrintToString(folder_names(work));
  }
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Movies, RenderCancel,
    ::testing::Values(CancelCase{"split_running", "split", When::held}, CancelCase{"card_running", "cards", When::held},
                      CancelCase{"mux_running", "mux", When::held},
                      CancelCase{"mux_running_for_mp4", "mux", When::held, "mp4"},
                      CancelCase{"card_encoding", "cards", When::progressing},
                      CancelCase{"split_announced", "split", When::announced},
                      CancelCase{"cards_announced", "cards", When::announced},
                      CancelCase{"join_announced", "join", When::announced},
                      // The MP4 stage after the mux tests the flag again.
                      CancelCase{"mux_announced", "mux", When::announced, "mp4"},
                      CancelCase{"mux_running_keeping_the_work_folder", "mux", When::held, "mkv", true}),
    [](const auto& test) { return test.param.name; });

// A cancel while the split and a card run side by side: both runs are
// killed, and the render answers as for any cancel.
TEST_F(CancelFixture, WhileTheSplitAndACardRunTheSplitAnswers) {
  const std::string output = home.path("out.mkv");
  write_file(output, kOlderMovie);
  write_file(home.path("hold-split"), "");
  write_file(home.path("hold-cards"), "");

  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", request(output, "mkv", 1));
  ASSERT_TRUE(send_when(
      session, [&](const Json*) { return exists(home.path("started-split")) && exists(home.path("started-cards")); }, 2,
      "cancel_render", Json::object()));
  const Outcome cancelled = await_answer(session, 1);
  ASSERT_TRUE(cancelled.answered);
  EXPECT_EQ(cancelled.error, "Cancelled");
  expect_cancel_answered_null(session, 2);
  EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  const std::string work = work_folder(home.dir(), session.pid());
  EXPECT_FALSE(exists(work)) << ::testing::PrintToString(folder_names(work));
  EXPECT_EQ(read_file(output), kOlderMovie);
  EXPECT_EQ(left_behind(), std::vector<std::string>{"out.mkv"});

  session.send(3, "render", request(output, "mkv", 1));
  expect_movie(await_answer(session, 3), output);
  EXPECT_FALSE(exists(work)) << ::testing::PrintToString(folder_names(work));
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

struct EarlyCancelCase {
  std::string name;
  std::string container;
  double card_seconds = 0;
};
void PrintTo(const EarlyCancelCase& c, std::ostream* os) { *os << c.name; }

class EarlyCancel : public CancelFixture, public ::testing::WithParamInterface<EarlyCancelCase> {};

// cancel_render on the line right after render: the render's task may not
// have started yet, and the cancel is still its own.
TEST_P(EarlyCancel, SentTogetherWithTheRenderStopsIt) {
  const EarlyCancelCase& c = GetParam();
  const std::string output = home.path("out." + c.container);
  Session session(home.path("config"), home.dir(), home.dir());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int render_id = 10 * round + 1;
    session.send(render_id, "render", request(output, c.container, c.card_seconds));
    session.send(render_id + 1, "cancel_render", Json::object());
    const Outcome cancelled = await_answer(session, render_id);
    ASSERT_TRUE(cancelled.answered);
    EXPECT_FALSE(cancelled.ok) << cancelled.line;
    EXPECT_EQ(cancelled.error, "Cancelled");
    expect_cancel_answered_null(session, render_id + 1);
    EXPECT_FALSE(exists(output)) << "a cancelled render wrote its output";
    EXPECT_EQ(left_behind(), std::vector<std::string>{});
  }
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

// A cancel while the cut points are snapped to keyframes: each end of the 28
// cuts costs an ffprobe run, and the cancel must not wait for all of them.
class SnapCancel : public CancelFixture {};

TEST_F(SnapCancel, StopsWithinOneShortRun) {
  const std::string& movie = long_movie();
  ASSERT_FALSE(movie.empty());
  // ffprobe notes each run it starts.
  const std::string log = home.path("ffprobe-runs");
  write_file(log, "");
  home.set_tools(home.path("tools/ffmpeg"), home.logging_wrapper("tools/ffprobe", "/usr/bin/ffprobe", log),
                 home.path("tools/mkvmerge"));
  std::vector<Edit> edits;
  for (int i = 0; i < 28; ++i) edits.push_back(cut("cut" + std::to_string(i), 4 * i + 2.2, 4 * i + 3.8));
  const std::string output = home.path("out.mkv");
  const auto count_calls = [&] { return home.logged_runs(log).size(); };

  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", render_request(movie, edits, output, "mkv"));
  std::size_t calls_before = 0;
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_when(
      session,
      [&](const Json* line) {
        if (!line || line->value("event", "") != "render-progress" || (*line)["payload"].value("stage", "") != "snap")
          return false;
        calls_before = count_calls();
        sent = std::chrono::steady_clock::now();
        return true;
      },
      2, "cancel_render", Json::object()));
  const Outcome cancelled = await_answer(session, 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_TRUE(cancelled.answered);
  EXPECT_EQ(cancelled.error, "Cancelled");
  // Uncancelled, the 56 searches take about 8 s on a desktop, 0.14 s each.
  EXPECT_LT(seconds, 1.5) << "the cancel waited for the snapping to end";
  // The searches that run side by side (one a core) when the cancel comes,
  // and the few that may have started while it was on its way.
  EXPECT_LE(count_calls() - calls_before, std::thread::hardware_concurrency() + 4)
      << "of " << 2 * edits.size() << " keyframe searches";
  expect_cancel_answered_null(session, 2);
  EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  EXPECT_FALSE(exists(work_folder(home.dir(), session.pid())));
  EXPECT_FALSE(exists(output));
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

// Two cards are encoded at once; the cancel comes while both are held.
TEST_F(CancelFixture, CancelWhileCardsAreMadeAtOnceEndsThemAll) {
  hold_cards();
  const std::string output = home.path("out.mkv");
  write_file(output, kOlderMovie);

  Session session(home.path("config"), home.dir(), home.dir());
  const std::vector<Edit> edits = {cut("cut", 0.9, 2.1), card("one", 2.9, 4.1, "First", 1),
                                   card("two", 4.9, 6.0, "Second", 2)};
  session.send(1, "render", render_request(movies().h264_mkv, edits, output, "mkv", false));
  // The cards start with the keyframe searches; the cancel waits for the
  // render to come to them.
  bool in_cards = false;
  ASSERT_TRUE(send_when(
      session,
      [&](const Json* line) {
        in_cards = in_cards || (line && line->value("event", "") == "render-progress" &&
                                (*line)["payload"].value("stage", "") == "cards");
        return in_cards && cards_started() == 2;
      },
      2, "cancel_render", Json::object()));
  const Outcome cancelled = await_answer(session, 1);
  ASSERT_TRUE(cancelled.answered);
  EXPECT_EQ(cancelled.error, "Cancelled");
  expect_cancel_answered_null(session, 2);
  EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  EXPECT_FALSE(exists(work_folder(home.dir(), session.pid())));
  EXPECT_EQ(read_file(output), kOlderMovie);

  write_file(home.path("release"), "");
  session.send(3, "render", render_request(movies().h264_mkv, edits, output, "mkv", false));
  expect_movie(await_answer(session, 3), output);
  EXPECT_EQ(cards_started(), 4) << "the second render makes its two cards too";
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

// Cards of a fixed length are made while the cut points are snapped: a cancel
// then ends the searches and the cards alike.
TEST_F(CancelFixture, CancelWhileTheKeyframeSearchesAndCardsRunEndsThemAll) {
  hold_cards();
  const std::string& movie = long_movie();
  ASSERT_FALSE(movie.empty());
  std::vector<Edit> edits;
  for (int i = 0; i < 28; ++i) {
    const std::string id = "edit" + std::to_string(i);
    // Of two lengths: cards of one frame count are made one after the other.
    edits.push_back(i == 9 || i == 19 ? card(id, 4 * i + 2.2, 4 * i + 3.8, "Card " + id, i / 9)
                                      : cut(id, 4 * i + 2.2, 4 * i + 3.8));
  }
  const std::string output = home.path("out.mkv");

  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", render_request(movie, edits, output, "mkv"));
  std::string stage;
  std::string stage_at_cancel;
  ASSERT_TRUE(send_when(
      session,
      [&](const Json* line) {
        if (line && line->value("event", "") == "render-progress") stage = (*line)["payload"].value("stage", "");
        if (cards_started() < 2) return false;
        stage_at_cancel = stage;
        return true;
      },
      2, "cancel_render", Json::object()));
  const Outcome cancelled = await_answer(session, 1);
  ASSERT_TRUE(cancelled.answered);
  EXPECT_EQ(stage_at_cancel, "snap") << "both cards were held before the snapping ended";
  EXPECT_EQ(cancelled.error, "Cancelled");
  expect_cancel_answered_null(session, 2);
  EXPECT_EQ(children_once_gone(session.pid()), std::vector<std::string>{});
  EXPECT_FALSE(exists(work_folder(home.dir(), session.pid())));
  EXPECT_FALSE(exists(output));

  write_file(home.path("release"), "");
  session.send(3, "render", render_request(movie, edits, output, "mkv"));
  expect_movie(await_answer(session, 3), output);
  EXPECT_EQ(cards_started(), 4) << "the second render makes its two cards too";
  EXPECT_EQ(left_behind(), std::vector<std::string>{"out.mkv"});
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(media_test::kill_processes_mentioning(home.dir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Renders, EarlyCancel,
                         ::testing::Values(EarlyCancelCase{"cut", "mkv"}, EarlyCancelCase{"cut_as_mp4", "mp4"},
                                           EarlyCancelCase{"cut_and_card", "mkv", 1}),
                         [](const auto& test) { return test.param.name; });

class RenderConcurrency : public CancelFixture {};

TEST_F(RenderConcurrency, ASecondRenderIsRefusedWhileOneRuns) {
  const std::string output = home.path("first.mkv");
  const std::string other = home.path("second.mkv");
  write_file(home.path("hold-split"), "");
  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", request(output, "mkv", 1));
  ASSERT_TRUE(send_when(
      session, [&](const Json*) { return exists(home.path("started-split")); }, 2, "render", request(other, "mkv")));
  const Outcome refused = await_answer(session, 2, 30);
  EXPECT_EQ(refused.error, "A render is already running.");
  // The first render still holds the guard.
  session.send(3, "render", request(other, "mp4"));
  EXPECT_EQ(await_answer(session, 3, 30).error, "A render is already running.");
  for (const auto& line : session.lines) EXPECT_NE(line.value("id", 0), 1) << "the first render ended early";

  write_file(home.path("release"), "");
  const Outcome first = await_answer(session, 1);
  expect_movie(first, output);
  EXPECT_FALSE(exists(other));
  EXPECT_EQ(session.finish(), 0);
}

// Two drivers, one output: the second render is refused while the first
// runs (used to run too, and one answer then described the other's movie),
// and every answer that is ok describes the file on disk.
TEST_F(RenderConcurrency, ASecondDriverRenderingTheSameOutputIsRefused) {
  const std::string output = home.path("out.mkv");
  write_file(home.path("hold-split"), "");
  Session first(home.path("config"), home.dir(), home.dir());
  first.send(1, "render", request(output, "mkv", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exists(home.path("started-split")) && std::chrono::steady_clock::now() < deadline) first.next_line(0.02);
  ASSERT_TRUE(exists(home.path("started-split")));

  Session second(home.path("config"), home.dir(), home.dir());
  // The same file by another spelling, and into another container.
  second.send(1, "render", request("./out.mkv", "mp4"));
  const Outcome refused = await_answer(second, 1, 60);
  ASSERT_TRUE(refused.answered);
  EXPECT_EQ(refused.error,
            "Another render is writing ./out.mkv right now; wait for it to finish or choose another file name.");
  EXPECT_EQ(refused.events, std::vector<Json>{}) << "refused before anything ran";
  // Another output of the same folder is no business of the first render's.
  second.send(2, "render", request(home.path("other.mkv"), "mkv"));
  expect_movie(await_answer(second, 2), home.path("other.mkv"));

  write_file(home.path("release"), "");
  expect_movie(await_answer(first, 1), output);
  second.send(3, "render", request(output, "mkv"));
  expect_movie(await_answer(second, 3), output);
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(left_behind(), std::vector<std::string>{"out.mkv"});
}

// Every run of ffmpeg and ffprobe writes how many of them run as it starts;
// the card and silence encodes (lavfi inputs) wait for the release file.
class SharedBound : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    const std::string dir = home.dir();
    const auto counted = [&](const std::string& real) {
      return "mkdir -p '" + dir + "/running'\n: >'" + dir + "/running/'$$\nls '" + dir + "/running' | wc -l >>'" + dir +
             "/counts'\n"
             "for a in \"$@\"; do\n"
             "  if [ \"$a\" = lavfi ] && [ ! -e '" +
             dir + "/release' ]; then\n    : >'" + dir + "/held-'$$\n    while [ ! -e '" + dir +
             "/release' ]; do sleep 0.02; done\n    break\n  fi\ndone\n" + real + " \"$@\"\nstatus=$?\nrm -f '" + dir +
             "/running/'$$\nexit $status\n";
    };
    home.set_tools(home.script("tools/ffmpeg", counted("/usr/bin/ffmpeg")),
                   home.script("tools/ffprobe", counted("/usr/bin/ffprobe")),
                   home.script("tools/mkvmerge", counted("/usr/bin/mkvmerge")));
  }
  int held() {
    int n = 0;
    for (const auto& name : folder_names(home.dir())) n += name.starts_with("held-") ? 1 : 0;
    return n;
  }
};

// The cards, the keyframe searches and the silences of one render each ran
// one job per core at the same time: twice as many programs as cores.
TEST_F(SharedBound, OneRendersJobsRunOnePerCoreInAll) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (cores > 12) GTEST_SKIP() << "the movie holds edits for at most 12 cores";
  const std::string& movie = long_movie();
  ASSERT_FALSE(movie.empty());
  std::vector<Edit> edits;
  for (int i = 0; i < cores + 2; ++i) {
    const std::string id = std::to_string(i);
    edits.push_back(card("card" + id, 4 * i + 2.2, 4 * i + 3.8, "Card " + id, 1));
    Edit mute = cut("mute" + id, 60 + 4 * i + 0.5, 60 + 4 * i + 1.5);
    mute.kind = "mute";
    edits.push_back(mute);
  }
  Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", render_request(movie, edits, home.path("out.mkv"), "mkv"));
  // As many cards as the render's jobs may run are held (one core is the
  // render's own runs'); then all go on.
  const int jobs = std::max(cores - 1, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (held() < jobs && std::chrono::steady_clock::now() < deadline) session.next_line(0.02);
  ASSERT_GE(held(), jobs);
  write_file(home.path("release"), "");
  const Outcome outcome = await_answer(session, 1);
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_EQ(session.finish(), 0);

  std::istringstream counts(read_file(home.path("counts")));
  int most = 0;
  int runs = 0;
  for (int n; counts >> n; ++runs) most = std::max(most, n);
  EXPECT_GT(runs, 4 * cores);
  // The render's own run beside its jobs, mkvmerge's included.
  EXPECT_LE(most, std::max(cores, 2));
}

}  // namespace
}  // namespace render_test
