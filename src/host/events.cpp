/*
 * Lets the page subscribe to named events and the back end deliver them. EventHub keeps a flat
 * list of listeners, each with its event name, an id it hands out and the page's callback handler
 * number. deliver turns every matching listener into one script run in the web view. The listen,
 * unlisten and emit commands check the event name first and then work on the App's hub; emit goes
 * through App::emit rather than calling deliver.
 */
#include "events.hpp"

#include <algorithm>

#include "app.hpp"
#include "framework_args.hpp"
#include "json/write.hpp"

namespace velkaro::host {

namespace {

// Empty names and any byte outside ASCII letters, digits and - / : _ are refused, so "app:ready"
// passes and "app ready" does not.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// A value that is not a string keeps the reader's own error; only a string with a refused
// character gets this message.
Arg<std::string> event_name_arg() {
  return {"event", [](const json::Value& value) -> json::Read<std::string> {
            auto name = json::read_string(value);
            if (name && !valid_event_name(*name))
              return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
            return name;
          }};
}

}  // namespace

std::uint32_t EventHub::listen(std::string event, std::uint32_t handler) {
  // Ids start at 1 and grow by one per call, so two listeners on the same event and handler still
  // get different ids.
  const auto id = next_id_++;
  listeners_.push_back({std::move(event), id, handler});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
  // Both name and id must match; an unknown pair removes nothing and is not an error.
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.id == event_id; });
}

void EventHub::clear() { listeners_.clear(); }

void EventHub::deliver(WebKitWebView* view, std::string_view event, const std::string& payload_json) const {
  // The payload travels as a string literal and is parsed by the page, so no
  // text from the back end is ever read as code.
  const auto event_literal = json::string_literal(event);
  const auto payload_literal = json::string_literal(payload_json);
  for (const auto& listener : listeners_) {
    if (listener.event != event) continue;
    // Doubled braces are literal braces in fmt, so the object literal survives formatting.
    const auto script = fmt::format("window.__VELKARO__.__deliver({}, {{event: {}, id: {}, payload: JSON.parse({})}});",
                                    listener.handler, event_literal, listener.id, payload_literal);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

Plugin event_plugin() {
  return {
      "event",
      {
          {"plugin:event|listen",
           [](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](std::string event, std::uint32_t handler) {
                   // The id is sent as decimal text, which the page reads as a JSON number.
                   call.responder->resolve(std::to_string(app.events().listen(std::move(event), handler)));
                 },
                 event_name_arg(), u32_arg("handler"));
           }},
          {"plugin:event|unlisten",
           [](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](const std::string& event, std::uint32_t event_id) {
                   app.events().unlisten(event, event_id);
                   call.responder->resolve("null");
                 },
                 event_name_arg(), u32_arg("eventId"));
           }},
          {"plugin:event|emit",
           [](App& app, const Invocation& call) {
             with_framework_args(
                 call,
                 [&](const std::string& event) {
                   const auto payload = call.args.find("payload");
                   // A missing payload goes on as JSON null; any other value is serialized again
                   // with dump.
                   app.emit(event, payload == call.args.end() ? "null" : payload->dump());
                   call.responder->resolve("null");
                 },
                 event_name_arg());
           }},
      },
      "",
  };
}

}  // namespace velkaro::host
