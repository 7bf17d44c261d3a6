// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hex {

// Lower-case digits, two per byte.
std::string encode(std::span<const std::uint8_t> bytes);

// Accepts digits of either case; nullopt for an odd length or any other character.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// Decodes exactly out.size() bytes from 2 * out.size() digits; false (out unspecified) otherwise.
bool decode_into(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tarnwick::hex
