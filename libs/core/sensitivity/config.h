// Fixed values of the sensitivity checks, in one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::core::sensitivity {

// Rule set: at most this many rules in a catalog.
inline constexpr std::size_t kMaxRules = 64;
// Bound on each compiled pattern, and on the memory one match attempt may use (the
// interpreter's backtracking heap and each thread's JIT stack).
inline constexpr std::size_t kMaxCompiledBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxMatchMemoryBytes = 2 * 1024 * 1024;
// Bound on the backtracking work of one match attempt; reaching it makes the text
// Unscanned, so no text can make a scan run away.
inline constexpr std::uint32_t kMatchLimit = 10'000'000;
// Matches examined per rule and text; one more makes the text Unscanned.
inline constexpr std::size_t kMaxMatchesPerRule = 512;

// Assessment: the format names and decoded texts one record may have checked, in bytes.
inline constexpr std::size_t kScanBudgetBytes = 256 * 1024;
// Replaces every label and kept text of a sensitive record; labels a name not checked.
inline constexpr std::string_view kMaskText = "[REDACTED]";

// The clipboard formats read as text (compared byte for byte, whatever the namespace).
inline constexpr std::array<std::string_view, 7> kTextFormats = {
    "public.utf8-plain-text", "public.utf16-plain-text", "public.utf16-external-plain-text",
    "public.plain-text",      "public.text",             "public.url",
    "public.file-url",
};
// A text format whose name holds this is UTF-16 with a byte-order mark; the others are UTF-8.
inline constexpr std::string_view kUtf16Marker = "utf16";
// Text of this format (a file address) is kept but never counts as fully scanned.
inline constexpr std::string_view kFileUrlFormat = "public.file-url";
// The one format of a protected copy.
inline constexpr std::string_view kPlainTextFormat = "public.utf8-plain-text";

}  // namespace tarnwick::core::sensitivity
