// Commands from the page reach the shell and their answers come back whole:
// results resolve, error texts reject with exactly that text, from the main
// thread or from a worker.
#include <fstream>

#include "harness.hpp"

namespace velkaro::host_test {
namespace {

// A fixture that runs each command a second way, through the separate velkaro-invoke program. Both
// answers are reduced to one key, "ok" or "err", so the page's answer and the program's answer
// compare as whole JSON values.
class Commands : public HostTest {
 protected:
  // The same command through velkaro-invoke, with the same settings: what
  // the page must see, as {"ok": ...} or {"err": ...}.
  Json through_driver(const std::string& name, const Json& args) {
    // The program gets the command name and the arguments serialized as one JSON text. It runs
    // with the same harness environment and in home()/work, and the call blocks until the program
    // ends.
    const auto finished = wait(start({VELKARO_INVOKE_PATH, name, args.dump()}, environment(false), home() + "/work"));
    // The whole of stdout is parsed as one JSON document. The program must print exactly one JSON
    // value, or the parse throws and the test fails there.
    const auto line = Json::parse(finished.out);
    // An "error" key wins over "ok", so a reply that somehow carried both would count as a
    // rejection.
    if (line.contains("error")) return {{"err", line["error"]}};
    return {{"ok", line["ok"]}};
  }
};

// Each command in the table must get exactly the same answer through the page bridge as through
// velkaro-invoke, whether it succeeds or fails, and with the same text.
TEST_F(Commands, AnswersReachThePageUnchanged) {
  // The test never creates this file, so read_text_file must reject, and its exact error text is
  // pinned at the end of the test.
  const std::string missing = home() + "/missing.srt";
  // The table mixes commands answered on the main thread with ones answered from worker threads.
  // Its order is also the order of the answers compared below.
  const struct {
    const char* name;
    Json args;
  } calls[] = {
      {"get_settings", Json::object()},
      {"read_text_file", {{"path", missing}}},
      {"path_exists", {{"path", home()}}},
      {"default_font", Json::object()},
      // Asynchronous: answered from worker threads.
      {"tool_status", Json::object()},
      {"probe_media", {{"path", home() + "/missing.mkv"}}},
  };
  // Each entry is pushed as a two-element JSON array [name, args], which the script destructures
  // with `for (const [name, args] of T.calls)`.
  Json list = Json::array();
  for (const auto& call : calls) list.push_back({call.name, call.args});
  // The script awaits each call before starting the next, so the answers come back in the table's
  // order even for commands answered from workers.
  const auto result = checked(page(R"js(
    const answers = [];
    for (const [name, args] of T.calls) answers.push(await call(name, args));
    return answers;
  )js",
                                   {{"calls", list}}));
  // This is checked before indexing, so a short reply stops the test here instead of reading past
  // the end of `result`.
  ASSERT_EQ(result.size(), std::size(calls));
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    // SCOPED_TRACE puts the command's name on any failure inside this iteration.
    SCOPED_TRACE(calls[i].name);
    // This compares the whole value: whether it resolved or rejected, and the exact result or
    // error text.
    EXPECT_EQ(result[i], through_driver(calls[i].name, calls[i].args));
  }
  // Index 1 is read_text_file on the missing file. The rejection must carry the path, the system's
  // message and the error number in exactly this form.
  EXPECT_EQ(result[1], Json({{"err", missing + ": No such file or directory (os error 2)"}}));
}

// Text written through the bridge and read back must match the original character for character. A
// nested value resolved from a worker thread must also arrive unchanged.
TEST_F(Commands, TextSurvivesTheRoundTrip) {
  const std::string path = home() + "/notes.srt";
  // The text covers accented Latin letters, guillemets, a check mark, a double quote and a
  // backslash, which JSON must escape, U+2028, and a character outside the Basic Multilingual
  // Plane, which takes a surrogate pair in JavaScript.
  const std::string text =
      "1\n00:00:01,000 --> 00:00:02,000\nh\u00e9llo \u00abw\u00f6rld\u00bb \u2713 \"quoted\" \\ \u2028 \U0001F3AC\n";
  // The four calls run one after another: the write finishes before the exists check and the read
  // look at the file.
  const auto result = checked(page(R"js(
    return {
      written: await call("write_text_file", { path: T.path, contents: T.text }),
      exists: await call("path_exists", { path: T.path }),
      read: await call("read_text_file", { path: T.path }),
      later: await call("test_resolve_later", { value: { nested: [1, "two", null, 2.5] } }),
    };
  )js",
                                   {{"path", path}, {"text", text}}));
  // A successful write resolves with null.
  EXPECT_EQ(result["written"], Json({{"ok", nullptr}}));
  EXPECT_EQ(result["exists"], Json({{"ok", true}}));
  // The read returns the same string that was written.
  EXPECT_EQ(result["read"], Json({{"ok", text}}));
  // The bytes on disk also match, so the text was not only preserved across the bridge but was
  // really written as UTF-8.
  EXPECT_EQ(read_file(path), text);
  // A result resolved from a worker thread.
  EXPECT_EQ(result["later"], Json({{"ok", {{"nested", {1, "two", nullptr, 2.5}}}}}));
}

// Malformed bridge messages, unknown or wrongly cased commands, and bad arguments each reject with
// one exact error text. None of them may stop the bridge from serving the next call.
TEST_F(Commands, BadInputGetsItsExactError) {
  // `what` labels the failure trace, `call` is a JavaScript expression run in the page, and
  // `error` is the exact rejection text expected.
  const struct {
    const char* what;
    const char* call;
    const char* error;
  } cases[] = {
      {"a message that is not an object", "raw('get_settings')",
       "invalid bridge message: expected an object {cmd, args}"},
      {"a name that is not a string", "settle(window.__VELKARO__.invoke(42, {}))",
       "invalid bridge message: `cmd` must be a string"},
      {"arguments that are not an object", "call('get_settings', 'all')",
       "invalid bridge message: `args` must be an object"},
      {"arguments in a list", "call('get_settings', [1])", "invalid bridge message: `args` must be an object"},
      {"an unknown command", "call('nope', {})", "Command nope not found"},
      {"a wrongly cased name", "call('Get_settings', {})", "Command Get_settings not found"},
      {"a missing argument", "call('read_text_file', {})",
       "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
      {"a mistyped argument", "call('read_text_file', { path: 5 })",
       "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"},
      {"a framework command's missing argument", "call('plugin:opener|open_url', {})",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"a bad event name", "call('plugin:event|listen', { event: 'render log', target: { kind: 'Any' }, handler: 1 })",
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`."},
      {"a bad message kind", "call('plugin:dialog|message', { message: 'x', kind: 'fatal' })",
       "invalid args `kind` for command `message`: unknown variant `fatal`, expected one of `info`, `warning`, "
       "`error`"},
  };
  // `raw` posts straight to the velkaro message handler, bypassing window.__VELKARO__, which is
  // how the first case sends a bare string instead of an object. A rejection with an Error gives
  // its message; any other rejection value is passed through String().
  std::string script =
      "const raw = (m) => window.webkit.messageHandlers.velkaro.postMessage(m).then("
      "(ok) => ({ ok }), (e) => ({ err: e instanceof Error ? e.message : String(e) }));\n"
      "const answers = [];\n";
  // Each case becomes its own awaited push, so the cases run one at a time and the answer at index
  // i belongs to case i.
  for (const auto& c : cases) script += std::string("answers.push(await ") + c.call + ");\n";
  // Nothing else happened: the bridge still works.
  script += "answers.push(await call('path_exists', { path: '/' }));\nreturn answers;\n";
  // This script needs no constants, so T carries nothing.
  const auto result = checked(page(script));
  // The count is one more than the cases, for the final path_exists probe.
  ASSERT_EQ(result.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Every case must reject. A resolved answer, or a different text, fails under that case's
    // label.
    EXPECT_EQ(result[i], Json({{"err", cases[i].error}}));
  }
  // path_exists on "/" still resolves true after all the bad messages.
  EXPECT_EQ(result.back(), Json({{"ok", true}}));
}

}  // namespace
}  // namespace velkaro::host_test
