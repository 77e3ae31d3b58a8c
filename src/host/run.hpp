// The program's entry: Velkaro's services, hooks and page in one window.
#pragma once

#include "app.hpp"
#include "assets.hpp"

namespace velkaro::host {

// Builds the application context on a thread with an 8 MiB stack and then
// the app. Aborts with a message when either cannot be done.
App& build_app(Builder& builder, const AssetTable& assets);

// Runs Velkaro with the given page until its window is closed.
[[noreturn]] void run(const AssetTable& assets);

}  // namespace velkaro::host
