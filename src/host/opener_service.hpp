// Hands URLs and files to the desktop: the browser, the mail program, the
// default player, the file manager. Only what the scopes allow leaves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "plugin.hpp"

namespace velkaro::host {

// Nothing on success, or the error text; called on the main thread.
using LaunchDone = std::function<void(std::optional<std::string> error)>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void open_uri(GtkWindow* parent, const std::string& uri, LaunchDone done) = 0;
  // Shows the files selected in the file manager.
  virtual void show_items(GtkWindow* parent, const std::vector<std::string>& paths, LaunchDone done) = 0;
};

// The desktop's default handlers, and the file manager over D-Bus.
std::shared_ptr<Launcher> desktop_launcher();

// plugin:opener|open_url (within the capability's URL scope), open_path and
// reveal_item_in_dir (only the output of the last successful render); its
// page script sends external link clicks to open_url.
Plugin opener_plugin(std::shared_ptr<Launcher> launcher);

}  // namespace velkaro::host
