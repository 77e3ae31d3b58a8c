// Serves the compiled-in page under velkaro://localhost/.
#pragma once

#include <webkit2/webkit2.h>

#include "assets.hpp"

namespace velkaro::host {

// `table` must outlive the context.
void serve_assets(WebKitWebContext* context, const AssetTable& table);

}  // namespace velkaro::host
