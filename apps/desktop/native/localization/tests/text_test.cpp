/*
 * Covers the choice of a language and the lookup of texts in it. resolve picks one supported code
 * from the saved preference and the system's language tags; CatalogSet and text then find a key in
 * that language's catalog, and fill puts a value into the text found. The parser tests use small
 * inline JSON, while the BuiltInText test and the first checks of the Fill test depend on the
 * wording of the bundled catalogs.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "localization/languages.h"
#include "localization/text.h"

namespace tarnwick::localization {
namespace {

TEST(Supported, OnlyTheEightCodesByteForByte) {
  for (const char* code : {"en-US", "vi", "ja", "zh-Hans", "ko", "es", "fr", "de"})
    EXPECT_TRUE(supported(code)) << code;
  // Neither letter case nor a trailing space is forgiven, and "system" is a preference but not a
  // code.
  for (const char* code : {"en-us", "EN-US", "en", "zh", "zh-hans", "zh-Hant", "system", "System", "", "de "})
    EXPECT_FALSE(supported(code)) << code;
}

TEST(Resolve, PreferenceAndSystemLanguages) {
  struct Case {
    const char* preference;
    std::vector<std::string> system;
    const char* locale;
  };
  // Each row gives the preference, the system's tags in order of priority, and the expected code.
  // With "pt-BR" and "de-AT" the first tag yields nothing, so the second decides; when no tag
  // yields a code, the result is "en-US".
  const std::vector<Case> cases = {
      // A saved code stands whatever the system says.
      {"ko", {"fr-FR", "ja-JP"}, "ko"},
      {"zh-Hans", {}, "zh-Hans"},
      // First tag that yields a code decides; primary language only, any letter case.
      {"system", {"fr-CA", "en-US"}, "fr"},
      {"system", {"pt-BR", "de-AT"}, "de"},
      {"system", {"EN_gb"}, "en-US"},
      {"system", {"vi_VN"}, "vi"},
      {"system", {}, "en-US"},
      // Chinese: traditional script wins over region, simplified script over region.
      {"system", {"zh-Hant-TW", "ja-JP"}, "ja"},
      {"system", {"zh-TW"}, "en-US"},
      {"system", {"ZH_hk", "ko-KR"}, "ko"},
      {"system", {"zh-MO"}, "en-US"},
      {"system", {"zh-SG"}, "zh-Hans"},
      {"system", {"zh"}, "zh-Hans"},
      {"system", {"zh-Hans-HK"}, "zh-Hans"},
      {"system", {"zh-Hant-CN"}, "en-US"},
      {"system", {"zh-CN-Hant"}, "en-US"},
      // Unknown and malformed tags yield nothing; length must match exactly.
      {"system", {"", "-", "x", "eng", "english", "frx-FR", "pt"}, "en-US"},
      {"system", {"-fr", "de-"}, "de"},
      // A preference that is not a supported code is taken as "system".
      {"EN-US", {"de-DE"}, "de"},
      {"System", {}, "en-US"},
      {"", {"es-MX"}, "es"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.preference << " / " << ::testing::PrintToString(c.system));
    EXPECT_EQ(resolve(c.preference, c.system), c.locale);
  }
}

// Members other than "code" are ignored, so the name may be there or not. One entry without a
// string code makes the whole manifest fail.
TEST(LanguageManifest, ReadsCodesOnlyAndRefusesOtherShapes) {
  const auto languages = parse_language_manifest(R"([{"code":"de","name":"Deutsch","x":1},{"code":"fr"}])");
  ASSERT_TRUE(languages);
  ASSERT_EQ(languages->size(), 2u);
  EXPECT_EQ((*languages)[0].code, "de");
  EXPECT_EQ((*languages)[1].code, "fr");
  for (const char* bad :
       {R"({"code":"de"})", R"([{"name":"Deutsch"}])", R"([{"code":7}])", R"(["de"])", "[", ""})
    EXPECT_FALSE(parse_language_manifest(bad)) << bad;
}

TEST(ParseCatalog, FlatObjectOfStringsOnly) {
  const auto catalog = parse_catalog(R"({"a.b":"x","c.d":"y"})");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->at("c.d"), "y");
  // An empty object is a valid catalog; lookups in it go on to the fallback.
  EXPECT_TRUE(parse_catalog("{}"));
  for (const char* bad :
       {R"({"a":1})", R"({"a":{"b":"c"}})", R"({"a":"x","a":"y"})", R"(["a"])", R"({"a":"x")", ""})
    EXPECT_FALSE(parse_catalog(bad)) << bad;
}

// "only.english" is absent from the German catalog and comes from the English one, while "xx-YY"
// has no catalog at all and takes the same way.
TEST(CatalogSet, FallsBackToEnglishThenToTheKey) {
  const std::array<CatalogSource, 2> sources = {{
      {"en-US", R"({"greeting":"Hello","only.english":"English only"})"},
      {"de", R"({"greeting":"Hallo"})"},
  }};
  const auto set = CatalogSet::parse(sources);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->text("de", "greeting"), "Hallo");
  EXPECT_EQ(set->text("de", "only.english"), "English only");
  EXPECT_EQ(set->text("xx-YY", "greeting"), "Hello");
  EXPECT_EQ(set->text("de", "absent.key"), "absent.key");
  EXPECT_EQ(set->text("en-US", "absent.key"), "absent.key");

  // The English source is the good one from above, so the refusal is due to the German one: a
  // single damaged catalog fails the whole set.
  const std::array<CatalogSource, 2> damaged = {{sources[0], {"de", R"({"greeting":3})"}}};
  EXPECT_FALSE(CatalogSet::parse(damaged));
}

// These texts come from the bundled catalogs and must be changed here when the wording changes
// there.
TEST(BuiltInText, LooksUpEachLocaleAndFallsBack) {
  EXPECT_EQ(text("en-US", "native.lockVault"), "Lock Vault");
  EXPECT_EQ(text("de", "native.lockVault"), "Tresor sperren");
  EXPECT_EQ(text("ja", "ui.history"), "履歴");
  EXPECT_EQ(text("pt-BR", "native.lockVault"), "Lock Vault");
  EXPECT_EQ(text("fr", "no.such.key"), "no.such.key");
}

TEST(Fill, ReplacesEveryOccurrenceLeftToRightWithoutRescanning) {
  EXPECT_EQ(fill("en-US", "native.status", "state", "ON"), "Clipboard capture: ON");
  EXPECT_EQ(fill("en-US", "native.tooltip", "state", "WAIT"), "Tarnwick — Clipboard capture: WAIT");
  // A name that does not occur in the text is no error, and the placeholder stays visible.
  EXPECT_EQ(fill("en-US", "native.status", "other", "ON"), "Clipboard capture: {state}");

  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* result;
  };
  // In "{{a}}" the match starts at the second brace, so the outer pair stays and gives "{x}".
  // "{ab}" does not match the name "a", because the closing brace is part of what is searched for.
  const std::vector<Case> cases = {
      {"{a} and {a}", "a", "x", "x and x"},
      {"{a}", "a", "{a}", "{a}"},  // the inserted value is not scanned again
      {"{a}{b}", "a", "{b}", "{b}{b}"},
      {"{{a}}", "a", "x", "{x}"},
      {"no placeholder", "a", "x", "no placeholder"},
      {"{ab}", "a", "x", "{ab}"},
      {"{a}", "a", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholder(c.text, c.name, c.value), c.result) << c.text;
}

}  // namespace
}  // namespace tarnwick::localization
