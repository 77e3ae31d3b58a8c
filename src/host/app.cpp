#include "app.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "asset_scheme.hpp"
#include "bridge.hpp"
#include "capability.hpp"
#include "commands/bodies.hpp"
#include "main_thread.hpp"
#include "navigation.hpp"
#include "origin.hpp"
#include "window_service.hpp"

namespace velkaro::host {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr const char* kRefused = "Commands are not available to this page";
// The page after its web process died: it opens the movie again, with the
// edits it kept for this.
constexpr const char* kRecoverPage = "velkaro://localhost/index.html?recover";
// A page that keeps dying is not loaded again and again.
constexpr int kMostPageRestarts = 3;

// "plugin:opener|open_url" -> "open_url".
std::string short_name(const std::string& name) {
  const auto bar = name.find('|');
  return bar == std::string::npos ? name : name.substr(bar + 1);
}

// Link hand-offs are fire and forget.
class Discard final : public Responder {
 public:
  void resolve(std::string) override {}
  void reject(std::string) override {}
};

void add_page_script(WebKitUserContentManager* content, const std::string& source) {
  const char* const own_pages[] = {kOwnPagesPattern, nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

App& Builder::build(Context context) {
  // Before GTK starts, so every window it makes carries the names.
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "error while running %s: failed to initialise GTK: cannot open display %s\n",
                 context.product_name.c_str(),
                 display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
    std::abort();
  }
  // GTK starts with "Org.velkaro.Velkaro"; the desktop matches the identifier.
  gdk_set_program_class(context.identifier.c_str());
  std::vector<Plugin> plugins;
  plugins.push_back(event_plugin());
  plugins.push_back(window_plugin());
  for (auto& plugin : plugins_) plugins.push_back(std::move(plugin));
  // Lives until the process exits: GTK and worker threads hold on to it.
  return *new App(std::move(context), std::move(plugins), std::move(setup_), std::move(invoke_));
}

App::App(Context context, std::vector<Plugin> plugins, SetupHook setup, InvokeHandler invoke)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      invoke_(std::move(invoke)),
      shell_{nullptr, [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }, pool_},
      token_(new_bridge_token()) {
  for (const auto& plugin : plugins_) {
    for (const auto& command : plugin.commands) framework_.emplace(command.name, command.run);
  }
  create_web_view();
  create_window();
}

void App::create_web_view() {
  // The application's own context: the asset scheme never reaches the default one.
  web_context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_assets(web_context_, *context_.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_page_script(content, bridge_script(token_));
  for (const auto& plugin : plugins_) {
    if (!plugin.page_script.empty()) add_page_script(content, plugin.page_script);
  }
  const auto signal = fmt::format("script-message-with-reply-received::{}", kMessageHandler);
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     // No exception may unwind into GLib: the page's call is answered instead.
                     try {
                       static_cast<App*>(self)->on_script_message(value, reply);
                     } catch (const std::exception& error) {
                       webkit_script_message_reply_return_error_message(
                           reply, fmt::format("Internal error: {}", error.what()).c_str());
                     } catch (...) {
                       webkit_script_message_reply_return_error_message(reply, "Internal error: unknown exception");
                     }
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);

  // The page plays a preview clip only after the user asked for playback, but the clip arrives
  // seconds later, when WebKit no longer counts the key press as the user's gesture.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // A clicked link to the web opens in the browser, if the opener allows it.
  guard_navigation(view_, [this](const std::string& url) {
    if (url_in_scope(context_.capability, url))
      dispatch("plugin:opener|open_url", json::Value{{"url", url}}, std::make_shared<Discard>());
  });
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<App*>(self)->on_web_process_ended(reason);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(self)->events_.clear();
                   }),
                   this);
}

void App::create_window() {
  const auto& config = context_.window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_position(window_, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
  if (!config.maximizable) {
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       gdk_window_set_functions(gtk_widget_get_window(widget),
                                                static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
                     }),
                     nullptr);
  }
  const auto& icon = context_.icon;
  if (!icon.rgba.empty()) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<App*>(self)->on_close_request();
                   }),
                   this);
  // A tool that destroys the X window outright (xdotool windowclose) closes it
  // too: the window is made anew and the page asked as for any other close.
  g_signal_connect(window_, "destroy-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->on_window_destroyed_outside();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

// Without its web process the page is frozen and deaf: the user is told, and
// the page is loaded again, which opens the movie again with the edits the
// page kept for this.
void App::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || close_confirmed_) return;
  events_.clear();
  const bool again = ++page_restarts_ <= kMostPageRestarts;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory" : "it crashed";
  const std::string what =
      again ? fmt::format(
                  "The editor stopped working because {} and was started again. The movie that was open is "
                  "opened again, with the edits that were not saved.",
                  why)
            : fmt::format(
                  "The editor stopped working because {}, once more, and is not started again. Close "
                  "Velkaro and start it anew: edits that were not saved are lost.",
                  why);
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", what.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Velkaro");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  if (again) webkit_web_view_load_uri(view_, kRecoverPage);
}

void App::on_window_destroyed_outside() {
  // After GTK has taken in the destruction of its window.
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto& app = *static_cast<App*>(self);
        GtkWidget* window = GTK_WIDGET(app.window_);
        gtk_widget_hide(window);
        gtk_widget_unrealize(window);
        if (!app.holding_close_) gtk_widget_show(window);
        if (!app.on_close_request()) gtk_widget_destroy(window);
        return G_SOURCE_REMOVE;
      },
      this);
}

// The page holds what would be lost with the window, so it is asked first and
// may ask the user. A page that cannot answer (another page, a web process that
// hangs or has gone) does not keep the window open.
bool App::on_close_request() {
  if (close_confirmed_) return hold_close_for_render();
  const char* uri = webkit_web_view_get_uri(view_);
  const bool can_answer =
      uri != nullptr && is_own_page(uri) && webkit_web_view_get_is_web_process_responsive(view_) != 0;
  if (!can_answer) {
    close_confirmed_ = true;
    return hold_close_for_render();
  }
  if (asking_page_) return true;
  asking_page_ = true;
  constexpr std::string_view kMayClose =
      "const bridge = window.__VELKARO__;\n"
      "return bridge === undefined || (await bridge.__mayClose()) !== false;";
  webkit_web_view_call_async_javascript_function(
      view_, kMayClose.data(), static_cast<gssize>(kMayClose.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Only a plain no keeps the window: a page that failed to answer cannot ask the user either.
        const bool keep = value != nullptr && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        static_cast<App*>(self)->page_answered_close(!keep);
      },
      this);
  return true;
}

void App::page_answered_close(bool may_close) {
  asking_page_ = false;
  // Already closing: the page stopped answering and was passed over meanwhile.
  if (!may_close || close_confirmed_) return;
  close_confirmed_ = true;
  if (!hold_close_for_render()) gtk_widget_destroy(GTK_WIDGET(window_));
}

// The window is hidden while the shell stops a running render, and goes when
// the render has cleaned up, or after the shell's limit.
bool App::hold_close_for_render() {
  if (holding_close_) return true;
  // Not waited for here: the main loop keeps running, and the render's end
  // comes to it as a task, as the limit does as a timer.
  if (shell_.state == nullptr ||
      !commands::stop_render_for_exit(*shell_.state, [this] { on_main_thread([this] { close_held_window(); }); }))
    return false;
  holding_close_ = true;
  gtk_widget_hide(GTK_WIDGET(window_));
  g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(commands::kRenderStopLimit).count()),
      [](gpointer self) -> gboolean {
        static_cast<App*>(self)->close_held_window();
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

void App::close_held_window() {
  if (held_window_closed_) return;
  held_window_closed_ = true;
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void App::start() {
  // SIGTERM ends the program as closing the window does: a render is stopped
  // and cleans up its children and work folder first.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer self) -> gboolean {
        auto& app = *static_cast<App*>(self);
        if (!app.hold_close_for_render()) gtk_widget_destroy(GTK_WIDGET(app.window_));
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_widget_show_all(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, kStartPage);
  if (setup_) shell_.state = setup_();
}

void App::run() {
  gtk_main();
  // Nothing is left to flush: settings are written when saved.
  std::exit(0);
}

void App::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the top frame of the application's own page may call: the document
  // must be ours, and only the bridge placed in its top frame knows the token.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_own_page(uri)) {
    webkit_script_message_reply_return_error_message(reply, kRefused);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  auto message = read_bridge_message(text);
  g_free(text);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return;
  }
  if (message->token != token_) {
    webkit_script_message_reply_return_error_message(reply, kRefused);
    return;
  }
  dispatch(message->cmd, std::move(message->args), reply_responder(reply, jsc_value_get_context(value)));
}

void App::dispatch(const std::string& name, json::Value args, std::shared_ptr<Responder> responder) {
  if (name.starts_with(kPluginPrefix)) {
    // Checked before anything runs, whatever the arguments.
    if (!grants(context_.capability, context_.window.label, name)) {
      responder->reject(fmt::format("Command {} not allowed by ACL", name));
      return;
    }
    const auto found = framework_.find(name);
    if (found == framework_.end()) {
      responder->reject(fmt::format("Command {} not found", name));
      return;
    }
    found->second(*this, Invocation{short_name(name), std::move(args), std::move(responder)});
    return;
  }
  if (!invoke_ || !invoke_(shell_, Invocation{name, std::move(args), responder}))
    responder->reject(fmt::format("Command {} not found", name));
}

void App::emit(std::string_view event, std::string payload_json) {
  on_main_thread([this, event = std::string(event), payload = std::move(payload_json)] {
    events_.deliver(view_, event, payload);
  });
}

}  // namespace velkaro::host
