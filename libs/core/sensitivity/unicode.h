// Unicode transforms of clipboard text into wiping buffers.
#pragma once

#include <optional>
#include <string_view>

#include "common/secret.h"

namespace tarnwick::core::sensitivity {

// True when valid UTF-8 `text` is already in Normalization Form C.
bool is_nfc(std::string_view text);

// Normalization Form C (canonical composition) of valid UTF-8 `text`; nullopt if the
// normaliser fails.
std::optional<SecretString> to_nfc(std::string_view text);

// Full Unicode lower-casing (one character may become several, final sigma in context),
// independent of any locale; nullopt if the case mapper fails.
std::optional<SecretString> to_lower(std::string_view text);

// Whether to_lower(text) contains `lowered` (compared as it is). Text all in ASCII, where the
// mapping is A-Z to a-z alone, is lowered without the case mapper. False if the mapper fails.
bool lowered_contains(std::string_view text, std::string_view lowered);

}  // namespace tarnwick::core::sensitivity
