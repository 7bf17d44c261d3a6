/*
 * Pins the exact JSON text of the vault, history and shell records: key names, key order, number
 * forms and the null written for an absent optional. Each test fills records by hand and compares
 * what to_json returns with a literal, so adding, renaming or moving a key in a writer has to be
 * matched here. EntryDetail is also written through to_secret_json, which must give the same text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "contracts/shell_records.h"
#include "contracts/vault_records.h"

namespace tarnwick::contracts {
namespace {

// The values are focus loss, then inactivity. Both are plain numbers, so a swap would compile and
// show only in the JSON.
AutoLockSettings default_auto_lock() { return {60, 300}; }
SensitivitySettings default_sensitivity() { return {true, false}; }

// Fields not set here rely on the defaults of VaultStatus: no issue, no entry count, no error and
// a skip count of 0. The epoch is written as a quoted string, while the counts and seconds are
// bare numbers.
TEST(VaultStatusJson, LockedVaultWritesEveryKeyWithNulls) {
  VaultStatus status;
  status.state = VaultState::Locked;
  status.epoch = 7;
  status.capturing = true;
  status.data_location = "/home/ada/.local/share/group.tarnwick/Tarnwick/vault";
  status.auto_lock = default_auto_lock();
  status.sensitivity = default_sensitivity();
  EXPECT_EQ(to_json(status),
            R"({"state":"locked","epoch":"7","capturing":true,"captureIssue":null,"captureSkippedCount":0,)"
            R"("captureInitializing":false,"entryCount":null,"error":null,)"
            R"("dataLocation":"/home/ada/.local/share/group.tarnwick/Tarnwick/vault",)"
            R"("autoLock":{"focusLossSeconds":60,"inactivitySeconds":300},)"
            R"("sensitivity":{"enabled":true,"personalData":false}})");
}

// Takes the fields to their limits and fills the optionals that the locked case leaves empty.
TEST(VaultStatusJson, UnlockedVaultWithIssuesAndASaturatedSkipCount) {
  VaultStatus status;
  status.state = VaultState::Unlocked;
  // Quoting keeps all twenty digits. A reader that holds JSON numbers as doubles is exact only up
  // to 2 to the power 53 and would round this one.
  status.epoch = std::numeric_limits<std::uint64_t>::max();
  status.capture_issue = UserMessage("native.captureClipboard", "Quota reached");
  // 2 to the power 33 is 8589934592, and the JSON must show the 32-bit maximum 4294967295 instead.
  // Plain truncation to 32 bits would give 0, so this value tells clamping from cutting.
  status.capture_skipped_count = std::uint64_t{1} << 33;
  status.capture_initializing = true;
  // This count reaches the same figure without clamping, as it is exactly the largest 32-bit
  // value.
  status.entry_count = 4294967295u;
  // Without a second argument the message has no detail, and the key is still written with null.
  status.error = UserMessage("error.unknown");
  // In memory the path has one backslash and two plain quote marks. The expected text is a raw
  // literal, so the backslashes seen there are the JSON escapes.
  status.data_location = "C:\\vault \"x\"";
  status.auto_lock = {0, 86400};
  status.sensitivity = {false, true};
  EXPECT_EQ(to_json(status),
            R"({"state":"unlocked","epoch":"18446744073709551615","capturing":false,)"
            R"("captureIssue":{"key":"native.captureClipboard","detail":"Quota reached"},)"
            R"("captureSkippedCount":4294967295,"captureInitializing":true,"entryCount":4294967295,)"
            R"("error":{"key":"error.unknown","detail":null},"dataLocation":"C:\\vault \"x\"",)"
            R"("autoLock":{"focusLossSeconds":0,"inactivitySeconds":86400},)"
            R"("sensitivity":{"enabled":false,"personalData":true}})");
}

TEST(VaultStatusJson, EveryStateHasItsName) {
  const std::pair<VaultState, const char*> cases[] = {{VaultState::Uninitialized, "uninitialized"},
                                                      {VaultState::Locked, "locked"},
                                                      {VaultState::Authenticating, "authenticating"},
                                                      {VaultState::Unlocked, "unlocked"},
                                                      {VaultState::Unavailable, "unavailable"}};
  for (const auto& [state, name] : cases) {
    VaultStatus status;
    status.state = state;
    // The opening up to the quote before the name is 10 characters long, so locked compares the
    // first 16. The rest of the record plays no part, and the other fields can stay at their
    // defaults.
    EXPECT_EQ(to_json(status).substr(0, 10 + std::char_traits<char>::length(name)),
              std::string(R"({"state":")") + name);
  }
}

// The preview mixes a tab, which JSON requires to be escaped, with U+2028, which it allows as it
// stands. The time is too large for 32 bits and must still come out as a bare number.
HistoryEntry text_entry() {
  HistoryEntry e;
  e.id = "0123456789abcdef0123456789abcdef";
  e.captured_at_millis = 1734000000123;
  e.item_count = 1;
  e.format_count = 2;
  e.preview = "line\tone\u2028";
  e.kind = EntryKind::Text;
  e.protection = EntryProtection::Clear;
  return e;
}

// The second entry sets no preview, which gives null. Kinds are written with a capital, such as
// Files, and protections in lower case, such as unscanned. The U+2028 in the expected text needs
// an ordinary literal between the raw ones, because a raw literal would keep the escape as typed.
TEST(HistoryJson, PageAndDetailAndGrant) {
  HistoryEntry files;
  files.id = "ffffffffffffffffffffffffffffffff";
  files.captured_at_millis = 0;
  files.item_count = 256;
  files.format_count = 4;
  files.kind = EntryKind::Files;
  files.protection = EntryProtection::Unscanned;

  HistoryPage page{42, {text_entry(), files}};
  EXPECT_EQ(to_json(page),
            R"({"epoch":"42","entries":[)"
            R"({"id":"0123456789abcdef0123456789abcdef","capturedAtMillis":1734000000123,"itemCount":1,)"
            R"("formatCount":2,"preview":"line\tone)"
            "\u2028"
            R"(","kind":"Text","protection":"clear"},)"
            R"({"id":"ffffffffffffffffffffffffffffffff","capturedAtMillis":0,"itemCount":256,)"
            R"("formatCount":4,"preview":null,"kind":"Files","protection":"unscanned"}]})");
  // A page with no entries writes an empty array, not null, so a reader can loop over it without a
  // check.
  EXPECT_EQ(to_json(HistoryPage{0, {}}), R"({"epoch":"0","entries":[]})");

  EntryDetail detail;
  detail.epoch = 9;
  detail.entry = text_entry();
  detail.entry.kind = EntryKind::Image;
  detail.entry.protection = EntryProtection::Sensitive;
  detail.entry.preview.reset();
  // The size is a stored figure and is not derived from the text: 12 is written although the text
  // has 10 characters.
  detail.representations.push_back(
      {0, "MacosPasteboard", "[REDACTED]", 12, SecretString("[REDACTED]"), std::nullopt, false});
  // The reverse of the first representation: the text is null and the image URL is filled. The
  // slashes in the URL are written without escapes.
  detail.representations.push_back({1, "X11Target", "public.png", 70, std::nullopt,
                                    SecretString("data:image/png;base64,iVBORw0KGgo="), true});
  const std::string detail_json =
      R"({"epoch":"9","entry":{"id":"0123456789abcdef0123456789abcdef","capturedAtMillis":1734000000123,)"
      R"("itemCount":1,"formatCount":2,"preview":null,"kind":"Image","protection":"sensitive"},)"
      R"("representations":[)"
      R"({"itemIndex":0,"namespace":"MacosPasteboard","format":"[REDACTED]","sizeBytes":12,)"
      R"("text":"[REDACTED]","imageDataUrl":null,"referencedFilePreview":false},)"
      R"({"itemIndex":1,"namespace":"X11Target","format":"public.png","sizeBytes":70,"text":null,)"
      R"("imageDataUrl":"data:image/png;base64,iVBORw0KGgo=","referencedFilePreview":true}]})";
  EXPECT_EQ(to_json(detail), detail_json);
  // Both functions are held to one literal, so the two outputs cannot drift apart.
  EXPECT_EQ(to_secret_json(detail), detail_json) << "the same text, in wiping memory";

  EXPECT_EQ(to_json(OriginalAccess{3, "00000000000000000000000000000001"}),
            R"({"epoch":"3","grant":"00000000000000000000000000000001"})");
}

// The same shortcut data goes out under different keys: enabled in the preferences,
// shortcutEnabled in the desktop settings.
TEST(ShellJson, SettingsRecords) {
  EXPECT_EQ(to_json(ShortcutPreferences{std::nullopt, false}), R"({"openShortcut":null,"enabled":false})");
  EXPECT_EQ(to_json(ShortcutPreferences{"shift+super+KeyK", true}),
            R"({"openShortcut":"shift+super+KeyK","enabled":true})");

  DesktopSettings desktop;
  desktop.open_shortcut = "shift+super+KeyK";
  desktop.shortcut_enabled = true;
  desktop.shortcut_error = UserMessage("error.shortcut", "Opening shortcut is unavailable: taken");
  desktop.platform = "macos";
  desktop.privacy_policy_url = "https://example.org/tarnwick/privacy-policy-en.html";
  EXPECT_EQ(to_json(desktop),
            R"({"openShortcut":"shift+super+KeyK","shortcutEnabled":true,"shortcutActive":false,)"
            R"("shortcutError":{"key":"error.shortcut","detail":"Opening shortcut is unavailable: taken"},)"
            R"("platform":"macos","developmentBuild":false,)"
            R"("privacyPolicyUrl":"https://example.org/tarnwick/privacy-policy-en.html"})");

  // An unknown Dock state gives null, while the next record, with a known one, gives false.
  EXPECT_EQ(to_json(AppearanceSettings{true, std::nullopt, true, std::nullopt}),
            R"({"menuBarOnly":true,"dockVisible":null,"supported":true,"error":null})");
  // An empty detail stays an empty string. Null is kept for a message made with no detail at all.
  EXPECT_EQ(to_json(AppearanceSettings{false, false, false, UserMessage("appearance.error", "")}),
            R"({"menuBarOnly":false,"dockVisible":false,"supported":false,)"
            R"("error":{"key":"appearance.error","detail":""}})");

  EXPECT_EQ(to_json(LanguageSettings{"system", "en-US", std::nullopt}),
            R"({"preference":"system","locale":"en-US","error":null})");
  // The language error is a plain string, with no key and detail object around it.
  EXPECT_EQ(to_json(LanguageSettings{"ja", "ja", "Language settings are unavailable."}),
            R"({"preference":"ja","locale":"ja","error":"Language settings are unavailable."})");

  // Names of two words are joined with an underscore, although the keys of the records use camel
  // case.
  EXPECT_EQ(to_json(StartupSettings{StartupState::RequiresApproval}), R"({"state":"requires_approval"})");
  EXPECT_EQ(to_json(StartupSettings{StartupState::NotFound}), R"({"state":"not_found"})");
}

TEST(ShellJson, UpdateAndAboutRecords) {
  EXPECT_EQ(to_json(UpdateResult{UpdateState::RegionUnavailable, std::nullopt, std::nullopt, std::nullopt}),
            R"({"state":"region_unavailable","latestVersion":null,"latestBuild":null,"minimumMacos":null})");
  // The build is text that happens to look like a number, so 140 must keep its quote marks.
  EXPECT_EQ(to_json(UpdateResult{UpdateState::UpToDate, "1.4.0", "140", "12.0"}),
            R"({"state":"up_to_date","latestVersion":"1.4.0","latestBuild":"140","minimumMacos":"12.0"})");
  EXPECT_EQ(
      to_json(AppInfo{"Tarnwick", "1.3.2", std::nullopt, DistributionChannel::Development, std::nullopt}),
      R"({"name":"Tarnwick","version":"1.3.2","buildNumber":null,"channel":"development","copyright":null})");
  EXPECT_EQ(to_json(AppInfo{"Tarnwick", "1.3.2", "132", DistributionChannel::Store, "\xC2\xA9 2026"}),
            R"({"name":"Tarnwick","version":"1.3.2","buildNumber":"132","channel":"store",)"
            "\"copyright\":\"\xC2\xA9 2026\"}");
}

}  // namespace
}  // namespace tarnwick::contracts
