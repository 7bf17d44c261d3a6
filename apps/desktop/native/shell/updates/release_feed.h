// The release feed: one JSON object with exactly the members schemaVersion (an unsigned 16-bit
// number), version, buildNumber, architecture, minimumMacOS and sha256 (strings). Only the
// shape is read here; the update check judges the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::updates {

struct ReleaseFeed {
  std::uint16_t schema_version = 0;
  std::string version;
  std::string build_number;
  std::string architecture;
  std::string minimum_macos;
  std::string sha256;
};

// Nothing unless the whole text is that one object: no other, missing or repeated member.
std::optional<ReleaseFeed> parse_release_feed(std::string_view text);

}  // namespace tarnwick::updates
