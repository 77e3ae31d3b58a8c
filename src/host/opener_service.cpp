/*
 * Exposes three opener commands that check scope first and then hand the work to a Launcher. The
 * page is answered when the launcher's LaunchDone callback fires. DesktopLauncher opens addresses
 * with GIO's default handler. It shows files through the session bus's FileManager1 ShowItems and
 * falls back to opening the first file's folder when the bus or the call fails. The page script
 * turns external link clicks into open_url calls.
 */
#include "opener_service.hpp"

#include "app.hpp"
#include "framework_args.hpp"

namespace velkaro::host {

namespace {

// Links meant for the browser: a new-window target, or Ctrl or Shift held.
constexpr std::string_view kPageScript = R"js((() => {
  const bridge = window.__VELKARO__;
  if (!bridge) return;
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    if (link.getAttribute("target") !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute("href"), document.baseURI);
    } catch {
      return;
    }
    if (!external.has(url.protocol)) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
)js";

// An error text rejects the page's promise; no error resolves it with null.
void answer(const std::shared_ptr<Responder>& responder, const std::optional<std::string>& error) {
  if (error) {
    responder->reject(*error);
  } else {
    responder->resolve("null");
  }
}

// A path counts only when it equals the last render's output byte for byte. Without app state, or
// with an empty output, every path is refused.
bool path_in_scope(App& app, const std::string& path) {
  if (app.shell().state == nullptr) return false;
  const auto output = app.shell().state->last_render_output();
  return output && !output->empty() && *output == path;
}

std::string refused_path(const std::string& path) { return fmt::format("Not allowed to open path {}", path); }

// Accepts only a non-empty array of strings, so show_items can rely on paths.front(). The first
// element that is not a string rejects the whole call with that element's error.
Arg<std::vector<std::string>> paths_arg() {
  return {"paths", [](const json::Value& value) -> json::Read<std::vector<std::string>> {
            if (!value.is_array() || value.empty())
              return std::unexpected(json::invalid_type(json::describe(value), "a non-empty sequence of paths"));
            std::vector<std::string> paths;
            for (const auto& item : value) {
              auto path = json::read_string(item);
              if (!path) return std::unexpected(path.error());
              paths.push_back(std::move(*path));
            }
            return paths;
          }};
}

class DesktopLauncher final : public Launcher {
 public:
  void open_uri(GtkWindow* parent, const std::string& uri, LaunchDone done) override {
    // The launch context comes from the parent window's display. The callback takes ownership of
    // the heap LaunchDone and frees it through unique_ptr whichever way the launch ends.
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<LaunchDone> finish(static_cast<LaunchDone*>(data));
          GError* error = nullptr;
          if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            (*finish)(std::nullopt);
          } else {
            (*finish)(std::string(error->message));
            g_error_free(error);
          }
        },
        new LaunchDone(std::move(done)));
    g_object_unref(context);
  }

  // The file manager's ShowItems; without one, the folder opens instead.
  void show_items(GtkWindow* parent, const std::vector<std::string>& paths, LaunchDone done) override {
    // PendingShow lives on the heap across the asynchronous steps and is freed by whichever step
    // ends the request. It holds a raw pointer to this launcher, so the launcher must outlive the
    // request.
    auto* pending = new PendingShow{this, parent, {}, {}, std::move(done)};
    for (const auto& path : paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      // Paths that cannot become file URIs are left out of ShowItems without an error.
      if (uri != nullptr) pending->uris.emplace_back(uri);
      g_free(uri);
    }
    gchar* folder_path = g_path_get_dirname(paths.front().c_str());
    gchar* folder = g_filename_to_uri(folder_path, nullptr, nullptr);
    if (folder != nullptr) pending->folder = folder;
    g_free(folder);
    g_free(folder_path);
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
  }

 private:
  struct PendingShow {
    DesktopLauncher* self;
    GtkWindow* parent;
    std::vector<std::string> uris;
    std::string folder;
    LaunchDone done;
  };

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingShow*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
      fall_back(std::unique_ptr<PendingShow>(pending));
      return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : pending->uris) g_variant_builder_add(&uris, "s", uri.c_str());
    // ShowItems takes the array of file URIs and an empty startup id, with a timeout of 5000 ms.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, pending);
    g_object_unref(bus);
  }

  static void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    // Any call error, such as no owner of the bus name or the timeout, falls back to opening the
    // folder.
    if (reply == nullptr) {
      fall_back(std::move(pending));
      return;
    }
    g_variant_unref(reply);
    pending->done(std::nullopt);
  }

  static void fall_back(std::unique_ptr<PendingShow> pending) {
    // Empty only when the directory could not be turned into a URI.
    if (pending->folder.empty()) {
      pending->done(std::string("the file's folder has no address"));
      return;
    }
    pending->self->open_uri(pending->parent, pending->folder, std::move(pending->done));
  }
};

}  // namespace

std::shared_ptr<Launcher> desktop_launcher() { return std::make_shared<DesktopLauncher>(); }

Plugin opener_plugin(std::shared_ptr<Launcher> launcher) {
  return {
      "opener",
      {
          {"plugin:opener|open_url",
           [launcher](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](std::string url) {
                   // The address is matched against the capability's url_scope patterns before
                   // anything is launched.
                   if (!url_in_scope(app.context().capability, url)) {
                     call.responder->reject(fmt::format("Not allowed to open url {}", url));
                     return;
                   }
                   launcher->open_uri(app.window(), url,
                                      [responder = call.responder](auto error) { answer(responder, error); });
                 },
                 text_arg("url"));
           }},
          {"plugin:opener|open_path",
           [launcher](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](std::string path) {
                   // Conversion happens only after the scope check. A relative path makes
                   // g_filename_to_uri fail and is refused with the same message as an
                   // out-of-scope path.
                   gchar* uri = path_in_scope(app, path) ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr;
                   if (uri == nullptr) {
                     call.responder->reject(refused_path(path));
                     return;
                   }
                   launcher->open_uri(app.window(), uri,
                                      [responder = call.responder](auto error) { answer(responder, error); });
                   // open_uri's const std::string& parameter was built from the GLib string as a
                   // temporary, so the GLib string can be freed here.
                   g_free(uri);
                 },
                 text_arg("path"));
           }},
          {"plugin:opener|reveal_item_in_dir",
           [launcher](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](std::vector<std::string> paths) {
                   for (const auto& path : paths) {
                     // Every entry must equal the one render output and be absolute, so a valid
                     // call names that file, perhaps repeatedly. The first failing path rejects
                     // the whole call.
                     if (!path_in_scope(app, path) || !g_path_is_absolute(path.c_str())) {
                       call.responder->reject(refused_path(path));
                       return;
                     }
                   }
                   launcher->show_items(app.window(), paths,
                                        [responder = call.responder](auto error) { answer(responder, error); });
                 },
                 paths_arg());
           }},
      },
      std::string(kPageScript),
  };
}

}  // namespace velkaro::host
