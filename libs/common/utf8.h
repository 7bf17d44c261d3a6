// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwick::utf8 {

bool is_valid(std::span<const std::uint8_t> bytes) noexcept;
bool is_valid(std::string_view text) noexcept;

// Where the run of ASCII bytes that begins at `from` ends: the offset of the first byte at or
// after it that is not ASCII, or the size.
std::size_t ascii_end(std::span<const std::uint8_t> bytes, std::size_t from) noexcept;

// Number of Unicode scalar values, or nullopt when the bytes are not strict UTF-8.
std::optional<std::size_t> scalar_count(std::span<const std::uint8_t> bytes) noexcept;
std::optional<std::size_t> scalar_count(std::string_view text) noexcept;

}  // namespace tarnwick::utf8
