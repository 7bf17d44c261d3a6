/*
 * Checks how the JSON argument text of a command becomes a typed value or is refused with an exact
 * message. The table tests hand their rows to run_cases, which calls from_command and compares
 * either the value or the whole error text, made of prefix and the row's reason. from_command
 * takes the argument's key from the type, read_argument is given the key, and read_value starts
 * from JSON that is already parsed and reports the bare reason. Messages are compared letter for
 * letter, so a change of wording in the reader needs the same change here.
 */
#include "contracts/arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::contracts {
namespace {

// Builds the opening shared by from_command and read_argument errors, up to the space after the
// last colon, so that a row holds only the reason. The key comes first and the command second.
// Both are string views, so swapped arguments would still compile and show up only as failed
// comparisons.
std::string prefix(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// One argument case: the JSON text of the argument object and either the record it reads
// as or the reason of its rejection.
template <typename T>
struct Case {
  // The whole argument object, not just the record: the reader has to find the record under its
  // key first.
  const char* args;
  // An empty optional means that the text must be refused, and reason then holds the message that
  // follows the prefix.
  std::optional<T> expected;
  // Read only for a refusal, which lets accepting rows leave it out.
  const char* reason = "";
};

// An ASSERT returns from this function alone, so the first row with the wrong outcome ends its own
// table while the calling test still goes on to its next one. A wrong value or wording is an
// EXPECT, after which the later rows still run.
template <typename T>
void run_cases(std::string_view command, const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    // Adds the row's JSON to a failure report, since the line number is the same for every row.
    SCOPED_TRACE(c.args);
    const auto got = from_command<T>(command, c.args);
    if (c.expected) {
      // The error is read only when the assertion fails, which is just when the result holds one.
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got.value(), *c.expected);
    } else {
      ASSERT_FALSE(got.ok());
      // Comparing the full message also checks that the key known for T is the one the reader
      // names.
      EXPECT_EQ(got.error().message, prefix(kArgumentKey<T>, command) + c.reason);
    }
  }
}

// The number must be written as an integer token that fits 32 unsigned bits. 4294967295 is read
// and 4294967296 is refused, -0 counts as 0, and 1e2 and 300.0 are refused although their values
// are whole. The error repeats the number as it was spelled, even for one too long for 64 bits.
// Unknown keys are ignored beside settings but refused inside it.
TEST(AutoLockArgument, OnlyIntegerTokensInRangeAreRead) {
  // In the array form position decides: focus loss first, inactivity second. A wrong length is
  // reported with the full count, where a nested value counts once, so [60,300,[1,[2]],{"a":3}]
  // has length 4. An outer text that is an array or null is reported as lacking the key, not as
  // having the wrong type.
  run_cases<AutoLockSettings>(
      "set_auto_lock",
      {
          {R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":300}})", AutoLockSettings{0, 300}},
          {R"({"settings":{"inactivitySeconds":300,"focusLossSeconds":60}})", AutoLockSettings{60, 300}},
          {R"({"settings":[60,300]})", AutoLockSettings{60, 300}},
          {R"({"settings":[4294967295,-0]})", AutoLockSettings{4294967295u, 0}},
          {R"( { "other" : [1, {"x": null}], "settings" : { "focusLossSeconds" : 1, "inactivitySeconds" : 2 } } )",
           AutoLockSettings{1, 2}},
          {R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":-1}})", std::nullopt,
           "invalid value for field `inactivitySeconds`: found integer `-1`, expected u32"},
          {R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":2.5}})", std::nullopt,
           "invalid value for field `inactivitySeconds`: found floating point `2.5`, expected u32"},
          {R"({"settings":{"focusLossSeconds":0,"inactivitySeconds":1e2}})", std::nullopt,
           "invalid value for field `inactivitySeconds`: found floating point `1e2`, expected u32"},
          {R"({"settings":{"focusLossSeconds":300.0,"inactivitySeconds":300}})", std::nullopt,
           "invalid value for field `focusLossSeconds`: found floating point `300.0`, expected u32"},
          {R"({"settings":{"focusLossSeconds":4294967296,"inactivitySeconds":300}})", std::nullopt,
           "invalid value for field `focusLossSeconds`: found integer `4294967296`, expected u32"},
          {R"({"settings":{"focusLossSeconds":99999999999999999999999,"inactivitySeconds":300}})", std::nullopt,
           "invalid value for field `focusLossSeconds`: found integer `99999999999999999999999`, expected u32"},
          {R"({"settings":{"focusLossSeconds":"60","inactivitySeconds":300}})", std::nullopt,
           "invalid value for field `focusLossSeconds`: found a string, expected u32"},
          {R"({"settings":[60,null]})", std::nullopt,
           "invalid value for field `inactivitySeconds`: found null, expected u32"},
          {R"({"settings":{"focusLossSeconds":{},"inactivitySeconds":300}})", std::nullopt,
           "invalid value for field `focusLossSeconds`: found a map, expected u32"},
          {R"({"settings":{"focusLossSeconds":60}})", std::nullopt, "missing field `inactivitySeconds`"},
          {R"({"settings":{"focusLossSeconds":60,"inactivitySeconds":300,"extra":1}})", std::nullopt,
           "unknown field `extra`, expected one of `focusLossSeconds`, `inactivitySeconds`"},
          {R"({"settings":{"focusLossSeconds":60,"focusLossSeconds":61,"inactivitySeconds":300}})", std::nullopt,
           "duplicate field `focusLossSeconds`"},
          {R"({"settings":[60]})", std::nullopt,
           "invalid length 1, expected struct AutoLockSettings with 2 elements"},
          {R"({"settings":[60,300,[1,[2]],{"a":3}]})", std::nullopt,
           "invalid length 4, expected struct AutoLockSettings with 2 elements"},
          {R"({"settings":[]})", std::nullopt,
           "invalid length 0, expected struct AutoLockSettings with 2 elements"},
          {R"({"settings":null})", std::nullopt, "invalid type: found null, expected struct AutoLockSettings"},
          {R"({"settings":300})", std::nullopt,
           "invalid type: found integer `300`, expected struct AutoLockSettings"},
          {R"({"settings":"x"})", std::nullopt, "invalid type: found a string, expected struct AutoLockSettings"},
          {R"({})", std::nullopt, "command set_auto_lock missing required key settings"},
          {R"({"Settings":{"focusLossSeconds":0,"inactivitySeconds":300}})", std::nullopt,
           "command set_auto_lock missing required key settings"},
          {R"([{"settings":[1,2]}])", std::nullopt, "command set_auto_lock missing required key settings"},
          {R"(null)", std::nullopt, "command set_auto_lock missing required key settings"},
      });
}

// Spells out the complete message without prefix(), so a mistake in that helper cannot go
// unnoticed by matching the same mistake in the reader.
TEST(AutoLockArgument, MissingKeyHasTheExactText) {
  const auto got = from_command<AutoLockSettings>("set_auto_lock", "{}");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message,
            "invalid args `settings` for command `set_auto_lock`: "
            "command set_auto_lock missing required key settings");
}

// The pair is read as enabled, then personalData, while the object form takes its keys in either
// order. Only true and false count as booleans: the integer 1 is refused, not converted.
TEST(SensitivityArgument, ObjectOrPairOfBooleans) {
  run_cases<SensitivitySettings>(
      "set_sensitivity",
      {
          {R"({"settings":{"enabled":true,"personalData":false}})", SensitivitySettings{true, false}},
          {R"({"settings":[true,false]})", SensitivitySettings{true, false}},
          {R"({"settings":{"personalData":true,"enabled":false}})", SensitivitySettings{false, true}},
          {R"({"settings":{"enabled":true,"personalData":false,"masked":true}})", std::nullopt,
           "unknown field `masked`, expected one of `enabled`, `personalData`"},
          {R"({"settings":{"enabled":1,"personalData":false}})", std::nullopt,
           "invalid value for field `enabled`: found integer `1`, expected a boolean"},
          {R"({"settings":[true,false,true]})", std::nullopt,
           "invalid length 3, expected struct SensitivitySettings with 2 elements"},
          {R"({"settings":true})", std::nullopt,
           "invalid type: found boolean `true`, expected struct SensitivitySettings"},
      });
}

// In the object form a missing openShortcut and an explicit null both read as no shortcut, while
// enabled is required. The array form has no such allowance, because leaving out the first element
// would shift the second into its place.
TEST(ShortcutArgument, OpenShortcutAloneMayBeOmitted) {
  // The elements are checked in order before the length is judged. [false] therefore fails on the
  // type of openShortcut, while ["K"] has a good first element and fails with length 1.
  run_cases<ShortcutPreferences>(
      "set_open_shortcut",
      {
          {R"({"preferences":{"enabled":false}})", ShortcutPreferences{std::nullopt, false}},
          {R"({"preferences":{"openShortcut":null,"enabled":true}})", ShortcutPreferences{std::nullopt, true}},
          {R"({"preferences":{"enabled":true,"openShortcut":"Cmd+Shift+K"}})",
           ShortcutPreferences{"Cmd+Shift+K", true}},
          {R"({"preferences":["Cmd+Shift+K",true]})", ShortcutPreferences{"Cmd+Shift+K", true}},
          {R"({"preferences":[null,false]})", ShortcutPreferences{std::nullopt, false}},
          {R"({"preferences":[false]})", std::nullopt,
           "invalid value for field `openShortcut`: found boolean `false`, expected a string or null"},
          {R"({"preferences":["K"]})", std::nullopt,
           "invalid length 1, expected struct ShortcutPreferences with 2 elements"},
          {R"({"preferences":{"openShortcut":"K"}})", std::nullopt, "missing field `enabled`"},
          {R"({"preferences":{"openShortcut":7,"enabled":true}})", std::nullopt,
           "invalid value for field `openShortcut`: found integer `7`, expected a string or null"},
          {R"({"preferences":"K"})", std::nullopt,
           "invalid type: found a string, expected struct ShortcutPreferences"},
      });
}

// A variant is given as its name or as an object whose single key is the name and whose value is
// null. Names match exactly, so a capital letter or a trailing space makes an unknown variant. An
// empty object and one with two keys get messages of their own, because neither names one variant.
TEST(EnumerationArgument, ExactNameOrSingleKeyObjectWithNull) {
  // Both forms share the name check: General is refused with the same words as a string and as an
  // object key.
  run_cases<SettingsPane>(
      "set_settings_pane",
      {
          {R"({"pane":"general"})", SettingsPane::General},
          {R"({"pane":"shortcuts"})", SettingsPane::Shortcuts},
          {R"({"pane":{"security":null}})", SettingsPane::Security},
          {R"({"pane":"General"})", std::nullopt,
           "unknown variant `General`, expected one of `general`, `security`, `shortcuts`"},
          {R"({"pane":"general "})", std::nullopt,
           "unknown variant `general `, expected one of `general`, `security`, `shortcuts`"},
          {R"({"pane":{"General":null}})", std::nullopt,
           "unknown variant `General`, expected one of `general`, `security`, `shortcuts`"},
          {R"({"pane":{"general":1}})", std::nullopt,
           "invalid value for variant `general`: found integer `1`, expected null"},
          {R"({"pane":{"general":{}}})", std::nullopt,
           "invalid value for variant `general`: found a map, expected null"},
          {R"({"pane":{}})", std::nullopt, "invalid type: found an empty map, expected enum SettingsPane"},
          {R"({"pane":{"general":null,"security":null}})", std::nullopt,
           "invalid type: found a map with more than one key, expected enum SettingsPane"},
          {R"({"pane":["general"]})", std::nullopt, "invalid type: found a sequence, expected enum SettingsPane"},
          {R"({"pane":0})", std::nullopt, "invalid type: found integer `0`, expected enum SettingsPane"},
          {R"({"pane":null})", std::nullopt, "invalid type: found null, expected enum SettingsPane"},
      });
  // The list of expected names in the message follows the enumeration at hand, so each table
  // spells out its own.
  run_cases<DesktopSurface>("open_surface", {{R"({"surface":"updates"})", DesktopSurface::Updates},
                                             {R"({"surface":"Main"})", std::nullopt,
                                              "unknown variant `Main`, expected one of `main`, `settings`, "
                                              "`about`, `updates`"}});
  // These names join their words with an underscore, so the camel case appStore is refused
  // although record fields are spelled that way.
  run_cases<AppleUpdateSource>("open_update_source",
                               {{R"({"source":"test_flight"})", AppleUpdateSource::TestFlight},
                                {R"({"source":{"app_store":null}})", AppleUpdateSource::AppStore},
                                {R"({"source":"appStore"})", std::nullopt,
                                 "unknown variant `appStore`, expected one of `app_store`, `test_flight`"}});
}

// Keys of the outer object must be unique even when the command does not use them: x given twice
// is refused although pane is fine. Such a repeat is called a duplicate key, while one inside a
// record is a duplicate field. Broken text gets one general message, whether it is cut short,
// followed by a second value, empty, or holds a byte that is not valid UTF-8.
TEST(ArgumentObject, RepeatedKeysAndBrokenTextAreRefused) {
  const struct {
    const char* args;
    const char* reason;
  } cases[] = {
      {R"({"pane":"general","pane":"security"})", "duplicate key `pane`"},
      {R"({"x":1,"pane":"general","x":2})", "duplicate key `x`"},
      {R"({"pane":"general")", "the arguments are not valid JSON"},
      {R"({"pane":"general"} {})", "the arguments are not valid JSON"},
      {"", "the arguments are not valid JSON"},
      {"{\"pane\":\"gen\xFF\"}", "the arguments are not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto got = from_command<SettingsPane>("set_settings_pane", c.args);
    ASSERT_FALSE(got.ok());
    // The prefix names pane even when the text could not be parsed, because the key comes from the
    // requested type and not from the input.
    EXPECT_EQ(got.error().message, prefix("pane", "set_settings_pane") + c.reason);
  }
  // The brackets are balanced and stand under a key the command ignores, so depth is the only
  // ground for refusal. The 100 arrays lie inside the outer object, which makes 101 levels. The
  // limit itself is not pinned down here, only that this text exceeds it.
  std::string deep = R"({"other":)" + std::string(100, '[') + std::string(100, ']') + R"(,"pane":"general"})";
  const auto got = from_command<SettingsPane>("set_settings_pane", deep);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, prefix("pane", "set_settings_pane") + "the arguments are nested too deeply");
}

// A name taken from the input is cut before it goes into the message, which keeps a long argument
// from making an equally long error.
TEST(ArgumentObject, EchoedNamesAreClipped) {
  // Of these 200 letters the message keeps the first 64 and puts three dots before the closing
  // quote mark.
  const std::string name(200, 'k');
  const auto got = from_command<SettingsPane>("set_settings_pane", R"({"pane":")" + name + R"("})");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, prefix("pane", "set_settings_pane") + "unknown variant `" + std::string(64, 'k') +
                                     "...`, expected one of `general`, `security`, `shortcuts`");
}

// A plain string or boolean has no record type to supply its key, so the caller passes the key as
// the last argument. Type errors name the expected JSON type where a record's would name the
// struct.
TEST(PlainArguments, TextAndBoolean) {
  // The JSON escape for U+00E9 must come out as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(read_argument<std::string>("history_query", R"({"query":"caf\u00e9"})", "query").value(), "caf\xC3\xA9");
  EXPECT_EQ(read_argument<bool>("set_capture", R"({"enabled":false})", "enabled").value(), false);
  // The id beside the wanted key is passed over, so several arguments of one command can be read
  // by separate calls on the same text.
  EXPECT_EQ(read_argument<bool>("delete_entry", R"({"id":"a","confirmed":true})", "confirmed").value(), true);

  const auto number = read_argument<std::string>("entry_detail", R"({"id":12})", "id");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().message, prefix("id", "entry_detail") + "invalid type: found integer `12`, expected a string");
  // The word true in quotes is a string and is not converted.
  const auto text = read_argument<bool>("set_capture", R"({"enabled":"true"})", "enabled");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, prefix("enabled", "set_capture") + "invalid type: found a string, expected a boolean");
  // Keys must match in full: ids does not serve for id.
  const auto missing = read_argument<std::string>("entry_detail", R"({"ids":"x"})", "id");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, prefix("id", "entry_detail") + "command entry_detail missing required key id");
}

// The object form gives the keys in reverse order and the escaped quote marks must be decoded. The
// passphrases are compared through view(), which gives the text that the record's string holds.
TEST(CreateVaultArgument, ReadsPassphrasesIntoWipingStrings) {
  const auto got = from_command<CreateVaultRequest>(
      "create_vault",
      R"({"request":{"enableCapture":true,"confirmation":"correct horse \"battery\"","password":"correct horse \"battery\""}})");
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().password.view(), "correct horse \"battery\"");
  EXPECT_EQ(got.value().confirmation.view(), "correct horse \"battery\"");
  EXPECT_TRUE(got.value().enable_capture);

  // Three different values fix the order of the array form: password, confirmation, enableCapture.
  // The object above uses one text for both passphrases and would not show a swap.
  const auto array = from_command<CreateVaultRequest>("create_vault", R"({"request":["a","b",false]})");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().password.view(), "a");
  EXPECT_EQ(array.value().confirmation.view(), "b");
  EXPECT_FALSE(array.value().enable_capture);
}

// The type errors for password leave out the number itself: the message says found an integer,
// where openShortcut would quote the 7 it was given. Broken JSON is covered too, once with an
// unquoted passphrase and once with the text cut off inside one.
TEST(CreateVaultArgument, RejectionsNeverQuoteThePassphrase) {
  // A made-up passphrase with letters at the front and digits at the end, so that either end can
  // be searched for separately.
  const std::string secret = "Sw0rdfish-4242";
  const struct {
    std::string args;
    std::string reason;
  } cases[] = {
      {R"({"request":{"password":")" + secret + R"(","confirmation":")" + secret + R"("}})",
       "missing field `enableCapture`"},
      {R"({"request":{"password":4242,"confirmation":"x","enableCapture":true}})",
       "invalid value for field `password`: found an integer, expected a string"},
      {R"({"request":{"password":null,"confirmation":"x","enableCapture":true}})",
       "invalid value for field `password`: found null, expected a string"},
      {R"({"request":{"password":")" + secret + R"(","confirmation":")" + secret + R"(","enableCapture":"yes"}})",
       "invalid value for field `enableCapture`: found a string, expected a boolean"},
      {R"({"request":{"password":")" + secret + R"(","confirmation":)" + secret + R"(}})",
       "the arguments are not valid JSON"},
      {R"({"request":{"password":")" + secret, "the arguments are not valid JSON"},
      {R"({"request":")" + secret + R"("})", "invalid type: found a string, expected struct CreateVaultRequest"},
      {R"({"request":[")" + secret + R"("]})", "invalid length 1, expected struct CreateVaultRequest with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto got = from_command<CreateVaultRequest>("create_vault", c.args);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, prefix("request", "create_vault") + c.reason);
    // Searching for pieces also catches a message that echoes only part of the passphrase. The
    // digits cover the row where the password is a bare number, which lacks the letters. Both
    // checks still hold their ground if a reason in the table is reworded.
    EXPECT_EQ(got.error().message.find("Sw0rd"), std::string::npos);
    EXPECT_EQ(got.error().message.find("4242"), std::string::npos);
  }
}

// read_value works on a value that is already parsed and knows no command, so its error is the
// bare reason with no prefix.
TEST(ReadValue, ShortcutMemberOfAParsedFile) {
  const auto file = json::parse(R"({"version":1,"shortcut":{"openShortcut":"shift+super+KeyK","enabled":true}})");
  ASSERT_TRUE(file.ok());
  // Reading starts at the shortcut member, so version beside it never meets the check for unknown
  // fields.
  const auto prefs = read_value<ShortcutPreferences>(*file.value().find("shortcut"));
  ASSERT_TRUE(prefs.ok()) << prefs.error();
  // The extra parentheses are needed: without them the preprocessor would split the braces at the
  // comma and pass the macro a third argument.
  EXPECT_EQ(prefs.value(), (ShortcutPreferences{"shift+super+KeyK", true}));

  // Extra fields are refused on this path as well, so a preferences file with one does not read as
  // valid preferences.
  const auto extra = json::parse(R"({"openShortcut":null,"enabled":true,"x":0})");
  ASSERT_TRUE(extra.ok());
  const auto bad = read_value<ShortcutPreferences>(extra.value());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown field `x`, expected one of `openShortcut`, `enabled`");

  // A lone number is a complete JSON text. The parsed value keeps its spelling, since the message
  // must say 1.0 and not 1.
  const auto number = json::parse("1.0");
  ASSERT_TRUE(number.ok());
  const auto pane = read_value<AutoLockSettings>(number.value());
  ASSERT_FALSE(pane.ok());
  EXPECT_EQ(pane.error(), "invalid type: found floating point `1.0`, expected struct AutoLockSettings");
}

}  // namespace
}  // namespace tarnwick::contracts
