// Versions as the update check reads them: Semantic Versioning 2.0.0 texts, operating-system
// versions and build numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tarnwick::updates {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, none for a release
  std::vector<std::string> build;        // build metadata identifiers

  // Precedence (major, minor, patch, then pre-release, a release above its pre-releases); when
  // that is equal, a version without build metadata ranks below one with it, and two versions
  // are equal only when every part, build metadata included, is equal.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) = default;
};

// The text must be exactly a Semantic Versioning 2.0.0 version: no prefix, no spaces, no
// leading zeros in numbers, each number within 64 bits.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// An operating-system version "major.minor" (read as major.minor.0) or "major.minor.patch" of
// plain numbers; "Invalid macOS version in the update response." otherwise.
Result<SemanticVersion, std::string> os_version(std::string_view text);

// Absent stays absent; otherwise the decimal digits of a positive 64-bit number with no sign and
// no leading zero (12 passes; 012, +12, 0 and "12 " fail with "Invalid update build number.").
Result<std::optional<std::uint64_t>, std::string> build_number(const std::optional<std::string>& text);

}  // namespace tarnwick::updates
