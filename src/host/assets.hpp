// The page compiled into the program: each file Brotli-compressed at build
// time, decompressed whenever the web view asks for it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velkaro::host {

struct Asset {
  // The path below the page's folder with a leading "/": "/index.html".
  std::string_view key;
  std::string_view content_type;
  std::span<const unsigned char> compressed;
  std::size_t size;
};

struct AssetTable {
  std::span<const Asset> assets;
  // The page's one script as a CSP source expression: 'sha256-<base64>'.
  std::string_view script_hash;
};

const Asset* find_asset(const AssetTable& table, std::string_view key);

std::expected<std::string, std::string> decompress(const Asset& asset);

}  // namespace velkaro::host
