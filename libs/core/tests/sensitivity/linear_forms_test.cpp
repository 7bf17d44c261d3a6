// The forms the built-in patterns are compiled in must find what the patterns as written find.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json/writer.h"
#include "core/sensitivity/catalog.h"
#include "core/sensitivity/detect.h"
#include "core/sensitivity/patterns.h"
#include "core/sensitivity/rules.h"

namespace tarnwick::core::sensitivity {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SensitivityUnicodeForm, RewritesTheClassEscapesOnlyWhereTheyAreEscapes) {
  const std::string w = "A-Za-z0-9_\\xAA\\xB5\\xBA\\xC0-\\xD6\\xD8-\\xF6\\xF8-\\xFF"
                        "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}";
  const std::string s = "\\t-\\r \\x85\\xA0\\p{White_Space}";
  const std::string boundary = "(?:(?<=[" + w + "])(?![" + w + "])|(?<![" + w + "])(?=[" + w + "]))";
  struct Case {
    std::string pattern;
    std::optional<std::string> form;
  };
  const Case cases[] = {
      {"a\\wb", "a[" + w + "]b"},
      {"[\\w.]", "[" + w + ".]"},
      {"\\W", "[^" + w + "]"},
      {"\\bx\\b", boundary + "x" + boundary},
      {"[\\s\\S]", "[" + s + "\\P{White_Space}]"},
      {"[^:\\s/]", "[^:" + s + "/]"},
      {"\\\\b", "\\\\b"},                  // an escaped backslash, then a plain b
      {"[]\\s]", "[]" + s + "]"},              // a bracket first in a class is a member
      {"[^]\\s]", "[^]" + s + "]"},
      {"[[:alpha:]\\s]", "[[:alpha:]" + s + "]"},
      {"\\Q\\b[\\E\\b", "\\Q\\b[\\E" + boundary},  // quoted text is left alone
      {"\\d\\x{41}\\p{L}", "\\d\\x{41}\\p{L}"},
      {"[\\b]", std::nullopt},
      {"[\\W]", std::nullopt},
      {"a\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(unicode_form(c.pattern), c.form);
  }
}

// The Latin-1 characters listed in the word and space classes are exactly those the Unicode
// properties hold.
TEST(SensitivityUnicodeForm, ListedLatin1MembersAreThePropertiesOwn) {
  const auto one_rule = [](std::string_view pattern) {
    return RuleSet::build(R"({"version":1,"rules":[{"id":"a","group":"credentials","pattern":")" +
                          std::string(pattern) + R"("}]})");
  };
  const std::pair<std::unique_ptr<const RuleSet>, std::unique_ptr<const RuleSet>> classes[] = {
      {one_rule("\\\\w"), one_rule("[\\\\p{Alphabetic}\\\\p{M}\\\\p{Nd}\\\\p{Pc}\\\\p{Join_Control}]")},
      {one_rule("\\\\s"), one_rule("\\\\p{White_Space}")},
  };
  for (const auto& [listed, properties] : classes) {
    ASSERT_NE(listed, nullptr);
    ASSERT_NE(properties, nullptr);
    for (char32_t c = 1; c < 0x100; ++c) {
      std::string text;
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
      EXPECT_EQ(detect(listed.get(), text, false), detect(properties.get(), text, false))
          << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

class LinearForms : public ::testing::Test {
 protected:
  void expect_same(const std::string& text) {
    for (const bool personal : {false, true}) {
      const Detection slow = detect(written_.get(), text, personal);
      const Detection fast = detect(linear_.get(), text, personal);
      if (slow != fast) {
        ADD_FAILURE() << "written " << int(slow) << ", linear " << int(fast)
                      << (personal ? " (personal)" : "") << " for: " << text;
      }
    }
  }

  std::unique_ptr<const RuleSet> written_ = RuleSet::build(builtin_catalog(), SpeedForms::Off);
  std::unique_ptr<const RuleSet> linear_ = RuleSet::build(builtin_catalog(), SpeedForms::On);
};

TEST_F(LinearForms, EveryBuiltInPatternHasThem) {
  ASSERT_NE(written_, nullptr);
  ASSERT_NE(linear_, nullptr);
  const auto catalog = parse_catalog(builtin_catalog());
  ASSERT_TRUE(catalog.has_value());
  for (const RuleSource& rule : catalog->rules) {
    SCOPED_TRACE(rule.id);
    EXPECT_TRUE(linear_forms(rule.pattern, rule.checksum).has_value());
  }
  // A counting rule never takes forms that only agree on whether the text has a match.
  EXPECT_FALSE(linear_forms(catalog->rules[3].pattern, true).has_value());
}

TEST_F(LinearForms, AgreeAtTheBoundsOfEveryRule) {
  const std::string a20 = repeat("a", 20);
  const std::vector<std::string> texts = {
      // jwt: first part of 5 and 2048 characters, 4 and 2049; a later start that must be
      // tried once an earlier one is refused; one whose later start is too short.
      "eyJ" + repeat("a", 5) + ".bbbbb.cccccccc",
      "eyJ" + repeat("a", 2048) + ".bbbbb.cccccccc",
      "eyJ" + repeat("a", 4) + ".bbbbb.cccccccc",
      "eyJ" + repeat("a", 2049) + ".bbbbb.cccccccc",
      "eyJ" + repeat("a", 3000) + "-eyJaaaaa.bbbbb.cccccccc",
      "-eyJaaaaa-eyJaaaa.bbbbb.cccccccc",
      "-eyJ" + repeat("a", 2040) + "-eyJaaaa.bbbbb.cccccccc",
      "x-eyJaaaaa.bbbbb.cccccccc-",
      "eyJaaaaa.bbbbb.ccccccc-",
      // email: local parts of 128 and 129 characters, starts on either kind of character.
      repeat("a", 128) + "@example.com",
      repeat("a", 129) + "@example.com",
      "." + repeat("a", 127) + "@example.com",
      "x" + repeat(".", 128) + "@example.com",
      "x" + repeat(".", 129) + "@example.com",
      "\u00e9" + repeat("a", 10) + "@example.com",
      "\u00e9." + repeat("a", 10) + "@example.com",
      "a.b-c+d%e_f@sub.example.co",
      // email: only the starts up to 128 characters before an '@' with a domain are tried.
      repeat("\u017f", 128) + "@example.com",
      repeat("\u017f", 129) + "@example.com",
      repeat("\u65e5", 200) + repeat("a", 100) + "@example.com",
      repeat("x@y ", 100) + "a@example.com",
      "a@b.c a@example.com",
      "a@example.c0m b@example.com",
      "a@b@example.com",
      ".a@example.com",
      "a@b.c",
      "a@b.cc\u0301",
      // provider tokens, bearer, otp, keywords, url.
      "sk-" + a20,
      "sk-" + a20 + "\u00e9",
      "x-sk-" + a20.substr(1) + "-",
      "sk-" + a20 + "- ",
      "ghp_" + a20 + "_",
      "_ghp_" + a20,
      "AKIA" + repeat("B", 16) + "\u0301",
      "bearer \t" + repeat("x", 8),
      "Bearer" + repeat(" ", 50) + "abcdefg",
      "otp:" + repeat(" ", 300) + "1234",
      "OTP 123456789",
      "\u00e9otp 1234",
      "one\ntime code 1234",
      "one-time code\u3000\uff1a\u30001234\uff15",
      // a first s matched in ASCII case only where the text holds no other case of it.
      "\u017fecret: x",
      "SECRET=x \u017f",
      "client \u017fecret= x",
      "Secret: x",
      "my token\t=x",
      "tokens=x",
      "_token=x",
      "client-secret :\n x",
      "https://u:p@h",
      "://" + repeat("u", 128) + ":p@",
      "://" + repeat("u", 129) + ":p@",
      "://u:" + repeat("p", 512) + "@",
      "://u:" + repeat("p", 513) + "@",
      // card: the exact forms must give the same 512-match cap.
      repeat("4111111111111112 ", 513),
      repeat("\uff14111111111111111 ", 3) + "\u2460",
      // card and phone: only runs of digits are searched, each with the character after it.
      "\uff14\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11\uff11",
      "4111 1111 1111 1111x",
      "x4111-1111-1111-1111",
      "12 34 56 4111 1111 1111 1111 \u0301",
      "01 1234567",
      "(99) 9999999",
      "otp 9999",
      // the same, long enough for the digits to be looked for sixteen bytes at a time
      "a phone: (99) 9999999 and more",
      "the code: otp 9999, and more",
      "01 123456",
      "otp \uff11\uff12\uff13\uff14",
      "+441234567890\u0301",
      "+44123456789012345",
      "(020) 7946 0958",
  };
  for (const std::string& text : texts) expect_same(text);
}

// The built-in rules in another order, the personal ones first: what the text holds for one
// rule's forms (an '@' for the e-mail rule) must not stand for what another's need.
TEST_F(LinearForms, AgreeWithTheRulesInAnotherOrder) {
  const auto catalog = parse_catalog(builtin_catalog());
  ASSERT_TRUE(catalog.has_value());
  json::Writer reordered;
  reordered.begin_object().key("version").uint(1).key("rules").begin_array();
  for (const std::string_view group : {"personal", "credentials"}) {
    for (const RuleSource& rule : catalog->rules) {
      if (rule.group != group) continue;
      reordered.begin_object()
          .key("id")
          .string(rule.id)
          .key("group")
          .string(rule.group)
          .key("pattern")
          .string(rule.pattern)
          .key("checksum")
          .boolean(rule.checksum)
          .end_object();
    }
  }
  const std::string json = reordered.end_array().end_object().str();
  written_ = RuleSet::build(json, SpeedForms::Off);
  linear_ = RuleSet::build(json, SpeedForms::On);
  ASSERT_NE(written_, nullptr);
  ASSERT_NE(linear_, nullptr);
  for (const std::string text :
       {"password: hunter2", "client secret = x", "otp 123456", "4111 1111 1111 1111", "+44 20 7946 0958",
        "dana@example.com", "Bearer abcdefgh", "nothing here"}) {
    expect_same(text);
  }
  EXPECT_EQ(detect(linear_.get(), "password: hunter2", true), Detection::Sensitive);
}

// Random texts made of the pieces the rules are built from, so that starts, runs and ends of
// matches meet in every order.
TEST_F(LinearForms, AgreeOnRandomTexts) {
  const std::vector<std::string> pieces = {
      "eyJ",
      "aaaaa",
      "b",
      "-",
      ".",
      "..",
      "@",
      "_",
      "%",
      "+",
      "sk-",
      "proj-",
      "ghp_",
      "github_pat_",
      "sk_live_",
      "AKIA",
      "BCDEFGHIJKLMNOPQ",
      "Bearer",
      "bearer",
      " ",
      "\t",
      "\n",
      "token",
      "password",
      "api key",
      "'",
      "\"",
      ":",
      "=",
      "\uff1a",
      "otp",
      "OTP",
      "verification code",
      "12345",
      "678",
      "4111",
      "1111",
      "0",
      "\uff11",
      "+4",
      "(020)",
      "://",
      "u",
      "\u00e9",
      "\u0301",
      "\u20dd",
      "\u203f",
      "\u200d",
      "\u2460",
      "\u00b2",
      "\u24b6",
      "\u3000",
      "\u180e",
      "\u00a0",
      "com",
      "ab",
      "Z",
      "\u00c9T\u00c9",
  };
  std::mt19937 random(20240917);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 60);
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    expect_same(text);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
