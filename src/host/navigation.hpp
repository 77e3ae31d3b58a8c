// Keeps the web view on the application's own pages: other addresses never
// load, and links to the web go to the desktop's handler instead.
#pragma once

namespace velkaro::host {

class App;

void guard_navigation(App& app);

}  // namespace velkaro::host
