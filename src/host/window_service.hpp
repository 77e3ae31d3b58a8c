// The window's queries and its title, for the page.
#pragma once

#include "plugin.hpp"

namespace velkaro::host {

// Every plugin:window|... command the host knows; the capability decides
// which of them the page may call.
Plugin window_plugin();

}  // namespace velkaro::host
