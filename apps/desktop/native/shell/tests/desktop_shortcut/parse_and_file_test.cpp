/*
 * Checks the parts beneath the controller with tables of inputs: turning preferences into a hot
 * key, writing and reading the settings JSON, and loading the file at start-up. Parsing has three
 * outcomes: a hot key, no hot key, or an error text. Reading the JSON judges only its form, so a
 * foreign version number passes there and is refused by load_settings. That function always yields
 * usable preferences: where the file cannot be taken, they are the disabled defaults with an error
 * beside them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/tests/support/temp_dir.h"
#include "adapters/vault_files/atomic_file.h"
#include "core/domain/vault_error.h"
#include "shell/desktop_shortcut/controller.h"
#include "shell/desktop_shortcut/settings_file.h"

namespace tarnwick::desktop_shortcut {
namespace {

using adapters_testing::read_file;
using adapters_testing::TempDir;
using adapters_testing::write_file;
using contracts::ShortcutPreferences;

// Builds inputs and expected values alike. No text (nullopt) and empty text are different: when
// disabled, the first is accepted and the second is an error.
ShortcutPreferences prefs(std::optional<std::string> text, bool enabled) {
  return {std::move(text), enabled};
}

TEST(ShortcutParse, AcceptsOnlyControlOrCommandWithShiftOrOptionAndOneKey) {
  // Padded with spaces around the key token: 96 bytes still parse, 97 are refused unread.
  const std::string at_limit = "Cmd+Shift+" + std::string(85, ' ') + "K";
  // 10 bytes of modifiers, 85 spaces and the key make 96. If the limit moves, the test stops here
  // instead of checking the wrong boundary below.
  ASSERT_EQ(at_limit.size(), kMaxShortcutBytes);
  // Any text given is checked before the enabled flag counts, so a disabled "Cmd+K" is an error
  // while a disabled "Cmd+Shift+K" gives no hot key. Two errors are kept apart: "Cmd+K" is
  // readable but has too few modifiers, whereas "Cmd+K+Shift" does not end in its key and cannot
  // be read at all.
  const struct {
    std::optional<std::string> text;
    bool enabled;
    const char* outcome;  // canonical text of the hot key, "none", or the error
  } cases[] = {
      {std::nullopt, false, "none"},
      {std::nullopt, true, "Record a shortcut before enabling it."},
      {"Cmd+Shift+K", true, "shift+super+KeyK"},
      {"Ctrl+Alt+F5", true, "control+alt+F5"},
      {"Cmd+Shift+K", false, "none"},
      {at_limit, true, "shift+super+KeyK"},
      {at_limit + " ", true, "The opening shortcut is invalid."},
      {"Cmd+K", true, "Use Ctrl/Cmd with Shift or Alt and one key."},
      {"Shift+Alt+K", true, "Use Ctrl/Cmd with Shift or Alt and one key."},
      {"K", true, "Use Ctrl/Cmd with Shift or Alt and one key."},
      {"Cmd+Shift+K+L", true, "The opening shortcut is invalid."},
      {"Cmd+K+Shift", true, "The opening shortcut is invalid."},
      {"Cmd++K", true, "The opening shortcut is invalid."},
      {"Cmd+Shift+Hyper", true, "The opening shortcut is invalid."},
      {"Cmd+Shift+\xC3\xA9", true, "The opening shortcut is invalid."},
      // A disabled shortcut is still checked.
      {"Cmd+K", false, "Use Ctrl/Cmd with Shift or Alt and one key."},
      {"", false, "The opening shortcut is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>") + (c.enabled ? " enabled" : " disabled"));
    auto parsed = parse(prefs(c.text, c.enabled));
    // The error has to be asked for first, as only a successful result has a value; that value may
    // in turn hold no hot key.
    const std::string outcome = !parsed.ok()      ? parsed.error()
                                : !parsed.value() ? "none"
                                                  : platform::canonical_text(*parsed.value());
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(ShortcutSettingsFile, WritesCompactlyAndReadsStrictly) {
  // The exact text matters: no spaces, version first, and a missing shortcut written as null
  // rather than left out.
  EXPECT_EQ(serialize_settings(prefs(std::nullopt, false)),
            R"({"version":1,"shortcut":{"openShortcut":null,"enabled":false}})");
  EXPECT_EQ(serialize_settings(prefs("shift+super+KeyK", true)),
            R"({"version":1,"shortcut":{"openShortcut":"shift+super+KeyK","enabled":true}})");

  // The order of keys is free when reading, and version 7 is handed on unjudged. The shortcut text
  // also stays as written, without being made canonical.
  auto file = parse_settings(R"({"shortcut":{"enabled":true,"openShortcut":"Cmd+Shift+K"},"version":7})");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->version, 7);
  EXPECT_EQ(file->shortcut, prefs("Cmd+Shift+K", true));
  // The shortcut record follows the command-argument rules: positional form, omitted text.
  EXPECT_EQ(parse_settings(R"({"version":1,"shortcut":["Cmd+Shift+K",false]})")->shortcut,
            prefs("Cmd+Shift+K", false));
  EXPECT_EQ(parse_settings(R"({"version":1,"shortcut":{"enabled":false}})")->shortcut,
            prefs(std::nullopt, false));

  // Unknown, missing and repeated keys are refused at both levels, except that the shortcut's text
  // may be left out. The version must be a whole number: "1" in quotes and 1.0 fail, and so does
  // 65536, one more than 16 bits can hold. The positional form accepted for the shortcut record is
  // not accepted for the file as a whole.
  for (const char* bad : {
           R"({"version":1,"shortcut":{"openShortcut":null,"enabled":false},"extra":1})",
           R"({"version":1})",
           R"({"shortcut":{"openShortcut":null,"enabled":false}})",
           R"({"version":1,"version":1,"shortcut":{"openShortcut":null,"enabled":false}})",
           R"({"version":1,"shortcut":{"openShortcut":null,"enabled":false,"enabled":true}})",
           R"({"version":1,"shortcut":{"openShortcut":null,"enabled":false,"other":1}})",
           R"({"version":1,"shortcut":{"openShortcut":null,"enabled":"yes"}})",
           R"({"version":"1","shortcut":{"openShortcut":null,"enabled":false}})",
           R"({"version":65536,"shortcut":{"openShortcut":null,"enabled":false}})",
           R"({"version":1.0,"shortcut":{"openShortcut":null,"enabled":false}})",
           R"([1,{"openShortcut":null,"enabled":false}])",
           "{",
       }) {
    EXPECT_FALSE(parse_settings(bad)) << bad;
  }
}

// Every file start-up may find; none of them is ever changed.
TEST(ShortcutSettingsFile, StartUpTakesOnlyAVersionOneFileAndLeavesEveryFileAsItWas) {
  // Well-formed JSON of 2160 bytes. Its text is also far beyond the 96-byte shortcut limit, but
  // the size of the file is what gets reported.
  const std::string too_large =
      R"({"version":1,"shortcut":{"openShortcut":")" + std::string(2100, 'a') + R"(","enabled":false}})";
  // The version 2 entry holds a perfectly good enabled shortcut, yet none of it is used: an
  // unsupported version gives the same defaults as a broken file, with its own error. A missing
  // file is no error at all.
  const struct {
    const char* name;
    std::optional<std::string> contents;  // none: no file
    ShortcutPreferences preferences;
    std::optional<std::string> error;
  } cases[] = {
      {"no file", std::nullopt, prefs(std::nullopt, false), std::nullopt},
      {"saved shortcut", R"({"version":1,"shortcut":{"openShortcut":"Cmd+Shift+K","enabled":true}})",
       prefs("Cmd+Shift+K", true), std::nullopt},
      {"extra key", R"({"version":1,"shortcut":{"openShortcut":null,"enabled":false},"x":0})",
       prefs(std::nullopt, false), "Shortcut settings are invalid; the file has been kept."},
      {"missing key", R"({"version":1})", prefs(std::nullopt, false),
       "Shortcut settings are invalid; the file has been kept."},
      {"version 2", R"({"version":2,"shortcut":{"openShortcut":"Cmd+Shift+K","enabled":true}})",
       prefs(std::nullopt, false), "Shortcut settings version is unsupported."},
      {"over the limit", too_large, prefs(std::nullopt, false),
       core::VaultError(core::VaultError::Kind::RecordTooLarge).to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / std::string(kSettingsFileName);
    // No contents means that no file is made, which is different from writing an empty one.
    if (c.contents) write_file(path, *c.contents);
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.preferences, c.preferences);
    EXPECT_EQ(loaded.error, c.error);
    if (c.contents) {
      // Even the accepted file keeps its "Cmd+Shift+K"; loading must not rewrite it in canonical
      // spelling.
      EXPECT_EQ(read_file(path), *c.contents);
    } else {
      // The defaults are not written out either.
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

}  // namespace
}  // namespace tarnwick::desktop_shortcut
