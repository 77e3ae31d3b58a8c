/*
 * Builds both ends of the page bridge. bridge_script fills the handler name and this process's
 * token into a script that posts {token, cmd, args} and turns each reply object into a resolved or
 * rejected promise. read_bridge_message checks an incoming message and returns it as a
 * BridgeMessage. reply_responder wraps the WebKit reply in a Responder that can be answered from
 * any thread; the atomic flag lets only the first answer through, and the answer is sent on the
 * main thread, with an error sent instead if the responder is destroyed unanswered.
 */
#include "bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "json/write.hpp"
#include "main_thread.hpp"
#include "text/os_error.hpp"

namespace velkaro::host {

namespace {

// The page sees a frozen object that cannot be replaced; __deliver is how the
// host calls back a registered callback with an event.
constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  if (location.protocol !== "velkaro:" || location.host !== "localhost") return;
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const token = "@TOKEN@";
  const callbacks = new Map();
  let nextCallback = 1;
  const invoke = (cmd, args = {}) => {
    let sent;
    try {
      sent = post({ token, cmd, args });
    } catch (error) {
      return Promise.reject(`invalid bridge message: ${error}`);
    }
    return sent.then(
      (answer) => {
        if ("err" in answer) throw answer.err;
        return answer.ok;
      },
      (refusal) => {
        throw refusal instanceof Error ? refusal.message : String(refusal);
      },
    );
  };
  const transformCallback = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };
  // The page's say on whether the window may close: a function that resolves false to keep it.
  let closeGuard = null;
  const onCloseRequested = (guard) => {
    closeGuard = guard;
    return () => {
      if (closeGuard === guard) closeGuard = null;
    };
  };
  const bridge = { invoke, transformCallback, unregisterCallback, onCloseRequested };
  Object.defineProperty(bridge, "__deliver", {
    value: (id, event) => {
      const fn = callbacks.get(id);
      if (fn) fn(event);
    },
  });
  Object.defineProperty(bridge, "__mayClose", {
    value: async () => closeGuard === null || (await closeGuard()) !== false,
  });
  Object.defineProperty(window, "__VELKARO__", { value: Object.freeze(bridge), enumerable: false });
})();
)js";

// Replaces only the first match, which is enough because each placeholder appears once in the
// template.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Owns the reply and the context its message came in (the UI process must not
// make a JavaScript context of its own); used and released on the main thread.
struct PendingReply {
  // Both pointers hold references taken by ReplyResponder, and send_reply drops both, so each
  // PendingReply must be sent exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Parses the reply text into a value in the message's own context; if parsing fails or leaves an
// exception, the exception is cleared and an error message is returned instead, so the page's
// promise still settles either way.
void send_reply(PendingReply pending, const std::string& reply_json) {
  JSCValue* value = jsc_value_new_from_json(pending.context, reply_json.c_str());
  if (value != nullptr && jsc_context_get_exception(pending.context) == nullptr) {
    webkit_script_message_reply_return_value(pending.reply, value);
  } else {
    jsc_context_clear_exception(pending.context);
    webkit_script_message_reply_return_error_message(pending.reply, "the answer is not valid JSON");
  }
  if (value != nullptr) g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

class ReplyResponder final : public Responder {
 public:
  // Takes its own references so the reply and context stay valid after the message handler returns
  // and until the command answers.
  ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
      : pending_{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))} {}

  // Every page call settles, even if a command forgot to answer.
  ~ReplyResponder() override {
    // The same flag as answer(), so whichever runs first sends, and the other does nothing.
    if (!answered_.exchange(true)) {
      // The lambda holds a copy of the pair, because the responder is being destroyed while the
      // send waits for the main thread.
      on_main_thread([pending = pending_] {
        send_reply(pending, json::to_compact(json::OrderedValue{{"err", "the command gave no answer"}}));
      });
    }
  }

  void resolve(std::string result_json) override {
    answer(json::to_compact(json::OrderedValue{{"ok", json::written_value(result_json)}}));
  }
  void reject(std::string error) override { answer(json::to_compact(json::OrderedValue{{"err", std::move(error)}})); }

 private:
  void answer(std::string reply_json) {
    // Later answers are dropped: resolve followed by reject sends only the resolve.
    if (answered_.exchange(true)) return;
    on_main_thread([pending = pending_, reply_json = std::move(reply_json)] { send_reply(pending, reply_json); });
  }

  PendingReply pending_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string bridge_script(std::string_view token) {
  // For a token "ab12…", the script posts to window.webkit.messageHandlers.velkaro and sends that
  // token with each message.
  return replace(replace(std::string(kBridgeScript), "@HANDLER@", kMessageHandler), "@TOKEN@", token);
}

std::string new_bridge_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop retries until all
    // 16 bytes are filled, giving a token of 32 hex digits.
    const auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (errno != EINTR) {
      // Without a secret the bridge cannot tell its own frame from others.
      std::fprintf(stderr, "unable to read random bytes for the bridge: %s\n", text::os_error_text(errno).c_str());
      std::abort();
    }
  }
  std::string token;
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

std::expected<BridgeMessage, std::string> read_bridge_message(const char* json_text) {
  // Null text becomes a null value, which fails the object check below like any malformed message.
  auto message = json_text == nullptr ? json::Value() : json::Value::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::unexpected("invalid bridge message: expected an object {cmd, args}");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected("invalid bridge message: `cmd` must be a string");
  // The token starts empty and args start as an empty object, so a message without "args" is
  // accepted.
  BridgeMessage read{"", cmd->get<std::string>(), json::Value::object()};
  if (const auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return std::unexpected("invalid bridge message: `args` must be an object");
    read.args = std::move(*args);
  }
  // A missing or non-string token is not an error here; the message comes back with an empty
  // token.
  if (const auto token = message.find("token"); token != message.end() && token->is_string())
    read.token = token->get<std::string>();
  return read;
}

std::shared_ptr<Responder> reply_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  return std::make_shared<ReplyResponder>(reply, context);
}

}  // namespace velkaro::host
