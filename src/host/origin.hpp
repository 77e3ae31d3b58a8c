// The one origin of the application's own pages.
#pragma once

#include <string_view>

namespace velkaro::host {

inline constexpr std::string_view kScheme = "velkaro";
inline constexpr std::string_view kOrigin = "velkaro://localhost";
inline constexpr const char* kStartPage = "velkaro://localhost/index.html";
// For user scripts, which must never be placed in another origin's page.
inline constexpr const char* kOwnPagesPattern = "velkaro://localhost/*";

// The trailing slash keeps "velkaro://localhost.other/" and
// "velkaro://localhost@other/" out.
inline bool is_own_page(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.substr(kOrigin.size()).starts_with('/');
}

}  // namespace velkaro::host
