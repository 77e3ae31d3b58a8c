// cancel_render while the mute or the overlay stage runs its ffmpeg: the
// render ends, nothing of it is left, and the next render works.
#include <fmt/format.h>
#include <unistd.h>

#include <set>

#include "in_place.hpp"

namespace in_place {
namespace {

struct CancelRow {
  const char* name;
  Edit long_edit;   // the one cancelled
  Edit short_edit;  // the next render's
  const char* stage;
  const char* run_marker;  // in the logged command line of the run to cancel
};
void PrintTo(const CancelRow& row, std::ostream* os) { *os << row.name; }

class InPlaceCancelTest : public InPlaceTest, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(InPlaceCancelTest, EndsTheRenderAndLeavesNothing) {
  const CancelRow& row = GetParam();
  // The real ffmpeg, made to generate the silence or the card in real time
  // (-re on its first input), so that the run is surely still going when the
  // cancel comes; it says on its standard output (logged as it comes) that it
  // has started. Everything else runs at full speed.
  const std::string ffmpeg = home.script(
      "slow/ffmpeg",
      "case \"$*\" in *anullsrc*|*color=c=*) echo slow-run-started; exec /usr/bin/ffmpeg -re \"$@\";; esac\n"
      "exec /usr/bin/ffmpeg \"$@\"\n");
  home.set_tools(ffmpeg, "/usr/bin/ffprobe", "/usr/bin/mkvmerge");
  const std::string source = movies().story_mkv;
  const std::string before = fingerprint(source);

  render_test::Session session(home.path("config"), home.dir(), home.dir());
  session.send(1, "render", Json{{"request", render_request(source, {row.long_edit}, output())}});
  std::set<std::string> stages;
  bool logged = false;
  bool started = false;
  while (!started) {
    const auto line = session.next_line(60);
    ASSERT_TRUE(line) << "the render ended or hung before its " << row.stage << " run";
    ASSERT_FALSE(line->contains("id")) << "the render answered first: " << line->dump();
    const std::string event = line->value("event", "");
    if (event == "render-progress") stages.insert((*line)["payload"].value("stage", ""));
    if (event == "render-log") {
      const std::string text = (*line)["payload"].get<std::string>();
      logged = logged || (text.starts_with("> ffmpeg") && text.find(row.run_marker) != std::string::npos);
      started = logged && text == "slow-run-started";
    }
  }
  session.send(2, "cancel_render", Json::object());
  const Rendered cancelled = await_answer(session, 1, 60);
  ASSERT_TRUE(cancelled.answered);
  EXPECT_FALSE(cancelled.ok) << cancelled.line;
  EXPECT_EQ(cancelled.error, "Cancelled");
  for (const auto& e : cancelled.events) {
    if (e.value("event", "") == "render-progress") stages.insert(e["payload"].value("stage", ""));
  }
  EXPECT_EQ(stages, (std::set<std::string>{"probe", "snap", row.stage})) << "stages the render went through";
  // cancel_render may still be killing what the render was waiting for when
  // the render answers: its own answer comes once the kill is done, and the
  // killed child is gone a moment later.
  const auto cancel_answer = session.answered(2, 30);
  ASSERT_TRUE(cancel_answer) << "cancel_render did not answer";
  EXPECT_EQ(cancel_answer->value("ok", Json("?")), Json(nullptr)) << cancel_answer->dump();
  EXPECT_EQ(render_test::children_once_gone(session.pid()), std::vector<std::string>{});
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{}) << "left beside the output";

  session.send(3, "render", Json{{"request", render_request(source, {row.short_edit}, output())}});
  const Rendered next = await_answer(session, 3, 60);
  EXPECT_TRUE(next.ok) << ::testing::PrintToString(next);
  EXPECT_EQ(names_in(out_folder()), std::vector<std::string>{"edited.mkv"});
  EXPECT_NE(session.finish(), -1) << "the driver did not end";
  const auto left = media_test::kill_processes_mentioning(home.dir());
  EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
  EXPECT_EQ(fingerprint(source), before) << "the source was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Stages, InPlaceCancelTest,
    ::testing::Values(
        CancelRow{"DuringTheMute", {"a", "mute", 1.0, 9.0, ""}, {"b", "mute", 1.0, 1.5, ""}, "mute", "anullsrc"},
        CancelRow{"DuringTheOverlay",
                  {"a", "textOverVideo", 1.0, 9.0, "Card text"},
                  {"b", "textOverVideo", 1.0, 2.0, "Card text"},
                  "overlay",
                  "color=c="}),
    [](const ::testing::TestParamInfo<CancelRow>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace in_place
