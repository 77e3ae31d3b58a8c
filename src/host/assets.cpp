#include "assets.hpp"

#include <brotli/decode.h>

namespace velkaro::host {

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  for (const auto& asset : table.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t written = bytes.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The size was recorded beside the bytes, so anything else is a broken table.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size)
    return std::unexpected("the compiled-in " + std::string(asset.key) + " does not decompress");
  return bytes;
}

}  // namespace velkaro::host
