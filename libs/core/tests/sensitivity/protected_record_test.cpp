/*
 * Checks the path from a clipboard record to the view of it that may be shown and searched.
 * assess_record turns a record into a ProtectedRecord whose labels and texts run parallel to the
 * items, and matches and copy_text then answer from those texts. may_match and prospect run before
 * any assessment, so they may let through a record that does not match but must not rule out one
 * that does. reassess_record rebuilds a view from the record and one flag, which is checked only
 * where nothing was withheld.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "core/sensitivity/decode_text.h"
#include "core/sensitivity/protected_record.h"
#include "core/sensitivity/unicode.h"
#include "testing/matchers.h"

namespace tarnwick::core::sensitivity {
namespace {

using Texts = std::vector<std::vector<std::optional<std::string>>>;
using Labels = std::vector<std::vector<std::string>>;

// The lengths matter as well as the names: with masking on, a name is charged to the scan budget,
// 22 bytes for kUtf8 and 10 for kPng.
constexpr const char* kUtf8 = "public.utf8-plain-text";
constexpr const char* kUtf16 = "public.utf16-plain-text";
constexpr const char* kPng = "public.png";
constexpr auto kNone = std::nullopt;

ClipboardRepresentation rep(std::string name, std::string_view bytes,
                            ClipboardNamespace ns = ClipboardNamespace::MacosPasteboard) {
  ClipboardRepresentation r;
  r.format = ClipboardFormat{std::move(name), ns};
  r.data = SecretBytes(bytes.begin(), bytes.end());
  return r;
}

ClipboardRecord record(std::vector<std::vector<ClipboardRepresentation>> items) {
  ClipboardRecord r;
  r.timestamp = 1'700'000'000'123;
  for (auto& representations : items) r.items.push_back(ClipboardItem{std::move(representations)});
  return r;
}

// nullopt marks a representation with no text to show and stays distinct from an empty string,
// which is a text that was read and is empty.
Texts texts_of(const ProtectedRecord& p) {
  Texts out;
  for (const auto& item : p.texts) {
    auto& row = out.emplace_back();
    for (const auto& text : item) row.push_back(text ? std::optional<std::string>(text->view()) : kNone);
  }
  return out;
}

// Writes code units without checking them, so lone surrogates can be built for the refusal cases.
// u"ok" gives FF FE 6F 00 6B 00 when little is true and FE FF 00 6F 00 6B otherwise; without bom
// the first two bytes are absent.
std::string utf16(std::u16string_view text, bool little, bool bom = true) {
  std::string out;
  if (bom) out += little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF);
    const char hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// The format name is compared exactly: another case or a trailing space gives no text. The UTF-16
// formats need a byte-order mark, which is dropped from the result.
TEST(SensitivityDecodeText, DecodesTheSevenTextFormats) {
  struct Case {
    std::string name;
    std::string data;
    std::optional<std::string> text;
  };
  // The longest UTF-8 text accepted here is 262,144 bytes; one byte more gives nullopt, not a
  // shortened text.
  const std::string whole_budget = std::string(262'144, 'a');
  // The literal u"\xD800" stands apart from its u"a" because a hex escape takes every hex digit
  // that follows, and a is one. U+1F600 goes in as a surrogate pair and must come out as one
  // four-byte UTF-8 sequence.
  const Case cases[] = {
      {kUtf8, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"public.plain-text", "x", "x"},
      {"public.text", "x", "x"},
      {"public.url", "https://example.com", "https://example.com"},
      {"public.file-url", "file:///home/a/notes.txt", "file:///home/a/notes.txt"},
      {kUtf8, "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},  // a UTF-8 byte-order mark stays
      {kUtf8, "", ""},
      {kUtf8, whole_budget, whole_budget},
      {kUtf8, whole_budget + "a", kNone},
      {kUtf8, "bad\xFF", kNone},
      {kUtf8, std::string("a\0b", 3), kNone},
      {"Public.Text", "x", kNone},
      {"public.utf8-plain-text ", "x", kNone},
      {kPng, "x", kNone},
      {kUtf16, utf16(u"h\u00E9\U0001F600", true), "h\xC3\xA9\xF0\x9F\x98\x80"},
      {kUtf16, utf16(u"h\u00E9\U0001F600", false), "h\xC3\xA9\xF0\x9F\x98\x80"},
      {"public.utf16-external-plain-text", utf16(u"ok", false), "ok"},
      {kUtf16, utf16(u"", true), ""},
      {kUtf16, utf16(u"ok", true, false), kNone},
      {kUtf16, utf16(u"ok", true) + "x", kNone},
      {kUtf16, "\xFF", kNone},
      {kUtf16, utf16(u"a\xD800", true), kNone},           // high surrogate at the end
      {kUtf16, utf16(u"\xD800" u"a", true), kNone},       // high surrogate without its pair
      {kUtf16, utf16(u"\xDC00", true), kNone},            // lone low surrogate
      {kUtf16, utf16(std::u16string(u"a\0", 2), true), kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + std::to_string(c.data.size()) + " bytes");
    const auto text = decode_text(rep(c.name, c.data));
    EXPECT_EQ(text ? std::optional<std::string>(text->view()) : kNone, c.text);
  }
  // The namespace does not matter.
  EXPECT_TRUE(decode_text(rep(kUtf8, "x", ClipboardNamespace::X11Target)).has_value());
}

// labels and texts have one row per item and one entry per representation. unscanned says that
// something was not checked, withheld that texts were held back because of it. In these cases
// withheld comes with unscanned, but not the other way round.
struct AssessCase {
  std::string what;
  ClipboardRecord input;
  bool masking;
  bool personal;
  Labels labels;
  Texts texts;
  bool sensitive, unscanned, withheld;
};

// With use_process_rules the overload without a rule set is called and rules is ignored. Otherwise
// rules goes in as given, and null then means that there are no rules at all.
void check(const AssessCase& c, const RuleSet* rules, bool use_process_rules) {
  SCOPED_TRACE(c.what);
  const ProtectedRecord p = use_process_rules ? assess_record(c.input, c.masking, c.personal)
                                              : assess_record(rules, c.input, c.masking, c.personal);
  EXPECT_EQ(p.labels, c.labels);
  EXPECT_EQ(texts_of(p), c.texts);
  EXPECT_EQ(p.sensitive, c.sensitive);
  EXPECT_EQ(p.unscanned, c.unscanned);
  EXPECT_EQ(p.withheld, c.withheld);
  EXPECT_EQ(p.masked, c.masking);
}

// With masking on, a hit anywhere redacts every label and every readable text of the record. A
// text that fails to decode, such as invalid UTF-8, withholds the texts of all items, even with
// masking off. UTF-16 that is empty or lacks its byte-order mark only counts as unscanned and
// leaves the other texts visible.
TEST(SensitivityAssess, MasksWhatFiresAndWithholdsWhatCannotBeChecked) {
  const std::string full(262'144, 'a');
  // Names and texts are charged in record order. Here 22 + 262,117 = 262,139 leaves 5 bytes, so
  // the 10-byte name "public.png" does not fit and is itself redacted; with exact, 22 + 262,112 =
  // 262,134 leaves 10 and it fits.
  const std::string almost(262'144 - 22 - 5, 'a');  // leaves 5 bytes of budget after its own name
  const std::string exact(262'144 - 22 - 10, 'a');  // leaves exactly the 10 bytes of "public.png"
  // 513 numbers are one over the 512-match cap, so this text counts as one that cannot be checked.
  // At 17 bytes a line it takes 8,721 bytes, well inside the budget: the count causes the refusal,
  // not the size.
  const std::string cards = [] {
    std::string s;
    for (int i = 0; i < 513; ++i) s += "4111111111111112\n";
    return s;
  }();
  // With masking off names are not charged, so a text of the full budget is shown; with masking on
  // its own name comes first and the text is withheld. A refused text is not charged, so
  // "public.png" after it still fits. A file URL is shown but counts as unscanned. When a record
  // is both unchecked and sensitive, its labels are redacted and its texts stay nullopt instead of
  // becoming "[REDACTED]".
  const std::vector<AssessCase> cases = {
      {"no items", record({}), true, true, {}, {}, false, false, false},
      {"plain words", record({{rep(kUtf8, "hello world")}}), true, false, {{kUtf8}}, {{"hello world"}}, false,
       false, false},
      {"credential", record({{rep(kUtf8, "password: hunter2")}}), true, false, {{"[REDACTED]"}},
       {{"[REDACTED]"}}, true, false, false},
      {"credential, masking off", record({{rep(kUtf8, "password: hunter2")}}), false, false, {{kUtf8}},
       {{"password: hunter2"}}, false, false, false},
      {"sensitive text masks every label of every item",
       record({{rep(kPng, "\x89PNG")}, {rep(kUtf8, "hi"), rep(kUtf16, utf16(u"Bearer abcdefgh", true))}}), true,
       false, {{"[REDACTED]"}, {"[REDACTED]", "[REDACTED]"}}, {{kNone}, {"[REDACTED]", "[REDACTED]"}}, true, true,
       false},
      {"text beside an image", record({{rep(kUtf8, "hello"), rep(kPng, "\x89PNG")}}), true, false,
       {{kUtf8, kPng}}, {{"hello", kNone}}, false, true, false},
      {"a format name that fires", record({{rep("password=hunter2", "x"), rep(kUtf8, "hello")}}), true, false,
       {{"[REDACTED]", "[REDACTED]"}}, {{kNone, "[REDACTED]"}}, true, true, false},
      {"personal data off", record({{rep(kUtf8, "mail alice@example.com")}}), true, false, {{kUtf8}},
       {{"mail alice@example.com"}}, false, false, false},
      {"personal data on", record({{rep(kUtf8, "mail alice@example.com")}}), true, true, {{"[REDACTED]"}},
       {{"[REDACTED]"}}, true, false, false},
      {"invalid UTF-8 withholds every text, masking off",
       record({{rep(kUtf8, "ok")}, {rep(kUtf8, "bad\xFF")}, {rep(kUtf8, "fine")}}), false, false,
       {{kUtf8}, {kUtf8}, {kUtf8}}, {{kNone}, {kNone}, {kNone}}, false, true, true},
      {"UTF-16 without byte-order mark", record({{rep(kUtf16, utf16(u"ok", true, false)), rep(kUtf8, "x")}}),
       true, false, {{kUtf16, kUtf8}}, {{kNone, "x"}}, false, true, false},
      {"empty UTF-16", record({{rep(kUtf16, ""), rep(kUtf8, "x")}}), true, false, {{kUtf16, kUtf8}},
       {{kNone, "x"}}, false, true, false},
      {"UTF-16 of odd length", record({{rep(kUtf16, "abc"), rep(kUtf8, "x")}}), true, false, {{kUtf16, kUtf8}},
       {{kNone, kNone}}, false, true, true},
      {"UTF-16 with byte-order mark", record({{rep(kUtf16, utf16(u"ok", false))}}), true, false, {{kUtf16}},
       {{"ok"}}, false, false, false},
      {"whole budget, masking off", record({{rep(kUtf8, full)}}), false, false, {{kUtf8}}, {{full}}, false, false,
       false},
      {"whole budget, masking on: the name came first", record({{rep(kUtf8, full)}}), true, false, {{kUtf8}},
       {{kNone}}, false, true, true},
      {"a name past the budget", record({{rep(kUtf8, almost)}, {rep(kPng, "x")}}), true, false,
       {{kUtf8}, {"[REDACTED]"}}, {{kNone}, {kNone}}, false, true, true},
      {"a name that just fits the budget", record({{rep(kUtf8, exact)}, {rep(kPng, "x")}}), true, false,
       {{kUtf8}, {kPng}}, {{exact}, {kNone}}, false, true, false},
      {"a text past the budget leaves the budget to later names", record({{rep(kUtf8, full)}, {rep(kPng, "x")}}),
       true, false, {{kUtf8}, {kPng}}, {{kNone}, {kNone}}, false, true, true},
      {"a name past the budget, masking off", record({{rep(kUtf8, almost)}, {rep(kPng, "x")}}), false, false,
       {{kUtf8}, {kPng}}, {{almost}, {kNone}}, false, true, false},
      {"NUL in text", record({{rep(kUtf8, std::string("a\0b", 3))}}), true, false, {{kUtf8}}, {{kNone}}, false,
       true, true},
      {"file URL", record({{rep("public.file-url", "file:///Users/a/report.pdf")}}), true, false,
       {{"public.file-url"}}, {{"file:///Users/a/report.pdf"}}, false, true, false},
      {"file URL, masking off", record({{rep("public.file-url", "file:///a")}}), false, false,
       {{"public.file-url"}}, {{"file:///a"}}, false, true, false},
      {"a text that cannot be checked", record({{rep(kUtf8, cards)}, {rep(kUtf8, "ok")}}), true, true,
       {{kUtf8}, {kUtf8}}, {{kNone}, {kNone}}, false, true, true},
      {"unchecked and sensitive", record({{rep(kUtf8, cards)}, {rep(kUtf8, "pwd=1")}}), true, true,
       {{"[REDACTED]"}, {"[REDACTED]"}}, {{kNone}, {kNone}}, true, true, true},
  };
  for (const auto& c : cases) check(c, nullptr, true);
}

TEST(SensitivityAssess, WithoutRulesNothingIsShownWhileMasking) {
  const ClipboardRecord input = record({{rep(kUtf8, "hello"), rep(kPng, "x")}, {rep(kUtf8, "")}});
  // With no rules nothing can be checked, so masking hides the labels and even the empty text,
  // without calling the record sensitive.
  check({"masking on", input, true, false, {{"[REDACTED]", "[REDACTED]"}, {"[REDACTED]"}}, {{kNone, kNone}, {kNone}},
         false, true, true},
        nullptr, false);
  check({"masking off", input, false, false, {{kUtf8, kPng}, {kUtf8}}, {{"hello", kNone}, {""}}, false, true, false},
        nullptr, false);
  const ProtectedRecord p = assess_record(nullptr, input, true, false);
  // The empty query matches although the view holds no texts, while "hello" fails, so a search
  // does not reveal what was withheld.
  EXPECT_TRUE(p.matches(""));
  EXPECT_FALSE(p.matches("hello"));
  EXPECT_THAT(p.copy_text(input), testing::IsVaultError(VaultError::Kind::ProtectedTextUnavailable));
}

TEST(SensitivityAssess, MatchesLowerCasedTextsOnly) {
  const ProtectedRecord p = assess_record(
      record({{rep(kUtf8, "Welcome to \xC4\xB0stanbul"), rep(kPng, "x")}, {rep(kUtf8, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")}}),
      true, false);
  struct Case {
    const char* query;
    bool matches;
  };
  // "istanbul" fails because U+0307 sits between the i and the s once U+0130 is lowered. The last
  // query spans the end of the first text and the omicron that opens the second, so it would match
  // only if the texts were joined.
  const Case cases[] = {
      {"", true},
      {"welcome", true},
      {"Welcome", false},         // the query is used as given
      {"i\xCC\x87stanbul", true},  // full lower-casing: U+0130 becomes i + U+0307
      {"istanbul", false},
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true},  // final sigma
      {"public", false},                           // labels are not searched
      {"to i\xCC\x87stanbul\xCE\xBF", false},      // no match across texts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(p.matches(c.query), c.matches);
  }

  const ProtectedRecord none = assess_record(record({}), true, true);
  EXPECT_TRUE(none.matches(""));
  EXPECT_FALSE(none.matches("a"));

  // Search runs on the shown text: "[REDACTED]" lowers to "[redacted]", which holds "redact",
  // while the hidden "abc" is not found.
  const ProtectedRecord secret = assess_record(record({{rep(kUtf8, "token: abc")}}), true, false);
  EXPECT_TRUE(secret.matches("redact"));
  EXPECT_FALSE(secret.matches("abc"));
}

// ASCII text is lowered without the case mapper: it must agree with it byte for byte.
TEST(SensitivityAssess, AsciiLoweringAgreesWithTheCaseMapper) {
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  // The characters @, [, ` and { lie just outside A-Z and a-z, where a range check that is off by
  // one would change the wrong byte.
  const std::string text = ascii + "MiXeD CaSe @[`{ AZaz" + ascii;
  const std::string lowered(to_lower(text)->view());
  ASSERT_EQ(lowered.size(), text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (std::size_t size = 1; size <= 9 && at + size <= text.size(); ++size) {
      SCOPED_TRACE(at);
      EXPECT_TRUE(lowered_contains(text, lowered.substr(at, size)));
      // lowered_contains does not lower the query, so a raw piece with a capital, such as "MiX",
      // must be missed.
      const std::string raw = text.substr(at, size);
      EXPECT_EQ(lowered_contains(text, raw), lowered.find(raw) != std::string::npos);
    }
  }
  EXPECT_FALSE(lowered_contains("ISTANBUL", "i\xCC\x87stanbul"));
  EXPECT_TRUE(lowered_contains("\xC4\xB0STANBUL", "i\xCC\x87stanbul"));
}

// A search skips assessing a record when may_match says no view of it can match: that must
// never drop a record whose view matches under any switches, and must still rule records out.
TEST(SensitivityAssess, MayMatchRulesOutOnlyRecordsThatCannotMatch) {
  const std::vector<ClipboardRecord> records = {
      record({{rep(kUtf8, "Hello WORLD")}}),
      record({{rep(kUtf8, "password: hunter2"), rep(kPng, "x")}}),
      record({{rep(kUtf16, utf16(u"\u039F\u0394\u039F\u03A3 hello", true))}}),
      record({{rep(kUtf8, "bad\xFF hello")}, {rep(kUtf8, "world")}}),
      record({{rep("public.file-url", "file:///tmp/Hello")}, {rep(kUtf8, "mail alice@example.com")}}),
      record({{rep(kPng, "hello")}}),
      record({}),
  };
  const std::vector<std::string> queries = {"",       "hello",      "world", "hunter2",
                                            "redact", "[redacted]", "d]",    "\u03BF\u03B4\u03BF\u03C2",
                                            "alice@", "zzz"};
  // The one-way checks in the loop would hold even if may_match accepted everything; the exact
  // count at the end shows that it rules records out. The 9 text hits in that sum are "hello" in 4
  // records, "world" in 2, and "hunter2", the Greek word and "alice@" in 1 each, which leaves 33
  // ruled out.
  int ruled_out = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto encoded = records[r].encode();  // a record without items has no encoding
    for (const std::string& query : queries) {
      SCOPED_TRACE("record " + std::to_string(r) + ", query " + query);
      // may_match is given no switches, so it must allow for all four views below: "hunter2" has
      // to pass for record 1, because with masking off that text is shown.
      const bool may = may_match(records[r], query);
      ruled_out += may ? 0 : 1;
      // Over the encoded record: the same answer while the mask may show; once it cannot (a
      // record known not to be sensitive), only the texts can match.
      const LoweredQuery lowered(query);
      if (encoded.ok()) {
        EXPECT_EQ(prospect(encoded->view(), lowered, true) != Prospect::None, may);
      }
      for (const bool masking : {true, false}) {
        for (const bool personal : {true, false}) {
          const ProtectedRecord view = assess_record(records[r], masking, personal);
          EXPECT_TRUE(may || !view.matches(query));
          // Passing false leaves the mask's own text out of account, which is valid only for a
          // view that is not sensitive.
          if (encoded.ok() && !view.sensitive) {
            EXPECT_TRUE(prospect(encoded->view(), lowered, false) != Prospect::None || !view.matches(query));
          }
        }
      }
    }
  }
  // Only the raw texts count: an image's bytes and a masked text's hidden part do not.
  EXPECT_FALSE(may_match(records[5], "hello"));
  EXPECT_FALSE(may_match(records[0], "zzz"));
  EXPECT_TRUE(may_match(records[1], "redact"));
  // Of the 70 pairs, the empty query and the three inside "[redacted]" may always match, and
  // the query is in the bytes of a text in 9 more (the image's bytes are not a text; the
  // invalid UTF-8 text counts, which errs on the side of assessing it).
  EXPECT_EQ(ruled_out, 70 - 4 * 7 - 9);
}

// A search takes a record whose text surely holds an exact query for a match, when an earlier
// assessment withheld nothing and found it not sensitive: only where such a view does match.
TEST(SensitivityAssess, ATextSurelyHoldsAQueryOnlyWhereItsViewMatches) {
  const struct {
    std::string text;
    std::string query;
    Prospect expected;
  } cases[] = {
      {"Say HELLO", "hello", Prospect::InText},
      {"Say HELLO", "zzz", Prospect::None},
      // U+212A lowers to "k" and moves what follows: nothing after it is certain.
      {"\u212A only", "abc", Prospect::Possible},
      {"\u212A only", "k only", Prospect::Possible},
      // Its bytes hold the word, but a text that does not decode is withheld: no shortcut then.
      {"bad\xFF hello", "hello", Prospect::InText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.query);
    const ClipboardRecord held = record({{rep(kUtf8, c.text)}});
    const auto encoded = held.encode();
    ASSERT_TRUE(encoded.ok());
    const LoweredQuery lowered(c.query);
    ASSERT_TRUE(lowered.exact());
    EXPECT_EQ(prospect(encoded->view(), lowered, false), c.expected);
    const ProtectedRecord view = assess_record(held, true, false);
    // Both flags are needed: InText speaks of the raw bytes, and a withheld or redacted view does
    // not show them.
    if (c.expected == Prospect::InText && !view.withheld && !view.sensitive) {
      EXPECT_TRUE(view.matches(c.query));
    }
  }
}

// A search keeps whether detection fired on a record and later rebuilds its view from that
// alone: the rebuilt view must be the assessed one, for every record the assessment withheld
// nothing of.
TEST(SensitivityAssess, ReassessingFromTheOutcomeGivesTheAssessedView) {
  // The mail record is sensitive only with personal data on, so reassess_record gets both values
  // of the flag for the same bytes. The image and the UTF-16 text without a mark are unscanned but
  // not withheld, so that flag has to be worked out again from the record.
  const std::vector<ClipboardRecord> records = {
      record({{rep(kUtf8, "Hello WORLD")}}),
      record({{rep(kUtf8, "password: hunter2"), rep(kPng, "x")}}),
      record({{rep(kUtf8, "see <b>this</b>"), rep("public.html", "<b>this</b>")}}),
      record({{rep(kUtf16, utf16(u"mail alice@example.com", true))}, {rep(kUtf8, "second")}}),
      record({{rep(kUtf16, utf16(u"no mark", true, false))}}),
      record({{rep("public.file-url", "file:///tmp/Hello")}, {rep(kUtf8, "4111 1111 1111 1111")}}),
      record({{rep("token=abc", "x")}}),
      record({{rep(kPng, "hello")}}),
      record({}),
  };
  int reassessed = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const bool personal : {false, true}) {
      SCOPED_TRACE("record " + std::to_string(r) + (personal ? ", personal" : ""));
      const ProtectedRecord assessed = assess_record(records[r], true, personal);
      // The final count requires 2 * 9 = 18 rebuilt views, so a record that starts being withheld
      // fails there instead of being skipped silently.
      if (assessed.withheld) continue;
      // Only the sensitive flag is handed over. The rebuilt view counts as masked, which is why
      // the assessed one is made with masking on.
      const ProtectedRecord again = reassess_record(records[r], assessed.sensitive);
      EXPECT_EQ(texts_of(again), texts_of(assessed));
      EXPECT_EQ(again.labels, assessed.labels);
      EXPECT_EQ(std::tie(again.sensitive, again.unscanned, again.withheld, again.masked),
                std::tie(assessed.sensitive, assessed.unscanned, assessed.withheld, assessed.masked));
      ++reassessed;
    }
  }
  EXPECT_EQ(reassessed, 2 * static_cast<int>(records.size()));
}

// Each item gives its first representation that has a text, and the parts are joined by a blank
// line. An item without text adds no separator: "a" and "c" around an image give "a\n\nc".
TEST(SensitivityAssess, CopyTextJoinsTheFirstTextOfEachItem) {
  struct Case {
    std::string what;
    ClipboardRecord input;
    std::optional<std::string> copied;
  };
  // Two empty texts still join to "\n\n" and can be copied, but a single empty text joins to
  // nothing and is refused like a record without text. The sensitive case copies the mask, not the
  // password.
  const std::vector<Case> cases = {
      {"two items", record({{rep(kUtf8, "first")}, {rep(kUtf8, "second")}}), "first\n\nsecond"},
      {"first text of an item", record({{rep(kPng, "x"), rep("public.text", "a"), rep(kUtf8, "b")}}), "a"},
      {"items without text are skipped", record({{rep(kUtf8, "a")}, {rep(kPng, "x")}, {rep(kUtf8, "c")}}),
       "a\n\nc"},
      {"two empty texts", record({{rep(kUtf8, "")}, {rep(kUtf8, "")}}), "\n\n"},
      {"one empty text", record({{rep(kUtf8, "")}}), kNone},
      {"sensitive", record({{rep(kUtf8, "password: x"), rep(kPng, "x")}}), "[REDACTED]"},
      {"no items", record({}), kNone},
      {"only an image", record({{rep(kPng, "x")}}), kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = assess_record(c.input, true, false).copy_text(c.input);
    if (!c.copied) {
      EXPECT_THAT(copy, testing::IsVaultError(VaultError::Kind::ProtectedTextUnavailable));
      continue;
    }
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy->timestamp, c.input.timestamp);
    ASSERT_EQ(copy->items.size(), 1u);
    ASSERT_EQ(copy->items[0].representations.size(), 1u);
    const auto& r = copy->items[0].representations[0];
    // The copy is labelled as UTF-8 plain text even where the chosen text came from "public.text".
    EXPECT_EQ(r.format, (ClipboardFormat{kUtf8, ClipboardNamespace::MacosPasteboard}));
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), *c.copied);
  }
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
