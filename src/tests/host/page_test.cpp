// The page comes from the table compiled into the program, with the types
// the host gives it.
#include <glib.h>

#include "harness.hpp"

namespace velkaro::host_test {
namespace {

// Adds nothing to HostTest; the tests below use its page and checked helpers.
class Page : public HostTest {};

// Reads a file of the test page from the folder named by the VELKARO_TEST_PAGE_DIR macro, so the
// bytes served can be compared with the source on disk; "assets/index-hosttest.js" becomes
// "<dir>/assets/index-hosttest.js".
std::string source(const std::string& name) { return read_file(std::string(VELKARO_TEST_PAGE_DIR) + "/" + name); }

TEST_F(Page, IsServedFromTheCompiledTable) {
  // The script fetches each file and records its status, content type and body; the fetch to
  // another host under the same scheme yields "failed" when it rejects, so either a rejection or
  // any status but 200 passes the check below.
  const auto result = checked(page(R"js(
    const fetched = async (path) => {
      const response = await fetch(path);
      return {
        status: response.status,
        type: response.headers.get("content-type"),
        text: await response.text(),
      };
    };
    return {
      href: location.href,
      title: document.title,
      bridgeAtStart: window.bridgeTypeAtStart,
      background: getComputedStyle(document.body).backgroundColor,
      html: await fetched("/index.html"),
      script: await fetched("/assets/index-hosttest.js"),
      style: await fetched("/assets/index-hosttest.css"),
      missing: (await fetched("/assets/index-missing.js")).status,
      elsewhere: await fetch("velkaro://elsewhere/index.html").then((r) => r.status, () => "failed"),
    };
  )js"));
  EXPECT_EQ(result["href"], "velkaro://localhost/index.html");
  EXPECT_EQ(result["title"], "Velkaro host test page");
  // The bridge is there before the page's first script runs.
  EXPECT_EQ(result["bridgeAtStart"], "object");
  EXPECT_EQ(result["background"], "rgb(12, 34, 56)");

  // Each row ties a result key to the file its body must equal and the content type it must be
  // served with.
  const struct {
    const char* key;
    const char* file;
    const char* type;
  } files[] = {
      {"html", "index.html", "text/html"},
      {"script", "assets/index-hosttest.js", "text/javascript"},
      {"style", "assets/index-hosttest.css", "text/css"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    EXPECT_EQ(result[file.key]["status"], 200);
    EXPECT_EQ(result[file.key]["type"], file.type);
    // The body must match the file exactly, so the table serves the page's files unchanged.
    EXPECT_EQ(result[file.key]["text"], source(file.file));
  }
  // A path that is not in the table is answered with 404 rather than a failed fetch.
  EXPECT_EQ(result["missing"], 404);
  EXPECT_NE(result["elsewhere"], 200);
}

TEST_F(Page, CannotReplaceTheBridge) {
  // Assigning null may throw or be ignored; the catch lets the script go on either way, and the
  // check is that invoke is still a function afterwards.
  const auto result = checked(page(R"js(
    try { window.__VELKARO__ = null; } catch {}
    return { bridge: typeof window.__VELKARO__.invoke };
  )js"));
  EXPECT_EQ(result["bridge"], "function");
}

// The editor's own page, as velkaro serves it, renders.
TEST_F(Page, EditorRenders) {
  // Kept as run rather than passed straight to checked, so the host's output stays at hand for the
  // console check below; the extra arguments select the editor's page instead of the test page.
  const auto run = page(R"js(
    const rendered = () => {
      const root = document.getElementById("root");
      return root ? root.children.length > 0 : document.body.children.length > 0;
    };
    // The editor's page has none of the test page's helpers.
    for (let waited = 0; !rendered() && waited < 10000; waited += 50)
      await new Promise((resolve) => setTimeout(resolve, 50));
    return { title: document.title, rendered: rendered(), bridge: typeof window.__VELKARO__ };
  )js",
                        Json::object(), {"--page", "editor"});
  const auto result = checked(run);
  EXPECT_EQ(result["title"], "Velkaro");
  EXPECT_EQ(result["rendered"], true);
  EXPECT_EQ(result["bridge"], "object");
  // WebKit reports what it refused to load on the console.
  EXPECT_EQ(run.finished.out.find("CONSOLE SECURITY"), std::string::npos) << run.finished.out;
}

}  // namespace
}  // namespace velkaro::host_test
