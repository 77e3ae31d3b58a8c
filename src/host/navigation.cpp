/*
 * Hooks the web view's policy and create signals. decide lets only own-page navigations load,
 * refuses responses the view cannot show, and passes clicked links elsewhere to the link handler.
 * guard_navigation keeps that handler on the heap for the life of the connection.
 */
#include "navigation.hpp"

#include "origin.hpp"

namespace velkaro::host {

namespace {

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto& open_link = *static_cast<const LinkHandler*>(data);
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
  // New-window requests never load here, even for own pages; only plain navigation actions to the
  // own origin are used.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only link clicks reach open_link; redirects, form posts and script navigations elsewhere are
  // simply dropped.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) open_link(target);
  return TRUE;
}

}  // namespace

void guard_navigation(WebKitWebView* view, LinkHandler open_link) {
  // The handler lives as long as the view's signal.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide), new LinkHandler(std::move(open_link)),
      +[](gpointer data, GClosure*) { delete static_cast<LinkHandler*>(data); }, GConnectFlags{});
  // window.open never makes a second view.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

}  // namespace velkaro::host
