// Assets embedded in the executable, stored Brotli-compressed and inflated when served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "webview/error.h"

namespace tarnwick::webview {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-abc.js"
  const std::uint8_t* data;
  std::size_t stored_size;
  std::size_t size;  // after decompression
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  const EmbeddedAsset* find(std::string_view key) const noexcept;
  std::span<const EmbeddedAsset> all() const noexcept { return assets_; }
  std::size_t stored_bytes() const noexcept;

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The asset's bytes; a stream that does not inflate to exactly the recorded size fails.
Result<std::string> inflate(const EmbeddedAsset& asset);

// The MIME type served for a key, from its extension ("application/octet-stream" when unknown).
std::string_view mime_type(std::string_view key);

}  // namespace tarnwick::webview
