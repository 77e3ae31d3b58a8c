// The page's road to the back end: the script that defines
// window.__VELKARO__, the shape of its messages and the responder that sends
// each answer back as {"ok": RESULT} or {"err": TEXT}.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "commands/invocation.hpp"

namespace velkaro::host {

// The script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "velkaro";

// Placed at document start in the top frame of the application's own pages.
// `token` is known only to that script, so a message from any other frame is
// told apart.
std::string bridge_script(std::string_view token);

// A fresh random token for this process.
std::string new_bridge_token();

struct BridgeMessage {
  std::string token;
  std::string cmd;
  json::Value args;
};

// `json_text` is the message as JSON (null when the page sent no JSON value).
std::expected<BridgeMessage, std::string> read_bridge_message(const char* json_text);

// Keeps the reply until the command answers, from whatever thread.
std::shared_ptr<Responder> reply_responder(WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace velkaro::host
