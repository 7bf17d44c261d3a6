// The eight message catalogs as the program carries them: the bytes of the page's catalog
// files, embedded at build time.
#pragma once

#include <span>
#include <string_view>

namespace tarnwick::localization {

struct CatalogSource {
  std::string_view code;  // language code, such as "zh-Hans"
  std::string_view json;  // the catalog file: one flat JSON object of strings
};

// Every catalog, in the order of the language manifest (en-US first).
std::span<const CatalogSource> catalogs() noexcept;

}  // namespace tarnwick::localization
