#include "core/sensitivity/combining.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <functional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/sensitivity/detect.h"
#include "core/sensitivity/rules.h"
#include "core/sensitivity/unicode.h"
#include "testing/allocation_watch.h"

namespace tarnwick::core::sensitivity {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Normalization Form C by ICU in one call, as the rules as written would compose.
std::string reference_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_SUCCESS(status)) n->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
  return U_SUCCESS(status) ? out : "(failed)";
}

std::string composed(std::string_view text) {
  const auto out = compose_bounded(text);
  return out ? std::string(out->view()) : "(failed)";
}

TEST(StreamSafe, NoCharacterMayMakeARunLongerThan30NonStarters) {
  const std::string acute = "\u0301";  // one non-starter
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"30 marks", "a" + repeat(acute, 30), true},
      {"31 marks", "a" + repeat(acute, 31), false},
      {"61 marks alone", repeat(acute, 61), false},
      // A starter ends the run; so does an ASCII character.
      {"runs apart", "a" + repeat(acute, 20) + "b" + repeat(acute, 20), true},
      {"runs apart after ASCII", repeat("a" + repeat(acute, 30), 100), true},
      // So does a run of starters beyond ASCII, which counts the marks after its last.
      {"after starters beyond ASCII", "\u6771 x \u4EAC" + repeat(acute, 31), false},
      {"starters beyond ASCII between runs", repeat("\u4EAC" + repeat(acute, 30) + "\u6771 ", 3), true},
      // A precomposed letter ends in one non-starter (e + acute), which counts.
      {"after e acute", "\u00E9" + repeat(acute, 30), false},
      {"after e acute, 29", "\u00E9" + repeat(acute, 29), true},
      // U+0344 decomposes into two non-starters: the sixteenth would make 32.
      {"two per character, 15", repeat("\u0344", 15), true},
      {"two per character, 16", repeat("\u0344", 16), false},
      // Runs are counted in the compatibility decomposition: U+FF9E is a starter that decomposes
      // into a non-starter.
      {"halfwidth sound marks", repeat("\uFF9E", 31), false},
      // Text without combining marks, in any script.
      {"ordinary", "Stra\u00DFe, \u0130stanbul, \u6771\u4EAC, \uD55C\uAE00, \U0001F600", true},
      {"empty", "", true},
  };
  for (const auto& [name, text, safe] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_stream_safe(text), safe);
    EXPECT_EQ(compose_bounded(text).has_value(), safe);
  }
}

TEST(StreamSafe, NormalizationFormC) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"e\u0301", "\u00E9"},
      {"\u1100\u1161\u11A8", "\uAC01"},        // conjoining jamo into a syllable
      {"\u0958", "\u0915\u093C"},              // excluded from composition: two of one
      {"\uFB2C", "\u05E9\u05BC\u05C1"},        // three of one, the most composing makes
      {"a\u0316\u0301", "\u00E1\u0316"},       // reordered, then composed
      {"\U0001D15E", "\U0001D157\U0001D165"},  // beyond the first plane
      {std::string(70'000, 'x') + "\u212B", std::string(70'000, 'x') + "\u00C5"},
      // Long texts composed a piece at a time: every piece ends before a character that nothing
      // before it composes with, wherever the marks, jamo or vowel signs fall.
      {repeat("\u212A\u017F@a.b ", 10'000), repeat("K\u017F@a.b ", 10'000)},
      {repeat("e\u0301", 30'000), repeat("\u00E9", 30'000)},
      {repeat("x" + repeat("\u0301\u0316", 14), 2'000),
       repeat("x" + repeat("\u0316", 14) + repeat("\u0301", 14), 2'000)},
      {repeat("\u1100\u1161\u11A8", 10'000), repeat("\uAC01", 10'000)},
      // Oriya E then only vowel signs AA, each of which may compose with what is before it: one piece.
      {"\u0B47" + repeat("\u0B3E", 20'000) + "\u212B", "\u0B4B" + repeat("\u0B3E", 19'999) + "\u00C5"},
      {repeat("\uF900", 9'000) + "\u0B47\u0B3E", repeat("\u8C48", 9'000) + "\u0B4B"},
  };
  for (const auto& [text, composed] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    ASSERT_EQ(reference_nfc(text), composed);
    const auto out = to_nfc(text);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->view(), composed);
    EXPECT_TRUE(is_nfc(composed));
  }
}

// Composing goes through buffers of UTF-16 and UTF-8 of its own: none is let go still holding the
// text, in either form, in a short text or across many pieces.
TEST(StreamSafe, ComposingWipesItsBuffers) {
  constexpr std::string_view kSecret = "password: hunter2-correct-horse";
  std::u16string secret16;
  for (const char c : kSecret) secret16 += static_cast<char16_t>(c);
  const std::vector<std::string> texts = {"\u212A " + std::string(kSecret),
                                          repeat("\u212Ae\u0301 ", 5'000) + std::string(kSecret) + "\u212B"};
  for (const std::string& text : texts) {
    for (const auto needle :
         {std::span(reinterpret_cast<const std::uint8_t*>(kSecret.data()), kSecret.size()),
          std::span(reinterpret_cast<const std::uint8_t*>(secret16.data()),
                    secret16.size() * sizeof(char16_t))}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, needle of " + std::to_string(needle.size()));
      testing::FreedContentWatch watch(needle);
      {
        const auto out = to_nfc(text);
        ASSERT_TRUE(out.has_value());
        EXPECT_NE(out->view().find(kSecret), std::string_view::npos);
      }
      EXPECT_FALSE(watch.seen());
    }
  }
}

// Ordering each run of marks before composing is only a shortcut: the composed text is Normalization
// Form C of the text, whatever the marks, their classes and their order; text past the bound is
// not composed.
TEST(StreamSafe, ComposingStreamSafeTextIsNormalizationFormC) {
  const std::vector<std::string> pieces = {
      "a", "e", "o", "\u00E9", "\u1EC7", "\u0130", " ", "\u0345", "\u0301", "\u0316", "\u031B", "\u0321",
      "\u0334", "\u0308", "\u0323", "\u0302", "\u0344", "\u0F73", "\u0F71", "\u0F72", "\u3099", "\u304B",
      "\uFF9E", "\u1100", "\u1161", "\u11A8", "\u034F", "\u05B0", "\u0591", "\U0001D165", "\U0001D16E",
      "x\u0301",
      // Starters that composing replaces: the Kelvin sign, a compatibility ideograph.
      "\u212A", "\uF900"};
  std::mt19937 random(29);
  int bounded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 120;
    // Runs of one piece as often as mixtures, so long runs of marks come up.
    while (text.size() < length) {
      const std::string& piece = pieces[random() % pieces.size()];
      text += repeat(piece, 1 + (random() % 3 == 0 ? random() % 40 : 0));
    }
    SCOPED_TRACE(text);
    if (!is_stream_safe(text)) {
      ASSERT_FALSE(compose_bounded(text).has_value());
      continue;
    }
    ++bounded;
    ASSERT_EQ(composed(text), reference_nfc(text));
  }
  EXPECT_GT(bounded, 1000);
}

// A long run of marks costs the normaliser the square of its length; such text is not composed,
// and a run out of order within the bound is ordered first.
TEST(StreamSafe, LongRunsOfMarksOutOfOrderAreNotComposed) {
  // Six classes, highest first, each in a block: composing moves every mark past the blocks before.
  // None of them composes with the letter.
  const std::vector<std::string_view> marks = {"\u0345", "\u0301", "\u0316", "\u031B", "\u0321", "\u0334"};
  std::string text = "x";
  for (const std::string_view mark : marks) text += repeat(mark, 20'000);
  EXPECT_FALSE(compose_bounded(text).has_value());
  EXPECT_EQ(detect(text, false), Detection::Unscanned);
  std::string run;
  for (const std::string_view mark : marks) run += repeat(mark, 5);
  text = repeat("x" + run, 5'000);
  EXPECT_EQ(composed(text), reference_nfc(text));
}

TEST(SensitivityDetect, FindingsWithCombiningMarks) {
  const std::string marks = repeat("\u0301\u0316", 15);  // 30 marks, the most a run may have
  const std::string more = marks + "\u0301";
  struct Case {
    std::string text;
    Detection without_personal;
    Detection with_personal;
  };
  const std::vector<Case> cases = {
      // The assignment's value may be anything, marks included.
      {"password: " + marks + "x" + marks, Detection::Sensitive, Detection::Sensitive},
      // Marks join the word before them: a keyword or an address marked inside is no longer one.
      {"pass" + marks + "word: x", Detection::Clear, Detection::Clear},
      {"dana@example.com " + marks, Detection::Clear, Detection::Sensitive},
      {"dana@example.com" + marks, Detection::Clear, Detection::Clear},
      {"da" + marks + "na@example.com", Detection::Clear, Detection::Clear},
      {"4111 1111 1111 1111 " + marks, Detection::Clear, Detection::Sensitive},
      // Decomposed letters compose into the keyword, however long the text.
      {repeat("e\u0301", 1000) + " contrasen\u0303a: x", Detection::Sensitive, Detection::Sensitive},
      {repeat("a" + marks, 1000), Detection::Clear, Detection::Clear},
      // One run past the bound anywhere, and the text is not scanned.
      {"password: hunter2" + repeat("\u0301", 500), Detection::Unscanned, Detection::Unscanned},
      {"dana@example.com " + more, Detection::Unscanned, Detection::Unscanned},
      {repeat("a" + marks, 1000) + more, Detection::Unscanned, Detection::Unscanned},
      {"https://a" + repeat("\u0301", 127) + ":hunter2@example.com/", Detection::Unscanned,
       Detection::Unscanned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(detect(c.text, false), c.without_personal);
    EXPECT_EQ(detect(c.text, true), c.with_personal);
  }
}

// The rules as written, without the bound: over Normalization Form C of the text as it is.
Detection plain_rules(std::string_view text, bool personal) {
  const auto composed = to_nfc(text);
  return composed ? rules()->scan(composed->view(), personal) : Detection::Unscanned;
}

// How much of a text the assessment keeps: all of it, the mask text, nothing.
int masking(Detection d) {
  switch (d) {
    case Detection::Clear:
      return 0;
    case Detection::Sensitive:
      return 1;
    case Detection::Unscanned:
      return 2;
  }
  return -1;
}

// A text that needs the bound may come out masked more than the rules as written mask it, never
// less: runs of marks in every part of a credential or an address, around the bound's 30.
TEST(SensitivityDetect, TextsThatNeedTheBoundAreMaskedAtLeastAsThePlainRulesMaskThem) {
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> shapes = {
      {"url user", [](const std::string& m) { return "https://a" + m + ":hunter2@example.com/"; }},
      {"url password", [](const std::string& m) { return "https://dana:p" + m + "@example.com/"; }},
      {"url user and password", [](const std::string& m) { return "ftp://u" + m + ":p" + m + "@host"; }},
      {"assignment value", [](const std::string& m) { return "password: x" + m; }},
      {"assignment separator", [](const std::string& m) { return "password" + m + ": x"; }},
      {"bearer token", [](const std::string& m) { return "Bearer abcd" + m + "efgh1234"; }},
      {"otp code", [](const std::string& m) { return "otp: 123" + m + "456"; }},
      {"jwt part", [](const std::string& m) { return "eyJhbGciOi" + m + ".eyJzdWIiOi.c2lnbmF0dXJl"; }},
      {"token", [](const std::string& m) { return "ghp_" + m + "abcdefghijklmnopqrstuvwxyz"; }},
      {"email local part", [](const std::string& m) { return "dana" + m + "@example.com"; }},
      {"email domain", [](const std::string& m) { return "dana@exa" + m + "mple.com"; }},
      {"card digits", [](const std::string& m) { return "4111 1111" + m + " 1111 1111"; }},
      {"phone", [](const std::string& m) { return "+1 (555) 01" + m + "23 4567"; }},
  };
  // One class composing with the letter before it, several out of order, two per character.
  const std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> marks = {
      {"acute", [](std::size_t n) { return repeat("\u0301", n); }},
      {"classes", [](std::size_t n) { return repeat("\u0316\u0301", n / 2) + repeat("\u0334", n % 2); }},
      {"two per character", [](std::size_t n) { return repeat("\u0344", n / 2) + repeat("\u0301", n % 2); }},
  };
  int plain_masked_past_bound = 0;
  for (const auto& [shape, make] : shapes) {
    for (const auto& [kind, run] : marks) {
      for (const std::size_t n : {25, 29, 30, 31, 32, 60, 127, 128, 129, 200}) {
        const std::string text = make(run(n));
        SCOPED_TRACE(shape + ", " + std::to_string(n) + " marks (" + kind + ")");
        for (const bool personal : {false, true}) {
          const Detection plain = plain_rules(text, personal);
          EXPECT_GE(masking(detect(text, personal)), masking(plain)) << "personal " << personal;
          if (n > kMaxNonStarters && plain != Detection::Clear) ++plain_masked_past_bound;
        }
      }
    }
  }
  // The table holds texts past the bound that the plain rules mask.
  EXPECT_GT(plain_masked_past_bound, 0);
}

}  // namespace
}  // namespace tarnwick::core::sensitivity
