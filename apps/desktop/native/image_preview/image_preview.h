// The picture of an entry's detail view: a small PNG handed to the page as a data URL.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/secret.h"

namespace tarnwick::vault_runtime {

// A preview of the image these bytes hold, recognised by content alone (PNG, JPEG, the
// first frame of a GIF, BMP, TIFF, WebP): fitted into 720 x 480 (see fit_to_box), as
// "data:image/png;base64," followed by the standard padded Base64 of a PNG of the decoded
// layout. Images wider or taller than 8192 pixels, or whose decoded pixels would take more
// than 64 MiB, are refused from their header before any pixel is decoded. Never fails:
// any refusal, damage or error gives nullopt. Pure; safe to call from any thread. The picture
// is clipboard content: the answer lives in wiping memory.
std::optional<SecretString> image_preview_bytes(std::span<const std::uint8_t> bytes) noexcept;

// Whether the bytes begin with the signature of one of those formats: what image_preview_bytes
// would start decoding. Anything else it refuses at once.
bool has_image_signature(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tarnwick::vault_runtime
