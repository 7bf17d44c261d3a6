/*
 * Turns a preference and the system's language tags into one catalog code, and checks the embedded
 * manifest against the catalogs. resolve takes an exact catalog code first, then the first tag for
 * which match_tag gives a code, and last the fallback. check_language_manifest parses the same
 * embedded text that language_manifest hands out and ends the process on a mismatch. Nothing here
 * keeps state between calls.
 */
#include "localization/languages.h"

#include <algorithm>
#include <initializer_list>
#include <span>

#include "common/json/reader.h"
#include "localization/catalogs.h"
#include "localization/fatal.h"

namespace tarnwick::localization {
namespace {

constexpr std::string_view kManifest = R"manifest([
  {
    "code": "en-US",
    "name": "English (US)"
  },
  {
    "code": "vi",
    "name": "Tiếng Việt"
  },
  {
    "code": "ja",
    "name": "日本語"
  },
  {
    "code": "zh-Hans",
    "name": "简体中文"
  },
  {
    "code": "ko",
    "name": "한국어"
  },
  {
    "code": "es",
    "name": "Español"
  },
  {
    "code": "fr",
    "name": "Français"
  },
  {
    "code": "de",
    "name": "Deutsch"
  }
]
)manifest";

// Only A to Z change; every other byte, UTF-8 parts included, passes through, and the C locale has
// no say.
char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The pieces are views into text, so its characters must outlive them. An empty text gives one
// empty piece, which is why match_tag may call front() without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The catalog code that one system language tag yields, if any.
std::optional<std::string_view> match_tag(std::string_view raw_tag) {
  std::string tag(raw_tag);
  // System tags may use either separator: "zh_TW" becomes "zh-tw", so the wanted lists below are
  // in lower case.
  for (char& c : tag) c = c == '_' ? '-' : ascii_lower(c);
  const auto subtags = split(tag, '-');
  const std::string_view primary = subtags.front();
  const auto others = std::span(subtags).subspan(1);
  const auto any_is = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(others.begin(), others.end(), [&](std::string_view s) {
      return std::find(wanted.begin(), wanted.end(), s) != wanted.end();
    });
  };

  if (primary == "zh") {
    // Traditional script, written or implied by region, has no catalog; the explicit script
    // wins over the region, so zh-Hans-HK is simplified and zh-Hant-CN is not.
    if (any_is({"hant"})) return std::nullopt;
    if (any_is({"hans"})) return "zh-Hans";
    if (any_is({"tw", "hk", "mo"})) return std::nullopt;
    // A bare zh or zh-CN ends here.
    return "zh-Hans";
  }
  // Only the part before the first hyphen counts, so en-GB yields en-US and fr-CA yields fr. A tag
  // such as pt-BR matches no catalog and leaves the next system tag to decide.
  for (const auto& catalog : catalogs()) {
    const std::string_view language = catalog.code.substr(0, catalog.code.find('-'));
    if (equal_ignoring_ascii_case(primary, language)) return catalog.code;
  }
  return std::nullopt;
}

}  // namespace

std::string_view language_manifest() noexcept { return kManifest; }

std::optional<std::vector<Language>> parse_language_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed.value().is(json::Kind::Array)) return std::nullopt;
  std::vector<Language> languages;
  for (const auto& item : parsed.value().items) {
    const json::Value* code = item.is(json::Kind::Object) ? item.find("code") : nullptr;
    if (code == nullptr || !code->is(json::Kind::String)) return std::nullopt;
    // The code is copied, so the list outlives the parsed document.
    languages.push_back(Language{code->text});
  }
  return languages;
}

bool supported(std::string_view code) noexcept {
  const auto all = catalogs();
  return std::any_of(all.begin(), all.end(), [&](const CatalogSource& c) { return c.code == code; });
}

std::string resolve(std::string_view preference, const std::vector<std::string>& system_languages) {
  // "system" is no catalog code, so it falls through to the tags.
  if (supported(preference)) return std::string(preference);
  for (const auto& tag : system_languages) {
    if (const auto code = match_tag(tag)) return std::string(*code);
  }
  return std::string(kFallbackLocale);
}

void check_language_manifest() {
  const auto languages = parse_language_manifest(kManifest);
  if (!languages) stop_process("Bundled language manifest is invalid.");
  if (languages->size() != catalogs().size())
    stop_process("Bundled language manifest does not match the catalogs.");
  for (const auto& language : *languages) {
    if (!supported(language.code))
      stop_process("Bundled language manifest names a language without a catalog.");
  }
}

}  // namespace tarnwick::localization
