/*
 * Looks up embedded assets by key, inflates their Brotli data in one call and derives a MIME type
 * from the key's extension. The table only views its entries, so a found pointer lasts as long as
 * the array behind the span. Lookup is a linear scan for an exact match, and the first duplicate
 * wins.
 */
#include "webview/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tarnwick::webview {

const EmbeddedAsset* AssetTable::find(std::string_view key) const noexcept {
  for (const auto& a : assets_) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

std::size_t AssetTable::stored_bytes() const noexcept {
  std::size_t total = 0;
  for (const auto& a : assets_) total += a.stored_size;
  return total;
}

Result<std::string> inflate(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // One byte of slack shows a stream that would inflate past the recorded size.
  out.push_back('\0');
  std::size_t out_size = out.size();
  const auto status = BrotliDecoderDecompress(asset.stored_size, asset.data, &out_size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // With a recorded size of 100 the buffer holds 101: a 101-byte result decodes but fails the size
  // check, and a longer one runs out of room.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
    return err(Error("the embedded asset " + std::string(asset.key) + " is corrupt"));
  }
  out.resize(out_size);
  return out;
}

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
  // "/a.min.js" yields ".js". Matching is case-sensitive.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto ext = key.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace tarnwick::webview
