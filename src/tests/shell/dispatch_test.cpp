/*
 * Checks the command dispatcher. A parameter table sends names and argument texts that must be
 * answered or refused, with exact wording, before any command body runs: lookup is exact in case,
 * blanks and length, and arguments are read by name and type. A second test shows that
 * asynchronous commands read and answer their arguments on a worker thread, while synchronous ones
 * answer on the caller's thread. A third checks that command_table lists each of the fifteen
 * commands once, with its expected kind.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "test_support.hpp"

namespace velkaro {
namespace {

using testing::Reply;
using testing::ShellFixture;
using testing::TempFolder;

// One row: the test name, the command and JSON argument text sent, whether the reply must be ok,
// and its exact text.
struct DispatchCase {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  const char* answer;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, AnswersOrRefusesBeforeTheBody) {
  TempFolder folder;
  ShellFixture fixture(folder / "settings.json");
  const auto reply = fixture.call(GetParam().command, GetParam().args);
  // The reply text is printed on failure, so a wrong ok flag shows what was answered.
  EXPECT_EQ(reply.ok, GetParam().ok) << reply.text;
  EXPECT_EQ(reply.text, GetParam().answer);
}

// Arguments are checked in the order the command declares them, so in FirstBadArgumentWins the
// missing path is reported before width is looked at. A non-object argument value reads as if
// every key were missing, and keys a command does not declare are ignored. Each refusal names the
// argument, then the command, then the reason.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        DispatchCase{"UnknownName", "open_movie", "{}", false, "Command open_movie not found"},
        DispatchCase{"OtherCase", "Render", "{}", false, "Command Render not found"},
        DispatchCase{"TrailingBlank", "render ", "{}", false, "Command render  not found"},
        DispatchCase{"Prefix", "get_setting", "{}", false, "Command get_setting not found"},
        DispatchCase{
            "MissingKey", "read_text_file", "{}", false,
            "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
        DispatchCase{"ArgumentsNotAnObject", "path_exists", "[\"/\"]", false,
                     "invalid args `path` for command `path_exists`: command path_exists missing required key path"},
        DispatchCase{"NumberForText", "path_exists", R"({"path":42})", false,
                     "invalid args `path` for command `path_exists`: invalid type: integer `42`, expected a string"},
        DispatchCase{"NullForText", "read_text_file", R"({"path":null})", false,
                     "invalid args `path` for command `read_text_file`: invalid type: unit value, expected a string"},
        DispatchCase{"SecondArgumentMissing", "write_text_file", R"({"path":"/tmp/x"})", false,
                     "invalid args `contents` for command `write_text_file`: command write_text_file missing required "
                     "key contents"},
        DispatchCase{"FirstBadArgumentWins", "frame_at", R"({"time":"soon","width":-1})", false,
                     "invalid args `path` for command `frame_at`: command frame_at missing required key path"},
        DispatchCase{"NegativeUnsigned", "frame_at", R"({"path":"/m","time":1,"width":-1,"accurate":true})", false,
                     "invalid args `width` for command `frame_at`: invalid value: integer `-1`, expected u32"},
        DispatchCase{"FractionUnsigned", "frame_at", R"({"path":"/m","time":1,"width":2.5,"accurate":true})", false,
                     "invalid args `width` for command `frame_at`: invalid type: floating point `2.5`, expected u32"},
        DispatchCase{
            "StreamIndexNegative", "subtitle_text", R"({"path":"/m","streamIndex":-3})", false,
            "invalid args `streamIndex` for command `subtitle_text`: invalid value: integer `-3`, expected usize"},
        DispatchCase{
            "AudioIndexMistyped", "preview_clip",
            R"({"path":"/m","start":0,"duration":8,"height":360,"audioIndex":"1"})", false,
            "invalid args `audioIndex` for command `preview_clip`: invalid type: string \"1\", expected usize"},
        DispatchCase{"RequestMissingStyle", "render",
                     R"({"request":{"path":"a","edits":[],"output":"b","container":"mkv"}})", false,
                     "invalid args `request` for command `render`: missing field `style`"},
        DispatchCase{
            "SettingsCardWithoutFade", "save_settings",
            R"({"settings":{"card":{"fontFile":"","fontSizeRatio":1,"textColor":"white","backgroundColor":"black","preset":"fast"}}})",
            false, "invalid args `settings` for command `save_settings`: missing field `fade`"},
        DispatchCase{"ExtraKeysIgnored", "cancel_render", R"({"now":true,"pid":1})", true, "null"},
        DispatchCase{"ExtraKeysIgnoredSync", "path_exists", R"({"path":"/","follow":false})", true, "true"}),
    [](const auto& param_info) { return param_info.param.name; });

// Records the thread that answers, besides the answer.
class ThreadResponder final : public Responder {
 public:
  // resolve and reject both go through answer, so the future carries the reply together with the
  // id of the thread that gave it.
  void resolve(std::string result) override { answer({true, std::move(result)}); }
  void reject(std::string error) override { answer({false, std::move(error)}); }
  std::future<std::pair<Reply, std::thread::id>> future() { return promise_.get_future(); }

 private:
  // A promise takes one value only, so a new ThreadResponder is made for each case.
  void answer(Reply reply) { promise_.set_value({std::move(reply), std::this_thread::get_id()}); }
  std::promise<std::pair<Reply, std::thread::id>> promise_;
};

TEST(Dispatch, AsyncCommandsTakeTheirArgumentsOnAWorker) {
  // on_worker says whether the answer must come from a thread other than the test's own.
  const struct {
    const char* command;
    const char* args;
    bool on_worker;
    const char* answer;
  } cases[] = {
      // Even a refused argument is read, and answered, on the worker.
      {"probe_media", R"({"path":42})", true,
       "invalid args `path` for command `probe_media`: invalid type: integer `42`, expected a string"},
      {"frame_at", R"({"path":"/m"})", true,
       "invalid args `time` for command `frame_at`: command frame_at missing required key time"},
      {"probe_media", R"({"path":"/nonexistent/m.mkv"})", true,
       "ffprobe exited with exit status: 1:\n/nonexistent/m.mkv: No such file or directory"},
      // A synchronous command answers before the call returns, on the caller's thread.
      {"path_exists", R"({"path":42})", false,
       "invalid args `path` for command `path_exists`: invalid type: integer `42`, expected a string"},
  };
  TempFolder folder;
  // The pool supplies the worker threads for Async commands; the event sink lambda drops every
  // event.
  WorkerPool pool;
  Shell shell{std::make_shared<AppState>(folder / "settings.json", default_settings()),
              [](std::string_view, std::string) {}, pool};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto responder = std::make_shared<ThreadResponder>();
    auto future = responder->future();
    // invoke_handler returns true once the command is found; the answer itself arrives through the
    // responder, possibly later.
    ASSERT_TRUE(invoke_handler(shell, Invocation{c.command, json::Value::parse(c.args), responder}));
    // The 30-second wait keeps a lost answer from hanging the test.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [reply, thread] = future.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.answer);
    // The answering thread differs from the test thread exactly when the command ran on a worker.
    EXPECT_EQ(thread != std::this_thread::get_id(), c.on_worker);
  }
}

TEST(Dispatch, TableHoldsEachCommandOnceWithItsKind) {
  std::map<std::string, Kind> kinds;
  // emplace returns false for a name already seen, so a duplicate entry fails here.
  for (const auto& command : command_table()) EXPECT_TRUE(kinds.emplace(command.name, command.kind).second);
  const std::map<std::string, Kind> expected = {
      {"tool_status", Kind::Async},      {"probe_media", Kind::Async},   {"keyframes_near", Kind::Async},
      {"nearest_keyframe", Kind::Async}, {"frame_at", Kind::Async},      {"preview_clip", Kind::Async},
      {"subtitle_text", Kind::Async},    {"render", Kind::Async},        {"get_settings", Kind::Sync},
      {"save_settings", Kind::Sync},     {"read_text_file", Kind::Sync}, {"write_text_file", Kind::Sync},
      {"path_exists", Kind::Sync},       {"cancel_render", Kind::Sync},  {"default_font", Kind::Sync}};
  // Comparing the whole map also catches a command added to or dropped from the table.
  EXPECT_EQ(kinds, expected);
}

}  // namespace
}  // namespace velkaro
