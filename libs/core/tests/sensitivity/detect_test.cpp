#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/sensitivity/catalog.h"
#include "core/sensitivity/config.h"
#include "core/sensitivity/detect.h"
#include "core/sensitivity/rules.h"

namespace tarnwick::core::sensitivity {
namespace {

constexpr auto kClear = Detection::Clear;
constexpr auto kSensitive = Detection::Sensitive;
constexpr auto kUnscanned = Detection::Unscanned;

struct Case {
  std::string text;
  Detection without_personal;
  Detection with_personal;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect(c.text, false), c.without_personal);
    EXPECT_EQ(detect(c.text, true), c.with_personal);
  }
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SensitivityCatalog, EmbeddedCatalogIsTheShippedText) {
  const std::string_view text = builtin_catalog();
  EXPECT_EQ(text.size(), 2095u);
  EXPECT_EQ(text.back(), '\n');
  const auto catalog = parse_catalog(text);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->version, 1u);
  std::vector<std::string> ids;
  for (const auto& rule : catalog->rules) ids.push_back(rule.id + "/" + rule.group + (rule.checksum ? "/luhn" : ""));
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "private_key/credentials", "provider_token/credentials", "bearer/credentials",
                     "jwt/credentials", "credential_assignment/credentials", "otp/credentials",
                     "url_password/credentials", "email/personal", "card/personal/luhn", "phone/personal",
                     "international_phone/personal"}));
  ASSERT_NE(rules(), nullptr);
  EXPECT_EQ(rules()->size(), 11u);
}

TEST(SensitivityDetect, CredentialRules) {
  run({
      {"", kClear, kClear},
      {"just some ordinary words", kClear, kClear},
      {"password: hunter2", kSensitive, kSensitive},
      {"PassWord=x", kSensitive, kSensitive},
      {"my PASSWORD = correct horse", kSensitive, kSensitive},
      {"api key: abc", kSensitive, kSensitive},
      {"api-key=abc", kSensitive, kSensitive},
      {"api_key: abc", kSensitive, kSensitive},
      {"APIKEY=abc", kSensitive, kSensitive},
      {"\"client_secret\": \"abc\"", kSensitive, kSensitive},
      {"the password is long", kClear, kClear},
      {"tokens: 5", kClear, kClear},  // whole word only
      // Word boundaries are Unicode-aware: an accented letter joins the word.
      {"\u00E9token: 5", kClear, kClear},
      {"#token: 5", kSensitive, kSensitive},
      // Case-insensitive beyond ASCII.
      {"M\u1EACT KH\u1EA8U: x", kSensitive, kSensitive},
      {"CONTRASE\u00D1A=x", kSensitive, kSensitive},
      {"\u30D1\u30B9\u30EF\u30FC\u30C9\uFF1A x", kClear, kClear},  // a fullwidth colon is no separator here
      {"\u30D1\u30B9\u30EF\u30FC\u30C9: x", kSensitive, kSensitive},
      {"Bearer abcdefg", kClear, kClear},
      {"Bearer abcdefgh", kSensitive, kSensitive},
      {"authorization: bearer\tabc.def~gh", kSensitive, kSensitive},
      {"verification code: \uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", kSensitive, kSensitive},
      {"verification code: 123", kClear, kClear},
      {"OTP 482913", kSensitive, kSensitive},
      {"认证 验证码：482913", kSensitive, kSensitive},
      {"https://alice:s3cret@example.com/repo", kSensitive, kSensitive},
      {"https://example.com/path?q=1", kClear, kClear},
      {"https://alice@example.com/", kClear, kSensitive},  // no password, but an e-mail address
      {"-----BEGIN PRIVATE KEY-----", kSensitive, kSensitive},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE...", kSensitive, kSensitive},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", kSensitive, kSensitive},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----", kSensitive, kSensitive},
      {"-----BEGIN PUBLIC KEY-----", kClear, kClear},
      {"-----begin private key-----", kClear, kClear},
      {"-----BEGIN rsa PRIVATE KEY-----", kClear, kClear},
      {"eyJhbGciOi.eyJzdWIiOi.abcdefgh", kSensitive, kSensitive},
      {"eyJhbGciOi.eyJzdWIiOi.abcdefg", kClear, kClear},
  });
}

TEST(SensitivityDetect, ProviderTokensAreWholeTokensOfTheirLength) {
  const std::string a20 = "a1B2c3D4e5F6g7H8i9J0";
  run({
      {"ghp_" + a20, kSensitive, kSensitive},
      {"token ghs_" + a20 + " here", kSensitive, kSensitive},
      {"ghx_" + a20, kClear, kClear},
      {"ghp_" + a20.substr(1), kClear, kClear},
      {"xghp_" + a20, kClear, kClear},
      {"ghp_" + a20 + "_", kClear, kClear},
      {"github_pat_" + a20 + "_abcdefghi", kSensitive, kSensitive},
      {"github_pat_" + a20 + "_abcdefgh", kClear, kClear},
      {"sk-" + a20, kSensitive, kSensitive},
      {"sk-proj-" + a20, kSensitive, kSensitive},
      {"sk-svcacct-" + a20, kSensitive, kSensitive},
      {"sk-" + a20.substr(1), kClear, kClear},
      {"sk_live_" + a20.substr(0, 16), kSensitive, kSensitive},
      {"sk_test_" + a20.substr(0, 16), kSensitive, kSensitive},
      {"sk_prod_" + a20.substr(0, 16), kClear, kClear},
      {"sk_live_" + a20.substr(0, 15), kClear, kClear},
      {"AKIAABCDEFGH23456789", kSensitive, kSensitive},
      {"AKIAABCDEFGH2345678", kClear, kClear},
      {"AKIAABCDEFGH234567890", kClear, kClear},
      {"AKIAabcdefgh23456789", kClear, kClear},
  });
}

TEST(SensitivityDetect, PersonalRulesRunOnlyWhenAsked) {
  run({
      {"write to alice.smith+tag@example.co.uk", kClear, kSensitive},
      {"alice@localhost", kClear, kClear},
      {"call (415) 555-0100", kClear, kSensitive},
      {"020 7946 0958", kClear, kSensitive},
      {"+33 01 23 45 67 89", kClear, kSensitive},
      {"+442079460958", kClear, kSensitive},
      {"+4420794", kClear, kClear},
      {"4111111111111111", kClear, kSensitive},
      {"4111 1111 1111 1111", kClear, kSensitive},
      {"4111-1111-1111-1111", kClear, kSensitive},
      {"\uFF14\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11\uFF11", kClear,
       kSensitive},
      {"4111111111111112", kClear, kClear},
      {"\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661", kClear,
       kClear},  // only ASCII and fullwidth digits count
      {"0000000000000000", kClear, kClear},
      {"411111111117", kClear, kClear},           // passes Luhn, but 12 digits are no card
      {"4111111111119", kClear, kSensitive},      // 13 digits
      {"4111111111111111110", kClear, kSensitive},  // 19 digits
      {"41111111111111111115", kClear, kClear},   // 20 digits: no match at all
      {"order 4111111111111112 or 4111111111111111", kClear, kSensitive},
  });
}

TEST(SensitivityDetect, DecomposedTextMatchesLikeComposed) {
  run({
      {"m\u00E2\u0323t kh\u00E2\u0309u: 123", kSensitive, kSensitive},      // partly composed
      {"ma\u0323\u0302t kha\u0302\u0309u: 123", kSensitive, kSensitive},    // fully decomposed
      {"mật khẩu: 123", kSensitive, kSensitive},
      {"code de ve\u0301rification : 123456", kSensitive, kSensitive},
      {"contrasen\u0303a=x", kSensitive, kSensitive},
  });
}

TEST(SensitivityDetect, OtpWhitespaceRunsAreScannedWhole) {
  const std::string run_of_spaces(100'000, ' ');
  run({
      // A keyword followed by a long run of white space and no code is simply clear.
      {"otp" + std::string(kScanBudgetBytes - 3, ' '), kClear, kClear},
      {"verification code" + repeat("\u3000", 80'000) + "x", kClear, kClear},
      // However long the runs around the separator, the code after them is found.
      {"otp" + run_of_spaces + "482913", kSensitive, kSensitive},
      {"otp" + run_of_spaces + "\uFF1A" + run_of_spaces + "482913", kSensitive, kSensitive},
      {"OTP =\n12345678", kSensitive, kSensitive},
      // One separator at most, and a code of 4 to 8 digits standing alone.
      {"otp :: 482913", kClear, kClear},
      {"otp : 123456789", kClear, kClear},
      {"otp : 123", kClear, kClear},
  });
}

TEST(SensitivityDetect, InvalidUtf8IsUnscanned) {
  run({
      {std::string("password\xFF"), kUnscanned, kUnscanned},
      {std::string("\xC0\x80"), kUnscanned, kUnscanned},
      // Past other characters, each way a sequence fails: a surrogate, an overlong form, beyond
      // U+10FFFF, a stray continuation byte, a sequence cut short, in and after runs of starters
      // and after marks.
      {std::string("password: hunter2 caf\xC3\xA9 \xED\xA0\x80"), kUnscanned, kUnscanned},
      {std::string("password: hunter2 \xE5\xAF\x86\xE0\x80\xAF"), kUnscanned, kUnscanned},
      {std::string("password: hunter2 \xE5\xAF\x86 \xE7\xA0\x81 \xF4\x90\x80\x80"), kUnscanned, kUnscanned},
      {std::string("password: hunter2 e\xCC\x81\x80"), kUnscanned, kUnscanned},
      {std::string("password: hunter2 \xE2\x84\xAB\xE2\x84"), kUnscanned, kUnscanned},
      {std::string("password: hunter2 \xE5\xAF\x86\xE5\xAF"), kUnscanned, kUnscanned},
  });
}

TEST(SensitivityDetect, CardMatchesAreCappedAt512PerRule) {
  const std::string failing = "4111111111111112\n";
  const std::string phone = "call 020 7946 0958\n";
  run({
      {repeat(failing, 512), kClear, kClear},
      {repeat(failing, 513), kClear, kUnscanned},
      // The 513th match is not examined, even when it is a valid card number.
      {repeat(failing, 511) + "4111111111111111", kClear, kSensitive},
      {repeat(failing, 512) + "4111111111111111", kClear, kUnscanned},
      // The card rule gives up before the later phone rule would have fired.
      {repeat(failing, 512) + phone, kClear, kSensitive},
      {repeat(failing, 513) + phone, kClear, kUnscanned},
      // An earlier credential rule decides first.
      {repeat(failing, 513) + "password: x", kSensitive, kSensitive},
  });
}

// Word boundaries and white space by Unicode's definitions: marks, connector punctuation and
// join controls are word characters, other numbers are not, U+180E is not white space.
TEST(SensitivityDetect, UnicodeWordCharactersAndWhiteSpace) {
  run({
      {"\u00B2token: hunter2", kSensitive, kSensitive},  // ² is no word character
      {"\u2460"
       "4111111111111111",
       kClear, kSensitive},  // nor is ①
      {"\u00B2"
       "4111111111111111",
       kClear, kSensitive},
      {"a4111111111111111", kClear, kClear},
      {"\u24B6token: hunter2", kClear, kClear},          // Ⓐ is alphabetic
      {"token\u20DD: hunter2", kClear, kClear},          // an enclosing mark joins the word
      {"token\u203F: hunter2", kClear, kClear},          // so does connector punctuation
      {"\u200Dtoken: hunter2", kClear, kClear},          // and a zero-width joiner
      {"\u200Btoken: hunter2", kSensitive, kSensitive},  // a zero-width space does not
      {"otp\u180E"
       "482913",
       kClear, kClear},  // U+180E is no white space
      {"otp\u2003"
       "482913",
       kSensitive, kSensitive},
      {"otp 482913\u0301", kClear, kClear},  // the code must end the word
      {"password\u180E: x", kClear, kClear},
      {"password\u3000: x", kSensitive, kSensitive},
      {"https://a\u180E:b@c", kSensitive, kSensitive},  // so it may stand in a user name
      {"https://a\u0085:b@c", kClear, kClear},
      {"mail x.y@example.co\u0301m", kClear, kClear},
  });
}

TEST(SensitivityRules, InvalidCatalogsBuildNoRules) {
  const char* valid_rule = R"({"id":"x","group":"credentials","pattern":"secret"})";
  const std::string many = [&] {
    std::string rules;
    for (int i = 0; i < 65; ++i) rules += std::string(i ? "," : "") + valid_rule;
    return rules;
  }();
  const std::vector<std::string> invalid = {
      "",
      "{}",
      R"({"version":1})",
      R"({"rules":[]})",
      R"({"version":2,"rules":[)" + std::string(valid_rule) + "]}",
      R"({"version":1.0,"rules":[)" + std::string(valid_rule) + "]}",
      R"({"version":"1","rules":[)" + std::string(valid_rule) + "]}",
      R"({"version":1,"rules":[]})",
      R"({"version":1,"rules":[)" + many + "]}",
      R"({"version":1,"version":1,"rules":[)" + std::string(valid_rule) + "]}",
      R"({"version":1,"rules":[)" + std::string(valid_rule) + R"(],"extra":true})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"a","pattern":"b"}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"a","flags":"i"}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials"}]})",
      R"({"version":1,"rules":[{"group":"credentials","pattern":"a"}]})",
      R"({"version":1,"rules":[{"id":"","group":"credentials","pattern":"a"}]})",
      R"({"version":1,"rules":[{"id":"x","group":"Personal","pattern":"a"}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"a","checksum":1}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":7}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"(unclosed"}]})",
      R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"a"},)"
      R"({"id":"y","group":"credentials","pattern":"a{2,1}"}]})",
      R"({"version":1,"rules":[["x","credentials"]]})",
      R"({"version":1,"rules":[["x","credentials","a",true,1]]})",
      R"([1])",
  };
  for (const auto& catalog : invalid) {
    SCOPED_TRACE(catalog);
    EXPECT_EQ(RuleSet::build(catalog), nullptr);
  }
  // What a failed build leaves behind: every text, even the empty one, is unchecked.
  for (const char* text : {"", "plain words", "password: x"}) {
    EXPECT_EQ(detect(nullptr, text, false), kUnscanned);
    EXPECT_EQ(detect(nullptr, text, true), kUnscanned);
  }
}

TEST(SensitivityRules, OversizedPatternsBuildNoRules) {
  // A counted repetition of a group is compiled as copies of the group, so this program
  // would be far larger than the engine (and the builder) accepts.
  const std::string big = R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":")" +
                          repeat("(?:[a-z]{2,9}\\\\d[A-Z]){1000}", 3) + R"("}]})";
  EXPECT_EQ(RuleSet::build(big), nullptr);
}

TEST(SensitivityRules, PositionalFormsAndOwnCatalogs) {
  const auto set = RuleSet::build(
      R"j([1,[["a","credentials","k(?P<secret>[0-9]+)"],["b","personal","n(?P<secret>[0-9 ]+)",true]]])j");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->size(), 2u);
  EXPECT_EQ(detect(set.get(), "k1", false), kSensitive);
  EXPECT_EQ(detect(set.get(), "n4111 1111 1111 1111", false), kClear);
  EXPECT_EQ(detect(set.get(), "n4111 1111 1111 1111", true), kSensitive);
  // Only the secret group's digits are checked.
  EXPECT_EQ(detect(set.get(), "n4111 1111 1111 1112", true), kClear);
}

TEST(SensitivityRules, RunawayMatchingIsUnscanned) {
  const auto set =
      RuleSet::build(R"({"version":1,"rules":[{"id":"x","group":"credentials","pattern":"(?:a|aa)+[!?]"}]})");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(detect(set.get(), "aaaa!", false), kSensitive);
  EXPECT_EQ(detect(set.get(), repeat("a", 200) + ".", false), kUnscanned);
}

TEST(SensitivityRules, LuhnTest) {
  struct LuhnCase {
    std::vector<std::uint8_t> digits;
    bool valid;
  };
  const LuhnCase cases[] = {
      {{}, true},
      {{0}, true},
      {{1, 8}, true},  // 1*2 + 8
      {{5, 9}, true},  // 5*2-9 + 9
      {{7, 9, 9, 2, 7, 3, 9, 8, 7, 1, 3}, true},
      {{7, 9, 9, 2, 7, 3, 9, 8, 7, 1, 4}, false},
      {{4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(luhn(c.digits), c.valid);
}

TEST(SensitivityDetect, ConcurrentFirstUseSharesOneRuleSet) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 50; ++i) {
        if (detect("password: x", false) != kSensitive) ++wrong[t];
        if (detect("call 020 7946 0958", t % 2 == 0) != (t % 2 == 0 ? kSensitive : kClear)) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
