// The embedded catalogs as data: what the program and the page both rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "localization/catalogs.h"
#include "localization/languages.h"
#include "localization/messages.h"
#include "localization/text.h"

namespace tarnwick::localization {
namespace {

using ordered_json = nlohmann::ordered_json;

// With exceptions off, malformed text comes back as a discarded value, which the non-fatal check
// reports; the caller still gets that value and goes on.
ordered_json parse_or_fail(std::string_view text) {
  auto parsed = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(parsed.is_discarded());
  return parsed;
}

// ordered_json keeps members in the order of the text, so comparing two of these lists checks the
// order of keys as well as their presence.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Every "{name}" of a text, and whether any brace stands outside such a placeholder.
std::multiset<std::string> placeholders(std::string_view text, bool& stray_brace) {
  // For "{count} items", i is 0 and end stops at 6 on the closing brace, so the name is the 5
  // characters from 1. A multiset keeps repeats, so a name used twice differs from one used once.
  // The flag is only ever set to true, so the caller must start it at false.
  std::multiset<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '}') stray_brace = true;
    if (text[i] != '{') continue;
    std::size_t end = i + 1;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    // "{}", "{1a}", "{a b}" and an unclosed "{a" all count as stray. The scan then goes on just
    // after the opening brace.
    if (end == i + 1 || end == text.size() || text[end] != '}' ||
        !std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
      stray_brace = true;
      continue;
    }
    names.emplace(text.substr(i + 1, end - i - 1));
    // Skips past the closing brace, which the check at the top of the loop would otherwise report
    // as stray.
    i = end;
  }
  return names;
}

// Parsed once and shared by the tests. The first catalog must be en-US, which the test of the
// manifest order checks.
const ordered_json& english() {
  static const ordered_json en = parse_or_fail(catalogs().front().json);
  return en;
}

TEST(Catalogs, EightInManifestOrderWithTheManifestNames) {
  const auto manifest = language_manifest();
  // A count of bytes, so each non-ASCII character in the names adds more than one.
  EXPECT_EQ(manifest.size(), 427u);
  const auto parsed = parse_or_fail(manifest);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"en-US", "English (US)"}, {"vi", "Tiếng Việt"}, {"ja", "日本語"},   {"zh-Hans", "简体中文"},
      {"ko", "한국어"},          {"es", "Español"},    {"fr", "Français"}, {"de", "Deutsch"}};
  // A fatal check, because the loop indexes catalogs() by the expected list.
  ASSERT_EQ(catalogs().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed[i].value("code", ""), expected[i].first);
    EXPECT_EQ(parsed[i].value("name", ""), expected[i].second);
    EXPECT_EQ(catalogs()[i].code, expected[i].first);
  }
  // The manifest is well formed, so the start-up check passes.
  check_language_manifest();
}

TEST(Catalogs, EnglishHasTheFamiliesAndSizes) {
  std::map<std::string, int> families;
  // The family is the part before the first dot: ui.setupTitle counts under ui. A key without a
  // dot would form a family of its own and fail the comparison.
  for (const auto& key : keys_of(english())) ++families[key.substr(0, key.find('.'))];
  const std::map<std::string, int> expected = {
      {"ui", 143},     {"native", 33},     {"updates", 29},  {"error", 23},   {"protection", 18},
      {"startup", 13}, {"appearance", 11}, {"settings", 11}, {"language", 6}, {"state", 5},
      {"kind", 5},     {"history", 4},     {"capture", 4},   {"about", 3}};
  EXPECT_EQ(families, expected);
  // The family counts above add up to this total.
  EXPECT_EQ(english().size(), 308u);
}

TEST(Catalogs, EveryCatalogMatchesEnglishKeyForKeyInFormatAndPlaceholders) {
  const auto english_keys = keys_of(english());
  for (const auto& source : catalogs()) {
    SCOPED_TRACE(std::string(source.code));
    // A key written twice is kept once by the parser, so the dump below would no longer equal the
    // source.
    const auto catalog = parse_or_fail(source.json);
    ASSERT_TRUE(catalog.is_object());
    // Pretty-printed with two spaces, non-ASCII written directly, one final newline.
    EXPECT_EQ(catalog.dump(2, ' ', /*ensure_ascii=*/false) + "\n", source.json);
    EXPECT_EQ(keys_of(catalog), english_keys);

    for (const auto& item : catalog.items()) {
      SCOPED_TRACE(item.key());
      ASSERT_TRUE(item.value().is_string());
      const auto text = item.value().get<std::string>();
      EXPECT_NE(text.find_first_not_of(" \t\n"), std::string::npos) << "empty text";
      const auto newlines = std::count(text.begin(), text.end(), '\n');
      EXPECT_EQ(newlines, item.key() == "ui.setupTitle" ? 1 : 0);

      bool stray = false;
      // Translations may move placeholders within the sentence but must use each as often as
      // English does.
      const auto names = placeholders(text, stray);
      EXPECT_FALSE(stray) << text;
      // A key that English lacks has already failed the key comparison, which is not fatal;
      // looking it up in the const object would be undefined, so it is skipped.
      if (english().contains(item.key())) {
        bool ignored = false;
        EXPECT_EQ(names, placeholders(english()[item.key()].get<std::string>(), ignored)) << text;
      }
    }
  }
}

TEST(Catalogs, TheTwelveKeysWithPlaceholders) {
  const std::map<std::string, std::multiset<std::string>> expected = {
      {"native.status", {"state"}},
      {"native.tooltip", {"state"}},
      {"updates.version", {"version"}},
      {"updates.available", {"version"}},
      {"updates.incompatible", {"version", "minimum"}},
      {"about.copyright", {"copyright"}},
      {"ui.skippedCount", {"count"}},
      {"ui.nativeFormatCount", {"count"}},
      {"ui.entryCounts", {"items", "formats"}},
      {"ui.deleteConsequence", {"items", "formats"}},
      {"ui.itemNumber", {"number"}},
      {"ui.removeSyntheticKeyConsequence", {"account"}},
  };
  // Holds only keys with at least one placeholder. The whole maps are compared, so a placeholder
  // newly added to another key fails as much as one that disappears.
  std::map<std::string, std::multiset<std::string>> found;
  for (const auto& item : english().items()) {
    bool stray = false;
    auto names = placeholders(item.value().get<std::string>(), stray);
    if (!names.empty()) found.emplace(item.key(), std::move(names));
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(english()["native.status"], "Clipboard capture: {state}");
  EXPECT_EQ(english()["native.tooltip"], "Tarnwick — Clipboard capture: {state}");
}

// A literal like "error.locked" or 'ui.history' in a source file, or a key prefix such as
// "state." that the page completes at run time.
struct NamedKey {
  std::string text;
  std::filesystem::path file;
};

bool is_name(std::string_view s) {
  return !s.empty() && std::isalpha(static_cast<unsigned char>(s.front())) &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Tells a catalog key from other dotted text. "error.locked" is returned, and so is "state." as a
// prefix; "settings.json" has a family name in front but is dropped for its ending, and "ui..x"
// for its empty segment. A literal with a trailing dot after further names, such as "ui.a.", is
// returned with the dot and later treated as a prefix.
std::optional<std::string> as_catalog_key(std::string_view literal) {
  static const std::set<std::string_view> families = {
      "ui",       "native",   "updates", "error", "protection", "startup", "appearance",
      "settings", "language", "state",   "kind",  "history",    "capture", "about"};
  static const std::set<std::string_view> file_extensions = {"json", "html", "js", "css",
                                                             "png",  "svg",  "txt"};
  const auto dot = literal.find('.');
  if (dot == std::string_view::npos || !families.count(literal.substr(0, dot))) return std::nullopt;
  std::string_view rest = literal.substr(dot + 1);
  if (rest.empty()) return std::string(literal);  // a prefix
  std::string_view last;
  while (!rest.empty()) {
    const auto next = rest.find('.');
    last = rest.substr(0, next);
    if (!is_name(last)) return std::nullopt;
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  if (file_extensions.count(last)) return std::nullopt;
  return std::string(literal);
}

std::vector<NamedKey> keys_named_in(const std::filesystem::path& root) {
  static const std::set<std::string> extensions = {".cpp", ".h", ".ts", ".tsx", ".js", ".in"};
  std::vector<NamedKey> named;
  if (!std::filesystem::exists(root)) return named;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    // Tests name missing keys on purpose; the catalogs themselves are the data checked.
    if (it->is_directory() &&
        (name == "tests" || name == "node_modules" || name == "locales" || name == "dist")) {
      // Keeps the iterator from descending into the folder; continue alone would skip just its own
      // entry.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !extensions.count(it->path().extension().string())) continue;
    if (name.find(".test.") != std::string::npos || name.find(".spec.") != std::string::npos) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A quote, a key's characters, the same quote: no pairing of quotes across the file, so
    // apostrophes in comments cannot hide a literal.
    for (std::size_t i = 0; i < source.size(); ++i) {
      const char quote = source[i];
      if (quote != '"' && quote != '\'' && quote != '`') continue;
      std::size_t end = i + 1;
      // At most 80 characters are taken, which bounds the work after a lone quote.
      while (end < source.size() && end - i <= 80 &&
             (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '.'))
        ++end;
      if (end == source.size() || source[end] != quote) continue;
      if (auto key = as_catalog_key(std::string_view(source).substr(i + 1, end - i - 1)))
        named.push_back({*key, it->path()});
      // Moves to the closing quote so that the loop does not take it for an opening one.
      i = end;
    }
  }
  return named;
}

TEST(Catalogs, EveryKeyThatTheSourcesNameExists) {
  const std::filesystem::path root = TARNWICK_SOURCE_ROOT;
  std::vector<NamedKey> named;
  for (const auto* folder : {"libs", "apps/desktop/native", "apps/desktop/web/src"}) {
    auto found = keys_named_in(root / folder);
    named.insert(named.end(), found.begin(), found.end());
  }
  // This module's own keys are among them, so the scan cannot come back empty.
  ASSERT_THAT(named, ::testing::Contains(::testing::Field(&NamedKey::text, "language.saveFailed")));
  for (const auto& key : named) {
    if (key.text.back() == '.') {
      // rfind at position 0 tests for a leading match, so "state." needs at least one English key
      // that begins with it.
      const bool prefix_used =
          std::any_of(english().items().begin(), english().items().end(),
                      [&](const auto& item) { return item.key().rfind(key.text, 0) == 0; });
      EXPECT_TRUE(prefix_used) << key.text << " in " << key.file;
    } else {
      EXPECT_TRUE(english().contains(key.text)) << key.text << " in " << key.file;
    }
  }
}

TEST(Catalogs, EveryVaultErrorKeyExists) {
  // Going by number up to kKindCount takes in a new kind without a change here.
  for (std::size_t i = 0; i < core::VaultError::kKindCount; ++i) {
    const auto key = std::string(vault_error_key(static_cast<core::VaultError::Kind>(i)));
    EXPECT_TRUE(english().contains(key)) << key;
  }
}

}  // namespace
}  // namespace tarnwick::localization
