// The host test page, compiled in by the same generator as the editor's.
#pragma once

#include "assets.hpp"

namespace velkaro::host {

const AssetTable& test_assets();

}  // namespace velkaro::host
