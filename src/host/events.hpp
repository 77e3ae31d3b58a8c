// Page listeners of back-end events, and the event service's commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "plugin.hpp"

namespace velkaro::host {

// Main thread only: App::emit hands events over from other threads.
class EventHub {
 public:
  // Returns the new listener's event id.
  std::uint32_t listen(std::string event, std::uint32_t handler);
  void unlisten(std::string_view event, std::uint32_t event_id);
  // A new document has none of the old one's callbacks.
  void clear();
  // Calls each listener's callback with {event, id, payload}.
  void deliver(WebKitWebView* view, std::string_view event, const std::string& payload_json) const;

 private:
  struct Listener {
    std::string event;
    std::uint32_t id;
    std::uint32_t handler;
  };
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

// plugin:event|listen, unlisten and emit.
Plugin event_plugin();

}  // namespace velkaro::host
