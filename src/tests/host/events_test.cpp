// Events from the back end reach the page's listeners of that event, from
// any thread, and stop once the listener is gone.
#include "harness.hpp"

namespace velkaro::host_test {
namespace {

class Events : public HostTest {};

// The page registers two listeners, receives events from a worker thread and from the page itself,
// then unlistens one and emits more to it before a final event to the other.
TEST_F(Events, ReachListenersUntilUnlisten) {
  const auto result = checked(page(R"js(
    const bridge = window.__VELKARO__;
    const logs = [];
    const progress = [];
    const logHandler = bridge.transformCallback((event) => logs.push(event));
    const progressHandler = bridge.transformCallback((event) => progress.push(event));
    const listen = (event, handler) => call("plugin:event|listen", { event, target: { kind: "Any" }, handler });
    const logId = await listen("render-log", logHandler);
    const progressId = await listen("render-progress", progressHandler);

    // Emitted through the shell's event sink from a worker thread.
    await call("test_emit", { event: "render-log", payload: "frame=10", times: 3 });
    await until(() => logs.length >= 3);
    await call("plugin:event|emit", { event: "render-log", payload: "from the page" });
    await until(() => logs.length >= 4);
    const unlistened = await call("plugin:event|unlisten", { event: "render-log", eventId: logId.ok });
    await call("test_emit", { event: "render-log", payload: "after unlisten", times: 2 });
    // Emitted after those, and events arrive in order: had the logs after the
    // unlisten reached their listener, they would be here by now.
    await call("test_emit", { event: "render-progress", payload: { percent: 50, stage: "cards" } });
    await until(() => progress.length >= 1);
    return { logId, progressId, unlistened, logs, progress };
  )js"));
  // The ids are checked as unsigned numbers before they are compared and embedded in the expected
  // events below.
  ASSERT_TRUE(result["logId"]["ok"].is_number_unsigned()) << result;
  ASSERT_TRUE(result["progressId"]["ok"].is_number_unsigned()) << result;
  const auto log_id = result["logId"]["ok"];
  const auto progress_id = result["progressId"]["ok"];
  // Two listens, even for different events, must never share an id.
  EXPECT_NE(log_id, progress_id);
  // A successful unlisten resolves with ok set to null.
  EXPECT_EQ(result["unlistened"], Json({{"ok", nullptr}}));
  // The three worker emits (times: 3) arrive as identical events, each stamped with the log
  // listener's id.
  const Json line = {{"event", "render-log"}, {"id", log_id}, {"payload", "frame=10"}};
  // Exactly four log events: the three from the worker and one from the page, and none of the two
  // sent after the unlisten.
  EXPECT_EQ(result["logs"],
            Json::array({line, line, line, {{"event", "render-log"}, {"id", log_id}, {"payload", "from the page"}}}));
  // An object payload reaches the listener as structured JSON, with its fields intact.
  EXPECT_EQ(
      result["progress"],
      Json::array(
          {{{"event", "render-progress"}, {"id", progress_id}, {"payload", {{"percent", 50}, {"stage", "cards"}}}}}));
}

}  // namespace
}  // namespace velkaro::host_test
