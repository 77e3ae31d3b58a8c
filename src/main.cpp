// velkaro: the movie editor's window. It takes no command-line options.
#include "run.hpp"
#include "ui_assets.hpp"

int main() { velkaro::host::run(velkaro::host::ui_assets()); }
