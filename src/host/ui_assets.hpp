// The editor page, compiled in from ui/dist by velkaro-embed-assets.
#pragma once

#include "assets.hpp"

namespace velkaro::host {

const AssetTable& ui_assets();

}  // namespace velkaro::host
