// The window as the desktop sees it: its size, its limits, its icon, and a
// clean exit when it is closed; and what velkaro says when there is no display.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "harness.hpp"

// After GoogleTest: Xlib's macros would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velkaro::host_test {
namespace {

class MainWindow : public HostTest {};

// The mapped top-level window of that title (GTK also keeps an unmapped
// leader window of the same name).
// Windows come and go while the tree is read; an error about one that has
// just gone is not a failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

::Window find_window(Display* x, const char* title) {
  XSetErrorHandler(ignore_x_error);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    ::Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(x, children[i], &name) && name != nullptr && std::string(name) == title &&
          XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
      if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    if (found != 0) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

std::vector<unsigned long> cardinals(Display* x, ::Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
    XFree(data);
  }
  return values;
}

TEST_F(MainWindow, VelkaroOpensAtItsSizeAndExitsWhenClosed) {
  Display* x = XOpenDisplay(display().c_str());
  ASSERT_NE(x, nullptr);
  const auto velkaro = start({VELKARO_PATH}, environment(), home() + "/work");
  // A failed assertion must not leave the program running.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
  } reap{velkaro.pid};
  const ::Window window = find_window(x, "Velkaro");
  ASSERT_NE(window, 0u);

  XWindowAttributes attributes;
  XGetWindowAttributes(x, window, &attributes);
  EXPECT_EQ(attributes.width, 1320);
  EXPECT_EQ(attributes.height, 900);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x, window, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 980);
  EXPECT_EQ(hints.min_height, 680);
  // Resizable: no maximum the size of the minimum.
  EXPECT_FALSE((hints.flags & PMaxSize) && hints.max_width == hints.min_width);

  // The desktop finds the program's entry by its identifier.
  XClassHint names{};
  ASSERT_TRUE(XGetClassHint(x, window, &names));
  EXPECT_STREQ(names.res_class, "org.velkaro.Velkaro");
  XFree(names.res_name);
  XFree(names.res_class);

  const auto icon = cardinals(x, window, "_NET_WM_ICON");
  ASSERT_EQ(icon.size(), 2u + 32 * 32);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  // ARGB in the low 32 bits of each long.
  for (std::size_t i = 2; i < icon.size(); ++i) ASSERT_EQ((icon[i] >> 24) & 0xff, 0xffu) << "pixel " << i - 2;
  EXPECT_EQ(icon[2] & 0xffffff, 0x1d194bu);  // the indigo field in the corner

  close_window(window);
  const auto finished = wait(velkaro, std::chrono::seconds(20));
  XCloseDisplay(x);
  EXPECT_TRUE(finished.exited) << "ended by signal " << finished.status << "\n" << finished.err;
  EXPECT_EQ(finished.status, 0) << finished.err;
}

TEST_F(MainWindow, QueriesAnswerAndTheMinimumHolds) {
  const auto result = checked(page(R"js(
    const ask = async (name) => (await call(`plugin:window|${name}`, {})).ok;
    const names = ["inner_size", "title", "is_resizable", "is_decorated", "is_visible", "is_maximized",
                   "is_minimized", "is_fullscreen", "scale_factor", "theme", "primary_monitor", "available_monitors"];
    const first = {};
    for (const name of names) first[name] = await ask(name);
    const sizeAfter = async (width, height) => {
      const before = await ask("inner_size");
      await call("test_resize", { width, height });
      return until(async () => {
        const now = await ask("inner_size");
        return (now.width !== before.width || now.height !== before.height) && now;
      });
    };
    const shrunk = await sizeAfter(500, 300);
    const grown = await sizeAfter(1500, 1000);
    const titled = await call("plugin:window|set_title", { title: "Velkaro \u2014 Movie.mkv" });
    return { first, shrunk, grown, titled, title: await ask("title") };
  )js"));
  const auto& first = result["first"];
  EXPECT_EQ(first["inner_size"], Json({{"width", 1320}, {"height", 900}}));
  EXPECT_EQ(first["title"], "Velkaro");
  EXPECT_EQ(first["is_resizable"], true);
  EXPECT_EQ(first["is_decorated"], true);
  EXPECT_EQ(first["is_visible"], true);
  EXPECT_EQ(first["is_maximized"], false);
  EXPECT_EQ(first["is_minimized"], false);
  EXPECT_EQ(first["is_fullscreen"], false);
  EXPECT_EQ(first["scale_factor"], 1);
  EXPECT_TRUE(first["theme"] == "light" || first["theme"] == "dark") << first["theme"];
  EXPECT_EQ(first["primary_monitor"]["size"], Json({{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(first["available_monitors"].size(), 1u);
  // Smaller than the minimum stops at the minimum.
  EXPECT_EQ(result["shrunk"], Json({{"width", 980}, {"height", 680}}));
  EXPECT_EQ(result["grown"], Json({{"width", 1500}, {"height", 1000}}));
  EXPECT_EQ(result["titled"], Json({{"ok", nullptr}}));
  EXPECT_EQ(result["title"], "Velkaro \u2014 Movie.mkv");
}

TEST_F(MainWindow, WithoutADisplayVelkaroStopsWithAMessage) {
  const auto finished = wait(start({VELKARO_PATH}, environment(false), home() + "/work"));
  EXPECT_FALSE(finished.exited);
  EXPECT_EQ(finished.status, SIGABRT);
  EXPECT_TRUE(finished.err.starts_with("error while running Velkaro: ")) << finished.err;
}

}  // namespace
}  // namespace velkaro::host_test
