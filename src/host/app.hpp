// The running application: one window with its web view, the page's commands
// and events. Built once by Builder and alive until the process exits.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_state.hpp"
#include "commands/invocation.hpp"
#include "context.hpp"
#include "events.hpp"
#include "plugin.hpp"
#include "runtime/worker_pool.hpp"

namespace velkaro::host {

using SetupHook = std::function<std::shared_ptr<AppState>()>;
// False when the name is not one of the application's commands.
using InvokeHandler = std::function<bool(Shell& shell, Invocation call)>;

class App;

class Builder {
 public:
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Starts GTK and creates the window and its web view, with no page yet.
  // Writes "error while running NAME: ..." and aborts when GTK cannot start.
  App& build(Context context);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_;
};

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  Shell& shell() { return shell_; }
  EventHub& events() { return events_; }

  // Shows the window, loads the start page and runs the setup hook.
  void start();
  // The main loop; the process exits with status 0 once the window is closed
  // (the page may first ask the user; during a render the window waits for
  // the shell to stop it).
  [[noreturn]] void run();

  // Main thread: checks and runs one call from the page.
  void dispatch(const std::string& name, json::Value args, std::shared_ptr<Responder> responder);
  // Any thread: delivers the event to the page's listeners.
  void emit(std::string_view event, std::string payload_json);

 private:
  friend class Builder;
  App(Context context, std::vector<Plugin> plugins, SetupHook setup, InvokeHandler invoke);
  void create_web_view();
  void create_window();
  void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // The window's delete-event: true while the page is asked or a render is being stopped first.
  bool on_close_request();
  void on_window_destroyed_outside();
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  void page_answered_close(bool may_close);
  bool hold_close_for_render();
  void close_held_window();

  Context context_;
  std::vector<Plugin> plugins_;
  std::map<std::string, FrameworkHandler, std::less<>> framework_;
  SetupHook setup_;
  InvokeHandler invoke_;
  WorkerPool pool_;
  Shell shell_;
  EventHub events_;
  std::string token_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  // The page is being asked whether the window may close; once it said yes, it is not asked again.
  bool asking_page_ = false;
  bool close_confirmed_ = false;
  // How often the page was loaded again after its web process died.
  int page_restarts_ = 0;
  // Set once the window was closed during a render, which it then waits for.
  bool holding_close_ = false;
  // The held window is gone: the render ended, or the wait reached its limit.
  bool held_window_closed_ = false;
};

}  // namespace velkaro::host
