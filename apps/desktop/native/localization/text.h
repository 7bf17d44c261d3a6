// Lookup of catalog texts and filling of their placeholders.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localization/catalogs.h"

namespace tarnwick::localization {

// One catalog: key -> text.
using Catalog = std::map<std::string, std::string, std::less<>>;

// The catalog in `json`, or nothing unless it is one JSON object whose members are all
// strings (a repeated key is refused).
std::optional<Catalog> parse_catalog(std::string_view json);

// Parsed catalogs by language code, with the fallback rules of every lookup.
class CatalogSet {
 public:
  // Nothing when any catalog does not parse.
  static std::optional<CatalogSet> parse(std::span<const CatalogSource> sources);

  // The key's text in `locale`; else in en-US (also for a locale without a catalog); else
  // the key itself. Never fails.
  std::string text(std::string_view locale, std::string_view key) const;

 private:
  std::map<std::string, Catalog, std::less<>> by_code_;
};

// The built-in catalogs, parsed once on first use; damage to them stops the process
// ("Bundled language resource is invalid.").
const CatalogSet& built_in_catalogs();

// `text` of the built-in catalogs. Safe from any thread.
std::string text(std::string_view locale, std::string_view key);

// Replaces every "{name}" in `text_with_placeholders` by `value`, left to right; inserted
// values are not scanned again.
std::string fill_placeholder(std::string_view text_with_placeholders, std::string_view name,
                             std::string_view value);

// The key's text with every "{name}" replaced by `value`.
std::string fill(std::string_view locale, std::string_view key, std::string_view name,
                 std::string_view value);

}  // namespace tarnwick::localization
