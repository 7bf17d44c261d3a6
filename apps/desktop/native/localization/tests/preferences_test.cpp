/*
 * Covers the preference file from its text form to the outcome at start-up. serialize_preferences
 * and parse_preferences are tested on strings alone, while load_preference runs on real files in a
 * temporary directory. The parser judges only shape and types; whether version and language are
 * usable is decided on loading. A load that cannot use the file yields "system" with an error
 * text, and an absent file yields "system" without one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "adapters/vault_files/atomic_file.h"
#include "core/domain/vault_error.h"
#include "localization/preferences.h"

namespace tarnwick::localization {
namespace {

using adapters_testing::entries;
using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;

// The exact bytes are compared, so added spaces or another member order fail the test.
TEST(PreferencesFile, SerializesCompactlyVersionFirst) {
  EXPECT_EQ(serialize_preferences("fr"), R"({"version":1,"language":"fr"})");
  EXPECT_EQ(serialize_preferences("system"), R"({"version":1,"language":"system"})");
}

// Member order and surrounding spaces are free, but the two members must be there once each, with
// nothing beside them.
TEST(PreferencesFile, ReadsStrictly) {
  const auto file = parse_preferences(R"({"language":"zh-Hans","version":1})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->version, 1);
  EXPECT_EQ(file->language, "zh-Hans");
  // 65535 is the largest version accepted, and 65536 is refused below. The empty language passes
  // too, because the parser does not compare it with the known codes.
  EXPECT_EQ(parse_preferences(R"( {"version":65535,"language":""} )")->version, 65535);

  for (const char* bad : {
           R"({"version":1,"language":"fr","extra":true})",
           R"({"version":1})",
           R"({"language":"fr"})",
           R"({"version":1,"language":"fr","language":"de"})",
           R"({"version":"1","language":"fr"})",
           R"({"version":1.0,"language":"fr"})",
           R"({"version":-1,"language":"fr"})",
           R"({"version":65536,"language":"fr"})",
           R"({"version":1,"language":null})",
           R"([1,"fr"])",
           R"({"version":1,"language":"fr"} x)",
           "",
       }) {
    EXPECT_FALSE(parse_preferences(bad)) << bad;
  }
}

// Every outcome of reading a file at start-up, with the file left byte for byte as it was.
TEST(LoadPreference, TakesOnlyAVersionOneFileWithAKnownLanguageAndNeverTouchesTheFile) {
  struct Case {
    const char* name;
    std::string contents;
    const char* preference;
    std::optional<std::string> error;
  };
  // Well-formed JSON, so the size is the only reason for RecordTooLarge.
  const std::string too_large = R"({"version":1,"language":")" + std::string(2100, 'a') + R"("})";
  // A valid file padded with trailing spaces to the read limit, and one byte past it.
  std::string at_limit = R"({"version":1,"language":"ja"})";
  // The spaces after the object are legal JSON, so the row at the limit must still load as "ja",
  // and one more space must fail on size alone.
  at_limit.resize(vault_files::kPreferenceFileLimit, ' ');
  // Two errors are kept apart: text that does not parse gives kSettingsInvalid, while a parsed
  // file with another version or an unknown language gives kSettingsUnsupported. An extra member
  // belongs to the first group, although its version and language are fine.
  const std::vector<Case> cases = {
      {"saved code", R"({"version":1,"language":"ko"})", "ko", std::nullopt},
      {"saved system", R"({"version":1,"language":"system"})", "system", std::nullopt},
      {"other version", R"({"version":2,"language":"fr"})", "system", std::string(kSettingsUnsupported)},
      {"code in other case", R"({"version":1,"language":"EN-US"})", "system",
       std::string(kSettingsUnsupported)},
      {"unknown code", R"({"version":1,"language":"pt"})", "system", std::string(kSettingsUnsupported)},
      {"extra member", R"({"version":1,"language":"fr","theme":"dark"})", "system",
       std::string(kSettingsInvalid)},
      {"invalid JSON", "{\"version\":1,", "system", std::string(kSettingsInvalid)},
      {"empty file", "", "system", std::string(kSettingsInvalid)},
      {"over the limit", too_large, "system",
       core::VaultError(core::VaultError::Kind::RecordTooLarge).to_string()},
      {"exactly at the limit", at_limit, "ja", std::nullopt},
      {"one byte over the limit", at_limit + " ", "system",
       core::VaultError(core::VaultError::Kind::RecordTooLarge).to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so that the listing below can show only what this load left
    // behind.
    TempDir dir;
    const auto path = dir / std::string(kSettingsFileName);
    write_file(path, c.contents);

    const auto loaded = load_preference(path);

    EXPECT_EQ(loaded.preference, c.preference);
    EXPECT_EQ(loaded.error, c.error);
    EXPECT_EQ(read_file(path), c.contents);
    // The settings file must be the only entry: loading may leave no temporary file or renamed
    // copy beside it.
    EXPECT_THAT(entries(dir.path()), ::testing::ElementsAre(std::string(kSettingsFileName)));
  }
}

// The parent directory is absent as well, and the empty listing shows that loading did not create
// it.
TEST(LoadPreference, AbsentFileIsSystemWithoutErrorAndCreatesNothing) {
  TempDir dir;
  const auto loaded = load_preference(dir / "missing" / std::string(kSettingsFileName));
  EXPECT_EQ(loaded.preference, "system");
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(LoadPreference, UnreadableFileReportsTheReadFailure) {
  // Overrides read alone, so the other calls keep the behaviour of the base class and the failure
  // comes after the file has been found.
  struct FailingRead : vault_files::Syscalls {
    ssize_t read(int, void*, std::size_t) override {
      errno = EIO;
      return -1;
    }
  } sys;
  TempDir dir;
  const auto path = dir / std::string(kSettingsFileName);
  // The content is valid and names "de", so the result "system" shows that nothing of it was used.
  write_file(path, R"({"version":1,"language":"de"})");

  const auto loaded = load_preference(path, sys);

  EXPECT_EQ(loaded.preference, "system");
  EXPECT_EQ(loaded.error, vault_files::io(EIO).to_string());
}

}  // namespace
}  // namespace tarnwick::localization
