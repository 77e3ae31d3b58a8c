// Keeps the web view on the application's own pages: other addresses never
// load, and clicked links to the web are handed to `open_link` instead.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace velkaro::host {

using LinkHandler = std::function<void(const std::string& url)>;

void guard_navigation(WebKitWebView* view, LinkHandler open_link);

}  // namespace velkaro::host
