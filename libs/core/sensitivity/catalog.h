// The built-in sensitivity rule catalog and its strict reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::sensitivity {

struct RuleSource {
  std::string id;
  std::string group;    // "credentials" or "personal" (checked when the rules are built)
  std::string pattern;  // regular expression
  bool checksum = false;  // a match counts only when its digits pass the Luhn test
};

struct Catalog {
  std::uint32_t version = 0;
  std::vector<RuleSource> rules;
};

// The catalog compiled into the program: UTF-8 JSON, pretty-printed. No file or setting
// replaces it.
std::string_view builtin_catalog() noexcept;

// Strict reader of the catalog's shape: an object {version, rules} or the array
// [version, rules]; each rule an object {id, group, pattern[, checksum]} or the array
// [id, group, pattern[, checksum]]. An unknown, repeated, missing or mistyped key gives
// nullopt. Values (version 1, the rule count, ids, groups) are checked by the builder.
std::optional<Catalog> parse_catalog(std::string_view json);

}  // namespace tarnwick::core::sensitivity
