// Velkaro's application context: names, the window, the icon and the one
// capability of the main window.
#include "context.hpp"
#include "icon.hpp"

namespace velkaro::host {

namespace {

// Grants the main window all event, dialog and opener commands, but from the window plugin only
// the read-only queries and set_title. Plugin commands need a grant here before they run. The URL
// scope holds the patterns that open_url checks, so only mail, phone and web addresses are handed
// to the desktop.
Capability main_capability() {
  return {
      .identifier = "main-capability",
      .windows = {"main"},
      .commands =
          {
              // Events.
              "plugin:event|listen",
              "plugin:event|unlisten",
              "plugin:event|emit",
              // Window: queries only, and the title.
              "plugin:window|inner_size",
              "plugin:window|outer_size",
              "plugin:window|inner_position",
              "plugin:window|outer_position",
              "plugin:window|is_maximized",
              "plugin:window|is_minimized",
              "plugin:window|is_fullscreen",
              "plugin:window|is_focused",
              "plugin:window|is_decorated",
              "plugin:window|is_resizable",
              "plugin:window|is_visible",
              "plugin:window|title",
              "plugin:window|theme",
              "plugin:window|scale_factor",
              "plugin:window|current_monitor",
              "plugin:window|primary_monitor",
              "plugin:window|available_monitors",
              "plugin:window|set_title",
              // Dialogs.
              "plugin:dialog|open",
              "plugin:dialog|save",
              "plugin:dialog|message",
              // Opener.
              "plugin:opener|open_url",
              "plugin:opener|open_path",
              "plugin:opener|reveal_item_in_dir",
          },
      .url_scope = {"mailto:*", "tel:*", "http://*", "https://*"},
  };
}

}  // namespace

// The context keeps a pointer to `assets`, so the table must outlive it. The window opens at 1320
// by 900, cannot be shrunk below 980 by 680, and is not centred. The capability is built fresh on
// each call.
Context generated_context(const AssetTable& assets) {
  return {
      .product_name = "Velkaro",
      .version = VELKARO_VERSION,
      .identifier = "org.velkaro.Velkaro",
      .description = "Cut scenes, mute lines and drop in title cards without re-encoding your movie.",
      .window =
          {
              .label = "main",
              .title = "Velkaro",
              .width = 1320,
              .height = 900,
              .min_width = 980,
              .min_height = 680,
              .resizable = true,
              .maximizable = true,
              .centered = false,
          },
      .icon = velkaro_icon(),
      .assets = &assets,
      .capability = main_capability(),
  };
}

}  // namespace velkaro::host
