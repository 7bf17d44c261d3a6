/*
 * Turns JSON catalogs into maps, looks keys up in them and fills placeholders in the text found.
 * The free function text goes through built_in_catalogs, which parses the bundled sources on the
 * first call; fill adds fill_placeholder to that lookup.
 */
#include "localization/text.h"

#include "common/json/reader.h"
#include "localization/fatal.h"
#include "localization/languages.h"

namespace tarnwick::localization {

std::optional<Catalog> parse_catalog(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed.ok() || !parsed.value().is(json::Kind::Object)) return std::nullopt;
  Catalog catalog;
  for (auto& [key, value] : parsed.value().members) {
    // One value that is not a string discards the whole catalog, so a caller does not get a
    // partial one.
    if (!value.is(json::Kind::String)) return std::nullopt;
    catalog.emplace(std::move(key), std::move(value.text));
  }
  return catalog;
}

std::optional<CatalogSet> CatalogSet::parse(std::span<const CatalogSource> sources) {
  CatalogSet set;
  for (const auto& source : sources) {
    auto catalog = parse_catalog(source.json);
    if (!catalog) return std::nullopt;
    // If two sources have the same code, the later one replaces the earlier one as a whole.
    set.by_code_.insert_or_assign(std::string(source.code), std::move(*catalog));
  }
  return set;
}

std::string CatalogSet::text(std::string_view locale, std::string_view key) const {
  // For en-US itself the same catalog is searched twice, with the same result.
  for (const std::string_view code : {locale, kFallbackLocale}) {
    const auto catalog = by_code_.find(code);
    if (catalog == by_code_.end()) continue;
    const auto found = catalog->second.find(key);
    if (found != catalog->second.end()) return found->second;
  }
  return std::string(key);
}

const CatalogSet& built_in_catalogs() {
  // A function-local static is initialized once, and concurrent first callers wait for it.
  static const CatalogSet set = [] {
    auto parsed = CatalogSet::parse(catalogs());
    // Without its texts the program cannot go on, so there is no empty set to fall back to.
    if (!parsed) stop_process("Bundled language resource is invalid.");
    return std::move(*parsed);
  }();
  return set;
}

std::string text(std::string_view locale, std::string_view key) {
  return built_in_catalogs().text(locale, key);
}

std::string fill_placeholder(std::string_view text_with_placeholders, std::string_view name,
                             std::string_view value) {
  // With its two braces the placeholder is not empty even for an empty name, so each round of the
  // loop shortens the rest and the loop ends.
  const std::string placeholder = "{" + std::string(name) + "}";
  std::string out;
  out.reserve(text_with_placeholders.size());
  std::string_view rest = text_with_placeholders;
  for (auto at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
    out.append(rest.substr(0, at)).append(value);
    // The value went to the output and not into the rest, which is why it is not searched again.
    rest.remove_prefix(at + placeholder.size());
  }
  out.append(rest);
  return out;
}

std::string fill(std::string_view locale, std::string_view key, std::string_view name,
                 std::string_view value) {
  return fill_placeholder(text(locale, key), name, value);
}

}  // namespace tarnwick::localization
