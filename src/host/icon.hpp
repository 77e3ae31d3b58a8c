// The window icon, drawn in code so no image file ships with the program.
#pragma once

#include "context.hpp"

namespace velkaro::host {

// 32 x 32, fully opaque: "Vel" on a cream box over dark indigo, "KARO" below.
Icon velkaro_icon();

}  // namespace velkaro::host
