#include "navigation.hpp"

#include "app.hpp"
#include "origin.hpp"

namespace velkaro::host {

namespace {

// Link hand-offs are fire and forget.
class Discard final : public Responder {
 public:
  void resolve(std::string) override {}
  void reject(std::string) override {}
};

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri == nullptr ? "" : uri;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A clicked link to the web opens in the browser, if the opener allows it.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      url_in_scope(app.context().capability, target)) {
    app.dispatch("plugin:opener|open_url", json::Value{{"url", target}}, std::make_shared<Discard>());
  }
  return TRUE;
}

}  // namespace

void guard_navigation(App& app) {
  g_signal_connect(app.view(), "decide-policy", G_CALLBACK(decide), &app);
  // window.open never makes a second view.
  g_signal_connect(app.view(), "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

}  // namespace velkaro::host
