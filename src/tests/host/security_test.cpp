// What the page may not do: call framework commands it was not granted, leave
// its own origin, open what is outside the opener's scopes; and what no other
// page can do at all: run a command.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "harness.hpp"

namespace velkaro::host_test {
namespace {

// Adds nothing to HostTest; the tests below use its page, checked and home helpers.
class Security : public HostTest {};

// A port on this machine that counts who connects to it.
class Listener {
 public:
  // The zeroed address has port 0, so bind lets the system pick a free loopback port, which
  // getsockname then reads back; the socket is non-blocking so connections() returns at once when
  // nobody is waiting.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Drains the pending queue: on the non-blocking socket accept returns -1 once it is empty, so
  // the count is how many clients had connected, each closed at once.
  int connections() {
    int count = 0;
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(client);
    return count;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Calls each of the six commands the page was not granted, in order, then one it was granted, the
// window title.
TEST_F(Security, UngrantedFrameworkCommandsAreRefused) {
  const char* refused[] = {"plugin:window|close", "plugin:window|set_size",  "plugin:window|set_fullscreen",
                           "plugin:fs|read_file", "plugin:opener|open_with", "plugin:event|listen_all"};
  Json names = Json::array();
  for (const char* name : refused) names.push_back(name);
  const auto result = checked(page(R"js(
    const answers = [];
    for (const name of T.names) answers.push(await call(name, {}));
    return { answers, title: await call("plugin:window|title", {}) };
  )js",
                                   {{"names", names}}));
  // Answers line up with refused by index, and each error names its command, e.g. "Command
  // plugin:window|close not allowed by ACL".
  ASSERT_EQ(result["answers"].size(), std::size(refused));
  for (std::size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(result["answers"][i], Json({{"err", std::string("Command ") + refused[i] + " not allowed by ACL"}}));
  // The window was not closed: the check could still ask for its title.
  EXPECT_EQ(result["title"], Json({{"ok", "Velkaro"}}));
}

// The page tries to leave its origin by assigning location, framing, opening a popup, submitting a
// form and clicking links, all aimed at a local Listener, so any request that got out would show
// up as a connection.
TEST_F(Security, NavigationStaysOnTheOwnPage) {
  Listener outside;
  const auto result = checked(page(R"js(
    const before = location.href;
    const address = `http://127.0.0.1:${T.port}`;
    location.href = `${address}/navigated`;
    await sleep(300);
    const frame = document.createElement("iframe");
    frame.src = `${address}/framed`;
    document.body.append(frame);
    const popup = window.open(`${address}/popup`);
    const form = document.createElement("form");
    form.action = `${address}/form`;
    document.body.append(form);
    form.submit();
    // A plain click on a web link goes to the browser; ftp goes nowhere.
    document.getElementById("plain").click();
    document.getElementById("other-scheme").click();
    await sleep(500);
    let framed;
    try { framed = frame.contentWindow.location.href; } catch { framed = "another origin"; }
    return {
      stayed: location.href === before && window.pageRan === true,
      framed,
      popup: popup === null,
      launched: await call("test_opened", {}),
    };
  )js",
                                   {{"port", outside.port()}}));
  EXPECT_EQ(result["stayed"], true);
  // The frame's load is stopped, so it stays on about:blank, which shares the page's origin and
  // can therefore be read.
  EXPECT_EQ(result["framed"], "about:blank");
  EXPECT_EQ(result["popup"], true);
  // Of the two clicked links only the plain web link is handed over; the other scheme leaves no
  // entry.
  EXPECT_EQ(result["launched"], Json({{"ok", {{{"open", "https://example.com/plain"}}}}}));
  // No connection at all shows that no attempt reached the network, not only that the page stayed
  // where it was.
  EXPECT_EQ(outside.connections(), 0);
}

// Runs one script in pages of other origins, chosen by --outside, where the bridge is absent; the
// raw message handler must refuse a well-formed command, one carrying a guessed token and a bare
// string alike.
TEST_F(Security, NoOtherPageReachesACommand) {
  const std::string target = home() + "/written-by-another-page.txt";
  const std::string script = R"js(
    const post = (message) => window.webkit.messageHandlers.velkaro.postMessage(message)
      .then((ok) => ({ ok }), (e) => ({ err: e instanceof Error ? e.message : String(e) }));
    const write = { cmd: "write_text_file", args: { path: T.target, contents: "x" } };
    return {
      origin: location.origin,
      bridge: typeof window.__VELKARO__,
      plain: await post(write),
      guessedToken: await post({ token: "0".repeat(32), ...write }),
      malformed: await post("write_text_file"),
    };
  )js";
  // The same refusal is expected whatever the shape of the message.
  const Json refused = {{"err", "Commands are not available to this page"}};
  // One outside page has a network address, the other is about:blank, so a page served over HTTP
  // and one with no address are both covered.
  for (const std::string outside : {"http://127.0.0.1:9/", "about:blank"}) {
    SCOPED_TRACE(outside);
    const auto result = checked(page(script, {{"target", target}}, {"--outside", outside}));
    EXPECT_NE(result["origin"], "velkaro://localhost");
    EXPECT_EQ(result["bridge"], "undefined");
    EXPECT_EQ(result["plain"], refused);
    EXPECT_EQ(result["guessedToken"], refused);
    EXPECT_EQ(result["malformed"], refused);
  }
  // A frame inside the own page has no bridge of its own, and no token.
  const auto framed = checked(page(R"js(
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const handlers = frame.contentWindow.webkit.messageHandlers;
    // The frame's Error is not of this window's realm.
    const answer = await handlers.velkaro.postMessage({ cmd: "write_text_file", args: { path: T.target, contents: "x" } })
      .then((ok) => ({ ok }), (e) => ({ err: e.message }));
    return { answer, frameBridge: typeof frame.contentWindow.__VELKARO__ };
  )js",
                                   {{"target", target}}));
  // A frame inside the own page posts to its own handler and gets the same refusal as an outside
  // page.
  EXPECT_EQ(framed["answer"], refused);
  EXPECT_EQ(framed["frameBridge"], "undefined");
  // Checked once at the end: none of the attempts, from either outside page or the frame, created
  // the file.
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Exercises the opener's scopes: some URL schemes pass and others are refused, a path opens only
// once a render has produced it, and each hand-off is recorded for test_opened to report in order.
TEST_F(Security, OpenerKeepsToItsScopes) {
  const std::string output = home() + "/Movie (edited).mkv";
  const auto result = checked(page(R"js(
    const open = (url) => call("plugin:opener|open_url", { url });
    const openPath = (path) => call("plugin:opener|open_path", { path });
    const reveal = (paths) => call("plugin:opener|reveal_item_in_dir", { paths });
    const answers = {
      file: await open("file:///etc/passwd"),
      upperCase: await open("HTTPS://example.com/"),
      script: await open("javascript:alert(1)"),
      https: await open("https://example.com/docs"),
      mail: await open("mailto:someone@example.com"),
      beforeRender: await openPath(T.output),
      render: await call("render", { request: { output: T.output } }),
      output: await openPath(T.output),
      other: await openPath("/etc/passwd"),
      roundabout: await openPath(T.home + "/x/../Movie (edited).mkv"),
      reveal: await reveal([T.output]),
      revealOther: await reveal([T.output, "/etc"]),
    };
    // Links for the browser, sent by the opener's page script.
    document.getElementById("new-window").click();
    document.getElementById("plain").dispatchEvent(
      new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
    // The clicks' hand-offs are the last of the six: once they are there, so
    // is whatever came before them.
    answers.launched = await until(async () => {
      const launched = await call("test_opened", {});
      return launched.ok?.length >= 6 ? launched : null;
    });
    return answers;
  )js",
                                   {{"output", output}, {"home", home()}}));
  // Refusals quote the URL or path exactly as the page sent it, so the uppercase scheme and the
  // path through ".." come back unchanged.
  const auto refused_url = [](const std::string& url) { return Json({{"err", "Not allowed to open url " + url}}); };
  const auto refused_path = [](const std::string& path) { return Json({{"err", "Not allowed to open path " + path}}); };
  const Json done = {{"ok", nullptr}};
  EXPECT_EQ(result["file"], refused_url("file:///etc/passwd"));
  EXPECT_EQ(result["upperCase"], refused_url("HTTPS://example.com/"));
  EXPECT_EQ(result["script"], refused_url("javascript:alert(1)"));
  EXPECT_EQ(result["https"], done);
  EXPECT_EQ(result["mail"], done);
  // Before the render the output is out of scope; after the render returns it, the same call
  // succeeds.
  EXPECT_EQ(result["beforeRender"], refused_path(output));
  EXPECT_EQ(result["render"], Json({{"ok", {{"output", output}}}}));
  EXPECT_EQ(result["output"], done);
  EXPECT_EQ(result["other"], refused_path("/etc/passwd"));
  // Refused even though it names the output file by way of "x/..".
  EXPECT_EQ(result["roundabout"], refused_path(home() + "/x/../Movie (edited).mkv"));
  EXPECT_EQ(result["reveal"], done);
  // One entry outside the scope refuses the whole reveal, and the error names that entry.
  EXPECT_EQ(result["revealOther"], refused_path("/etc"));

  // A local file is expected as a URI, so the expected entry is built with GLib's conversion,
  // which escapes the file name as a URI needs.
  gchar* uri = g_filename_to_uri(output.c_str(), nullptr, nullptr);
  // Expected order: the three successful opens, the reveal as a show entry, then the two clicks;
  // refused calls leave no entry.
  const Json launched = {
      {{"open", "https://example.com/docs"}},
      {{"open", "mailto:someone@example.com"}},
      {{"open", uri}},
      {{"show", {output}}},
      {{"open", "https://example.com/new-window"}},
      {{"open", "https://example.com/plain"}},
  };
  g_free(uri);
  EXPECT_EQ(result["launched"], Json({{"ok", launched}}));
}

}  // namespace
}  // namespace velkaro::host_test
