/*
 * Answers the window plugin's commands from live GTK state. Each query pairs a command name with a
 * function that reads the main window, the display or the monitors and builds an ordered JSON
 * value; the value is sent back at once in compact form. GTK's logical sizes and positions are
 * multiplied by a scale factor before they leave. set_title is the only command that changes
 * anything.
 */
#include "window_service.hpp"

#include <string>

#include "app.hpp"
#include "framework_args.hpp"
#include "json/write.hpp"

namespace velkaro::host {

namespace {

using json::OrderedValue;

// Sizes and positions go to the page in device pixels, as the screen counts them.
int scale(App& app) { return gtk_widget_get_scale_factor(GTK_WIDGET(app.window())); }

// Ordered values keep their keys in this order in the output: width before height, x before y.
OrderedValue size(int width, int height) { return {{"width", width}, {"height", height}}; }
OrderedValue position(int x, int y) { return {{"x", x}, {"y", y}}; }

// An unrealized window has no GdkWindow. Then no state bit is set, so is_minimized and
// is_fullscreen report false.
GdkWindowState state(App& app) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.window()));
  return window == nullptr ? static_cast<GdkWindowState>(0) : gdk_window_get_state(window);
}

OrderedValue inner_size(App& app) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(app.window(), &width, &height);
  // At scale factor 2, a window of 1320 by 900 reports 2640 by 1800.
  return size(width * scale(app), height * scale(app));
}

OrderedValue outer_size(App& app) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.window()));
  if (window == nullptr) return inner_size(app);
  GdkRectangle frame;
  // Frame extents cover the decorations drawn around the window, not only the client area.
  gdk_window_get_frame_extents(window, &frame);
  return size(frame.width * scale(app), frame.height * scale(app));
}

OrderedValue inner_position(App& app) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.window()));
  int x = 0;
  int y = 0;
  // The origin is the client area's top-left in root coordinates; before realization it stays at
  // (0, 0).
  if (window != nullptr) gdk_window_get_origin(window, &x, &y);
  return position(x * scale(app), y * scale(app));
}

OrderedValue outer_position(App& app) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.window()));
  if (window == nullptr) return inner_position(app);
  GdkRectangle frame;
  gdk_window_get_frame_extents(window, &frame);
  return position(frame.x * scale(app), frame.y * scale(app));
}

std::string theme(App& app) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(app.window()));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  const std::string theme_name = name != nullptr ? name : "";
  g_free(name);
  // Dark when the settings prefer a dark variant or the theme name ends in "-dark" or ":dark", as
  // "Foo-dark" does; every other case is light.
  const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

OrderedValue monitor(GdkMonitor* monitor) {
  // A missing monitor becomes JSON null, which the current and primary queries return when the
  // display has no monitor 0.
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // Geometry is in logical pixels, so each figure is scaled by this monitor's own factor, not the
  // window's.
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {
      {"name", model != nullptr ? OrderedValue(model) : OrderedValue(nullptr)},
      {"size", size(area.width * factor, area.height * factor)},
      {"position", position(area.x * factor, area.y * factor)},
      {"scaleFactor", factor},
  };
}

GdkDisplay* display(App& app) { return gtk_widget_get_display(GTK_WIDGET(app.window())); }

OrderedValue current_monitor(App& app) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(app.window()));
  // Before the window exists, monitor 0 stands in for the current one.
  if (window == nullptr) return monitor(gdk_display_get_monitor(display(app), 0));
  return monitor(gdk_display_get_monitor_at_window(display(app), window));
}

OrderedValue primary_monitor(App& app) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display(app));
  // X servers without RandR's primary output still have a first monitor.
  return monitor(primary != nullptr ? primary : gdk_display_get_monitor(display(app), 0));
}

OrderedValue available_monitors(App& app) {
  OrderedValue all = OrderedValue::array();
  const int count = gdk_display_get_n_monitors(display(app));
  // The array follows the display's monitor order, index 0 first.
  for (int i = 0; i < count; ++i) all.push_back(monitor(gdk_display_get_monitor(display(app), i)));
  return all;
}

// The full command name is "plugin:window|" plus the short name. The answer resolves within the
// call, and no query reads any argument.
FrameworkCommand query(const std::string& name, OrderedValue (*answer)(App&)) {
  return {"plugin:window|" + name,
          [answer](App& app, const Invocation& call) { call.responder->resolve(json::to_compact(answer(app))); }};
}

}  // namespace

Plugin window_plugin() {
  return {
      "window",
      {
          query("inner_size", inner_size),
          query("outer_size", outer_size),
          query("inner_position", inner_position),
          query("outer_position", outer_position),
          query("is_maximized", [](App& app) -> OrderedValue { return gtk_window_is_maximized(app.window()) != 0; }),
          query("is_minimized",
                [](App& app) -> OrderedValue { return (state(app) & GDK_WINDOW_STATE_ICONIFIED) != 0; }),
          query("is_fullscreen",
                [](App& app) -> OrderedValue { return (state(app) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }),
          query("is_focused", [](App& app) -> OrderedValue { return gtk_window_is_active(app.window()) != 0; }),
          query("is_decorated", [](App& app) -> OrderedValue { return gtk_window_get_decorated(app.window()) != 0; }),
          query("is_resizable", [](App& app) -> OrderedValue { return gtk_window_get_resizable(app.window()) != 0; }),
          query("is_visible",
                [](App& app) -> OrderedValue { return gtk_widget_get_visible(GTK_WIDGET(app.window())) != 0; }),
          query("title",
                [](App& app) -> OrderedValue {
                  const char* title = gtk_window_get_title(app.window());
                  // An unset title is reported as an empty string rather than null.
                  return title != nullptr ? title : "";
                }),
          query("theme", [](App& app) -> OrderedValue { return theme(app); }),
          query("scale_factor", [](App& app) -> OrderedValue { return scale(app); }),
          query("current_monitor", current_monitor),
          query("primary_monitor", primary_monitor),
          query("available_monitors", available_monitors),
          {"plugin:window|set_title",
           [](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](const std::string& title) {
                   // The title is applied as given, with no length or character check.
                   gtk_window_set_title(app.window(), title.c_str());
                   call.responder->resolve("null");
                 },
                 text_arg("title"));
           }},
      },
      "",
  };
}

}  // namespace velkaro::host
