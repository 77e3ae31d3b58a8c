// Everything the host needs to know about the application before GTK starts:
// its names, its one window, its icon, its page and what the page may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets.hpp"
#include "capability.hpp"

namespace velkaro::host {

struct WindowConfig {
  std::string label;
  std::string title;
  // Inner size at start and the smallest the user can make it.
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool centered = false;
};

// Non-premultiplied RGBA, rows top to bottom, no padding.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  Icon icon;
  const AssetTable* assets = nullptr;
  Capability capability;
};

// Velkaro's context around the given page.
Context generated_context(const AssetTable& assets);

}  // namespace velkaro::host
