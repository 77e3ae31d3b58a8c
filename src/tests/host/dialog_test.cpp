// Native dialogs open modal to the window, keep the main loop running and
// answer the page when the user responds.
#include <fstream>

#include "harness.hpp"

namespace velkaro::host_test {
namespace {

// The fixture adds nothing to HostTest.
class Dialogs : public HostTest {};

// Each dialog is opened from the page and then answered through test_answer_dialog while it is
// open. The check covers what the dialog showed and what its promise settled with.
TEST_F(Dialogs, AnswerWhenTheUserResponds) {
  const std::string movie = home() + "/Movie.mkv";
  // The file is written so that the path answered to the open chooser names a real file in the
  // home folder.
  std::ofstream(movie) << "not really a movie";
  // `ask` starts the dialog first and only then polls test_answer_dialog until it reports ok; that
  // result is what the dialog showed. window.alert must return before it is answered, or `respond`
  // below it could never run.
  const auto result = checked(page(R"js(
    // Other commands are served while a dialog is open: that is how the
    // test's user finds and answers it.
    const respond = (response, path) =>
      until(async () => (await call("test_answer_dialog", { response, path })).ok);
    const ask = async (promise, response, path) => {
      const seen = await respond(response, path);
      return { seen, answer: await settle(promise) };
    };
    const invoke = (cmd, args) => window.__VELKARO__.invoke(cmd, args);
    const message = (args) => invoke("plugin:dialog|message", args);
    return {
      yes: await ask(message({ message: "Cut this scene?", title: "Confirm", buttons: "YesNo" }), "yes"),
      no: await ask(message({ message: "Cut this scene?", buttons: "YesNo" }), "no"),
      closed: await ask(message({ message: "Cut this scene?", buttons: "YesNo" }), "close"),
      error: await ask(message({ message: "The render failed.", title: "Render", kind: "error" }), "ok"),
      confirmed: await ask(window.confirm("Drop the card?"), "yes"),
      declined: await ask(window.confirm("Drop the card?"), "no"),
      alerted: await (async () => {
        const returned = window.alert("Saved.");
        return { returned: returned === undefined, seen: await respond("ok") };
      })(),
      opened: await ask(invoke("plugin:dialog|open", { options: {
        title: "Open a movie", filters: [{ name: "Movies", extensions: ["mkv", "mp4"] }],
        multiple: false, directory: false } }), "accept", T.movie),
      cancelled: await ask(invoke("plugin:dialog|open", { options: { multiple: false, directory: false } }), "cancel"),
      saved: await ask(invoke("plugin:dialog|save", { options: { defaultPath: T.home + "/Movie (edited).mkv" } }),
                       "accept", T.home + "/Cut.mkv"),
    };
  )js",
                                   {{"movie", movie}, {"home", home()}}));

  // Every dialog must be modal and transient for the main window.
  const Json modal = {{"modal", true}, {"transientForMain", true}};
  // seen_with starts from those two fields and merges the expected ones in; update() overwrites
  // any key both share.
  const auto seen_with = [&](Json extra) {
    Json all = modal;
    all.update(extra);
    return all;
  };
  // A YesNo message is shown as a question dialog with the given title and text.
  EXPECT_EQ(result["yes"]["seen"],
            seen_with({{"title", "Confirm"}, {"text", "Cut this scene?"}, {"type", "question"}}));
  // Answering "yes" resolves with the button's label "Yes".
  EXPECT_EQ(result["yes"]["answer"], Json({{"ok", "Yes"}}));
  // With no title given, the dialog shows "Velkaro".
  EXPECT_EQ(result["no"]["seen"]["title"], "Velkaro");
  EXPECT_EQ(result["no"]["answer"], Json({{"ok", "No"}}));
  // Closing the dialog without a button resolves like No.
  EXPECT_EQ(result["closed"]["answer"], Json({{"ok", "No"}}));
  EXPECT_EQ(result["error"]["seen"],
            seen_with({{"title", "Render"}, {"text", "The render failed."}, {"type", "error"}}));
  // An error message with no buttons named is answered with "Ok".
  EXPECT_EQ(result["error"]["answer"], Json({{"ok", "Ok"}}));
  // window.confirm resolves to true for yes.
  EXPECT_EQ(result["confirmed"]["answer"], Json({{"ok", true}}));
  // window.confirm resolves to false for no.
  EXPECT_EQ(result["declined"]["answer"], Json({{"ok", false}}));
  // window.alert returned undefined.
  EXPECT_EQ(result["alerted"]["returned"], true);
  // The alert still showed its text.
  EXPECT_EQ(result["alerted"]["seen"]["text"], "Saved.");

  // The open chooser lists its filters by name only, and `multiple` is false.
  EXPECT_EQ(result["opened"]["seen"],
            seen_with({{"title", "Open a movie"}, {"action", "open"}, {"multiple", false}, {"filters", {"Movies"}}}));
  // Accepting resolves with the answered path.
  EXPECT_EQ(result["opened"]["answer"], Json({{"ok", movie}}));
  // Cancelling resolves with null rather than rejecting.
  EXPECT_EQ(result["cancelled"]["answer"], Json({{"ok", nullptr}}));
  // The save dialog reports the save action.
  EXPECT_EQ(result["saved"]["seen"]["action"], "save");
  // The chooser's suggested name is the last path component of defaultPath.
  EXPECT_EQ(result["saved"]["seen"]["currentName"], "Movie (edited).mkv");
  // Picking an existing file asks before it is replaced.
  EXPECT_EQ(result["saved"]["seen"]["confirmsOverwrite"], true);
  // The save resolves with the path answered, not the default one.
  EXPECT_EQ(result["saved"]["answer"], Json({{"ok", home() + "/Cut.mkv"}}));
}

}  // namespace
}  // namespace velkaro::host_test
