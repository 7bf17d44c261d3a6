// The built-in languages and the choice of the display locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::localization {

// The reference catalog and the fallback of every lookup and resolution.
inline constexpr std::string_view kFallbackLocale = "en-US";
// The preference that follows the system's preferred languages.
inline constexpr std::string_view kSystemPreference = "system";

struct Language {
  std::string code;
};

// The built-in language manifest: a pretty-printed JSON array of {"code", "name"} objects,
// one per catalog, in catalog order.
std::string_view language_manifest() noexcept;

// The manifest's entries (only "code" is read; other members are ignored), or nothing when
// the text is not a JSON array of objects that each have a string "code".
std::optional<std::vector<Language>> parse_language_manifest(std::string_view text);

// True for the eight catalog codes, compared byte for byte ("en-us" is not supported).
bool supported(std::string_view code) noexcept;

// The locale for a preference: a supported code stands for itself; anything else is taken
// as "system" and matched against the system's language tags in their order (zh tags by
// script and region, other tags by primary language). Always a supported code; en-US when
// nothing matches.
std::string resolve(std::string_view preference, const std::vector<std::string>& system_languages);

// Parses the built-in manifest and checks it against the catalogs; stops the process
// ("Bundled language manifest is invalid.") when it does not hold.
void check_language_manifest();

}  // namespace tarnwick::localization
