// Decoding of the clipboard text formats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/secret.h"
#include "core/domain/clipboard_record.h"

namespace tarnwick::core::sensitivity {

// One of the seven text format names (exact bytes, case-sensitive).
bool is_text_format(std::string_view name) noexcept;
// A format name read as UTF-16: it contains "utf16".
bool is_utf16_format(std::string_view name) noexcept;

// The text of a text-format representation, or nullopt when the name is not a text
// format, the data is over 256 KiB, the data does not decode strictly (UTF-16 needs an
// even length and a leading byte-order mark FF FE or FE FF, which is dropped; UTF-8 is
// kept whole, a leading U+FEFF included), or the text holds U+0000.
std::optional<SecretString> decode_text(const ClipboardRepresentation& representation);
// The same for a representation's format name and bytes.
std::optional<SecretString> decode_text(std::string_view name, std::span<const std::uint8_t> data);

}  // namespace tarnwick::core::sensitivity
