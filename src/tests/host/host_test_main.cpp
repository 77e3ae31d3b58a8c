// velkaro-host-test: the host as velkaro builds it, around a test page, for
// the host tests. It loads the page, runs one scripted check in it and prints
// "RESULT <json>", then closes its window like a user would.
//
//   velkaro-host-test --script FILE [--page test|editor] [--outside BASE_URI] [--timeout SECONDS]
//                     [--render real] [--after-reload FILE]
//
// --page editor serves the editor's own page instead of the test page.
// --render real leaves render to the back end instead of the stand-in below.
// --after-reload runs a second check once the page has been loaded again (its
// web process died under the first), whose result is then the one printed.
// --outside puts a document of another origin into the view after the own
// page has loaded, past the host's navigation guard, so the check can show
// that such a page still reaches no command.
//
// Test-only commands, beside the application's own: test_resolve_later,
// test_emit, test_answer_dialog, test_dialog_active, test_opened, test_resize, test_pointer and
// test_key (the X server's own pointer and keyboard over the view, as a
// user's hand would move, press and type), test_answered (once every call
// before it has its answer), and a stand-in for render that
// succeeds at once with the requested output, so the opener's scope can be
// shown without rendering a movie.
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app.hpp"
#include "commands/table.hpp"
#include "dialog_service.hpp"
#include "json/write.hpp"
#include "opener_service.hpp"
#include "run.hpp"
#include "test_assets.hpp"
#include "ui_assets.hpp"

// Last: Xlib's macros (None, Bool, Status) would spoil the headers above.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using velkaro::Invocation;
using velkaro::Shell;
using velkaro::host::App;
using velkaro::json::OrderedValue;
using velkaro::json::Value;

// The title of the page's question before the window closes.
constexpr const char* kCloseTitle = "Close Velkaro";

App* g_app = nullptr;
std::string g_script;
std::string g_outside;
bool g_outside_loaded = false;
bool g_script_started = false;
bool g_real_render = false;
std::string g_after_reload;
bool g_reload_started = false;

// Keeps what would have gone to the desktop: CI has no browser to start.
class RecordingLauncher final : public velkaro::host::Launcher {
 public:
  void open_uri(GtkWindow*, const std::string& uri, velkaro::host::LaunchDone done) override {
    launched.push_back({{"open", uri}});
    done(std::nullopt);
  }
  void show_items(GtkWindow*, const std::vector<std::string>& paths, velkaro::host::LaunchDone done) override {
    launched.push_back({{"show", paths}});
    done(std::nullopt);
  }
  OrderedValue launched = OrderedValue::array();
};

std::shared_ptr<RecordingLauncher> g_launcher = std::make_shared<RecordingLauncher>();

GtkWidget* open_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WIDGET(item->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

void accept_when_chosen(GtkWidget* dialog, const std::string& path) {
  struct Waiting {
    GtkWidget* dialog;
    std::string path;
    int tries;
  };
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Waiting*>(data);
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(waiting->dialog));
        const bool shown = chosen != nullptr && waiting->path == chosen;
        g_free(chosen);
        if (!shown && ++waiting->tries < 250) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(waiting->dialog), GTK_RESPONSE_ACCEPT);
        delete waiting;
        return G_SOURCE_REMOVE;
      },
      new Waiting{dialog, path, 0});
}

// Describes the open dialog and answers it as a user would; null when none is open yet.
std::string answer_dialog(const Value& args) {
  GtkWidget* dialog = open_dialog();
  if (dialog == nullptr) return "null";
  const auto response = args.value("response", std::string());
  OrderedValue seen = {
      {"title", gtk_window_get_title(GTK_WINDOW(dialog)) != nullptr ? gtk_window_get_title(GTK_WINDOW(dialog)) : ""},
      {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) != 0},
      {"transientForMain", gtk_window_get_transient_for(GTK_WINDOW(dialog)) == g_app->window()},
  };
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    seen["text"] = text != nullptr ? text : "";
    g_free(text);
    seen["type"] = type == GTK_MESSAGE_INFO       ? "info"
                   : type == GTK_MESSAGE_WARNING  ? "warning"
                   : type == GTK_MESSAGE_ERROR    ? "error"
                   : type == GTK_MESSAGE_QUESTION ? "question"
                                                  : "other";
  }
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    const auto action = gtk_file_chooser_get_action(chooser);
    seen["action"] = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                     : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                       : "open";
    seen["multiple"] = gtk_file_chooser_get_select_multiple(chooser) != 0;
    OrderedValue filters = OrderedValue::array();
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = list; item != nullptr; item = item->next)
      filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    g_slist_free(list);
    seen["filters"] = filters;
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      seen["currentName"] = name != nullptr ? name : "";
      g_free(name);
      seen["confirmsOverwrite"] = gtk_file_chooser_get_do_overwrite_confirmation(chooser) != 0;
    }
    if (args.contains("path")) {
      const auto path = args["path"].get<std::string>();
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gchar* folder = g_path_get_dirname(path.c_str());
        gchar* name = g_path_get_basename(path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
      } else {
        gtk_file_chooser_select_filename(chooser, path.c_str());
      }
      // The chooser loads its folder in the background; the user clicks once it shows the file.
      accept_when_chosen(dialog, path);
      return velkaro::json::to_compact(seen);
    }
  }
  gint id = GTK_RESPONSE_NONE;
  if (response == "accept") id = GTK_RESPONSE_ACCEPT;
  if (response == "cancel") id = GTK_RESPONSE_CANCEL;
  if (response == "yes") id = GTK_RESPONSE_YES;
  if (response == "no") id = GTK_RESPONSE_NO;
  if (response == "ok") id = GTK_RESPONSE_OK;
  if (response == "close") id = GTK_RESPONSE_DELETE_EVENT;
  if (id != GTK_RESPONSE_NONE) gtk_dialog_response(GTK_DIALOG(dialog), id);
  return velkaro::json::to_compact(seen);
}

// The fake input goes over a connection of its own, apart from GDK's.
Display* input_display() {
  static Display* const display = XOpenDisplay(gdk_display_get_name(gtk_widget_get_display(GTK_WIDGET(g_app->view()))));
  return display;
}

// Moves the X pointer to (x, y) of the view and, when asked, presses or
// releases the primary button there: input the web view cannot tell from a
// user's, unlike events made by a script.
void move_pointer(const Value& args) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(g_app->view()));
  gint left = 0;
  gint top = 0;
  gdk_window_get_origin(window, &left, &top);
  Display* display = input_display();
  const auto x = left + static_cast<int>(args.value("x", 0.0));
  const auto y = top + static_cast<int>(args.value("y", 0.0));
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  const auto button = args.value("button", std::string());
  if (button == "press" || button == "click") XTestFakeButtonEvent(display, 1, True, CurrentTime);
  if (button == "release" || button == "click") XTestFakeButtonEvent(display, 1, False, CurrentTime);
  // One notch of the wheel (X's buttons 4 to 7), with Shift held when asked, as a sideways scroll is made.
  const auto wheel = args.value("wheel", std::string());
  const unsigned notch = wheel == "up" ? 4 : wheel == "down" ? 5 : wheel == "left" ? 6 : wheel == "right" ? 7 : 0;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const bool shifted = notch != 0 && args.value("shift", false) && shift != 0;
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  if (notch != 0) {
    XTestFakeButtonEvent(display, notch, True, CurrentTime);
    XTestFakeButtonEvent(display, notch, False, CurrentTime);
  }
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  XFlush(display);
}

// The key that makes `symbol`, with Shift held when it is the key's second level.
struct Stroke {
  KeyCode code = 0;
  bool shifted = false;
};

Stroke stroke_for(Display* display, KeySym symbol) {
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) return {};
  return {code, XkbKeycodeToKeysym(display, code, 0, 0) != symbol && XkbKeycodeToKeysym(display, code, 0, 1) == symbol};
}

void strike(Display* display, Stroke stroke, const std::vector<KeyCode>& held) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  if (stroke.shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
  if (stroke.shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier)
    XTestFakeKeyEvent(display, *modifier, False, CurrentTime);
}

// Presses and releases one key, named as X names its key symbols ("space"),
// with the named modifiers held ("Control_L"); or types `text` key by key,
// as the user's fingers would.
bool press_key(const Value& args) {
  Display* display = input_display();
  std::vector<KeyCode> held;
  for (const auto& name : args.value("with", std::vector<std::string>())) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
    if (code == 0) return false;
    held.push_back(code);
  }
  std::vector<Stroke> strokes;
  if (args.contains("text")) {
    for (const char c : args.value("text", std::string())) {
      // Latin-1 characters are their own key symbols; a new line is Return.
      const KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
      strokes.push_back(stroke_for(display, symbol));
    }
  } else {
    strokes.push_back(stroke_for(display, XStringToKeysym(args.value("key", std::string()).c_str())));
  }
  for (const auto& stroke : strokes) {
    if (stroke.code == 0) return false;
  }
  for (const auto& stroke : strokes) strike(display, stroke, held);
  XFlush(display);
  return true;
}

// Calls of the page not yet answered (test_answered's own aside).
std::atomic<int> g_unanswered{0};

// Counts a call as answered once its answer is on its way: queued on the main
// thread behind every answer given before.
class CountedResponder final : public velkaro::Responder {
 public:
  explicit CountedResponder(std::shared_ptr<velkaro::Responder> inner) : inner_(std::move(inner)) { ++g_unanswered; }
  ~CountedResponder() override {
    inner_.reset();
    if (!done_.exchange(true)) --g_unanswered;
  }
  void resolve(std::string result_json) override {
    inner_->resolve(std::move(result_json));
    if (!done_.exchange(true)) --g_unanswered;
  }
  void reject(std::string error) override {
    inner_->reject(std::move(error));
    if (!done_.exchange(true)) --g_unanswered;
  }

 private:
  std::shared_ptr<velkaro::Responder> inner_;
  std::atomic<bool> done_{false};
};

bool test_invoke(Shell& shell, Invocation call) {
  if (call.name == "test_answered") {
    // Answers once every call made before has been answered, so the page has
    // those answers first: the end of what a check waits for, without a clock.
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          if (g_unanswered.load() > 0) return G_SOURCE_CONTINUE;
          auto* responder = static_cast<std::shared_ptr<velkaro::Responder>*>(data);
          (*responder)->resolve("null");
          delete responder;
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<velkaro::Responder>(call.responder));
    return true;
  }
  call.responder = std::make_shared<CountedResponder>(std::move(call.responder));
  auto& responder = *call.responder;
  if (call.name == "test_resolve_later") {
    shell.pool.spawn([call] { call.responder->resolve(call.args.value("value", Value()).dump()); });
    return true;
  }
  if (call.name == "test_emit") {
    // Emitted from a worker thread, as a render would.
    shell.pool.spawn([&shell, call] {
      const auto times = call.args.value("times", 1);
      for (int i = 0; i < times; ++i)
        shell.events(call.args.value("event", std::string()), call.args.value("payload", Value()).dump());
      call.responder->resolve("null");
    });
    return true;
  }
  if (call.name == "render" && !g_real_render) {
    // Answers from a worker thread like the real render, without the movie,
    // and records its output in the shell as the real render does.
    shell.pool.spawn([call, state = shell.state] {
      const auto output = call.args.value("request", Value::object()).value("output", std::string());
      if (state != nullptr && !output.empty()) state->record_render_output(output);
      call.responder->resolve(velkaro::json::to_compact(OrderedValue{{"output", output}}));
    });
    return true;
  }
  if (call.name == "test_answer_dialog") {
    responder.resolve(answer_dialog(call.args));
    return true;
  }
  if (call.name == "test_dialog_active") {
    // Shown, and the keyboard's: what the user types now goes into it. With
    // the text of the field that has the keyboard, as the user reads it.
    GtkWidget* dialog = open_dialog();
    const bool active =
        dialog != nullptr && gtk_widget_get_mapped(dialog) && gtk_window_is_active(GTK_WINDOW(dialog)) != 0;
    GtkWidget* focus = dialog != nullptr ? gtk_window_get_focus(GTK_WINDOW(dialog)) : nullptr;
    const char* typed = focus != nullptr && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : nullptr;
    responder.resolve(velkaro::json::to_compact(
        OrderedValue{{"active", active}, {"typed", typed != nullptr ? OrderedValue(typed) : OrderedValue(nullptr)}}));
    return true;
  }
  if (call.name == "test_opened") {
    responder.resolve(velkaro::json::to_compact(g_launcher->launched));
    return true;
  }
  if (call.name == "test_pointer") {
    move_pointer(call.args);
    responder.resolve("null");
    return true;
  }
  if (call.name == "test_key") {
    responder.resolve(press_key(call.args) ? "true" : "false");
    return true;
  }
  if (call.name == "test_resize") {
    gtk_window_resize(g_app->window(), call.args.value("width", 1), call.args.value("height", 1));
    responder.resolve("null");
    return true;
  }
  return velkaro::invoke_handler(shell, std::move(call));
}

void finish(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(g_app->view(), result, &error);
  if (value == nullptr && !g_after_reload.empty() && !g_reload_started) {
    // The first check died with its web process; the second one runs after the reload.
    g_error_free(error);
    return;
  }
  if (value == nullptr) {
    std::printf("SCRIPT-ERROR %s\n", error->message);
    std::fflush(stdout);
    std::exit(1);
  }
  char* json = jsc_value_to_json(value, 0);
  std::printf("RESULT %s\n", json != nullptr ? json : "null");
  std::fflush(stdout);
  g_free(json);
  g_object_unref(value);
  // Closed like a user would, who says yes when asked to lose what the check
  // left unsaved: the host ends the process.
  gtk_window_close(g_app->window());
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        GtkWidget* dialog = open_dialog();
        const char* title = dialog != nullptr ? gtk_window_get_title(GTK_WINDOW(dialog)) : nullptr;
        if (GTK_IS_MESSAGE_DIALOG(dialog) && title != nullptr && std::string(title) == kCloseTitle)
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

void run_script() {
  if (g_script_started) {
    g_reload_started = true;
    g_script = g_after_reload;
  }
  g_script_started = true;
  // WebKit may report the load finished while the page's module script has
  // still to run; the check starts after the window's load event.
  const std::string body =
      "if (document.readyState !== 'complete')\n"
      "  await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));\n" +
      g_script;
  webkit_web_view_call_async_javascript_function(g_app->view(), body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, finish, nullptr);
}

std::vector<gulong> g_blocked;

void block_navigation_guard(bool block) {
  if (!block) {
    for (const auto id : g_blocked) g_signal_handler_unblock(g_app->view(), id);
    g_blocked.clear();
    return;
  }
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  for (;;) {
    const gulong id = g_signal_handler_find(g_app->view(),
                                            static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                            signal, 0, nullptr, nullptr, nullptr);
    if (id == 0) break;
    g_signal_handler_block(g_app->view(), id);
    g_blocked.push_back(id);
  }
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || (g_script_started && (g_after_reload.empty() || g_reload_started))) return;
  if (!g_outside.empty() && !g_outside_loaded) {
    g_outside_loaded = true;
    block_navigation_guard(true);
    webkit_web_view_load_html(view, "<!doctype html><title>outside</title><p>a page of another origin</p>",
                              g_outside.c_str());
    return;
  }
  if (!g_outside.empty()) block_navigation_guard(false);
  run_script();
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "velkaro-host-test: cannot read %s\n", path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  int timeout = 60;
  std::string page = "test";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--script")
      g_script = read_file(argv[i + 1]);
    else if (option == "--outside")
      g_outside = argv[i + 1];
    else if (option == "--page")
      page = argv[i + 1];
    else if (option == "--timeout")
      timeout = std::atoi(argv[i + 1]);
    else if (option == "--render")
      g_real_render = std::string(argv[i + 1]) == "real";
    else if (option == "--after-reload")
      g_after_reload = read_file(argv[i + 1]);
  }
  if (g_script.empty()) {
    std::fprintf(stderr,
                 "usage: velkaro-host-test --script FILE [--page test|editor] [--outside BASE_URI] [--timeout SECONDS] "
                 "[--render real] [--after-reload FILE]\n");
    return 2;
  }

  velkaro::host::Builder builder;
  builder.plugin(velkaro::host::dialog_plugin())
      .plugin(velkaro::host::opener_plugin(g_launcher))
      .setup(velkaro::setup_hook)
      .invoke_handler(test_invoke);
  const auto& assets = page == "editor" ? velkaro::host::ui_assets() : velkaro::host::test_assets();
  App& app = velkaro::host::build_app(builder, assets);
  g_app = &app;
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(app.view()), TRUE);
  g_signal_connect(app.view(), "load-changed", G_CALLBACK(on_load), nullptr);
  g_timeout_add_seconds(
      static_cast<guint>(timeout),
      [](gpointer) -> gboolean {
        std::printf("TIMEOUT\n");
        std::fflush(stdout);
        std::exit(3);
      },
      nullptr);
  app.start();
  app.run();
}
